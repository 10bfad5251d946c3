// Indices made colours for hosts that keep three bytes a pixel (red, green,
// blue), and summed as colours for hosts that make a picture smaller:
// every index through a picture's palette, as fast as the processor
// allows, since a full-size picture has millions of them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "format/palette.h"

namespace r42 {

// A palette laid out for widening: each colour's bytes as one word, and
// each channel as a plane of 256 bytes for the vector path.
struct RgbTable {
    alignas(64) uint8_t red[kPaletteEntries];
    alignas(64) uint8_t green[kPaletteEntries];
    alignas(64) uint8_t blue[kPaletteEntries];
    uint8_t words[kPaletteEntries][4];  // red, green, blue, 0
};

void PrepareRgbTable(const Palette& palette, RgbTable* table);

// Writes the colours of `count` indices as 3 * count bytes at `rgb`. The
// indices are either apart from those bytes or exactly their last `count`
// (indices == rgb + 2 * count, a row decoded into the tail of its own
// colours): every index is read before its bytes are written over.
void WidenToRgb(const uint8_t* indices, size_t count, const RgbTable& table, uint8_t* rgb);

// The most rows whose colours ColumnSums holds: 257 values of 255 fill
// 16 bits.
constexpr uint32_t kMostSummedRows = 257;

// Adds each index's colour to the sums of its place, channel by channel:
// red[x] += the red of indices[x], and so for green and blue, for every
// x < count. A caller takes the sums out before more than kMostSummedRows
// rows are added.
void AddToColumnSums(const uint8_t* indices, size_t count, const RgbTable& table,
                     uint16_t* red, uint16_t* green, uint16_t* blue);

// Whether AddToColumnSums runs 64 pixels at a time here; a byte at a time
// it takes more work a pixel than summing packed colours does.
bool ColumnSumsAreFast();

namespace detail {
// The two ways of each, for tests: the byte loop, and 64 pixels at a time
// with byte permutes (AVX-512 F, BW and VBMI), which WidenToRgb and
// AddToColumnSums take where the decoder's AVX-512 path runs.
void WidenToRgbScalar(const uint8_t* indices, size_t count, const RgbTable& table, uint8_t* rgb);
void WidenToRgbAvx512(const uint8_t* indices, size_t count, const RgbTable& table, uint8_t* rgb);
void AddToColumnSumsScalar(const uint8_t* indices, size_t count, const RgbTable& table,
                           uint16_t* red, uint16_t* green, uint16_t* blue);
void AddToColumnSumsAvx512(const uint8_t* indices, size_t count, const RgbTable& table,
                           uint16_t* red, uint16_t* green, uint16_t* blue);
}  // namespace detail

}  // namespace r42
