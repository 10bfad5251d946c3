// The vector paths of the pixel-stream decoder for x86 processors. Each path is compiled for its
// own instruction set through function attributes, so the module's baseline
// stays what it is and a processor without them never runs this code.
//
// The differences form a byte-wise prefix sum: within a register, adding the
// register shifted by 1, 2, 4 and 8 bytes gives every pixel at once (in
// 32-byte registers the shifts stay within 8-byte words, and each word's
// total is then carried into the words after it), and the last sum,
// broadcast, moves the base of the next block. An escape pair adds nothing
// to that sum (the escape is zero, and its count byte is cleared first),
// and a run repeats the index the sum has reached at the escape: so a
// block's indices can be computed before its escapes are even looked at,
// and the escapes then only decide where each stretch of the block is
// stored.
//
// Every store writes a whole register. The bytes beyond what a store means
// to write are written over by later stores, so a block is only decoded
// where its output and a slack past it (kBlock16Slack, kBlock32Slack) lie
// inside the pixels; elsewhere, and wherever a block does not fit in the
// stream, the byte loop takes one step instead.
//
// A block with escapes takes a fixed number of turns, one escape each,
// rather than a branch per escape: a turn past the last escape finds none,
// stores the block's last stretch and then only bytes that later stores
// write over. With AVX-512 most such blocks are not stored escape by
// escape: those with two escapes or more are spread into whole 64-byte
// stores by byte permutes (see SpreadBlock32), and those with one take
// three stores (see OneEscapeBlock32).
#include "format/pixel_stream_paths.h"

#if defined(__i386__) || defined(__x86_64__)

#include <immintrin.h>

namespace r42 {
namespace {

using detail::DecodeCursor;
using detail::ScalarStep;

// ---------------------------------------------------------------------------
// 16-byte blocks

#define R42_SSE2 __attribute__((target("sse2"), always_inline)) inline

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

R42_SSE2 __m128i Load16(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Where a block's stretches and runs go, kept as a plain address so the
// arithmetic can step below the block's output without forming a pointer
// outside the pixels: `at + j` is where block byte j of the current stretch
// goes.
using OutAddress = uintptr_t;

R42_SSE2 void Store16At(OutAddress at, __m128i x) { Store16(reinterpret_cast<uint8_t*>(at), x); }

// One escape of a block: the stretch of differences after the previous
// escape `last` up to this one at `e`, from the block's indices spilled in
// `values`, then its run, from `counts`. Each escape moves `at` by its run
// less the two stored bytes it took. The escapes come in `marks` with more
// marks past the block, every other bit from 16 on, so the search always
// finds one (bsf, as processors without tzcnt have it): the first of those
// stores the block's last stretch, and its count (2, past the block's
// differences) leaves `at` where it was, as do the later ones, which only
// write over bytes past the block's output. Returns the escape's position,
// at the width of addresses so each `+ 1` and `+ 2` folds into an address.
template <bool kLongRuns, bool kFirst = false>
R42_SSE2 size_t EscapeTurn16(const uint8_t* values, const uint8_t* counts, unsigned* marks,
                             OutAddress* at, size_t last) {
    const size_t e = static_cast<unsigned>(__builtin_ctz(*marks));
    *marks &= *marks - 1;
    if (!kFirst) Store16At(*at + last + 2, Load16(values + last + 2));
    const __m128i fill = _mm_set1_epi8(static_cast<char>(values[e]));
    Store16At(*at + e, fill);
    const size_t run = counts[e + 1];
    if (kLongRuns) {
        // The rest of a long run in stores that each stay within one cache
        // line: from the first 16-byte boundary past the first store's start.
        const OutAddress end = *at + e + run;
        for (OutAddress p = (*at + e + 16) & ~OutAddress{15}; p < end; p += 16) Store16At(p, fill);
    }
    *at += run - 2;
    return e;
}

// The marks past a 16-byte block: bits 16, 18, ..., 30.
constexpr unsigned kPastBlock16 = 0x55550000u;
constexpr unsigned kInBlock16 = 0xFFFFu;

// Turns a block with escapes takes after its first whatever their number, so
// no branch hangs on it: a 16-byte block of a busy picture mostly holds one
// to four escapes. Measured best among two to four. Fewer than the eight
// marks past the block are ever used up.
constexpr int kFixedTurns16 = 4;

// The turns of a block with escapes; more than the fixed ones only for the
// rare block that has more escapes. Returns the pixels the block yields.
template <bool kLongRuns>
R42_SSE2 size_t StoreEscapedBlock16(uint8_t* out, const uint8_t* values, const uint8_t* counts,
                                    unsigned escapes, unsigned length, __m128i first) {
    Store16(out, first);
    OutAddress at = reinterpret_cast<OutAddress>(out);
    unsigned marks = escapes | kPastBlock16;
    // The first stretch starts at byte 0: it is `first`, stored above.
    size_t last = EscapeTurn16<kLongRuns, true>(values, counts, &marks, &at, 0);
    if ((marks & kInBlock16) == 0) {
        // One escape, as in busy pictures: its last stretch and done.
        EscapeTurn16<kLongRuns>(values, counts, &marks, &at, last);
        return at + length - reinterpret_cast<OutAddress>(out);
    }
#pragma GCC unroll 4
    for (int turn = 0; turn < kFixedTurns16; ++turn)
        last = EscapeTurn16<kLongRuns>(values, counts, &marks, &at, last);
    // Every turn so far met an escape: the block's last stretch is not
    // stored yet.
    if (last < 16) {
        while ((marks & kInBlock16) != 0)
            last = EscapeTurn16<kLongRuns>(values, counts, &marks, &at, last);
        EscapeTurn16<kLongRuns>(values, counts, &marks, &at, last);
    }
    return at + length - reinterpret_cast<OutAddress>(out);
}

// What a block step did: stored bytes taken, pixels written, and the
// block's prefix sums. The next base is the base plus the last of them
// (added apart, so the base waits for one addition per block, not for the
// block's indices), also when an escape in the last byte was left for the
// next block: the escape adds nothing. Nothing
// taken means the step was not made and nothing changed.
struct BlockStep {
    size_t taken;
    size_t written;
    __m128i sums;  // the block's prefix sums, without the base
};

// The most pixels a 16-byte block yields: eight escapes, every other byte,
// each with a run of 255.
constexpr size_t kMostFromBlock16 = 8 * 255;
// Bytes past a 16-byte block's output its stores may write over.
constexpr size_t kBlock16Slack = 48;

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
    if (in_left < 16) return not_made;
    const __m128i d = LoadValues16(in);
    const __m128i zero = _mm_cmpeq_epi8(d, _mm_setzero_si128());
    unsigned escapes = static_cast<unsigned>(_mm_movemask_epi8(zero));
    if (escapes == 0) {
        // Differences only, the common case in busy pictures: 16 pixels.
        if (out_left < 16) return not_made;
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

    uint8_t spilled[48];
    Store16(spilled, values);
    Store16(spilled + 16, values);
    Store16(spilled + 32, values);
    uint8_t differences[32];
    Store16(differences, d);
    // Past the block: the count 2 after each mark past it.
    Store16(differences + 16, _mm_set1_epi16(0x0200));
    const bool long_runs =
        _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_subs_epu8(runs, _mm_set1_epi8(16)),
                                         _mm_setzero_si128())) != 0xFFFF;
    const size_t written =
        long_runs ? StoreEscapedBlock16<true>(out, spilled, differences, escapes, length, values)
                  : StoreEscapedBlock16<false>(out, spilled, differences, escapes, length, values);
    return BlockStep{length, written, sums};
}

// ---------------------------------------------------------------------------
// 32-byte blocks

#define R42_AVX2 __attribute__((target("avx2,bmi"), always_inline)) inline

// A 32-byte block's prefix sums and their total in every byte.
struct Sums32 {
    __m256i sums;
    __m256i total;
};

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

R42_AVX2 void Store32At(OutAddress at, __m256i x) { Store32(reinterpret_cast<uint8_t*>(at), x); }

// One escape of a 32-byte block: the stretch of differences after the
// previous escape `last` up to this one at `e`, then its run. Each escape
// moves `at` by its run less the two stored bytes it took. Once the escapes
// are used up, tzcnt finds none and answers 32: that turn stores the block's
// last stretch, and its count (2, past the block's differences) leaves `at`
// where it was, so further such turns only write over bytes past the
// block's output. Returns the escape's position.
template <bool kLongRuns, bool kFirst = false>
R42_AVX2 size_t EscapeTurn32(const uint8_t* values, const uint8_t* counts, unsigned* escapes,
                             OutAddress* at, size_t last) {
    // Positions are kept at the width of addresses, so each `+ 1` and `+ 2`
    // below folds into an address.
    const size_t e = _tzcnt_u32(*escapes);
    *escapes = _blsr_u32(*escapes);
    if (!kFirst) Store32At(*at + last + 2, Load32(values + last + 2));
    const __m256i fill = _mm256_set1_epi8(static_cast<char>(values[e]));
    Store32At(*at + e, fill);
    const size_t run = counts[e + 1];
    if (kLongRuns) {
        // The rest of a long run in stores that each stay within one cache
        // line: from the first 32-byte boundary past the first store's
        // start.
        const OutAddress end = *at + e + run;
        for (OutAddress p = (*at + e + 32) & ~OutAddress{31}; p < end; p += 32) Store32At(p, fill);
    }
    *at += run - 2;
    return e;
}

// Turns a block with escapes takes after its first whatever their number, so
// no branch hangs on it: blocks of busy pictures mostly hold two to seven
// escapes, and a turn costs less than a mispredicted branch. Measured best
// among four to seven.
constexpr int kFixedTurns32 = 5;

// The turns of a block with escapes; more than the fixed ones only for the
// rare block that has more escapes. Returns the pixels the block yields.
template <bool kLongRuns>
R42_AVX2 size_t StoreEscapedBlock32(uint8_t* out, const uint8_t* values, const uint8_t* counts,
                                    unsigned escapes, unsigned length, __m256i first) {
    Store32(out, first);
    OutAddress at = reinterpret_cast<OutAddress>(out);
    // The first stretch starts at byte 0: it is `first`, stored above.
    size_t last = EscapeTurn32<kLongRuns, true>(values, counts, &escapes, &at, 0);
    if (escapes == 0) {
        // One escape, as in busy pictures: its last stretch and done.
        EscapeTurn32<kLongRuns>(values, counts, &escapes, &at, last);
        return at + length - reinterpret_cast<OutAddress>(out);
    }
#pragma GCC unroll 5
    for (int turn = 0; turn < kFixedTurns32; ++turn)
        last = EscapeTurn32<kLongRuns>(values, counts, &escapes, &at, last);
    // Every turn so far met an escape: the block's last stretch is not
    // stored yet.
    if (last < 32) {
        while (escapes != 0) last = EscapeTurn32<kLongRuns>(values, counts, &escapes, &at, last);
        EscapeTurn32<kLongRuns>(values, counts, &escapes, &at, last);
    }
    return at + length - reinterpret_cast<OutAddress>(out);
}

struct BlockStep32 {
    size_t taken;
    size_t written;
    __m256i total;  // the block's sum, in every byte: what it adds to the base
};

// The most pixels a 32-byte block yields: sixteen escapes, every other
// byte, each with a run of 255.
constexpr size_t kMostFromBlock32 = 16 * 255;
// Bytes past a 32-byte block's output its stores may write over.
constexpr size_t kBlock32Slack = 64;

// One block of 32 stored bytes with a zero value among them: `d` holds the
// values, `zero` their zero marks and `escapes` the same as bits. Not made
// when two zeros meet (a run of 0, left to the byte loop) or, near the end of
// the pixels, when its output and the slack past it do not fit; up to
// `sure_end` no block can need more room than there is.
R42_AVX2 BlockStep32 DecodeEscapedBlock32(__m256i d, __m256i zero, unsigned escapes, uint8_t* out,
                                          uint8_t* out_end, const uint8_t* sure_end, __m256i base) {
    const BlockStep32 not_made{0, 0, _mm256_setzero_si256()};
    if ((escapes & (escapes << 1)) != 0) return not_made;
    const unsigned length = 32 - (escapes >> 31);
    escapes &= 0x7FFFFFFFu;
    // The zero marks moved up one byte, across the middle of the register.
    const __m256i count_marks =
        _mm256_alignr_epi8(zero, _mm256_permute2x128_si256(zero, zero, 0x08), 15);
    const __m256i steps = _mm256_andnot_si256(count_marks, d);
    const Sums32 sums = PrefixSum32(steps);
    const __m256i values = _mm256_add_epi8(sums.sums, base);
    const __m256i runs = _mm256_and_si256(d, count_marks);

    if (out > sure_end) {
        const size_t out_left = static_cast<size_t>(out_end - out);
        const __m256i yield = _mm256_add_epi8(runs, _mm256_min_epu8(steps, _mm256_set1_epi8(1)));
        const __m256i yields = _mm256_sad_epu8(yield, _mm256_setzero_si256());
        const __m128i sum = _mm_add_epi64(_mm256_castsi256_si128(yields),
                                          _mm256_extracti128_si256(yields, 1));
        const size_t produced = static_cast<size_t>(_mm_cvtsi128_si32(sum)) +
                                static_cast<size_t>(_mm_extract_epi16(sum, 4));
        if (out_left < produced || out_left - produced < kBlock32Slack) return not_made;
    }

    // At the start of a cache line: the turns' 32-byte loads of stretches
    // start 2 to 34 bytes in, so nearly all stay within that line. 32 bytes
    // further on, most would cross into the next one; the path took 5 to 7%
    // longer whenever the caller's stack put the copies there.
    alignas(64) uint8_t spilled[96];
    Store32(spilled, values);
    Store32(spilled + 32, values);
    Store32(spilled + 64, values);
    alignas(32) uint8_t differences[64];
    Store32(differences, d);
    // Past the block: the count 2 of the escape tzcnt reports when none is
    // left (see EscapeTurn32).
    Store32(differences + 32, _mm256_setr_epi8(0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                               0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0));
    const size_t written =
        _mm256_testz_si256(_mm256_subs_epu8(runs, _mm256_set1_epi8(32)), _mm256_set1_epi8(-1))
            ? StoreEscapedBlock32<false>(out, spilled, differences, escapes, length, values)
            : StoreEscapedBlock32<true>(out, spilled, differences, escapes, length, values);
    return BlockStep32{length, written, sums.total};
}

// ---------------------------------------------------------------------------
// Runs of 32-byte blocks

// Where a run of 32-byte blocks stands: the next stored byte, the next pixel
// and the current index in every byte of `base`.
struct WideCursor {
    const uint8_t* in;
    uint8_t* out;
    __m256i base;
};

// How far a run of 32-byte blocks may go: a block is loaded only up to
// `in_last` and stored only up to `out_last`; up to `sure_end` no block can
// need more room than there is.
struct WideBounds {
    const uint8_t* in_last;
    uint8_t* out_end;
    uint8_t* out_last;
    const uint8_t* sure_end;
};

// The 32 stored bytes at a cursor as values, with their zero marks as bytes
// and as bits.
struct Block32 {
    __m256i d;
    __m256i zero;
    unsigned escapes;
};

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
R42_AVX2 BlockStep32 TurnsBlock32(const Block32& block, const WideBounds& bounds,
                                  const WideCursor& at) {
    return DecodeEscapedBlock32(block.d, block.zero, block.escapes, at.out, bounds.out_end,
                                bounds.sure_end, at.base);
}

// Past a block taken in turns. (A cursor handed to the turns themselves
// made GCC keep it in memory across the loop.)
R42_AVX2 void Advance(const BlockStep32& step, WideCursor* at) {
    at->base = _mm256_add_epi8(at->base, step.total);
    at->in += step.taken;
    at->out += step.written;
}

// 32-byte blocks, each with its escapes in turns, for as long as they fit.
// The cursor is copied in and out: stores to the pixels could otherwise
// alias it and have it read again after each one. Not inlined, and the
// bounds copied too: inlined into the wide loop, 32-bit code kept both
// pointers of the cursor in memory, where each block waited on them; on its
// own it keeps the output pointer in a register.
__attribute__((target("avx2,bmi"), noinline)) void Blocks32Avx2(WideCursor* cursor,
                                                                const WideBounds& caller_bounds) {
    const WideBounds bounds = caller_bounds;
    WideCursor at = *cursor;
    while (at.in <= bounds.in_last && at.out <= bounds.out_last) {
        const Block32 block = LoadBlock32(at.in);
        if (block.escapes == 0) {
            EscapeFreeBlock32(block, &at);
            continue;
        }
        const BlockStep32 turns = TurnsBlock32(block, bounds, at);
        if (turns.taken == 0) break;
        Advance(turns, &at);
    }
    *cursor = at;
}

// ---------------------------------------------------------------------------
// 32-byte blocks spread by byte permutes (AVX-512)
//
// Each byte of a block has a share of its output: one pixel for a
// difference, the run for a count, none for an escape. The prefix sums of
// the shares are where each byte's output ends, so output byte o comes from
// the first byte of the block whose end lies past o. A binary search over
// the ends finds that byte for 64 output bytes at once, five byte permutes
// and compares deep, and one more permute of the block's indices (the
// prefix sums of its differences, as on the other paths) gives all 64
// output bytes for a single store; a block that yields more takes a second
// search and store. However many escapes the block holds, that is the same
// work, and no branch hangs on their number.

// GCC's 512-bit intrinsics fill the lanes they leave alone from a value made
// undefined on purpose, which its own flow analysis then reports as used
// before being set when those intrinsics are inlined here.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#define R42_AVX512 \
    __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,avx2,bmi"), always_inline)) inline

// A spread block's longest run, and its most output: two stores of 64.
constexpr unsigned kLongestSpreadRun = 64;
constexpr size_t kMostSpread = 128;

// The constants of the AVX-512 block steps, made once per run of blocks.
struct SpreadConstants {
    __m512i first_half;   // 0, 1, ..., 63: the output bytes of the first store
    __m512i second_half;  // 64, ..., 127: those of the second
    __m512i first_probe;  // the middle of the block's ends: 32 + 15
    __m512i first_lower;  // the probe below it: 32 + 7
    __m512i halves[5];    // per level of the search: half its step; 32 at the last
    __m512i steps[5];     // per level: its step
    __m512i word_carry;   // each 8-byte word's last byte, into the word after it
    __m512i lane_carry;   // byte 15 into lane 1 and byte 47 into lane 3, zero elsewhere
    __m512i most;         // the most a prefix byte may hold: any in the low half
    __m512i totals;       // byte 31 into the low half, byte 63 into the high one
    __m512i after_pair;   // 2, 3, ..., 65: past an escape pair, from its escape
};

R42_AVX512 SpreadConstants MakeSpreadConstants() {
    SpreadConstants k;
    uint8_t bytes[64];
    for (int j = 0; j < 64; ++j) bytes[j] = static_cast<uint8_t>(j);
    k.first_half = _mm512_loadu_si512(bytes);
    k.second_half = _mm512_add_epi8(k.first_half, _mm512_set1_epi8(64));
    k.first_probe = _mm512_set1_epi8(32 + 15);
    k.first_lower = _mm512_set1_epi8(32 + 7);
    for (int level = 0; level < 5; ++level) {
        const int step = 16 >> level;
        k.halves[level] = _mm512_set1_epi8(static_cast<char>(step == 1 ? 32 : step / 2));
        k.steps[level] = _mm512_set1_epi8(static_cast<char>(step));
    }
    k.word_carry = _mm512_set4_epi32(0x07070707, 0x07070707, -1, -1);
    // Index 64 picks from the zero table of a two-table permute.
    for (int j = 0; j < 64; ++j) {
        const int lane = j / 16;
        bytes[j] = static_cast<uint8_t>(lane == 1 ? 15 : lane == 3 ? 47 : 64);
    }
    k.lane_carry = _mm512_loadu_si512(bytes);
    k.most = _mm512_inserti64x4(_mm512_set1_epi8(-1),
                                _mm256_set1_epi8(static_cast<char>(kMostSpread)), 1);
    k.totals = _mm512_inserti64x4(_mm512_set1_epi8(31), _mm256_set1_epi8(63), 1);
    k.after_pair = _mm512_add_epi8(k.first_half, _mm512_set1_epi8(2));
    return k;
}

// For each output byte in `where`, the block byte it comes from, among
// `ends` in the high half of `x`. The search keeps its next probe itself,
// from the middle of the block on: a probe whose end lies at or below the
// output byte moves the next one up by half its step, else down by as much;
// the last level leaves the probe on the block byte, in the low half.
R42_AVX512 __m512i SourcesOf(const SpreadConstants& c, __m512i x, __m512i where) {
    // The first probe is the same for every output byte, and so is the one
    // below it.
    const __mmask64 first_past =
        _mm512_cmple_epu8_mask(_mm512_permutexvar_epi8(c.first_probe, x), where);
    __m512i probe = _mm512_mask_add_epi8(c.first_lower, first_past, c.first_lower, c.steps[0]);
#pragma GCC unroll 4
    for (int level = 1; level < 5; ++level) {
        const __m512i lower = _mm512_sub_epi8(probe, c.halves[level]);
        const __mmask64 past = _mm512_cmple_epu8_mask(_mm512_permutexvar_epi8(probe, x), where);
        probe = _mm512_mask_add_epi8(lower, past, lower, c.steps[level]);
    }
    return probe;
}

// A block with escapes, spread. Not made (false) for a block with one escape,
// which OneEscapeBlock32 or the AVX2 step takes for less; for one where two
// zeros meet; where the pixels have no room for two stores of 64; and when a
// run is longer than kLongestSpreadRun or the block yields more than
// kMostSpread pixels.
R42_AVX512 bool SpreadBlock32(const SpreadConstants& c, const Block32& block,
                              const WideBounds& bounds, WideCursor* at) {
    const unsigned escapes = block.escapes;
    if ((escapes & (escapes - 1)) == 0 || (escapes & (escapes << 1)) != 0 ||
        static_cast<size_t>(bounds.out_end - at->out) < kMostSpread)
        return false;
    // The count marks: a stored escape (0x80) in the byte before, loaded
    // again from the stream rather than moved across the middle of the
    // register; a block never starts on a count, so byte 0 is not one.
    const __m256i count_marks =
        _mm256_and_si256(_mm256_cmpeq_epi8(Load32(at->in - 1),
                                           _mm256_set1_epi8(static_cast<char>(0x80))),
                         _mm256_setr_epi8(0, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                          -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                          -1, -1, -1, -1));
    const __m256i runs = _mm256_and_si256(block.d, count_marks);
    // Checked before any 512-bit work, so pictures of long runs never start
    // it: a long run takes the stores of the AVX2 step. With the margin
    // added, a run over kLongestSpreadRun reaches 128, its top bit.
    const __m256i past_longest =
        _mm256_adds_epu8(runs, _mm256_set1_epi8(static_cast<char>(127 - kLongestSpreadRun)));
    if (_mm256_movemask_epi8(past_longest) != 0) return false;
    // The length from the stream byte, not from the escape marks, so the
    // next block's load waits on one byte compare; and read before the
    // stores, which the compiler cannot tell from the stream. A zero in the
    // last byte is an escape whose count is in the next block.
    const size_t length = 32 - (at->in[31] == 0x80);
    const __m256i steps = _mm256_andnot_si256(count_marks, block.d);
    const __m256i shares = _mm256_ternarylogic_epi32(
        count_marks, runs, _mm256_andnot_si256(block.zero, _mm256_set1_epi8(1)), 0xCA);

    // Prefix sums of the differences in the low half and of the shares in
    // the high half, as in PrefixSum32: within 8-byte words, then across.
    __m512i x = _mm512_inserti64x4(_mm512_castsi256_si512(steps), shares, 1);
    x = _mm512_add_epi8(x, _mm512_slli_epi64(x, 8));
    x = _mm512_add_epi8(x, _mm512_slli_epi64(x, 16));
    x = _mm512_add_epi8(x, _mm512_slli_epi64(x, 32));
    x = _mm512_add_epi8(x, _mm512_shuffle_epi8(x, c.word_carry));
    x = _mm512_add_epi8(x, _mm512_permutex2var_epi8(x, c.lane_carry, _mm512_setzero_si512()));
    // The ends wrap past 255, but each share is at most 64, so the first end
    // past kMostSpread is still below 256 and seen here. (Tested with
    // kortest: 32-bit GCC otherwise tests a 64-bit mask through memory.)
    const __mmask64 too_far = _mm512_cmpgt_epu8_mask(x, c.most);
    if (!_kortestz_mask64_u8(too_far, too_far)) return false;
    const __m512i totals = _mm512_permutexvar_epi8(c.totals, x);
    const size_t written =
        static_cast<uint8_t>(_mm_cvtsi128_si32(_mm512_extracti32x4_epi32(totals, 3)));

    const __m512i values = _mm512_add_epi8(x, _mm512_castsi256_si512(at->base));
    _mm512_storeu_si512(at->out,
                        _mm512_permutexvar_epi8(SourcesOf(c, x, c.first_half), values));
    if (written > 64) {
        _mm512_storeu_si512(at->out + 64,
                            _mm512_permutexvar_epi8(SourcesOf(c, x, c.second_half), values));
    }
    at->base = _mm256_add_epi8(at->base, _mm512_castsi512_si256(totals));
    at->in += length;
    at->out += written;
    return true;
}

// A block with one escape whose count is in the block and whose run is at
// most 32: the stretch before the escape, the run, and the stretch after
// it, one store each, the last moved into place by a permute rather than
// loaded from the block's indices spilled to memory. Not made (false) where
// the pixels have no room for those stores, nor for other blocks.
R42_AVX512 bool OneEscapeBlock32(const SpreadConstants& c, const Block32& block,
                                 const WideBounds& bounds, WideCursor* at) {
    const unsigned e = static_cast<unsigned>(__builtin_ctz(block.escapes));
    if (e == 31) return false;
    const unsigned run = at->in[e + 1] ^ 0x80u;
    if (run > 32 || static_cast<size_t>(bounds.out_end - at->out) < e + run + 32) return false;
    // The count cleared, the escape being zero already: the indices run on
    // past the pair from the index the run repeats.
    const Sums32 sums = PrefixSum32(_mm256_maskz_mov_epi8(~(2u << e), block.d));
    const __m256i values = _mm256_add_epi8(sums.sums, at->base);
    const __m256i escape_at = _mm256_set1_epi8(static_cast<char>(e));
    Store32(at->out, values);
    Store32(at->out + e, _mm256_permutexvar_epi8(escape_at, values));
    // The stretch after the pair; its bytes past the block's end are written
    // over by later stores.
    Store32(at->out + e + run,
            _mm256_permutexvar_epi8(
                _mm256_add_epi8(escape_at, _mm512_castsi512_si256(c.after_pair)), values));
    at->base = _mm256_add_epi8(at->base, sums.total);
    at->in += 32;
    at->out += 30 + run;
    return true;
}

// 32-byte blocks, in three stores or spread where they can be and with
// escapes in turns where not, for as long as they fit. Not inlined: the AVX2 loop around it runs on
// processors without these instructions.
__attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,avx2,bmi"), noinline)) void
Blocks32Avx512(WideCursor* cursor, const WideBounds& caller_bounds) {
    const SpreadConstants constants = MakeSpreadConstants();
    // Read through a pointer the compiler cannot see through, the constants
    // stay in memory and serve as operands where they are used. Otherwise
    // 32-bit GCC, with eight vector registers, copies each from one stack
    // slot to another in every block.
    const SpreadConstants* c = &constants;
    __asm__("" : "+r"(c));
    // Copied for the same reason as the cursor.
    const WideBounds bounds = caller_bounds;
    WideCursor at = *cursor;
    while (at.in <= bounds.in_last && at.out <= bounds.out_last) {
        const Block32 block = LoadBlock32(at.in);
        if (block.escapes == 0) {
            EscapeFreeBlock32(block, &at);
            continue;
        }
        if ((block.escapes & (block.escapes - 1)) == 0) {
            if (OneEscapeBlock32(*c, block, bounds, &at)) continue;
        } else if (SpreadBlock32(*c, block, bounds, &at)) {
            continue;
        }
        const BlockStep32 turns = TurnsBlock32(block, bounds, at);
        if (turns.taken == 0) break;
        Advance(turns, &at);
    }
    *cursor = at;
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// The wide paths: blocks of 32 by `kBlocks32` while both the stream and the
// pixels have room for one, then 16 at a time as on the other paths where 32
// do not fit.
template <void (*kBlocks32)(WideCursor*, const WideBounds&)>
__attribute__((target("avx2,bmi"))) FormatError DecodeWide(const uint8_t* stream,
                                                        size_t stream_length, uint8_t* pixels,
                                                        size_t count) {
    pixels[0] = stream[0] ^ 0x80;
    __m256i base = _mm256_set1_epi8(static_cast<char>(pixels[0]));
    size_t k = 1;
    size_t i = 1;
    while (i < count) {
        for (;;) {
            if (stream_length - k >= 32 && count - i >= 32) {
                uint8_t* const out_end = pixels + count;
                const WideBounds bounds{stream + (stream_length - 32), out_end, out_end - 32,
                                        count >= kMostFromBlock32 + kBlock32Slack
                                            ? out_end - (kMostFromBlock32 + kBlock32Slack)
                                            : pixels};
                WideCursor at{stream + k, pixels + i, base};
                kBlocks32(&at, bounds);
                base = at.base;
                const size_t k32 = static_cast<size_t>(at.in - stream);
                if (k32 != k) {
                    k = k32;
                    i = static_cast<size_t>(at.out - pixels);
                    continue;
                }
            }
            const BlockStep step = DecodeBlock16(stream + k, stream_length - k, pixels + i,
                                                 count - i, _mm256_castsi256_si128(base));
            if (step.taken == 0) break;
            base = _mm256_add_epi8(
                base, _mm256_broadcastb_epi8(_mm_shuffle_epi8(step.sums, _mm_set1_epi8(15))));
            k += step.taken;
            i += step.written;
        }
        DecodeCursor at{k, i,
                        static_cast<uint8_t>(_mm_cvtsi128_si32(_mm256_castsi256_si128(base)))};
        const FormatError error = ScalarStep(stream, stream_length, pixels, count, &at);
        if (error != FormatError::kNone) return error;
        k = at.k;
        i = at.i;
        base = _mm256_set1_epi8(static_cast<char>(at.v));
    }
    return FormatError::kNone;
}

}  // namespace

namespace detail {

// The paths share the block steps and differ in how wide they go and
// in how they spread the last index of a block into the next base.

// SSE2: blocks of 16 bytes; the base is spread with word shuffles.
__attribute__((target("sse2"))) FormatError DecodeSse2(const uint8_t* stream,
                                                       size_t stream_length, uint8_t* pixels,
                                                       size_t count) {
    pixels[0] = stream[0] ^ 0x80;
    __m128i base = _mm_set1_epi8(static_cast<char>(pixels[0]));
    size_t k = 1;
    size_t i = 1;
    while (i < count) {
        for (;;) {
            const BlockStep step =
                DecodeBlock16(stream + k, stream_length - k, pixels + i, count - i, base);
            if (step.taken == 0) break;
            base = _mm_add_epi8(base, BroadcastLast16Sse2(step.sums));
            k += step.taken;
            i += step.written;
        }
        DecodeCursor at{k, i, static_cast<uint8_t>(_mm_cvtsi128_si32(base))};
        const FormatError error = ScalarStep(stream, stream_length, pixels, count, &at);
        if (error != FormatError::kNone) return error;
        k = at.k;
        i = at.i;
        base = _mm_set1_epi8(static_cast<char>(at.v));
    }
    return FormatError::kNone;
}

// SSSE3: the same blocks; the base is one byte shuffle.
__attribute__((target("ssse3"))) FormatError DecodeSsse3(const uint8_t* stream,
                                                         size_t stream_length, uint8_t* pixels,
                                                         size_t count) {
    pixels[0] = stream[0] ^ 0x80;
    __m128i base = _mm_set1_epi8(static_cast<char>(pixels[0]));
    size_t k = 1;
    size_t i = 1;
    while (i < count) {
        for (;;) {
            const BlockStep step =
                DecodeBlock16(stream + k, stream_length - k, pixels + i, count - i, base);
            if (step.taken == 0) break;
            base = _mm_add_epi8(base, _mm_shuffle_epi8(step.sums, _mm_set1_epi8(15)));
            k += step.taken;
            i += step.written;
        }
        DecodeCursor at{k, i, static_cast<uint8_t>(_mm_cvtsi128_si32(base))};
        const FormatError error = ScalarStep(stream, stream_length, pixels, count, &at);
        if (error != FormatError::kNone) return error;
        k = at.k;
        i = at.i;
        base = _mm_set1_epi8(static_cast<char>(at.v));
    }
    return FormatError::kNone;
}

// AVX2: 32 bytes at a time, in a short step while no escape comes.
FormatError DecodeAvx2(const uint8_t* stream, size_t stream_length, uint8_t* pixels,
                       size_t count) {
    return DecodeWide<Blocks32Avx2>(stream, stream_length, pixels, count);
}

// AVX-512: the AVX2 path, with blocks that yield up to 128 pixels spread by
// byte permutes.
FormatError DecodeAvx512(const uint8_t* stream, size_t stream_length, uint8_t* pixels,
                         size_t count) {
    return DecodeWide<Blocks32Avx512>(stream, stream_length, pixels, count);
}

}  // namespace detail

}  // namespace r42

#endif
