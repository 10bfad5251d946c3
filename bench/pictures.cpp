#include "bench/pictures.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

namespace r42_bench {
namespace {

constexpr double kTwoPi = 6.283185307179586;

// SplitMix64: a tiny generator whose output is fixed by its seed on every
// platform, unlike the standard distributions.
uint64_t Scramble(uint64_t z) {
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
}

class SplitMix64 {
public:
    explicit SplitMix64(uint64_t seed) : state_(seed) {}
    uint64_t Next() { return Scramble(state_ += 0x9E3779B97F4A7C15u); }
    // A value below `bound`, or 0 for a bound of 0.
    uint32_t Below(uint32_t bound) {
        return bound == 0 ? 0 : static_cast<uint32_t>(Next() % bound);
    }

private:
    uint64_t state_;
};

// A hash of three coordinates, for content that depends on where it is
// rather than on the order it is drawn in.
uint64_t Hash(uint32_t a, uint32_t b, uint32_t c) {
    return Scramble((uint64_t{a} << 40) ^ (uint64_t{b} << 20) ^ c ^ 0x5DEECE66Du);
}

uint8_t ClampToIndex(double v) {
    if (v <= 0.0) return 0;
    if (v >= 255.0) return 255;
    return static_cast<uint8_t>(v);
}

// Ordered-dither thresholds, 0..63.
constexpr uint8_t kBayer8[8][8] = {
    {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26},
    {12, 44, 4, 36, 14, 46, 6, 38}, {60, 28, 52, 20, 62, 30, 54, 22},
    {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21},
};

// A diagonal ramp with a gentle wave over it, between about 13 and 255,
// dithered between neighbouring levels. sin(a + b) is split into column and
// row tables so the inner loop does no trigonometry.
void FillDithered(uint32_t width, uint32_t height, uint8_t* out) {
    std::vector<double> col_sin(width), col_cos(width);
    for (uint32_t x = 0; x < width; ++x) {
        const double a = kTwoPi * 1.5 * x / width;
        col_sin[x] = std::sin(a);
        col_cos[x] = std::cos(a);
    }
    for (uint32_t y = 0; y < height; ++y) {
        const double v = static_cast<double>(y) / height;
        const double b = kTwoPi * v;
        const double row_sin = std::sin(b);
        const double row_cos = std::cos(b);
        for (uint32_t x = 0; x < width; ++x) {
            const double u = static_cast<double>(x) / width;
            const double wave = col_sin[x] * row_cos + col_cos[x] * row_sin;
            const double level = 255.0 * (0.15 + 0.55 * u + 0.2 * v + 0.1 * wave);
            const double base = std::floor(level);
            const bool up = (level - base) * 64.0 > kBayer8[y & 7][x & 7] + 0.5;
            *out++ = ClampToIndex(base + (up ? 1.0 : 0.0));
        }
    }
}

// Tiles of 128 x 128: 45% photo-like (a smooth field with a little noise),
// 30% flat, 25% lines of 5 x 7 glyphs in dark ink on light paper.
void FillMixed(uint32_t width, uint32_t height, uint8_t* out) {
    constexpr uint32_t kTile = 128;
    constexpr uint8_t kInk = 16;
    constexpr uint8_t kPaper = 240;
    std::vector<double> col_wave(width), row_wave(height), row_ramp(height);
    for (uint32_t x = 0; x < width; ++x) col_wave[x] = std::sin(kTwoPi * 3.0 * x / width);
    for (uint32_t y = 0; y < height; ++y) {
        row_wave[y] = std::cos(kTwoPi * 2.0 * y / height);
        row_ramp[y] = std::sin(kTwoPi * 1.3 * y / height);
    }
    for (uint32_t y = 0; y < height; ++y) {
        const uint32_t ty = y / kTile;
        const uint32_t ly = y % kTile;
        const uint32_t text_line = ly / 14;  // glyph rows 3..9 of each 14
        const uint32_t glyph_row = ly % 14;
        for (uint32_t x = 0; x < width; ++x) {
            const uint32_t tx = x / kTile;
            const uint32_t tile = static_cast<uint32_t>(Hash(tx, ty, 1) % 100);
            uint8_t index;
            if (tile < 45) {
                const int noise = static_cast<int>(Hash(x, y, 2) % 7) - 3;
                index = ClampToIndex(128.0 + 70.0 * col_wave[x] * row_wave[y] + 40.0 * row_ramp[y] +
                                     noise);
            } else if (tile < 75) {
                index = static_cast<uint8_t>(Hash(tx, ty, 3));
            } else {
                const uint32_t lx = x % kTile;
                const uint32_t cell = lx / 8;  // glyph columns 1..5 of each 8
                const uint32_t glyph_col = lx % 8;
                index = kPaper;
                if (glyph_row >= 3 && glyph_row <= 9 && glyph_col >= 1 && glyph_col <= 5) {
                    const uint64_t glyph = Hash(tx * 4096 + ty, text_line, cell);
                    const uint32_t bit = (glyph_row - 3) * 5 + (glyph_col - 1);
                    const bool space = (glyph >> 58) % 6 == 0;
                    if (!space && ((glyph >> bit) & 1u) != 0) index = kInk;
                }
            }
            *out++ = index;
        }
    }
}

// A plain background with twelve rectangles and two disks over it, each of
// one index and each at least an eighth of the picture across.
void FillFlat(uint32_t width, uint32_t height, uint8_t* out) {
    std::fill(out, out + size_t{width} * height, uint8_t{200});
    SplitMix64 rng(42);
    for (int i = 0; i < 12; ++i) {
        const uint32_t x0 = rng.Below(width);
        const uint32_t y0 = rng.Below(height);
        const uint32_t x1 = std::min(width, x0 + width / 8 + rng.Below(width / 3));
        const uint32_t y1 = std::min(height, y0 + height / 8 + rng.Below(height / 3));
        const uint8_t index = static_cast<uint8_t>(rng.Next());
        for (uint32_t y = y0; y < y1; ++y)
            std::fill(out + size_t{y} * width + x0, out + size_t{y} * width + x1, index);
    }
    const uint32_t shorter = std::min(width, height);
    for (int i = 0; i < 2; ++i) {
        const double cx = rng.Below(width);
        const double cy = rng.Below(height);
        const double r = shorter / 6 + rng.Below(shorter / 6);
        const uint8_t index = static_cast<uint8_t>(rng.Next());
        for (uint32_t y = 0; y < height; ++y) {
            const double dy = y - cy;
            if (dy * dy >= r * r) continue;
            const double half = std::sqrt(r * r - dy * dy);
            const double left = std::max(0.0, std::ceil(cx - half));
            const double right = std::min(static_cast<double>(width), std::floor(cx + half) + 1.0);
            if (left >= right) continue;
            uint8_t* row = out + size_t{y} * width;
            std::fill(row + static_cast<size_t>(left), row + static_cast<size_t>(right), index);
        }
    }
}

void FillNoise(uint32_t width, uint32_t height, uint8_t* out) {
    SplitMix64 rng(7);
    const size_t count = size_t{width} * height;
    for (size_t i = 0; i < count; i += 8) {
        uint64_t bits = rng.Next();
        for (size_t k = i; k < count && k < i + 8; ++k, bits >>= 8)
            out[k] = static_cast<uint8_t>(bits);
    }
}

// Between two runs of 1 to 8 repeats, 0 to 4 pixels that each differ from
// the one before: coded, an escape pair every 2 to 6 bytes, at random.
void FillEscapes(uint32_t width, uint32_t height, uint8_t* out) {
    SplitMix64 rng(1234);
    const size_t count = size_t{width} * height;
    size_t i = 0;
    uint8_t v = 100;
    if (count != 0) out[i++] = v;
    while (i < count) {
        for (uint32_t d = rng.Below(5); d > 0 && i < count; --d) {
            v = static_cast<uint8_t>(v + 1 + rng.Below(255));  // never the same index
            out[i++] = v;
        }
        for (uint32_t r = 1 + rng.Below(8); r > 0 && i < count; --r) out[i++] = v;
    }
}

}  // namespace

const char* KindName(PictureKind kind) {
    switch (kind) {
        case PictureKind::kDithered:
            return "dithered";
        case PictureKind::kMixed:
            return "mixed";
        case PictureKind::kFlat:
            return "flat";
        case PictureKind::kNoise:
            return "noise";
        case PictureKind::kEscapes:
            return "escapes";
    }
    return "?";
}

std::vector<uint8_t> MakePicture(PictureKind kind, int32_t width, int32_t height) {
    if (width <= 0 || height <= 0) return {};
    const uint32_t w = static_cast<uint32_t>(width);
    const uint32_t h = static_cast<uint32_t>(height);
    if (h > std::numeric_limits<size_t>::max() / w) return {};
    std::vector<uint8_t> pixels(size_t{w} * h);
    switch (kind) {
        case PictureKind::kDithered:
            FillDithered(w, h, pixels.data());
            break;
        case PictureKind::kMixed:
            FillMixed(w, h, pixels.data());
            break;
        case PictureKind::kFlat:
            FillFlat(w, h, pixels.data());
            break;
        case PictureKind::kNoise:
            FillNoise(w, h, pixels.data());
            break;
        case PictureKind::kEscapes:
            FillEscapes(w, h, pixels.data());
            break;
    }
    return pixels;
}

std::array<Rgb, 256> GreyPalette() {
    std::array<Rgb, 256> palette{};
    for (size_t i = 0; i < palette.size(); ++i) {
        const uint8_t v = static_cast<uint8_t>(i);
        palette[i] = Rgb{v, v, v};
    }
    return palette;
}

}  // namespace r42_bench
