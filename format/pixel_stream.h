// The R42 pixel stream: one sequence of palette indices over all pixels,
// rows from the top, coded as differences with a run escape.
//
// Every stored byte b stands for the value b ^ 0x80 (adding 128 mod 256).
//   - The first value is the first pixel's index.
//   - Each following non-zero value d is a difference: the next pixel is the
//     previous one plus d, wrapping mod 256 (so 0xFF means "one less").
//   - A zero value is an escape: the value after it, n (0..255), repeats the
//     previous index n more times. A run of 0 writes nothing.
// Runs and differences carry across row ends. A run longer than the pixels
// left is cut at the last pixel, and nothing after the last byte needed is
// read.
#pragma once

#include <cstddef>
#include <cstdint>

#include "format/format_error.h"

namespace r42 {

// The most pixels `stream_length` bytes can yield: one for the first byte,
// then 255 per escape pair, with a lone trailing byte worth one difference.
inline uint64_t MaxPixelsFromStream(uint32_t stream_length) {
    if (stream_length == 0) return 0;
    const uint64_t rest = stream_length - 1u;
    return 1u + (rest / 2) * 255u + (rest % 2);
}

// Decodes `width` x `height` indices from the `stream_length` stored bytes at
// `stream` into `pixels`, which must hold exactly width * height bytes
// (`pixels_size`). The stored bytes are only read, never changed. Fails with
// kImpossibleField for negative dimensions or a buffer of another size, and
// with kTruncated when the stream ends before every pixel is written; on
// failure the contents of `pixels` are unspecified.
FormatError DecodePixelStream(const uint8_t* stream, size_t stream_length, int32_t width,
                              int32_t height, uint8_t* pixels, size_t pixels_size);

}  // namespace r42
