// A picture made smaller while its pixels are decoded, for viewer hosts
// asked for a thumbnail: each output pixel is the average colour of the
// area of the picture it covers (a box filter), built from pieces of the
// pixel sequence as they come, so only those pieces and one output row of
// sums are ever held, never the whole picture. The GdkPixbuf loader and the
// Qt handler both shrink through it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "format/format_error.h"
#include "format/palette.h"
#include "format/picture_header.h"

namespace r42shrink {

// Where a host's pixel keeps its bytes: `bytes` per pixel, the offset of
// each colour, and of an alpha byte set to 255 (or -1 for none).
struct PixelLayout {
    size_t bytes;
    int red;
    int green;
    int blue;
    int alpha;
};

// The output: `width` x `height` pixels (each at most the picture's own
// and at least 1), rows `stride` bytes apart in `size` bytes at `pixels`.
struct ShrinkTarget {
    uint8_t* pixels;
    size_t size;
    size_t stride;
    int32_t width;
    int32_t height;
    PixelLayout layout;
};

// Whether a picture of `width` x `height` shrinks to `to_width` x
// `to_height`: no larger in either direction, and not empty.
bool CanShrink(int32_t width, int32_t height, int32_t to_width, int32_t to_height);

// The working memory ShrinkPicture takes for an output `to_width` pixels
// wide (at least 1): where each output column starts, a row of sums, and a
// piece of decoded pixels. The caller provides it, so a host allocates it
// as its framework does and sees its own failure to.
size_t ShrinkWorkSize(int32_t to_width);

// Decodes the pixel stream of the picture whose header (read through the
// stream) and palette came from `data`, and writes it shrunk into
// `target`, using `work_size` bytes at `work` (aligned for 8-byte words)
// as its working memory. kBadArgument when the target cannot hold it,
// CanShrink says no or the working memory is too small or misaligned; the
// stream's own errors as the decoder gives them. On failure the target's
// pixels are unspecified.
r42::FormatError ShrinkPicture(const uint8_t* data, const r42::PictureHeader& header,
                               const r42::Palette& palette, const ShrinkTarget& target,
                               void* work, size_t work_size);

namespace detail {
// ShrinkPicture with the way of summing chosen: `place_sums` adds rows no
// wider than the sums' lanes hold to per-place sums (r42::AddToColumnSums),
// as ShrinkPicture does where that runs 64 pixels at a time; otherwise
// each column is summed in packed colours. For tests of both.
r42::FormatError ShrinkPictureWith(bool place_sums, const uint8_t* data,
                                   const r42::PictureHeader& header, const r42::Palette& palette,
                                   const ShrinkTarget& target, void* work, size_t work_size);
}  // namespace detail

}  // namespace r42shrink
