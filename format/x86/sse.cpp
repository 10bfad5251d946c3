// The 16-byte paths: SSE2, and SSSE3, which spreads a block's last index
// into the next base with one byte shuffle where SSE2 takes three.
#include "format/pixel_stream_paths.h"

#if defined(__i386__) || defined(__x86_64__)

#include <immintrin.h>

#include "format/pixel_stream_scalar.h"
#include "format/x86/block16.h"

namespace r42 {
namespace x86 {
namespace {

// Byte 15 of `x` in every byte, in one byte shuffle. Inline only, not
// forced: it meets SSSE3 where the SSSE3 path flattens the driver into
// itself.
__attribute__((target("ssse3"))) inline __m128i BroadcastLast16Ssse3(__m128i x) {
    return _mm_shuffle_epi8(x, _mm_set1_epi8(15));
}

// 16-byte blocks while they fit, else a step of the byte loop, from `*at`
// on; a block's last index is spread into the next base by `kBroadcastLast`.
template <__m128i (*kBroadcastLast)(__m128i)>
__attribute__((target("sse2"))) inline FormatError Continue16(const uint8_t* stream,
                                                              size_t stream_length,
                                                              uint8_t* pixels, size_t count,
                                                              detail::DecodeCursor* at) {
    detail::DecodeCursor c = *at;
    __m128i base = _mm_set1_epi8(static_cast<char>(c.v));
    while (c.i < count) {
        for (;;) {
            const BlockStep step =
                DecodeBlock16(stream + c.k, stream_length - c.k, pixels + c.i, count - c.i, base);
            if (step.taken == 0) break;
            base = _mm_add_epi8(base, kBroadcastLast(step.sums));
            c.k += step.taken;
            c.i += step.written;
        }
        c.v = static_cast<uint8_t>(_mm_cvtsi128_si32(base));
        const FormatError error = detail::ScalarStep(stream, stream_length, pixels, count, &c);
        if (error != FormatError::kNone) {
            *at = c;
            return error;
        }
        base = _mm_set1_epi8(static_cast<char>(c.v));
    }
    c.v = static_cast<uint8_t>(_mm_cvtsi128_si32(base));
    *at = c;
    return FormatError::kNone;
}

// The same over a whole picture: the first index, then the blocks.
template <__m128i (*kBroadcastLast)(__m128i)>
__attribute__((target("sse2"))) inline FormatError Decode16(const uint8_t* stream,
                                                            size_t stream_length,
                                                            uint8_t* pixels, size_t count) {
    pixels[0] = stream[0] ^ 0x80;
    detail::DecodeCursor at{1, 1, pixels[0]};
    return Continue16<kBroadcastLast>(stream, stream_length, pixels, count, &at);
}

}  // namespace
}  // namespace x86

namespace detail {

R42_PATH("sse2")
FormatError DecodeSse2(const uint8_t* stream, size_t stream_length, uint8_t* pixels,
                       size_t count) {
    return x86::Decode16<x86::BroadcastLast16Sse2>(stream, stream_length, pixels, count);
}

R42_PATH("ssse3")
FormatError DecodeSsse3(const uint8_t* stream, size_t stream_length, uint8_t* pixels,
                        size_t count) {
    return x86::Decode16<x86::BroadcastLast16Ssse3>(stream, stream_length, pixels, count);
}

R42_PATH("sse2")
FormatError ContinueSse2(const uint8_t* stream, size_t stream_length, uint8_t* pixels,
                         size_t count, DecodeCursor* at) {
    return x86::Continue16<x86::BroadcastLast16Sse2>(stream, stream_length, pixels, count, at);
}

R42_PATH("ssse3")
FormatError ContinueSsse3(const uint8_t* stream, size_t stream_length, uint8_t* pixels,
                          size_t count, DecodeCursor* at) {
    return x86::Continue16<x86::BroadcastLast16Ssse3>(stream, stream_length, pixels, count, at);
}

}  // namespace detail
}  // namespace r42

#endif
