// The files r42conv writes: an 8-bit indexed PNG (palette and indices
// exactly as the plug-in handed them over) or a BMP file that is the
// plug-in's DIB with a file header in front. Both are built in memory, so a
// failure leaves no half-written file behind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/host/host_picture.h"

namespace r42conv {

// BITMAPFILEHEADER, the bitmap information block (BITMAPINFOHEADER and 256
// RGBQUADs) and the rows, bottom row first, byte for byte as handed over.
// False, with the reason in *error, when the file would pass the 4 GB a BMP
// header can count.
bool EncodeBmp(const r42host::HostPicture& picture, std::vector<uint8_t>* out,
               std::string* error);

#ifdef R42CONV_HAVE_PNG
// `width` x `height` palette indices as an 8-bit palette PNG. `rows` holds
// one pointer per row, top row first, each to `width` indices. The palette
// has `palette_size` (1 to 256) entries; a non-empty `comment` goes into a
// "Comment" tEXt chunk. False, with the reason in *error, for an empty
// picture (PNG has none) or when libpng refuses.
bool EncodeIndexedPng(uint32_t width, uint32_t height, const uint8_t* const* rows,
                      const r42host::Rgb* palette, size_t palette_size, const std::string& comment,
                      std::vector<uint8_t>* out, std::string* error);

// The picture with its full 256-entry palette, as the plug-in handed it over.
bool EncodeIndexedPng(const r42host::HostPicture& picture, std::vector<uint8_t>* out,
                      std::string* error);
#endif

}  // namespace r42conv
