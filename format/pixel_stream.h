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
// (`pixels_size`), rows back to back. The stored bytes are only read, never
// changed. Fails with kBadArgument for negative dimensions or a buffer of
// another size, and with kTruncated when the stream ends before every pixel
// is written; on failure the contents of `pixels` are unspecified.
FormatError DecodePixelStream(const uint8_t* stream, size_t stream_length, int32_t width,
                              int32_t height, uint8_t* pixels, size_t pixels_size);

// Rows placed where the caller wants them.
//
// A batch of `rows` rows goes into the caller's `buffer` of `buffer_size`
// bytes with rows `stride` bytes apart: row j of the batch starts at
// first + j * stride, where `first` is `buffer` for a positive stride and
// buffer + (rows - 1) * -stride for a negative one (rows bottom-up in
// memory). Only each row's `width` bytes are written: the bytes between
// rows are the caller's and keep what they held. The buffer must reach the
// last byte of the batch's last row in memory: |stride| * (rows - 1) +
// width bytes, with |stride| >= width. Rows whose stride equals their width
// are decoded as one run of pixels; others row by row in place, or through
// a small buffer on the stack when they are too narrow for the vector paths
// to take them whole.

// A picture decoded a batch of rows at a time, top row first, or a number
// of pixels at a time: what the stream has given so far. Fill it with
// StartRowDecoder; its fields are the decoder's.
struct RowDecoder {
    const uint8_t* stream = nullptr;
    size_t stream_length = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint64_t next_pixel = 0;  // pixels decoded so far, rows from the top
    size_t next_byte = 0;   // stored bytes taken so far
    uint8_t index = 0;      // the last pixel's index
    size_t run_left = 0;    // pixels still owed by a run the last row cut
    FormatError failed = FormatError::kNone;  // a stream error, kept for every later batch
};

// Prepares `decoder` to decode the picture of `width` x `height` from the
// stored bytes. kBadArgument for negative dimensions; reads nothing.
FormatError StartRowDecoder(const uint8_t* stream, size_t stream_length, int32_t width,
                            int32_t height, RowDecoder* decoder);

// Decodes the next `rows` rows into `buffer` as described above. Fails with
// kBadArgument, writing nothing and leaving the decoder as it was, when the
// buffer, the stride or the number of rows (more than are left) is wrong,
// or the decoder stands inside a row; with kTruncated when the stream ends
// first (the batch's rows are then unspecified, and so is every later
// batch, which fails the same way).
FormatError DecodeRows(RowDecoder* decoder, uint8_t* buffer, size_t buffer_size,
                       ptrdiff_t stride, uint32_t rows);

// Decodes the next `count` pixels of the picture, rows back to back and
// wherever the rows begin and end, into `pixels`: for a caller that takes
// the picture in pieces of a size of its own (a row of a very wide picture
// need not be held whole). kBadArgument, with nothing written, for more
// pixels than are left or no buffer; the stream's errors as DecodeRows.
FormatError DecodePixels(RowDecoder* decoder, uint8_t* pixels, size_t count);

// The whole picture into `buffer`, rows `stride` bytes apart as above: one
// batch of all its rows.
FormatError DecodePixelRows(const uint8_t* stream, size_t stream_length, int32_t width,
                            int32_t height, uint8_t* buffer, size_t buffer_size,
                            ptrdiff_t stride);

}  // namespace r42
