// What the x86 vector paths of the pixel-stream decoder share: their words,
// their records, and the constants their bounds rest on.
//
// A path takes the stream in blocks of 16 or 32 stored bytes (their values,
// each byte ^ 0x80). The differences form a byte-wise prefix sum: within a
// register, adding the register shifted by 1, 2, 4 and 8 bytes gives every
// pixel at once, and the last sum, broadcast, moves the base (the current
// index, in every byte) on to the next block. An escape pair adds nothing to
// that sum (the escape is zero, and its count byte is cleared first), and a
// run repeats the index the sum has reached at the escape: so a block's
// indices are computed before its escapes are looked at, and the escapes
// then only decide where each part of the block is stored.
//
// The words used below:
//   - a stretch: the indices of the differences between two escapes of a
//     block (or before the first, or after the last), stored as one register;
//   - a turn: one escape of a block: the stretch before it, then its run.
//     A block with escapes takes a fixed number of turns, with no branch on
//     how many escapes it holds; a turn past the last escape stores the
//     block's last stretch, and the turns after it only bytes that later
//     stores write over;
//   - the marks: the block's escapes as bits, one per byte; marks past the
//     block stand for escapes past its end, so a turn past the last escape
//     still finds one;
//   - the slack: how far past a block's output its stores may write. Every
//     store writes a whole register, so a block is only decoded where its
//     output and the slack lie inside the pixels; elsewhere, and wherever a
//     block does not fit in the stream, the byte loop takes one step;
//   - a spread (AVX-512 only): a block with escapes stored as whole 64-byte
//     registers, each output byte picked from the block's indices by a byte
//     permute, rather than stretch by stretch.
//
// Each path is compiled for its own instruction set through function
// attributes, never per file, so the module's baseline stays what it is and
// code shared with the byte loop is never compiled for a wider set.
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "format/pixel_stream_paths.h"

namespace r42 {
namespace x86 {

// The steps of one instruction set, inlined into the paths that use it.
#define R42_SSE2 __attribute__((target("sse2"), always_inline)) inline
#define R42_AVX2 __attribute__((target("avx2,bmi"), always_inline)) inline
// A path's own functions: compiled for `set`, with every call in them
// inlined (flatten), so that what the paths share (turns.h, wide.h) is
// compiled for each path's set inside that path. Not for a function that
// calls a noinline one: Clang's flatten inlines that as well.
#define R42_PATH(set) __attribute__((target(set), flatten))

// Where a block's stretches and runs go, kept as a plain address so the
// arithmetic can step below the block's output without forming a pointer
// outside the pixels: `at + j` is where block byte j of the current stretch
// goes. After each escape `at` moves by its run less the two stored bytes
// it took, so at the end of a block `at + length` is the end of its output.
using OutAddress = uintptr_t;

constexpr size_t kBlock16 = 16;
constexpr size_t kBlock32 = 32;
static_assert(kBlock16 == kNarrowestBlock, "the entry point's threshold is the narrowest block");

// The most pixels a block yields: an escape every other byte, each with a
// run of 255.
constexpr size_t kMostFromBlock16 = kBlock16 / 2 * 255;
constexpr size_t kMostFromBlock32 = kBlock32 / 2 * 255;

// Turns a block with escapes takes after its first whatever their number, so
// no branch hangs on it: a 16-byte block of a busy picture mostly holds one
// to four escapes, a 32-byte one two to seven, and a turn costs less than a
// mispredicted branch. A block with one escape takes two turns; one with
// more than the fixed turns takes a short loop, then one turn past the end.
constexpr int kFixedTurns16 = 4;
constexpr int kFixedTurns32 = 5;

// The most turns past a block's last escape: in a block with two escapes,
// all turns but those two.
constexpr int kMostPastTurns16 = 1 + kFixedTurns16 - 2;
constexpr int kMostPastTurns32 = 1 + kFixedTurns32 - 2;

// The marks past a 16-byte block: every other bit from 16 on, each with the
// count 2 after it, which leaves `at` where it was. A 32-byte block needs
// none: tzcnt of no marks answers 32, every time.
constexpr unsigned kPastBlock16 = 0x55550000u;
constexpr unsigned kInBlock16 = 0xFFFFu;
static_assert((kPastBlock16 & kInBlock16) == 0 && (kPastBlock16 >> kBlock16) % 4 == 1,
              "the marks past a block start right past it, every other bit");
static_assert(__builtin_popcount(kPastBlock16) >= kMostPastTurns16,
              "every turn past the last escape finds a mark");
// The last escape a turn past a 16-byte block finds, and the one before it;
// past a 32-byte block both are 32.
constexpr size_t kLastPastEscape16 = kBlock16 + 2 * (kMostPastTurns16 - 1);
constexpr size_t kBeforeLastPastEscape16 = kLastPastEscape16 - 2;
constexpr size_t kLastPastEscape32 = kBlock32;
constexpr size_t kBeforeLastPastEscape32 = kBlock32;

constexpr size_t Larger(size_t a, size_t b) { return a > b ? a : b; }

// How far ahead of the next pixel and of the next stored byte the paths ask
// for cache lines: once a 32-byte block, and once a fill store of a long
// run. A picture too large for the caches is otherwise bound by the wait
// for each output line before it can be written, and for each line of the
// stream: asked for early, the lines are on their way while the blocks
// before them are decoded. A prefetch is a hint, never a store, and does
// not fault: the addresses may lie past the pixels or the stream, and are
// formed as integers so no pointer leaves them.
constexpr uintptr_t kOutputAhead = 1024;
constexpr uintptr_t kStreamAhead = 2048;

// The cache line at `address` asked for ahead of its use.
R42_SSE2 void Prefetch(uintptr_t address) {
    _mm_prefetch(reinterpret_cast<const char*>(address), _MM_HINT_T0);
}

// How far past `at` the turns past a block's last escape store: the run
// register at an escape, or with long runs one a byte further (it starts at
// the first boundary past the run's first byte), and the stretch loaded
// from two bytes past the escape before it.
constexpr size_t MostReachPastEscapes(size_t width, size_t last, size_t before_last) {
    return Larger(last + 1 + width, before_last + 2 + width);
}

// A block's slack. Within the block a store ends at most a register less one
// byte past the first byte it means to write, which is output. Past the
// block's escapes, `at` is the output's end less the block's length, which
// is at least the width less one (an escape in the last byte is left to the
// next block).
constexpr size_t SlackOf(size_t width, size_t last, size_t before_last) {
    return Larger(width - 1, MostReachPastEscapes(width, last, before_last) - (width - 1));
}
constexpr size_t kBlock16Slack = SlackOf(kBlock16, kLastPastEscape16, kBeforeLastPastEscape16);
constexpr size_t kBlock32Slack = SlackOf(kBlock32, kLastPastEscape32, kBeforeLastPastEscape32);
static_assert(kBlock16Slack == 22 && kBlock32Slack == 35, "as worked out above");

// The copies the turns read: a block's indices with room past them, and its
// values with the past-block counts after them. The 16-byte step spills its
// indices three times over; the 32-byte step writes them once a block into
// scratch its caller keeps (TurnScratch32), whose bytes past the block only
// ever land past the block's output, where later stores write over them.
constexpr size_t kSpilled16 = 3 * kBlock16;
constexpr size_t kSpilled32 = 3 * kBlock32;
static_assert(kBeforeLastPastEscape16 + 2 + kBlock16 <= kSpilled16 &&
                  kBeforeLastPastEscape32 + 2 + kBlock32 <= kSpilled32,
              "every stretch loaded lies inside the spilled indices");
static_assert(kLastPastEscape16 + 1 < 2 * kBlock16 && kLastPastEscape32 + 1 < 2 * kBlock32,
              "every count read lies inside the spilled values");

// What a 16-byte block step did: stored bytes taken, pixels written, and the
// block's prefix sums. The next base is the base plus the last of them
// (added apart, so the base waits for one addition per block, not for the
// block's indices), also when an escape in the last byte was left for the
// next block: the escape adds nothing. Nothing taken means the step was not
// made and nothing changed.
struct BlockStep {
    size_t taken;
    size_t written;
    __m128i sums;  // the block's prefix sums, without the base
};

// The same for a 32-byte block.
struct BlockStep32 {
    size_t taken;
    size_t written;
    __m256i total;  // the block's sum, in every byte: what it adds to the base
};

// A 32-byte block's prefix sums and their total in every byte.
struct Sums32 {
    __m256i sums;
    __m256i total;
};

// Where a run of 32-byte blocks stands: the next stored byte, the next pixel
// and the current index in every byte of `base`.
struct WideCursor {
    const uint8_t* in;
    uint8_t* out;
    __m256i base;
};

// How far a run of 32-byte blocks may go: a block is loaded only up to
// `in_last` and stored only up to `out_last`; before `sure_end` no block can
// need more room than there is (with fewer pixels than a block can yield
// and its slack, `sure_end` is the pixels' first byte: no block is sure).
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

}  // namespace x86
}  // namespace r42
