// A picture's colours as a fixed table of 256: the file's first 256
// palette entries, then opaque black, so that every 8-bit index a pixel can
// hold has a defined colour, whatever the palette count says. Hosts convert
// from this table to their own colour type.
#pragma once

#include <cstdint>

#include "format/picture_header.h"

namespace r42 {

constexpr uint32_t kPaletteEntries = 256;

struct Palette {
    PaletteColor colors[kPaletteEntries];
    uint32_t file_colors;  // how many came from the file (at most 256)
};

// Fills `palette` from a picture whose header was read successfully from
// the same `data`.
void ReadPalette(const uint8_t* data, const PictureHeader& header, Palette* palette);

}  // namespace r42
