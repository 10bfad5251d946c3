// The limits every host of ours keeps to, beyond what the layout itself
// allows.
//
// The picture size: a run in the pixel stream lets two bytes stand for 255
// pixels, so a file of a few megabytes can honestly describe a picture of
// tens of gigabytes. Viewer hosts run unasked (thumbnailers walk whole
// download folders), so they refuse anything above 2^28 pixels (16384 x
// 16384: 256 MiB of indices, 1 GiB as RGBA) before taking any pixel memory.
//
// The file size: every count in the layout is a signed 32-bit number, and
// hosts hand byte counts on as such, so no host reads more than this many
// bytes for one picture.
#pragma once

#include <cstdint>

namespace r42 {

constexpr uint64_t kMaxViewerPixels = uint64_t{1} << 28;
constexpr uint64_t kMaxFileBytes = 0x7FFFFFFF;

// True for dimensions a viewer host may decode. Negative dimensions are
// never within the limit.
constexpr bool WithinPixelLimit(int32_t width, int32_t height) {
    return width >= 0 && height >= 0 &&
           static_cast<uint64_t>(width) * static_cast<uint64_t>(height) <= kMaxViewerPixels;
}

static_assert(WithinPixelLimit(16384, 16384), "the documented square fits");
static_assert(!WithinPixelLimit(16384, 16385), "one row more does not");
static_assert(!WithinPixelLimit(-1, 1), "negative dimensions never fit");

}  // namespace r42
