#include "format/colors.h"

#include <cstring>

#include "format/pixel_stream_paths.h"

namespace r42 {

void PrepareRgbTable(const Palette& palette, RgbTable* table) {
    for (uint32_t i = 0; i < kPaletteEntries; ++i) {
        const PaletteColor& c = palette.colors[i];
        table->red[i] = c.red;
        table->green[i] = c.green;
        table->blue[i] = c.blue;
        table->words[i][0] = c.red;
        table->words[i][1] = c.green;
        table->words[i][2] = c.blue;
        table->words[i][3] = 0;
    }
}

namespace detail {

void WidenToRgbScalar(const uint8_t* indices, size_t count, const RgbTable& table, uint8_t* rgb) {
    if (count == 0) return;
    // A word a pixel, each overlapping the next pixel's first byte, which
    // that pixel then writes; the last pixel takes its three bytes alone.
    // Word x ends at byte 3x + 3, before index x + 1 at 2 * count + x + 1
    // for every x but the last.
    for (size_t x = 0; x + 1 < count; ++x) std::memcpy(rgb + 3 * x, table.words[indices[x]], 4);
    std::memcpy(rgb + 3 * (count - 1), table.words[indices[count - 1]], 3);
}

void AddToColumnSumsScalar(const uint8_t* indices, size_t count, const RgbTable& table,
                           uint16_t* red, uint16_t* green, uint16_t* blue) {
    for (size_t x = 0; x < count; ++x) {
        const uint8_t i = indices[x];
        red[x] = static_cast<uint16_t>(red[x] + table.red[i]);
        green[x] = static_cast<uint16_t>(green[x] + table.green[i]);
        blue[x] = static_cast<uint16_t>(blue[x] + table.blue[i]);
    }
}

}  // namespace detail

bool ColumnSumsAreFast() { return DecodePathAvailable(DecodePath::kAvx512); }

void AddToColumnSums(const uint8_t* indices, size_t count, const RgbTable& table,
                     uint16_t* red, uint16_t* green, uint16_t* blue) {
    if (ColumnSumsAreFast()) {
        detail::AddToColumnSumsAvx512(indices, count, table, red, green, blue);
    } else {
        detail::AddToColumnSumsScalar(indices, count, table, red, green, blue);
    }
}

void WidenToRgb(const uint8_t* indices, size_t count, const RgbTable& table, uint8_t* rgb) {
    if (DecodePathAvailable(DecodePath::kAvx512)) {
        detail::WidenToRgbAvx512(indices, count, table, rgb);
    } else {
        detail::WidenToRgbScalar(indices, count, table, rgb);
    }
}

}  // namespace r42
