// The 32-byte block steps, in AVX2 (and BMI1): the AVX2 path's, and what the
// AVX-512 path falls back on.
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "format/x86/blocks.h"
#include "format/x86/turns.h"

namespace r42 {
namespace x86 {

// Within each 8-byte word the sums come from shifts of the whole word,
// which the processor does beside its byte shuffles; one shuffle then adds
// each lane's first word to its second, and the low lane's total goes into
// the high lane.
R42_AVX2 Sums32 PrefixSum32(__m256i x) {
    x = _mm256_add_epi8(x, _mm256_slli_epi64(x, 8));
    x = _mm256_add_epi8(x, _mm256_slli_epi64(x, 16));
    x = _mm256_add_epi8(x, _mm256_slli_epi64(x, 32));
    const __m256i word_carry = _mm256_setr_epi8(
        -1, -1, -1, -1, -1, -1, -1, -1, 7, 7, 7, 7, 7, 7, 7, 7,
        -1, -1, -1, -1, -1, -1, -1, -1, 7, 7, 7, 7, 7, 7, 7, 7);
    x = _mm256_add_epi8(x, _mm256_shuffle_epi8(x, word_carry));
    const __m256i lane_totals = _mm256_shuffle_epi8(x, _mm256_set1_epi8(15));
    const __m256i lane_carry = _mm256_permute2x128_si256(lane_totals, lane_totals, 0x08);
    const __m256i running = _mm256_add_epi8(lane_totals, lane_carry);
    return Sums32{_mm256_add_epi8(x, lane_carry),
                  _mm256_permute2x128_si256(running, running, 0x11)};
}

R42_AVX2 void Store32(uint8_t* p, __m256i x) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), x);
}

R42_AVX2 __m256i Load32(const uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// Where the turns of 32-byte blocks read a block's indices and counts: kept
// by the loop over the blocks, so that a block writes only its own 64 bytes
// into it, and what lies past them (read by the turns past a block's last
// escape) is written once.
struct TurnScratch32 {
    // At the start of a cache line: the turns' 32-byte loads of stretches
    // start 2 to 34 bytes in, so nearly all stay within that line.
    alignas(64) uint8_t indices[kSpilled32];
    alignas(32) uint8_t differences[2 * kBlock32];
};

// What no block writes: indices past the block, whose bytes only ever land
// past its output, and past the block the count 2 of the escape tzcnt
// reports when none is left.
R42_AVX2 void PrepareTurnScratch32(TurnScratch32* scratch) {
    for (size_t j = kBlock32; j < kSpilled32; j += kBlock32)
        Store32(scratch->indices + j, _mm256_setzero_si256());
    Store32(scratch->differences + kBlock32,
            _mm256_setr_epi8(0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                             0, 0, 0, 0, 0, 0, 0, 0, 0, 0));
}

// One block of 32 stored bytes with a zero value among them: `d` holds the
// values, `zero` their zero marks and `escapes` the same as bits, `length`
// the bytes it takes (31 when the last is an escape, whose count is in the
// next block). Not made when two zeros meet (a run of 0, left to the byte
// loop) or, near the end of the pixels, when its output and the slack past
// it do not fit; before `sure_end` no block can need more room than there is.
R42_AVX2 BlockStep32 DecodeEscapedBlock32(__m256i d, __m256i zero, unsigned escapes,
                                          unsigned length, uint8_t* out, uint8_t* out_end,
                                          const uint8_t* sure_end, __m256i base,
                                          TurnScratch32* scratch) {
    const BlockStep32 not_made{0, 0, _mm256_setzero_si256()};
    if ((escapes & (escapes << 1)) != 0) return not_made;
    escapes &= 0x7FFFFFFFu;
    // The zero marks moved up one byte, across the middle of the register.
    const __m256i count_marks =
        _mm256_alignr_epi8(zero, _mm256_permute2x128_si256(zero, zero, 0x08), 15);
    const __m256i steps = _mm256_andnot_si256(count_marks, d);
    const Sums32 sums = PrefixSum32(steps);
    const __m256i values = _mm256_add_epi8(sums.sums, base);
    const __m256i runs = _mm256_and_si256(d, count_marks);

    if (out >= sure_end) {
        const size_t out_left = static_cast<size_t>(out_end - out);
        const __m256i yield = _mm256_add_epi8(runs, _mm256_min_epu8(steps, _mm256_set1_epi8(1)));
        const __m256i yields = _mm256_sad_epu8(yield, _mm256_setzero_si256());
        const __m128i sum = _mm_add_epi64(_mm256_castsi256_si128(yields),
                                          _mm256_extracti128_si256(yields, 1));
        const size_t produced = static_cast<size_t>(_mm_cvtsi128_si32(sum)) +
                                static_cast<size_t>(_mm_extract_epi16(sum, 4));
        if (out_left < produced || out_left - produced < kBlock32Slack) return not_made;
    }

    Store32(scratch->indices, values);
    Store32(scratch->differences, d);
    // The first stretch, from byte 0.
    Store32(out, values);
    const size_t written =
        _mm256_testz_si256(_mm256_subs_epu8(runs, _mm256_set1_epi8(kBlock32)),
                           _mm256_set1_epi8(-1))
            ? StoreEscapedBlock<Turns32, false>(out, scratch->indices, scratch->differences,
                                                escapes, length)
            : StoreEscapedBlock<Turns32, true>(out, scratch->indices, scratch->differences,
                                               escapes, length);
    return BlockStep32{length, written, sums.total};
}

R42_AVX2 __m256i LoadValues32(const uint8_t* in) {
    return _mm256_xor_si256(Load32(in), _mm256_set1_epi8(static_cast<char>(0x80)));
}

R42_AVX2 Block32 LoadBlock32(const uint8_t* in) {
    const __m256i d = LoadValues32(in);
    const __m256i zero = _mm256_cmpeq_epi8(d, _mm256_setzero_si256());
    return Block32{d, zero, static_cast<unsigned>(_mm256_movemask_epi8(zero))};
}

// A block with no escape: 32 differences, 32 pixels.
R42_AVX2 void EscapeFreeBlock32(const Block32& block, WideCursor* at) {
    const Sums32 sums = PrefixSum32(block.d);
    Store32(at->out, _mm256_add_epi8(sums.sums, at->base));
    at->base = _mm256_add_epi8(at->base, sums.total);
    at->in += 32;
    at->out += 32;
}

// A block with escapes, in turns; nothing taken when the step is not made.
// Its length comes from its last stored byte rather than from its escape
// marks, so the next block's load waits on one byte compare instead of the
// block's vector compare and mask.
R42_AVX2 BlockStep32 TurnsBlock32(const Block32& block, const WideBounds& bounds,
                                  const WideCursor& at, TurnScratch32* scratch) {
    const unsigned length = kBlock32 - (at.in[kBlock32 - 1] == 0x80);
    return DecodeEscapedBlock32(block.d, block.zero, block.escapes, length, at.out,
                                bounds.out_end, bounds.sure_end, at.base, scratch);
}

// Past a block taken in turns. The turns work on plain values, not on the
// cursor: handed the cursor, GCC keeps it in memory across the loop.
R42_AVX2 void Advance(const BlockStep32& step, WideCursor* at) {
    at->base = _mm256_add_epi8(at->base, step.total);
    at->in += step.taken;
    at->out += step.written;
}

}  // namespace x86
}  // namespace r42
