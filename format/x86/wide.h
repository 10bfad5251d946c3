// What the wide paths (AVX2, AVX-512) share: the loop over 32-byte blocks
// and the driver that falls back to 16-byte blocks and the byte loop.
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "format/pixel_stream_scalar.h"
#include "format/x86/block16.h"
#include "format/x86/block32.h"
#include "format/x86/blocks.h"

namespace r42 {
namespace x86 {

// 32-byte blocks for as long as they fit: each without escapes in one store,
// each with escapes by `wider.Take` where it takes the block, else in turns.
// The cursor is copied in and out: stores to the pixels could otherwise
// alias it and have it read again after each one. The bounds are copied
// too, and the caller is a function of its own rather than inlined into
// the driver: there 32-bit code keeps both pointers of the cursor in
// memory, where each block waits on them.
template <class Wider>
__attribute__((target("avx2,bmi"))) inline void RunBlocks32(WideCursor* cursor,
                                                            const WideBounds& caller_bounds,
                                                            const Wider& wider) {
    const WideBounds bounds = caller_bounds;
    WideCursor at = *cursor;
    TurnScratch32 scratch;
    PrepareTurnScratch32(&scratch);
    while (at.in <= bounds.in_last && at.out <= bounds.out_last) {
        Prefetch(reinterpret_cast<OutAddress>(at.out) + kOutputAhead);
        Prefetch(reinterpret_cast<uintptr_t>(at.in) + kStreamAhead);
        const Block32 block = LoadBlock32(at.in);
        if (block.escapes == 0) {
            EscapeFreeBlock32(block, &at);
            continue;
        }
        if (wider.Take(block, bounds, &at)) continue;
        const BlockStep32 turns = TurnsBlock32(block, bounds, at, &scratch);
        if (turns.taken == 0) break;
        Advance(turns, &at);
    }
    *cursor = at;
}

// The wide paths: blocks of 32 by `kBlocks32` while both the stream and the
// pixels have room for one, then 16 at a time as on the other paths where 32
// do not fit, and a step of the byte loop where neither does; from `*at` on.
//
// Not flattened, unlike the other paths' functions: `kBlocks32` must stay a
// call (Clang's flatten would inline it regardless of its noinline), and
// what is shared here is inlined without it.
template <void (*kBlocks32)(WideCursor*, const WideBounds&)>
__attribute__((target("avx2,bmi"))) FormatError ContinueWide(const uint8_t* stream,
                                                             size_t stream_length,
                                                             uint8_t* pixels, size_t count,
                                                             detail::DecodeCursor* at) {
    detail::DecodeCursor c = *at;
    __m256i base = _mm256_set1_epi8(static_cast<char>(c.v));
    while (c.i < count) {
        for (;;) {
            if (stream_length - c.k >= kBlock32 && count - c.i >= kBlock32) {
                uint8_t* const out_end = pixels + count;
                const WideBounds bounds{stream + (stream_length - kBlock32), out_end,
                                        out_end - kBlock32,
                                        count >= kMostFromBlock32 + kBlock32Slack
                                            ? out_end - (kMostFromBlock32 + kBlock32Slack)
                                            : pixels};
                WideCursor wide{stream + c.k, pixels + c.i, base};
                kBlocks32(&wide, bounds);
                base = wide.base;
                const size_t k32 = static_cast<size_t>(wide.in - stream);
                if (k32 != c.k) {
                    c.k = k32;
                    c.i = static_cast<size_t>(wide.out - pixels);
                    continue;
                }
            }
            const BlockStep step = DecodeBlock16(stream + c.k, stream_length - c.k, pixels + c.i,
                                                 count - c.i, _mm256_castsi256_si128(base));
            if (step.taken == 0) break;
            base = _mm256_add_epi8(
                base, _mm256_broadcastb_epi8(_mm_shuffle_epi8(step.sums, _mm_set1_epi8(15))));
            c.k += step.taken;
            c.i += step.written;
        }
        c.v = static_cast<uint8_t>(_mm_cvtsi128_si32(_mm256_castsi256_si128(base)));
        const FormatError error = detail::ScalarStep(stream, stream_length, pixels, count, &c);
        if (error != FormatError::kNone) {
            *at = c;
            return error;
        }
        base = _mm256_set1_epi8(static_cast<char>(c.v));
    }
    c.v = static_cast<uint8_t>(_mm_cvtsi128_si32(_mm256_castsi256_si128(base)));
    *at = c;
    return FormatError::kNone;
}

// The same over a whole picture: the first index, then the blocks.
template <void (*kBlocks32)(WideCursor*, const WideBounds&)>
__attribute__((target("avx2,bmi"))) FormatError DecodeWide(const uint8_t* stream,
                                                           size_t stream_length, uint8_t* pixels,
                                                           size_t count) {
    pixels[0] = stream[0] ^ 0x80;
    detail::DecodeCursor at{1, 1, pixels[0]};
    return ContinueWide<kBlocks32>(stream, stream_length, pixels, count, &at);
}

}  // namespace x86
}  // namespace r42
