#include "format/pixel_stream.h"

#include <atomic>

#include "format/pixel_stream_paths.h"
#include "format/x86/processor.h"

namespace r42 {
namespace detail {

DecodeFunction DecodeFunctionOf(DecodePath path) {
    switch (path) {
        case DecodePath::kScalar:
            break;
#if defined(__i386__) || defined(__x86_64__)
        case DecodePath::kSse2:
            return detail::DecodeSse2;
        case DecodePath::kSsse3:
            return detail::DecodeSsse3;
        case DecodePath::kAvx2:
            return detail::DecodeAvx2;
        case DecodePath::kAvx512:
            return detail::DecodeAvx512;
#else
        default:
            break;
#endif
    }
    return detail::DecodeScalar;
}

}  // namespace detail
namespace {

// The path this processor takes, plus one (0: not asked yet). A fact about
// the processor, not state of the plug-in: no answer depends on when it was
// asked, and racing first calls store the same value. The one exception to
// "the plug-in keeps no state and writes no global data".
std::atomic<uint8_t> kept_path{0};
static_assert(std::atomic<uint8_t>::is_always_lock_free, "a plain byte load and store");

DecodePath KeptDecodePath() {
    uint8_t kept = kept_path.load(std::memory_order_relaxed);
    if (kept == 0) {
        kept = static_cast<uint8_t>(static_cast<int>(FastestDecodePath()) + 1);
        kept_path.store(kept, std::memory_order_relaxed);
    }
    return static_cast<DecodePath>(kept - 1);
}

FormatError CheckedDecode(detail::DecodeFunction decode, const uint8_t* stream,
                          size_t stream_length, int32_t width, int32_t height, uint8_t* pixels,
                          size_t pixels_size) {
    if (width < 0 || height < 0) return FormatError::kImpossibleField;
    const uint64_t count = uint64_t{static_cast<uint32_t>(width)} * static_cast<uint32_t>(height);
    if (count != pixels_size) return FormatError::kImpossibleField;
    if (pixels_size == 0) return FormatError::kNone;
    if (stream_length == 0) return FormatError::kTruncated;
    return decode(stream, stream_length, pixels, pixels_size);
}

}  // namespace

const char* DecodePathName(DecodePath path) {
    switch (path) {
        case DecodePath::kScalar:
            return "scalar";
        case DecodePath::kSse2:
            return "sse2";
        case DecodePath::kSsse3:
            return "ssse3";
        case DecodePath::kAvx2:
            return "avx2";
        case DecodePath::kAvx512:
            return "avx512";
    }
    return "?";
}

DecodePath FastestDecodePath() {
#if defined(__i386__) || defined(__x86_64__)
    return x86::ChooseDecodePath(x86::AskProcessor());
#else
    return DecodePath::kScalar;
#endif
}

bool DecodePathAvailable(DecodePath path) {
    return path == DecodePath::kScalar ||
           static_cast<int>(path) <= static_cast<int>(KeptDecodePath());
}

FormatError DecodePixelStreamWith(DecodePath path, const uint8_t* stream, size_t stream_length,
                                  int32_t width, int32_t height, uint8_t* pixels,
                                  size_t pixels_size) {
    if (!DecodePathAvailable(path)) path = DecodePath::kScalar;
    return CheckedDecode(detail::DecodeFunctionOf(path), stream, stream_length, width, height,
                         pixels, pixels_size);
}

FormatError DecodePixelStream(const uint8_t* stream, size_t stream_length, int32_t width,
                              int32_t height, uint8_t* pixels, size_t pixels_size) {
    // Too little for a block of any path: the byte loop, without asking.
    const bool too_small = stream_length < kNarrowestBlock || pixels_size < kNarrowestBlock;
    const detail::DecodeFunction decode =
        too_small ? detail::DecodeScalar : detail::DecodeFunctionOf(KeptDecodePath());
    return CheckedDecode(decode, stream, stream_length, width, height, pixels, pixels_size);
}

}  // namespace r42
