// The 16-byte block step, in SSE2: what the SSE2 and SSSE3 paths take, and
// the wide paths where 32 bytes do not fit.
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "format/x86/blocks.h"
#include "format/x86/turns.h"

namespace r42 {
namespace x86 {

R42_SSE2 __m128i LoadValues16(const uint8_t* p) {
    const __m128i stored = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    return _mm_xor_si128(stored, _mm_set1_epi8(static_cast<char>(0x80)));
}

R42_SSE2 __m128i PrefixSum16(__m128i x) {
    x = _mm_add_epi8(x, _mm_slli_si128(x, 1));
    x = _mm_add_epi8(x, _mm_slli_si128(x, 2));
    x = _mm_add_epi8(x, _mm_slli_si128(x, 4));
    return _mm_add_epi8(x, _mm_slli_si128(x, 8));
}

R42_SSE2 void Store16(uint8_t* p, __m128i x) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), x);
}

// Byte 15 of `x` in every byte, without a byte shuffle.
R42_SSE2 __m128i BroadcastLast16Sse2(__m128i x) {
    x = _mm_unpackhi_epi8(x, x);
    x = _mm_unpackhi_epi16(x, x);
    return _mm_shuffle_epi32(x, 0xFF);
}

// One block of 16 stored bytes, every escape in it included, from `in`
// (with `in_left` bytes) to `out` (with `out_left` bytes of room); `base`
// holds the current index in every byte. Not made when the block does not
// fit the stream or the pixels left, or holds a run of length 0 (the only
// way two zero values meet, which would need the byte loop to tell which
// zero is an escape). Works on plain values rather than the caller's
// cursor: its stores could alias anything it points to.
R42_SSE2 BlockStep DecodeBlock16(const uint8_t* in, size_t in_left, uint8_t* out, size_t out_left,
                                 __m128i base) {
    const BlockStep not_made{0, 0, _mm_setzero_si128()};
    if (in_left < kBlock16) return not_made;
    const __m128i d = LoadValues16(in);
    const __m128i zero = _mm_cmpeq_epi8(d, _mm_setzero_si128());
    unsigned escapes = static_cast<unsigned>(_mm_movemask_epi8(zero));
    if (escapes == 0) {
        // Differences only, the common case in busy pictures: 16 pixels.
        if (out_left < kBlock16) return not_made;
        const __m128i sums = PrefixSum16(d);
        Store16(out, _mm_add_epi8(sums, base));
        return BlockStep{16, 16, sums};
    }
    if ((escapes & (escapes << 1)) != 0) return not_made;

    // With no two zeros side by side every zero is an escape and the byte
    // after it its count. An escape in the last byte has its count in the
    // next block: this block then ends before it, and its turn is not taken.
    const unsigned length = 16 - (escapes >> 15);
    escapes &= 0x7FFFu;
    const __m128i count_marks = _mm_slli_si128(zero, 1);
    const __m128i steps = _mm_andnot_si128(count_marks, d);  // escapes are zero already
    const __m128i sums = PrefixSum16(steps);
    const __m128i values = _mm_add_epi8(sums, base);
    const __m128i runs = _mm_and_si128(d, count_marks);

    if (out_left < kMostFromBlock16 + kBlock16Slack) {
        // Near the end of the pixels: count what the block yields, one per
        // difference plus every run. Each byte is one or the other or
        // neither, so their byte-wise sum cannot carry.
        const __m128i yield = _mm_add_epi8(runs, _mm_min_epu8(steps, _mm_set1_epi8(1)));
        const __m128i yields = _mm_sad_epu8(yield, _mm_setzero_si128());
        const size_t produced = static_cast<size_t>(_mm_cvtsi128_si32(yields)) +
                                static_cast<size_t>(_mm_extract_epi16(yields, 4));
        if (out_left < produced || out_left - produced < kBlock16Slack) return not_made;
    }

    uint8_t spilled[kSpilled16];
    for (size_t j = 0; j < kSpilled16; j += kBlock16) Store16(spilled + j, values);
    uint8_t differences[2 * kBlock16];
    Store16(differences, d);
    // Past the block: the count 2 after each mark past it.
    Store16(differences + kBlock16, _mm_set1_epi16(0x0200));
    // The first stretch, from byte 0.
    Store16(out, values);
    const bool long_runs =
        _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_subs_epu8(runs, _mm_set1_epi8(kBlock16)),
                                         _mm_setzero_si128())) != 0xFFFF;
    const size_t written =
        long_runs ? StoreEscapedBlock<Turns16, true>(out, spilled, differences, escapes, length)
                  : StoreEscapedBlock<Turns16, false>(out, spilled, differences, escapes, length);
    return BlockStep{length, written, sums};
}

}  // namespace x86
}  // namespace r42
