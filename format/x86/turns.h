// A block's escapes in turns (see blocks.h), written once for both register
// widths. What differs between the widths is a small record of operations:
// Turns16 (SSE2) and Turns32 (AVX2, with BMI1's tzcnt), below.
//
// The templates here carry no target attribute of their own and no vector
// type in their signatures. They are always inlined into the block step
// that calls them, and each width's operations, which are only `inline`,
// are inlined there in turn: in a function compiled for the instruction set
// they were written for. (A forced inline of an operation into a template
// without that set would not compile. Most paths also flatten every call
// into themselves, see `R42_PATH`.)
#pragma once

#include <cstddef>
#include <cstdint>

#include "format/x86/blocks.h"

namespace r42 {
namespace x86 {

// A width's operation: for its own instruction set, and `inline` only (see
// above).
#define R42_TURN_OP(target_set) static __attribute__((target(target_set))) inline
// The shared turns: forced inline, with no instruction set of their own.
#define R42_TURNS __attribute__((always_inline)) inline

struct Turns16 {
    static constexpr size_t kWidth = kBlock16;
    static constexpr int kFixedTurns = kFixedTurns16;
    static constexpr unsigned kPastBlock = kPastBlock16;
    static constexpr unsigned kInBlock = kInBlock16;

    // The next mark, taken off: bsf, as processors without tzcnt have it,
    // which the marks past the block keep from ever finding none.
    R42_TURN_OP("sse2") size_t NextEscape(unsigned* marks) {
        const size_t e = static_cast<unsigned>(__builtin_ctz(*marks));
        *marks &= *marks - 1;
        return e;
    }
    R42_TURN_OP("sse2") void Copy(OutAddress to, const uint8_t* from) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(from)));
    }
    // A run of `index` from `at`: one register, and with long runs the rest
    // in stores that each stay within one cache line, from the first
    // boundary past the first store's start, each asking for the line
    // kOutputAhead further on.
    template <bool kLongRuns>
    R42_TURN_OP("sse2") void Run(OutAddress at, size_t run, uint8_t index) {
        const __m128i fill = _mm_set1_epi8(static_cast<char>(index));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(at), fill);
        if (!kLongRuns) return;
        for (OutAddress p = (at + kWidth) & ~OutAddress{kWidth - 1}; p < at + run; p += kWidth) {
            Prefetch(p + kOutputAhead);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(p), fill);
        }
    }
};

struct Turns32 {
    static constexpr size_t kWidth = kBlock32;
    static constexpr int kFixedTurns = kFixedTurns32;
    static constexpr unsigned kPastBlock = 0;
    static constexpr unsigned kInBlock = ~0u;

    // The next mark, taken off; with none left, tzcnt answers 32.
    R42_TURN_OP("avx2,bmi") size_t NextEscape(unsigned* marks) {
        const size_t e = _tzcnt_u32(*marks);
        *marks = _blsr_u32(*marks);
        return e;
    }
    R42_TURN_OP("avx2,bmi") void Copy(OutAddress to, const uint8_t* from) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(to),
                            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from)));
    }
    template <bool kLongRuns>
    R42_TURN_OP("avx2,bmi") void Run(OutAddress at, size_t run, uint8_t index) {
        const __m256i fill = _mm256_set1_epi8(static_cast<char>(index));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(at), fill);
        if (!kLongRuns) return;
        for (OutAddress p = (at + kWidth) & ~OutAddress{kWidth - 1}; p < at + run; p += kWidth) {
            Prefetch(p + kOutputAhead);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), fill);
        }
    }
};

// One turn: the stretch after the previous escape `last` up to this one at
// `e`, from the block's indices spilled in `values`, then its run, from the
// values in `counts`. Once the block's escapes are used up the turn finds
// one past the block (a mark past it, or tzcnt's 32) whose count, 2, leaves
// `at` where it was: the first such turn stores the block's last stretch,
// later ones only bytes past the block's output. Returns the escape's
// position, at the width of addresses so each `+ 1` and `+ 2` folds into an
// address.
template <class W, bool kLongRuns, bool kFirst = false>
R42_TURNS size_t EscapeTurn(const uint8_t* values, const uint8_t* counts, unsigned* marks,
                            OutAddress* at, size_t last) {
    const size_t e = W::NextEscape(marks);
    if (!kFirst) W::Copy(*at + last + 2, values + last + 2);
    const size_t run = counts[e + 1];
    W::template Run<kLongRuns>(*at + e, run, values[e]);
    *at += run - 2;
    return e;
}

// The turns of a block with `escapes`, whose first stretch (from byte 0) the
// caller has stored: a fixed number, and more only for the rare block that
// has more escapes. Returns the pixels the block yields.
template <class W, bool kLongRuns>
R42_TURNS size_t StoreEscapedBlock(uint8_t* out, const uint8_t* values, const uint8_t* counts,
                                   unsigned escapes, unsigned length) {
    OutAddress at = reinterpret_cast<OutAddress>(out);
    unsigned marks = escapes | W::kPastBlock;
    size_t last = EscapeTurn<W, kLongRuns, true>(values, counts, &marks, &at, 0);
    if ((marks & W::kInBlock) == 0) {
        // One escape, as in busy pictures: its last stretch and done.
        EscapeTurn<W, kLongRuns>(values, counts, &marks, &at, last);
        return at + length - reinterpret_cast<OutAddress>(out);
    }
#pragma GCC unroll 8
    for (int turn = 0; turn < W::kFixedTurns; ++turn)
        last = EscapeTurn<W, kLongRuns>(values, counts, &marks, &at, last);
    // Every turn so far met an escape: the block's last stretch is not
    // stored yet.
    if (last < W::kWidth) {
        while ((marks & W::kInBlock) != 0)
            last = EscapeTurn<W, kLongRuns>(values, counts, &marks, &at, last);
        EscapeTurn<W, kLongRuns>(values, counts, &marks, &at, last);
    }
    return at + length - reinterpret_cast<OutAddress>(out);
}

}  // namespace x86
}  // namespace r42
