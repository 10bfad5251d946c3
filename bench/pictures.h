// The pictures the benchmarks decode: five kinds of content, each made by a
// deterministic generator, so every run and every machine times the same
// bytes.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace r42_bench {

enum class PictureKind {
    kDithered,  // a smooth gradient with ordered dithering: short runs, steps of one
    kMixed,     // photo-like tiles, flat tiles and tiles of small black-on-white glyphs
    kFlat,      // a few large uniform rectangles and disks: long runs
    kNoise,     // uniformly random indices: almost no runs
    kEscapes,   // short runs every few pixels: an escape every 2 to 6 stored bytes
};

// The four kinds of picture content the ratios are summed up over.
constexpr std::array<PictureKind, 4> kContentKinds = {PictureKind::kDithered, PictureKind::kMixed,
                                                      PictureKind::kFlat, PictureKind::kNoise};

// Those and the escape-dense kind, the hardest stream for a block decoder.
constexpr std::array<PictureKind, 5> kAllKinds = {PictureKind::kDithered, PictureKind::kMixed,
                                                  PictureKind::kFlat, PictureKind::kNoise,
                                                  PictureKind::kEscapes};

const char* KindName(PictureKind kind);

// width * height palette indices, rows from the top. Both dimensions must be
// positive; an empty vector comes back otherwise.
std::vector<uint8_t> MakePicture(PictureKind kind, int32_t width, int32_t height);

// The 256-entry palette every picture uses: a grey ramp, index i is
// (i, i, i), so the gradients above read as gradients.
struct Rgb {
    uint8_t red;
    uint8_t green;
    uint8_t blue;
};
std::array<Rgb, 256> GreyPalette();

}  // namespace r42_bench
