#include "format/pixel_stream_scalar.h"

#include "format/pixel_stream_paths.h"

namespace r42 {
namespace detail {

// The reference: the first index, then one byte-loop step after another.
FormatError DecodeScalar(const uint8_t* stream, size_t stream_length, uint8_t* pixels,
                         size_t count) {
    DecodeCursor at{1, 1, static_cast<uint8_t>(stream[0] ^ 0x80)};
    pixels[0] = at.v;
    while (at.i < count) {
        const FormatError error = ScalarStep(stream, stream_length, pixels, count, &at);
        if (error != FormatError::kNone) return error;
    }
    return FormatError::kNone;
}

}  // namespace detail
}  // namespace r42
