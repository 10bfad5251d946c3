// The AVX2 path: 32 bytes at a time, each block with escapes in turns.
#include "format/pixel_stream_paths.h"

#if defined(__i386__) || defined(__x86_64__)

#include "format/x86/wide.h"

namespace r42 {
namespace x86 {
namespace {

// AVX2 takes no block otherwise than in turns.
struct TurnsOnly {
    bool Take(const Block32&, const WideBounds&, WideCursor*) const { return false; }
};

R42_PATH("avx2,bmi") __attribute__((noinline)) void Blocks32Avx2(WideCursor* cursor,
                                                                 const WideBounds& bounds) {
    RunBlocks32(cursor, bounds, TurnsOnly{});
}

}  // namespace
}  // namespace x86

namespace detail {

FormatError DecodeAvx2(const uint8_t* stream, size_t stream_length, uint8_t* pixels,
                       size_t count) {
    return x86::DecodeWide<x86::Blocks32Avx2>(stream, stream_length, pixels, count);
}

FormatError ContinueAvx2(const uint8_t* stream, size_t stream_length, uint8_t* pixels,
                     size_t count, DecodeCursor* at) {
    return x86::ContinueWide<x86::Blocks32Avx2>(stream, stream_length, pixels, count, at);
}

}  // namespace detail
}  // namespace r42

#endif
