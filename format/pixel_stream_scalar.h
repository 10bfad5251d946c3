// The byte loop: the decoder's reference, the path any processor runs, and
// the step the vector paths take wherever a block does not fit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "format/format_error.h"
#include "format/pixel_stream_paths.h"

namespace r42 {
namespace detail {

// One step of the byte loop: the differences up to the next escape and
// that escape's run, stopping early at the last pixel. Fails with
// kTruncated when the stream ends first. The vector paths take this step
// wherever a block does not fit, so every stream end is judged here.
inline FormatError ScalarStep(const uint8_t* stream, size_t stream_length, uint8_t* pixels,
                              size_t count, DecodeCursor* at) {
    // Differences are the common case: take them in a loop bounded by both
    // the stream and the output, so it needs no checks of its own.
    size_t span = stream_length - at->k;
    if (span > count - at->i) span = count - at->i;
    const uint8_t* in = stream + at->k;
    const uint8_t* in_end = in + span;
    uint8_t* out = pixels + at->i;
    uint8_t v = at->v;
    for (; in != in_end; ++in) {
        const uint8_t d = *in ^ 0x80;
        if (d == 0) break;
        v = static_cast<uint8_t>(v + d);
        *out++ = v;
    }
    at->v = v;
    at->k = static_cast<size_t>(in - stream);
    at->i = static_cast<size_t>(out - pixels);
    if (at->i == count) return FormatError::kNone;
    if (at->k == stream_length) return FormatError::kTruncated;

    // An escape: the run length follows it.
    if (stream_length - at->k < 2) return FormatError::kTruncated;
    size_t run = stream[at->k + 1] ^ 0x80;
    at->k += 2;
    if (run > count - at->i) {
        // Cut at the last pixel: what is left of it belongs to the pixels
        // after these, if a caller decodes them in a later call.
        at->pending = run - (count - at->i);
        run = count - at->i;
    }
    std::memset(pixels + at->i, v, run);
    at->i += run;
    return FormatError::kNone;
}

}  // namespace detail
}  // namespace r42
