// The largest picture our viewer hosts (the GdkPixbuf loader, the Qt
// plugin, the WIC codec) agree to build.
//
// A run in the pixel stream lets two bytes stand for 255 pixels, so a file
// of a few megabytes can honestly describe a picture of tens of gigabytes.
// These hosts run unasked (thumbnailers walk whole download folders), so
// they refuse anything above this limit before taking any pixel memory.
// 2^28 pixels is 16384 x 16384: 256 MiB of indices, 1 GiB as RGBA.
#pragma once

#include <cstdint>

namespace r42viewer {

constexpr uint64_t kMaxPixels = uint64_t{1} << 28;

// True for dimensions a viewer host may decode. Negative dimensions are
// never within the limit.
constexpr bool WithinPixelLimit(int32_t width, int32_t height) {
    return width >= 0 && height >= 0 &&
           static_cast<uint64_t>(width) * static_cast<uint64_t>(height) <= kMaxPixels;
}

static_assert(WithinPixelLimit(16384, 16384), "the documented square fits");
static_assert(!WithinPixelLimit(16384, 16385), "one row more does not");
static_assert(!WithinPixelLimit(-1, 1), "negative dimensions never fit");

}  // namespace r42viewer
