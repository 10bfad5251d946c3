#include "format/pixel_stream.h"

#include <cstring>

namespace r42 {
namespace {

constexpr uint8_t kTopBit = 0x80;

}  // namespace

FormatError DecodePixelStream(const uint8_t* stream, size_t stream_length, int32_t width,
                              int32_t height, uint8_t* pixels, size_t pixels_size) {
    if (width < 0 || height < 0) return FormatError::kImpossibleField;
    const uint64_t count = uint64_t{static_cast<uint32_t>(width)} * static_cast<uint32_t>(height);
    if (count != pixels_size) return FormatError::kImpossibleField;
    const size_t n = pixels_size;
    if (n == 0) return FormatError::kNone;
    if (stream_length == 0) return FormatError::kTruncated;

    uint8_t v = stream[0] ^ kTopBit;
    pixels[0] = v;
    size_t i = 1;
    size_t k = 1;
    while (i < n) {
        // Differences are the common case: take them in a loop bounded by
        // both the stream and the output, so it needs no checks of its own.
        size_t span = stream_length - k;
        if (span > n - i) span = n - i;
        const uint8_t* in = stream + k;
        const uint8_t* in_end = in + span;
        uint8_t* out = pixels + i;
        for (; in != in_end; ++in) {
            const uint8_t d = *in ^ kTopBit;
            if (d == 0) break;
            v = static_cast<uint8_t>(v + d);
            *out++ = v;
        }
        k = static_cast<size_t>(in - stream);
        i = static_cast<size_t>(out - pixels);
        if (i == n) break;
        if (k == stream_length) return FormatError::kTruncated;

        // An escape: the run length follows it.
        if (stream_length - k < 2) return FormatError::kTruncated;
        size_t run = stream[k + 1] ^ kTopBit;
        k += 2;
        if (run > n - i) run = n - i;
        std::memset(pixels + i, v, run);
        i += run;
    }
    return FormatError::kNone;
}

}  // namespace r42
