// The vector paths of the pixel-stream decoder for x86 processors, and the
// question to the processor that picks one. Each path is compiled for its
// own instruction set through function attributes, so the module's baseline
// stays what it is and a processor without them never runs this code.
//
// The differences form a byte-wise prefix sum: within a register, adding the
// register shifted by 1, 2, 4 and 8 bytes (in 32-byte registers within each
// 16-byte half, then the low half's total into the high half) gives every
// pixel at once, and the last sum, broadcast, moves the base of the next
// block. An escape pair adds nothing to that sum (the
// escape is zero, and its count byte is cleared first), and a run repeats
// the index the sum has reached at the escape: so a block's indices can be
// computed before its escapes are even looked at, and the escapes then only
// decide where each stretch of the block is stored.
//
// Every store writes a whole register. The bytes beyond what a store means
// to write are written over by the next store, so each path only stores
// where the bytes up to a register's width past the block's output still
// lie inside the pixels; elsewhere, and wherever a block does not fit in
// the stream, the byte loop takes one step instead.
#include "format/pixel_stream_paths.h"

#if defined(__i386__) || defined(__x86_64__)

#include <cpuid.h>
#include <immintrin.h>

namespace r42 {
namespace {

using detail::DecodeCursor;
using detail::ScalarStep;

// Processor features, by cpuid leaf 1 and leaf 7, and by XCR0 for whether
// the operating system saves the AVX registers.
constexpr unsigned kLeaf1EdxSse2 = 1u << 26;
constexpr unsigned kLeaf1EcxSsse3 = 1u << 9;
constexpr unsigned kLeaf1EcxOsxsave = 1u << 27;
constexpr unsigned kLeaf1EcxAvx = 1u << 28;
constexpr unsigned kLeaf7EbxAvx2 = 1u << 5;
constexpr unsigned kXcr0SseAndAvxState = 0x6;

unsigned long long ReadXcr0() {
    unsigned lo = 0;
    unsigned hi = 0;
    // xgetbv, spelled out for assemblers that do not know the mnemonic.
    __asm__ volatile(".byte 0x0f, 0x01, 0xd0" : "=a"(lo), "=d"(hi) : "c"(0));
    return (static_cast<unsigned long long>(hi) << 32) | lo;
}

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

// `run` copies of `index` at `out`, in whole registers; the caller has
// checked there is room for them. The register is made by multiplying,
// which keeps the processor's shuffle unit free for the prefix sums.
R42_SSE2 void StoreRun16(uint8_t* out, uint8_t index, size_t run) {
    const __m128i fill = _mm_shuffle_epi32(_mm_cvtsi32_si128(static_cast<int>(index * 0x01010101u)), 0);
    Store16(out, fill);
    for (size_t t = 16; t < run; t += 16) Store16(out + t, fill);
}

// The stretch of differences from block byte `from` up to the escape at
// `e`, read from the block's indices in `values` (kept in memory, so any
// stretch is one unaligned load), then the escape's run of the index at the
// escape; returns where the next stretch goes. The bytes after the stretch
// are written over by the run, and those after the run by what follows.
R42_SSE2 uint8_t* StretchAndRun(uint8_t* out, const uint8_t* values, unsigned from, unsigned e,
                                size_t run) {
    Store16(out, _mm_loadu_si128(reinterpret_cast<const __m128i*>(values + from)));
    out += e - from;
    StoreRun16(out, values[e], run);
    return out + run;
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
    // next block: this block then ends before it. A branch, not arithmetic:
    // where the next block starts is then a guess the processor makes, not
    // a result it waits for.
    unsigned length = 16;
    if ((escapes & 0x8000u) != 0) {
        escapes &= 0x7FFFu;
        length = 15;
    }
    const __m128i counts = _mm_slli_si128(zero, 1);
    const __m128i steps = _mm_andnot_si128(counts, d);  // escapes are zero already
    const __m128i sums = PrefixSum16(steps);
    const __m128i values = _mm_add_epi8(sums, base);

    // Pixels the block yields: one per difference plus every run. Each byte
    // is one or the other or neither, so their byte-wise sum cannot carry.
    const __m128i yield = _mm_add_epi8(_mm_and_si128(d, counts),
                                       _mm_min_epu8(steps, _mm_set1_epi8(1)));
    const __m128i yields = _mm_sad_epu8(yield, _mm_setzero_si128());
    const size_t produced = static_cast<size_t>(_mm_cvtsi128_si32(yields)) +
                            static_cast<size_t>(_mm_extract_epi16(yields, 4));
    if (out_left < produced || out_left - produced < 16) return not_made;

    if (escapes == 0) {  // only an escape in the last byte, left for the next block
        Store16(out, values);
        return BlockStep{length, produced, sums};
    }

    // The indices twice over, so a stretch from any byte is one load; the
    // differences with zeros after them, so the count after an escape at
    // any byte up to 16 is one load, and 0 past the block's end.
    alignas(16) uint8_t spilled[32];
    Store16(spilled, values);
    Store16(spilled + 16, values);
    alignas(16) uint8_t differences[32];
    Store16(differences, d);
    Store16(differences + 16, _mm_setzero_si128());
    // The first stretch starts at byte 0: the indices as they are.
    const unsigned first = static_cast<unsigned>(__builtin_ctz(escapes));
    escapes &= escapes - 1;
    Store16(out, values);
    out += first;
    const size_t first_run = differences[first + 1];
    StoreRun16(out, spilled[first], first_run);
    out += first_run;
    unsigned from = first + 2;  // the block byte the next stretch of differences starts at

    // A block with one escape is done: the last store below writes the
    // rest. Blocks with more mostly hold up to four, and three more turns
    // are taken whatever their number, so no branch hangs on it: a turn past
    // the last escape sees one at `length` with a count of 0, which stores
    // what is left of the block's differences and then nothing; `from` then
    // stays at `length`, and later turns store nothing new.
    if (escapes != 0) {
        const unsigned past_end = 1u << length;
#pragma GCC unroll 3
        for (int turn = 0; turn < 3; ++turn) {
            const unsigned e = static_cast<unsigned>(__builtin_ctz(escapes | past_end));
            escapes &= escapes - 1;
            out = StretchAndRun(out, spilled, from, e, differences[e + 1]);
            from = e + 2 < length ? e + 2 : length;
        }
        while (escapes != 0) {
            const unsigned e = static_cast<unsigned>(__builtin_ctz(escapes));
            escapes &= escapes - 1;
            out = StretchAndRun(out, spilled, from, e, differences[e + 1]);
            from = e + 2;
        }
    }
    Store16(out, _mm_loadu_si128(reinterpret_cast<const __m128i*>(spilled + from)));
    return BlockStep{length, produced, sums};
}

// ---------------------------------------------------------------------------
// 32-byte blocks

#define R42_AVX2 __attribute__((target("avx2"), always_inline)) inline

R42_AVX2 __m256i PrefixSum32(__m256i x) {
    x = _mm256_add_epi8(x, _mm256_slli_si256(x, 1));
    x = _mm256_add_epi8(x, _mm256_slli_si256(x, 2));
    x = _mm256_add_epi8(x, _mm256_slli_si256(x, 4));
    x = _mm256_add_epi8(x, _mm256_slli_si256(x, 8));
    // The shifts stay within each 16-byte lane: carry the low lane's total
    // into the high lane.
    const __m256i lane_totals = _mm256_shuffle_epi8(x, _mm256_set1_epi8(15));
    return _mm256_add_epi8(x, _mm256_permute2x128_si256(lane_totals, lane_totals, 0x08));
}

R42_AVX2 __m256i BroadcastLast32(__m256i x) {
    const __m256i lane_last = _mm256_shuffle_epi8(x, _mm256_set1_epi8(15));
    return _mm256_permute2x128_si256(lane_last, lane_last, 0x11);
}

R42_AVX2 void Store32(uint8_t* p, __m256i x) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), x);
}

R42_AVX2 __m256i Load32(const uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// `run` copies of `index` at `out`, in whole registers; the caller has
// checked there is room for 32 bytes past the run. Runs up to 32, nearly
// all of them, take one store and no turn of the loop.
R42_AVX2 void StoreRun32(uint8_t* out, uint8_t index, size_t run) {
    const __m256i fill = _mm256_set1_epi8(static_cast<char>(index));
    Store32(out, fill);
    for (size_t t = 32; t < run; t += 32) Store32(out + t, fill);
}

// As StretchAndRun, for stretches of up to 32 bytes.
R42_AVX2 uint8_t* StretchAndRun32(uint8_t* out, const uint8_t* values, unsigned from, unsigned e,
                                  size_t run) {
    Store32(out, Load32(values + from));
    out += e - from;
    StoreRun32(out, values[e], run);
    return out + run;
}

// The search for a 32-byte block's next escape, ending at `length` (31 or
// 32) when none is left: a mark at `length` above the escapes' bits. In the
// 64-bit build that is one 64-bit word and one search. In the 32-bit build a
// 64-bit word takes two registers and two searches, and the turns are short
// of registers there: the mark stays in 32 bits, and at 32, where it does
// not fit, finding nothing means `length`. Each form measured slower in the
// other build.
#if defined(__x86_64__)
using EscapeMarks = unsigned long long;
R42_AVX2 EscapeMarks PastEndMark(unsigned length) { return 1ull << length; }
R42_AVX2 unsigned NextEscape(unsigned escapes, EscapeMarks past_end, unsigned /*length*/) {
    return static_cast<unsigned>(__builtin_ctzll(escapes | past_end));
}
#else
using EscapeMarks = unsigned;
R42_AVX2 EscapeMarks PastEndMark(unsigned length) { return length < 32 ? 1u << length : 0u; }
R42_AVX2 unsigned NextEscape(unsigned escapes, EscapeMarks past_end, unsigned length) {
    const unsigned marked = escapes | past_end;
    return marked != 0 ? static_cast<unsigned>(__builtin_ctz(marked)) : length;
}
#endif

struct BlockStep32 {
    size_t taken;
    size_t written;
    __m256i sums;
};

// DecodeBlock16 over 32 stored bytes: half the work per byte outside the
// escapes. The same rules, with 32 bytes of room past the block's output.
R42_AVX2 BlockStep32 DecodeBlock32(const uint8_t* in, size_t in_left, uint8_t* out,
                                   size_t out_left, __m256i base) {
    const BlockStep32 not_made{0, 0, _mm256_setzero_si256()};
    if (in_left < 32) return not_made;
    const __m256i d = _mm256_xor_si256(Load32(in), _mm256_set1_epi8(static_cast<char>(0x80)));
    const __m256i zero = _mm256_cmpeq_epi8(d, _mm256_setzero_si256());
    unsigned escapes = static_cast<unsigned>(_mm256_movemask_epi8(zero));
    if ((escapes & (escapes << 1)) != 0) return not_made;
    unsigned length = 32;
    if ((escapes & 0x80000000u) != 0) {
        escapes &= 0x7FFFFFFFu;
        length = 31;
    }
    // The zero marks moved up one byte, across the middle of the register.
    const __m256i counts =
        _mm256_alignr_epi8(zero, _mm256_permute2x128_si256(zero, zero, 0x08), 15);
    const __m256i steps = _mm256_andnot_si256(counts, d);
    const __m256i sums = PrefixSum32(steps);
    const __m256i values = _mm256_add_epi8(sums, base);

    const __m256i yield = _mm256_add_epi8(_mm256_and_si256(d, counts),
                                          _mm256_min_epu8(steps, _mm256_set1_epi8(1)));
    const __m256i yields = _mm256_sad_epu8(yield, _mm256_setzero_si256());
    const __m128i sum = _mm_add_epi64(_mm256_castsi256_si128(yields),
                                      _mm256_extracti128_si256(yields, 1));
    const size_t produced = static_cast<size_t>(_mm_cvtsi128_si32(sum)) +
                            static_cast<size_t>(_mm_extract_epi16(sum, 4));
    if (out_left < produced || out_left - produced < 32) return not_made;

    if (escapes == 0) {
        Store32(out, values);
        return BlockStep32{length, produced, sums};
    }

    // The indices twice over, so a stretch from any byte is one load; the
    // differences with zeros after them, so the count after an escape at
    // any byte up to 32 is one load, and 0 past the block's end.
    alignas(32) uint8_t spilled[64];
    Store32(spilled, values);
    Store32(spilled + 32, values);
    alignas(32) uint8_t differences[64];
    Store32(differences, d);
    Store32(differences + 32, _mm256_setzero_si256());

    // The first stretch starts at byte 0: the indices as they are, without
    // waiting for the copy just stored (there is an escape, so it is real).
    const unsigned first = static_cast<unsigned>(__builtin_ctz(escapes));
    escapes &= escapes - 1;
    Store32(out, values);
    out += first;
    const size_t first_run = differences[first + 1];
    StoreRun32(out, spilled[first], first_run);
    out += first_run;
    unsigned from = first + 2;

    // A block with one escape, common in busy pictures, is done: the last
    // store below writes the rest. Blocks with more mostly hold up to six,
    // and five more turns are taken whatever their number, so no branch
    // hangs on it: a turn past the last escape sees one at `length` with a
    // count of 0, which stores what is left of the block's differences and
    // then nothing; `from` then stays at `length`, and later turns store
    // nothing new.
    if (escapes != 0) {
        const EscapeMarks past_end = PastEndMark(length);
#pragma GCC unroll 5
        for (int turn = 0; turn < 5; ++turn) {
            const unsigned e = NextEscape(escapes, past_end, length);
            escapes &= escapes - 1;
            out = StretchAndRun32(out, spilled, from, e, differences[e + 1]);
            from = e + 2 < length ? e + 2 : length;
        }
        while (escapes != 0) {
            const unsigned e = static_cast<unsigned>(__builtin_ctz(escapes));
            escapes &= escapes - 1;
            out = StretchAndRun32(out, spilled, from, e, differences[e + 1]);
            from = e + 2;
        }
    }
    Store32(out, Load32(spilled + from));
    return BlockStep32{length, produced, sums};
}

}  // namespace

namespace detail {

// The three paths share the block step and differ in how wide they go and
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

// AVX2: 32 bytes at a time, in a short step while no escape comes; 16 at a
// time as on the other paths where 32 do not fit.
__attribute__((target("avx2"))) FormatError DecodeAvx2(const uint8_t* stream,
                                                       size_t stream_length, uint8_t* pixels,
                                                       size_t count) {
    pixels[0] = stream[0] ^ 0x80;
    __m256i base = _mm256_set1_epi8(static_cast<char>(pixels[0]));
    size_t k = 1;
    size_t i = 1;
    while (i < count) {
        for (;;) {
            if (stream_length - k >= 32 && count - i >= 32) {
                const __m256i stored =
                    _mm256_loadu_si256(reinterpret_cast<const __m256i*>(stream + k));
                const __m256i d =
                    _mm256_xor_si256(stored, _mm256_set1_epi8(static_cast<char>(0x80)));
                if (_mm256_movemask_epi8(_mm256_cmpeq_epi8(d, _mm256_setzero_si256())) == 0) {
                    const __m256i sums = PrefixSum32(d);
                    Store32(pixels + i, _mm256_add_epi8(sums, base));
                    base = _mm256_add_epi8(base, BroadcastLast32(sums));
                    k += 32;
                    i += 32;
                    continue;
                }
            }
            const BlockStep32 wide =
                DecodeBlock32(stream + k, stream_length - k, pixels + i, count - i, base);
            if (wide.taken != 0) {
                base = _mm256_add_epi8(base, BroadcastLast32(wide.sums));
                k += wide.taken;
                i += wide.written;
                continue;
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

}  // namespace detail

// Each path's instruction set includes the narrower ones', so the question
// is how far up the list this processor goes. Two cpuid leaves at most: in
// a virtual machine each one is a trip to the hypervisor.
DecodePath FastestDecodePath() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return DecodePath::kScalar;
    if ((edx & kLeaf1EdxSse2) == 0) return DecodePath::kScalar;
    if ((ecx & kLeaf1EcxSsse3) == 0) return DecodePath::kSse2;
    // AVX2 needs the processor's AVX and AVX2 and an operating system that
    // saves the wide registers on a thread switch.
    if ((ecx & kLeaf1EcxOsxsave) == 0 || (ecx & kLeaf1EcxAvx) == 0) return DecodePath::kSsse3;
    if ((ReadXcr0() & kXcr0SseAndAvxState) != kXcr0SseAndAvxState) return DecodePath::kSsse3;
    unsigned ebx7 = 0;
    if (__get_cpuid_count(7, 0, &eax, &ebx7, &ecx, &edx) == 0) return DecodePath::kSsse3;
    if ((ebx7 & kLeaf7EbxAvx2) == 0) return DecodePath::kSsse3;
    return DecodePath::kAvx2;
}

}  // namespace r42

#else  // not x86: the byte loop only

namespace r42 {

DecodePath FastestDecodePath() { return DecodePath::kScalar; }

}  // namespace r42

#endif
