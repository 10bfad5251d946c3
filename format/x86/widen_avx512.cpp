// Indices to colours 64 at a time: each channel looked up in its 256-byte
// plane by two two-register byte permutes (the index's low seven bits) and
// a blend on its top bit. Widened, the three channels are interleaved into
// the 192 bytes of output by one two-register permute (red and green) and
// one masked permute (blue) per 64 bytes; summed, each channel's bytes are
// widened to 16 bits and added to the sums of their places.

#include "format/colors.h"

#if defined(__i386__) || defined(__x86_64__)

#include <immintrin.h>

#include <array>

namespace r42 {
namespace detail {
namespace {

// Output byte o of a block is channel o % 3 of pixel o / 3. For each of
// the three 64-byte stores: the pixel of each byte, with 64 added where
// the byte is green (the second register of the red-and-green permute),
// and the bytes that are blue.
struct Interleave {
    std::array<std::array<uint8_t, 64>, 3> red_green;
    std::array<std::array<uint8_t, 64>, 3> pixel;
    std::array<uint64_t, 3> blue;
};

constexpr Interleave MakeInterleave() {
    Interleave table{};
    for (unsigned v = 0; v < 3; ++v) {
        for (unsigned j = 0; j < 64; ++j) {
            const unsigned o = 64 * v + j;
            const unsigned pixel = o / 3, channel = o % 3;
            table.pixel[v][j] = static_cast<uint8_t>(pixel);
            table.red_green[v][j] = static_cast<uint8_t>(pixel + (channel == 1 ? 64 : 0));
            if (channel == 2) table.blue[v] |= uint64_t{1} << j;
        }
    }
    return table;
}

constexpr Interleave kInterleave = MakeInterleave();

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#define R42_WIDEN_AVX512 __attribute__((target("avx512f,avx512bw,avx512vbmi")))

struct Plane {
    __m512i quarter[4];
};

R42_WIDEN_AVX512 inline Plane LoadPlane(const uint8_t* plane) {
    return Plane{{_mm512_load_si512(plane), _mm512_load_si512(plane + 64),
                  _mm512_load_si512(plane + 128), _mm512_load_si512(plane + 192)}};
}

R42_WIDEN_AVX512 inline __m512i LookUp(const Plane& p, __m512i index, __mmask64 high) {
    const __m512i low_half = _mm512_permutex2var_epi8(p.quarter[0], index, p.quarter[1]);
    const __m512i high_half = _mm512_permutex2var_epi8(p.quarter[2], index, p.quarter[3]);
    return _mm512_mask_blend_epi8(high, low_half, high_half);
}

}  // namespace

R42_WIDEN_AVX512 void WidenToRgbAvx512(const uint8_t* indices, size_t count,
                                       const RgbTable& table, uint8_t* rgb) {
    const Plane red = LoadPlane(table.red);
    const Plane green = LoadPlane(table.green);
    const Plane blue = LoadPlane(table.blue);
    __m512i red_green[3], pixel[3];
    for (unsigned v = 0; v < 3; ++v) {
        red_green[v] = _mm512_loadu_si512(kInterleave.red_green[v].data());
        pixel[v] = _mm512_loadu_si512(kInterleave.pixel[v].data());
    }
    size_t x = 0;
    // Each block's indices are loaded before its 192 bytes are stored, and
    // those end at 3x + 192, no later than the next block's indices at
    // 2 * count + x + 64 when the indices are the output's tail.
    for (; count - x >= 64; x += 64) {
        const __m512i index = _mm512_loadu_si512(indices + x);
        const __mmask64 high = _mm512_movepi8_mask(index);
        const __m512i r = LookUp(red, index, high);
        const __m512i g = LookUp(green, index, high);
        const __m512i b = LookUp(blue, index, high);
        uint8_t* out = rgb + 3 * x;
        for (unsigned v = 0; v < 3; ++v) {
            const __m512i rg = _mm512_permutex2var_epi8(r, red_green[v], g);
            _mm512_storeu_si512(out + 64 * v,
                                _mm512_mask_permutexvar_epi8(rg, kInterleave.blue[v], pixel[v], b));
        }
    }
    if (x < count) WidenToRgbScalar(indices + x, count - x, table, rgb + 3 * x);
}

namespace {

R42_WIDEN_AVX512 inline void AddChannel(__m512i bytes, uint16_t* sums, __mmask32 low_lanes,
                                        __mmask32 high_lanes) {
    const __m512i low = _mm512_cvtepu8_epi16(_mm512_castsi512_si256(bytes));
    const __m512i high = _mm512_cvtepu8_epi16(_mm512_extracti64x4_epi64(bytes, 1));
    _mm512_mask_storeu_epi16(
        sums, low_lanes, _mm512_add_epi16(_mm512_maskz_loadu_epi16(low_lanes, sums), low));
    _mm512_mask_storeu_epi16(
        sums + 32, high_lanes,
        _mm512_add_epi16(_mm512_maskz_loadu_epi16(high_lanes, sums + 32), high));
}

}  // namespace

R42_WIDEN_AVX512 void AddToColumnSumsAvx512(const uint8_t* indices, size_t count,
                                            const RgbTable& table, uint16_t* red,
                                            uint16_t* green, uint16_t* blue) {
    const Plane red_plane = LoadPlane(table.red);
    const Plane green_plane = LoadPlane(table.green);
    const Plane blue_plane = LoadPlane(table.blue);
    for (size_t x = 0; x < count; x += 64) {
        // The last block's bytes past `count` are neither read nor written:
        // masked loads and stores do not touch them.
        const size_t n = count - x < 64 ? count - x : 64;
        const __mmask64 lanes = n == 64 ? ~__mmask64{0} : (__mmask64{1} << n) - 1;
        const __m512i index = _mm512_maskz_loadu_epi8(lanes, indices + x);
        const __mmask64 high = _mm512_movepi8_mask(index);
        const __mmask32 low_lanes = static_cast<__mmask32>(lanes);
        const __mmask32 high_lanes = static_cast<__mmask32>(lanes >> 32);
        AddChannel(LookUp(red_plane, index, high), red + x, low_lanes, high_lanes);
        AddChannel(LookUp(green_plane, index, high), green + x, low_lanes, high_lanes);
        AddChannel(LookUp(blue_plane, index, high), blue + x, low_lanes, high_lanes);
    }
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

}  // namespace detail
}  // namespace r42

#else

namespace r42 {
namespace detail {
void WidenToRgbAvx512(const uint8_t* indices, size_t count, const RgbTable& table, uint8_t* rgb) {
    WidenToRgbScalar(indices, count, table, rgb);
}
void AddToColumnSumsAvx512(const uint8_t* indices, size_t count, const RgbTable& table,
                           uint16_t* red, uint16_t* green, uint16_t* blue) {
    AddToColumnSumsScalar(indices, count, table, red, green, blue);
}
}  // namespace detail
}  // namespace r42

#endif
