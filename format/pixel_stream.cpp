#include "format/pixel_stream.h"

#include <atomic>
#include <cstring>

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

ContinueFunction ContinueFunctionOf(DecodePath path) {
    switch (path) {
        case DecodePath::kScalar:
            break;
#if defined(__i386__) || defined(__x86_64__)
        case DecodePath::kSse2:
            return detail::ContinueSse2;
        case DecodePath::kSsse3:
            return detail::ContinueSsse3;
        case DecodePath::kAvx2:
            return detail::ContinueAvx2;
        case DecodePath::kAvx512:
            return detail::ContinueAvx512;
#else
        default:
            break;
#endif
    }
    return detail::ContinueScalar;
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
    if (width < 0 || height < 0) return FormatError::kBadArgument;
    const uint64_t count = uint64_t{static_cast<uint32_t>(width)} * static_cast<uint32_t>(height);
    if (count != pixels_size) return FormatError::kBadArgument;
    if (pixels_size == 0) return FormatError::kNone;
    if (stream_length == 0) return FormatError::kTruncated;
    return decode(stream, stream_length, pixels, pixels_size);
}

// Rows narrower than this are decoded a few at a time into a buffer on the
// stack and copied to their places: decoded in place, a row's last block
// and its slack must lie inside the row, so the vector paths would take
// little of a narrow one. Wider rows are decoded where they belong.
constexpr size_t kRowsInPlaceFrom = 256;
// The stack buffer: at least one row of every narrower width, and within a
// page, so no stack probe is needed in the Windows module.
constexpr size_t kNarrowRowsBuffer = 2048;
static_assert(kNarrowRowsBuffer >= kRowsInPlaceFrom, "a narrow row fits in the buffer");

// The next `count` pixels of `decoder` into `pixels`: what is owed of a run
// cut by the last part first, then the stream from where it stood.
FormatError DecodePart(RowDecoder* decoder, uint8_t* pixels, size_t count) {
    if (count == 0) return FormatError::kNone;
    size_t i = 0;
    if (decoder->next_byte == 0) {
        if (decoder->stream_length == 0) return FormatError::kTruncated;
        decoder->index = decoder->stream[0] ^ 0x80;
        decoder->next_byte = 1;
        pixels[0] = decoder->index;
        i = 1;
    }
    if (decoder->run_left != 0) {
        const size_t run = decoder->run_left < count - i ? decoder->run_left : count - i;
        std::memset(pixels + i, decoder->index, run);
        decoder->run_left -= run;
        i += run;
    }
    if (i == count) return FormatError::kNone;
    // Too little for a block of any path: the byte loop, without asking.
    const detail::ContinueFunction decode =
        count < kNarrowestBlock ? detail::ContinueScalar
                                : detail::ContinueFunctionOf(KeptDecodePath());
    detail::DecodeCursor at{decoder->next_byte, i, decoder->index};
    const FormatError error =
        decode(decoder->stream, decoder->stream_length, pixels, count, &at);
    decoder->next_byte = at.k;
    decoder->index = at.v;
    decoder->run_left = at.pending;
    return error;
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


FormatError StartRowDecoder(const uint8_t* stream, size_t stream_length, int32_t width,
                            int32_t height, RowDecoder* decoder) {
    if (width < 0 || height < 0) return FormatError::kBadArgument;
    RowDecoder fresh;
    fresh.stream = stream;
    fresh.stream_length = stream_length;
    fresh.width = static_cast<uint32_t>(width);
    fresh.height = static_cast<uint32_t>(height);
    *decoder = fresh;
    return FormatError::kNone;
}

FormatError DecodeRows(RowDecoder* decoder, uint8_t* buffer, size_t buffer_size,
                       ptrdiff_t stride, uint32_t rows) {
    if (rows > decoder->height - decoder->next_row) return FormatError::kBadArgument;
    if (rows == 0 || decoder->width == 0) {
        decoder->next_row += rows;
        return FormatError::kNone;
    }
    // The stride's size, in unsigned arithmetic so that even the most
    // negative value has one.
    const size_t step = stride < 0 ? size_t{0} - static_cast<size_t>(stride)
                                   : static_cast<size_t>(stride);
    const size_t width = decoder->width;
    if (buffer == nullptr || step < width || buffer_size < width ||
        (rows > 1 && step > (buffer_size - width) / (rows - 1))) {
        return FormatError::kBadArgument;
    }
    if (decoder->failed != FormatError::kNone) return decoder->failed;

    FormatError error = FormatError::kNone;
    uint8_t* const first = stride < 0 ? buffer + step * (rows - 1) : buffer;
    if (stride == static_cast<ptrdiff_t>(width) || rows == 1) {
        // The rows lie back to back: one part. width * rows fits, as it is
        // at most the buffer's size.
        error = DecodePart(decoder, first, width * rows);
    } else if (width >= kRowsInPlaceFrom) {
        uint8_t* row = first;
        for (uint32_t y = 0; y < rows && error == FormatError::kNone; ++y) {
            error = DecodePart(decoder, row, width);
            // Not past the last row: the address would leave the buffer.
            if (y + 1 < rows) row = stride < 0 ? row - step : row + step;
        }
    } else {
        uint8_t narrow[kNarrowRowsBuffer];
        const uint32_t per_part = static_cast<uint32_t>(kNarrowRowsBuffer / width);
        uint8_t* row = first;
        for (uint32_t done = 0; done < rows && error == FormatError::kNone;) {
            const uint32_t part = rows - done < per_part ? rows - done : per_part;
            error = DecodePart(decoder, narrow, width * part);
            if (error != FormatError::kNone) break;
            for (uint32_t j = 0; j < part; ++j, ++done) {
                std::memcpy(row, narrow + width * j, width);
                if (done + 1 < rows) row = stride < 0 ? row - step : row + step;
            }
        }
    }
    decoder->next_row += rows;
    decoder->failed = error;
    return error;
}

FormatError DecodePixelRows(const uint8_t* stream, size_t stream_length, int32_t width,
                            int32_t height, uint8_t* buffer, size_t buffer_size,
                            ptrdiff_t stride) {
    RowDecoder decoder;
    const FormatError error = StartRowDecoder(stream, stream_length, width, height, &decoder);
    if (error != FormatError::kNone) return error;
    return DecodeRows(&decoder, buffer, buffer_size, stride, decoder.height);
}

}  // namespace r42
