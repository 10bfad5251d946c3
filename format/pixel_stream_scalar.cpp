#include "format/pixel_stream_scalar.h"

#include "format/pixel_stream_paths.h"

namespace r42 {
namespace detail {

// The reference: one byte-loop step after another.
FormatError ContinueScalar(const uint8_t* stream, size_t stream_length, uint8_t* pixels,
                           size_t count, DecodeCursor* at) {
    DecodeCursor c = *at;
    FormatError error = FormatError::kNone;
    while (c.i < count && error == FormatError::kNone) {
        error = ScalarStep(stream, stream_length, pixels, count, &c);
    }
    *at = c;
    return error;
}

// The first index, then the steps.
FormatError DecodeScalar(const uint8_t* stream, size_t stream_length, uint8_t* pixels,
                         size_t count) {
    DecodeCursor at{1, 1, static_cast<uint8_t>(stream[0] ^ 0x80)};
    pixels[0] = at.v;
    return ContinueScalar(stream, stream_length, pixels, count, &at);
}

}  // namespace detail
}  // namespace r42
