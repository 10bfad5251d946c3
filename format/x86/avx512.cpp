// The AVX-512 path: the AVX2 path's blocks, with a block of two escapes or
// more spread by byte permutes (F, BW, VL and VBMI) and one of a single
// escape in three stores.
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

#include "format/pixel_stream_paths.h"

#if defined(__i386__) || defined(__x86_64__)

#include "format/x86/wide.h"

namespace r42 {
namespace x86 {
namespace {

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

// How the AVX-512 path takes a block with escapes: in three stores if it has
// one, spread if it has more, in turns where neither fits.
struct OneEscapeOrSpread {
    const SpreadConstants* c;
    __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,avx2,bmi"))) bool Take(
        const Block32& block, const WideBounds& bounds, WideCursor* at) const {
        if ((block.escapes & (block.escapes - 1)) == 0)
            return OneEscapeBlock32(*c, block, bounds, at);
        return SpreadBlock32(*c, block, bounds, at);
    }
};

// Not inlined: the driver around it runs on processors without these
// instructions.
R42_PATH("avx512f,avx512bw,avx512vl,avx512vbmi,avx2,bmi") __attribute__((noinline)) void
Blocks32Avx512(WideCursor* cursor, const WideBounds& bounds) {
    const SpreadConstants constants = MakeSpreadConstants();
    // Read through a pointer the compiler cannot see through, the constants
    // stay in memory and serve as operands where they are used. Otherwise
    // 32-bit GCC, with eight vector registers, copies each from one stack
    // slot to another in every block.
    const SpreadConstants* c = &constants;
    __asm__("" : "+r"(c));
    RunBlocks32(cursor, bounds, OneEscapeOrSpread{c});
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

}  // namespace
}  // namespace x86

namespace detail {

FormatError DecodeAvx512(const uint8_t* stream, size_t stream_length, uint8_t* pixels,
                         size_t count) {
    return x86::DecodeWide<x86::Blocks32Avx512>(stream, stream_length, pixels, count);
}

FormatError ContinueAvx512(const uint8_t* stream, size_t stream_length, uint8_t* pixels,
                     size_t count, DecodeCursor* at) {
    return x86::ContinueWide<x86::Blocks32Avx512>(stream, stream_length, pixels, count, at);
}

}  // namespace detail
}  // namespace r42

#endif
