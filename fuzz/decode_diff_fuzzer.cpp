// Differential fuzz target of the pixel-stream decoder: every vector path
// the processor has must give the byte loop's result on the same input,
// and the same pixels when it succeeds. Any difference aborts.
//
// Input: 3 bytes of pixel count (big-endian, below 2^20), 1 byte of
// alignments (low nibble: the stream's offset from a 16-byte boundary,
// high nibble: the pixels'), then the stored stream bytes. Both buffers end
// exactly where the stream and the pixels do, so the sanitizers see any
// read or write past them.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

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
    return 0;
}
