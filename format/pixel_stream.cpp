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

// Rows at a stride other than their width are decoded in pieces of the
// pixel sequence through a buffer on the stack, each piece copied to the
// rows it covers: a decode straight into a row must keep a block and its
// slack inside the row, so the vector paths take little of a row's end and
// each run is cut at it. Very wide rows are decoded in place all the same:
// there the rows' ends cost little and a picture too large for the caches
// would pay for the copy in memory traffic (docs/performance.md has the
// figures of both ways at both sizes).
constexpr size_t kStripBytes = size_t{16} * 1024;
constexpr size_t kRowsInPlaceFrom = 4096;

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
    const uint64_t total = uint64_t{decoder->width} * decoder->height;
    if (decoder->width != 0 && (decoder->next_pixel % decoder->width != 0 ||
                                rows > (total - decoder->next_pixel) / decoder->width)) {
        return FormatError::kBadArgument;
    }
    if (rows == 0 || decoder->width == 0) return FormatError::kNone;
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
        // Pieces of the pixel sequence through a buffer on the stack, each
        // copied to the rows it covers.
        uint8_t strip[kStripBytes];
        uint8_t* row = first;
        size_t x = 0;  // where the next pixel lands in `row`
        for (size_t left = width * size_t{rows}; left != 0 && error == FormatError::kNone;) {
            const size_t part = left < kStripBytes ? left : kStripBytes;
            error = DecodePart(decoder, strip, part);
            if (error != FormatError::kNone) break;
            left -= part;
            for (size_t p = 0; p < part;) {
                const size_t take = width - x < part - p ? width - x : part - p;
                std::memcpy(row + x, strip + p, take);
                p += take;
                x += take;
                // On to the next row, unless this was the last one: its
                // address would leave the buffer.
                if (x == width && (p < part || left != 0)) {
                    x = 0;
                    row = stride < 0 ? row - step : row + step;
                }
            }
        }
    }
    decoder->next_pixel += uint64_t{width} * rows;
    decoder->failed = error;
    return error;
}

FormatError DecodePixels(RowDecoder* decoder, uint8_t* pixels, size_t count) {
    const uint64_t total = uint64_t{decoder->width} * decoder->height;
    if (count > total - decoder->next_pixel || (pixels == nullptr && count != 0)) {
        return FormatError::kBadArgument;
    }
    if (count == 0) return FormatError::kNone;
    if (decoder->failed != FormatError::kNone) return decoder->failed;
    const FormatError error = DecodePart(decoder, pixels, count);
    decoder->next_pixel += count;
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
