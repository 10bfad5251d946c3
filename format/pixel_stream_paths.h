// The pixel-stream decoder's implementations, for the decoder itself, its
// tests, fuzzers and benchmarks. `DecodePixelStream` takes the fastest one
// the processor offers, asked on the first call that needs it and kept for
// the process; the others are reachable here so each can be checked against
// the plain byte loop, which stays the reference.
//
// Where they are: the byte loop in pixel_stream_scalar.{h,cpp}; the x86
// paths in x86/: processor.{h,cpp} (the question and the decision),
// blocks.h (their words, records and bounds: start there), turns.h,
// block16.h, block32.h and wide.h (the shared steps), and one file per
// instruction set: sse.cpp (SSE2 and SSSE3), avx2.cpp, avx512.cpp. The
// entry point and the kept answer are in pixel_stream.cpp.
#pragma once

#include <cstddef>
#include <cstdint>

#include "format/format_error.h"

namespace r42 {

// In order of width: a processor that runs one path runs those before it.
enum class DecodePath {
    kScalar,  // the byte loop: the reference, and what any processor runs
    kSse2,    // 16 bytes at a time, a block's escapes in a fixed number of turns
    kSsse3,   // the same, with a byte shuffle where SSE2 takes three
    kAvx2,    // the same 32 bytes at a time (AVX2, and BMI1 for tzcnt)
    kAvx512,  // AVX2's, with busy blocks spread by byte permutes (AVX-512 F, BW, VL, VBMI)
};

constexpr DecodePath kAllDecodePaths[] = {DecodePath::kScalar, DecodePath::kSse2,
                                          DecodePath::kSsse3, DecodePath::kAvx2,
                                          DecodePath::kAvx512};

const char* DecodePathName(DecodePath path);

// The fewest stored bytes and pixels any vector path takes in one block;
// `DecodePixelStream` runs the byte loop on less without asking the
// processor.
constexpr size_t kNarrowestBlock = 16;

// Whether this processor, and the operating system for the AVX registers,
// can run `path`: by the answer `DecodePixelStream` keeps.
bool DecodePathAvailable(DecodePath path);

// The path this processor and operating system allow, asked afresh on every
// call (cpuid and xgetbv, slow in a virtual machine): for tests and
// benchmarks. `DecodePixelStream` asks through it once per process.
DecodePath FastestDecodePath();

// `DecodePixelStream` on the given path: the same checks, the same results
// and, on success, the same bytes. A path the processor cannot run is not
// attempted: the call then decodes on the scalar path.
FormatError DecodePixelStreamWith(DecodePath path, const uint8_t* stream, size_t stream_length,
                                  int32_t width, int32_t height, uint8_t* pixels,
                                  size_t pixels_size);

namespace detail {

// Where a decode stands between steps: the next stored byte `k`, the next
// pixel `i` and the current index `v`. `pending` is what is left of a run
// that the last pixel cut short: nothing for a whole picture, the first
// pixels of the next part when a picture is decoded in parts.
struct DecodeCursor {
    size_t k;
    size_t i;
    uint8_t v;
    size_t pending = 0;
};

// Each path over an already checked call: `count` (at least 1) pixels into
// `pixels`, from `stream_length` (at least 1) stored bytes. All have this
// shape, and all return what the scalar one returns.
using DecodeFunction = FormatError (*)(const uint8_t* stream, size_t stream_length,
                                       uint8_t* pixels, size_t count);

// Each path from where an earlier part of the picture left it: from `*at`
// (at->i <= count, at->pending 0) until all `count` pixels are written,
// taking the same steps as the function above would from there, and
// leaving `*at` where they end (with the rest of a run cut at `count` in
// at->pending). The function above is this one after the first pixel.
using ContinueFunction = FormatError (*)(const uint8_t* stream, size_t stream_length,
                                         uint8_t* pixels, size_t count, DecodeCursor* at);

// The function of `path`, whether or not this processor can run it: for
// callers that asked `DecodePathAvailable` once and then decode many times.
DecodeFunction DecodeFunctionOf(DecodePath path);
ContinueFunction ContinueFunctionOf(DecodePath path);

FormatError DecodeScalar(const uint8_t* stream, size_t stream_length, uint8_t* pixels,
                         size_t count);
FormatError ContinueScalar(const uint8_t* stream, size_t stream_length, uint8_t* pixels,
                           size_t count, DecodeCursor* at);
#if defined(__i386__) || defined(__x86_64__)
FormatError DecodeSse2(const uint8_t* stream, size_t stream_length, uint8_t* pixels, size_t count);
FormatError DecodeSsse3(const uint8_t* stream, size_t stream_length, uint8_t* pixels,
                        size_t count);
FormatError DecodeAvx2(const uint8_t* stream, size_t stream_length, uint8_t* pixels, size_t count);
FormatError DecodeAvx512(const uint8_t* stream, size_t stream_length, uint8_t* pixels,
                         size_t count);
FormatError ContinueSse2(const uint8_t* stream, size_t stream_length, uint8_t* pixels,
                         size_t count, DecodeCursor* at);
FormatError ContinueSsse3(const uint8_t* stream, size_t stream_length, uint8_t* pixels,
                          size_t count, DecodeCursor* at);
FormatError ContinueAvx2(const uint8_t* stream, size_t stream_length, uint8_t* pixels,
                         size_t count, DecodeCursor* at);
FormatError ContinueAvx512(const uint8_t* stream, size_t stream_length, uint8_t* pixels,
                           size_t count, DecodeCursor* at);
#endif

}  // namespace detail
}  // namespace r42
