// Differential fuzz target of the pixel-stream decoder: every vector path
// the processor has must give the byte loop's result on the same input,
// and the same pixels when it succeeds; so must rows placed at a stride,
// either direction, decoded whole and a batch at a time. Any difference
// aborts.
//
// Input: 3 bytes of pixel count (big-endian, below 2^20), 1 byte of
// alignments (low nibble: the stream's offset from a 16-byte boundary,
// high nibble: the pixels'), then the stored stream bytes. Both buffers end
// exactly where the stream and the pixels do, so the sanitizers see any
// read or write past them. The rows' width, padding, direction and batch
// size are taken from the count's bytes; their buffer ends where the last
// row in memory does.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "format/pixel_stream.h"
#include "format/pixel_stream_paths.h"

namespace {

constexpr size_t kHeader = 4;
constexpr size_t kMaxPixels = size_t{1} << 20;

// A buffer of `size` bytes starting `offset` bytes past an allocation's
// start, with nothing after it.
struct Placed {
    Placed(size_t offset, size_t size) : storage(new uint8_t[offset + size]), at(storage + offset) {}
    ~Placed() { delete[] storage; }
    Placed(const Placed&) = delete;
    Placed& operator=(const Placed&) = delete;
    uint8_t* storage;
    uint8_t* at;
};

// Asked once: the processor's answer does not change, and asking is slow in
// a virtual machine.
const std::vector<r42::DecodePath>& VectorPaths() {
    static const std::vector<r42::DecodePath> paths = [] {
        std::vector<r42::DecodePath> available;
        for (r42::DecodePath path : r42::kAllDecodePaths) {
            if (path != r42::DecodePath::kScalar && r42::DecodePathAvailable(path))
                available.push_back(path);
        }
        return available;
    }();
    return paths;
}

// A path through the checks of the entry point when there is nothing to
// decode, else its own function.
r42::FormatError Decode(r42::DecodePath path, const uint8_t* stream, size_t stream_length,
                        uint8_t* pixels, size_t count) {
    if (stream_length == 0 || count == 0) {
        return r42::DecodePixelStreamWith(path, stream, stream_length,
                                          static_cast<int32_t>(count), 1, pixels, count);
    }
    return r42::detail::DecodeFunctionOf(path)(stream, stream_length, pixels, count);
}

[[noreturn]] void Differs(const char* what, size_t width, size_t height, ptrdiff_t stride) {
    std::fprintf(stderr, "%s differ from the scalar decode (%zu x %zu, stride %td)\n", what, width,
                 height, stride);
    std::abort();
}

// The picture as rows `stride` apart, whole and in batches of `batch` rows,
// against the byte loop's pixels for width * height: the same result, the
// same rows, and the bytes between rows untouched.
void CheckRows(const uint8_t* stream, size_t stream_length, size_t width, size_t height,
               size_t pad, bool bottom_up, uint32_t batch) {
    const size_t count = width * height;
    std::vector<uint8_t> want(count, 0xEE);
    const r42::FormatError want_error =
        Decode(r42::DecodePath::kScalar, stream, stream_length, want.data(), count);
    const size_t step = width + pad;
    const ptrdiff_t stride = bottom_up ? -static_cast<ptrdiff_t>(step) : static_cast<ptrdiff_t>(step);
    const size_t size = height == 0 ? 0 : step * (height - 1) + width;
    auto row_at = [&](size_t y) { return bottom_up ? (height - 1 - y) * step : y * step; };
    auto check = [&](const Placed& rows, r42::FormatError error, const char* what) {
        if (error != want_error) Differs(what, width, height, stride);
        if (error != r42::FormatError::kNone) return;
        for (size_t y = 0; y < height; ++y) {
            if (std::memcmp(rows.at + row_at(y), want.data() + y * width, width) != 0)
                Differs(what, width, height, stride);
            for (size_t i = row_at(y) + width; i < row_at(y) + step && i < size; ++i) {
                if (rows.at[i] != 0x5A) Differs(what, width, height, stride);
            }
        }
    };

    Placed whole(0, size);
    std::memset(whole.at, 0x5A, size);
    check(whole,
          r42::DecodePixelRows(stream, stream_length, static_cast<int32_t>(width),
                               static_cast<int32_t>(height), whole.at, size, stride),
          "rows decoded whole");

    // Batches: each into a buffer of exactly its own rows.
    Placed batched(0, size);
    std::memset(batched.at, 0x5A, size);
    r42::RowDecoder decoder;
    r42::FormatError error = r42::StartRowDecoder(stream, stream_length, static_cast<int32_t>(width),
                                                  static_cast<int32_t>(height), &decoder);
    for (size_t y = 0; y < height && error == r42::FormatError::kNone;) {
        const uint32_t rows = static_cast<uint32_t>(height - y < batch ? height - y : batch);
        const size_t last = y + rows - 1;
        const size_t low = bottom_up ? row_at(last) : row_at(y);
        const size_t high = bottom_up ? row_at(y) : row_at(last);
        Placed part(0, high - low + width);
        std::memset(part.at, 0x5A, high - low + width);
        error = r42::DecodeRows(&decoder, part.at, high - low + width, stride, rows);
        std::memcpy(batched.at + low, part.at, high - low + width);
        y += rows;
    }
    check(batched, error, "rows decoded in batches");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kHeader) return 0;
    const size_t count =
        ((size_t{data[0]} << 16) | (size_t{data[1]} << 8) | size_t{data[2]}) % kMaxPixels;
    const size_t stream_offset = data[3] & 0x0F;
    const size_t pixels_offset = data[3] >> 4;
    const size_t stream_length = size - kHeader;

    Placed stream(stream_offset, stream_length);
    if (stream_length != 0) std::memcpy(stream.at, data + kHeader, stream_length);

    std::vector<uint8_t> want(count, 0xEE);
    const r42::FormatError want_error =
        Decode(r42::DecodePath::kScalar, stream.at, stream_length, want.data(), count);

    for (r42::DecodePath path : VectorPaths()) {
        Placed pixels(pixels_offset, count);
        const r42::FormatError error = Decode(path, stream.at, stream_length, pixels.at, count);
        if (error != want_error ||
            (error == r42::FormatError::kNone && count != 0 &&
             std::memcmp(pixels.at, want.data(), count) != 0)) {
            std::fprintf(stderr, "the %s path differs from the scalar one (%zu bytes, %zu pixels)\n",
                         r42::DecodePathName(path), stream_length, count);
            std::abort();
        }
    }

    // Rows of a width from 1 to 300, through the decoder's stack buffer, or
    // from 4096 on, decoded in place; as many whole rows as the count holds.
    const size_t width = (data[1] & 0x80) != 0 ? 4096 + data[2] % 64
                                               : 1 + (size_t{data[0]} * 256 + data[2]) % 300;
    const size_t height = count / width;
    CheckRows(stream.at, stream_length, width, height, (data[1] >> 1) & 3, (data[1] & 1) != 0,
              1 + (data[0] & 7));
    return 0;
}
