// Palette PNGs in memory, through libpng: the yardstick the R42 decode is
// compared with. libpng reports errors by longjmp, so each entry point keeps
// the jump inside one small function that owns no C++ objects.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "bench/pictures.h"

namespace r42_bench {

// Encodes `width` x `height` indices (`pixels_size` bytes, rows from the
// top) as an 8-bit palette PNG with `palette_size` colours (1..256), at
// libpng's default compression and filtering. Replaces the contents of
// *out; returns false, with *out unspecified, on any failure.
bool EncodePalettePng(const uint8_t* pixels, size_t pixels_size, uint32_t width, uint32_t height,
                      const Rgb* palette, size_t palette_size, std::vector<uint8_t>* out);

// Decodes the `png_size` bytes at `png_bytes` into `pixels` as palette indices,
// without expanding them to colours. Succeeds only for a non-interlaced
// 8-bit palette PNG of exactly `width` x `height` into a buffer of exactly
// width * height bytes (`pixels_size`).
bool DecodePalettePng(const uint8_t* png_bytes, size_t png_size, uint32_t width, uint32_t height,
                      uint8_t* pixels, size_t pixels_size);

}  // namespace r42_bench
