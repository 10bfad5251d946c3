/*
 * Copies up to 256 colours from a picture whose header was already walked, and fills every
 * remaining entry with black.
 */
#include "format/palette.h"

namespace r42 {

void ReadPalette(const uint8_t* data, const PictureHeader& header, Palette* palette) {
    // The header walk refuses negative counts, so this cast keeps the count's value.
    const uint32_t count = static_cast<uint32_t>(header.palette_count);
    palette->file_colors = count < kPaletteEntries ? count : kPaletteEntries;
    for (uint32_t i = 0; i < kPaletteEntries; ++i) {
        palette->colors[i] =
            i < palette->file_colors ? ReadPaletteColor(data, header, i) : PaletteColor{0, 0, 0};
    }
}

}  // namespace r42
