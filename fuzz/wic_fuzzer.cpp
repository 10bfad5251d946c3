// Fuzzes the WIC codec's picture code as its decoder drives it: Initialize
// reads the stream and opens the picture, CopyPixels checks its arguments,
// decodes once and copies. Built natively with the stand-in Windows headers
// of fuzz/windows_stand_in over the plug-in's native runtime.
//
// The input is four control bytes and then the file:
//   [0] bits 0-1: the stream is honest (0), reads a few bytes a call (1),
//       reports a size other than its own (2), or fails at one call (3);
//       bits 4-7: how few bytes, or which call fails;
//   [1] how far the reported size is off (signed);
//   [2], [3] the rectangle, stride and buffer size of a hostile copy.
//
// Beyond the sanitizers' findings (every copy goes to a buffer of exactly
// the size stated) it checks what the codec promises:
//   - Initialize succeeds exactly when the bytes the stream gave start with
//     the signature and have a header with pixels within the viewers'
//     limit, and fails with the stream's own error when the stream fails;
//   - a stream that ends before the size it reported gives no picture;
//   - CopyPixels refuses exactly the rectangles, strides and buffers that
//     do not fit, writing nothing; otherwise it copies the plug-in's
//     indices, leaves the bytes between rows alone, and succeeds exactly
//     when the plug-in decodes the picture; the palette is the plug-in's;
//   - every heap block is released when the picture goes.
#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <vector>

#include "format/limits.h"
#include "format/signature.h"
#include "fuzz/host_reference.h"
#include "tests/support/platform_testing.h"
#include "tools/wic/wic_picture.h"

namespace {

using ifr42_fuzz::Reference;

constexpr size_t kControlBytes = 4;
constexpr HRESULT kStreamError = static_cast<HRESULT>(0x8003001Du);  // a write fault, say

enum class StreamKind { kHonest, kShortReads, kLiesAboutSize, kFails };

class FuzzStream final : public IStream {
public:
    FuzzStream(const uint8_t* data, size_t size, StreamKind kind, uint8_t amount, int8_t lie)
        : data_(data), size_(size), kind_(kind), amount_(amount), lie_(lie) {}

    HRESULT Read(void* out, ULONG size, ULONG* read) override {
        if (Fails()) return kStreamError;
        ULONG n = static_cast<ULONG>(std::min<uint64_t>(size, size_ - at_));
        if (kind_ == StreamKind::kShortReads) n = std::min<ULONG>(n, ULONG{amount_} + 1);
        if (n != 0) std::memcpy(out, data_ + at_, n);
        at_ += n;
        if (read != nullptr) *read = n;
        return S_OK;
    }
    HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) override {
        if (Fails()) return kStreamError;
        int64_t base = 0;
        if (origin == STREAM_SEEK_CUR) base = static_cast<int64_t>(at_);
        if (origin == STREAM_SEEK_END) base = static_cast<int64_t>(ReportedSize());
        const int64_t to = base + move.QuadPart;
        if (to < 0) return E_INVALIDARG;
        // Past the end is allowed, as in a real stream; reads there give 0.
        at_ = std::min<uint64_t>(static_cast<uint64_t>(to), size_);
        if (position != nullptr) position->QuadPart = static_cast<ULONGLONG>(to);
        return S_OK;
    }

    uint64_t ReportedSize() const {
        if (kind_ != StreamKind::kLiesAboutSize) return size_;
        const int64_t reported = static_cast<int64_t>(size_) + lie_;
        return reported < 0 ? 0 : static_cast<uint64_t>(reported);
    }
    bool failed() const { return failed_; }

private:
    bool Fails() {
        if (kind_ != StreamKind::kFails || calls_++ != amount_) return false;
        failed_ = true;
        return true;
    }

    const uint8_t* data_;
    size_t size_;
    StreamKind kind_;
    uint8_t amount_;
    int8_t lie_;
    uint64_t at_ = 0;
    unsigned calls_ = 0;
    bool failed_ = false;
};

// What Initialize does with the picture.
HRESULT Initialize(IStream* stream, r42wic::WicPicture* picture) {
    HRESULT hr = r42wic::ReadWholeStream(stream, picture);
    if (SUCCEEDED(hr)) hr = r42wic::OpenPicture(picture);
    if (FAILED(hr)) picture->file.Free();
    return hr;
}

// What CopyPixels does.
HRESULT CopyPixels(r42wic::WicPicture* picture, const WICRect* rect, UINT stride,
                   UINT buffer_size, BYTE* buffer) {
    WICRect area;
    HRESULT hr = r42wic::CheckCopyArguments(picture->header.width, picture->header.height, rect,
                                            stride, buffer_size, buffer, &area);
    if (FAILED(hr)) return hr;
    hr = r42wic::DecodeOnce(picture);
    if (FAILED(hr)) return hr;
    r42wic::CopyArea(*picture, area, stride, buffer);
    return S_OK;
}

constexpr uint8_t kUntouched = 0xA5;
// The largest buffer a hostile copy is given: enough for any picture the
// fuzzer's inputs make with room to spare, small enough to allocate.
constexpr uint64_t kLargestBuffer = uint64_t{1} << 24;

INT Pick(uint8_t choice, int32_t extent, int32_t from) {
    switch (choice & 7) {
        case 0: return 0;
        case 1: return 1;
        // To the edge and one past it, wrapping when `from` is hostile.
        case 2: return static_cast<INT>(static_cast<uint32_t>(int64_t{extent} - from));
        case 3: return static_cast<INT>(static_cast<uint32_t>(int64_t{extent} - from + 1));
        case 4: return -1;
        case 5: return INT_MAX;
        case 6: return extent / 2;
        default: return INT_MIN;
    }
}

// One copy of `rect` (null: the whole picture), checked against the
// reference. Returns the copy's answer.
HRESULT CheckCopy(r42wic::WicPicture* picture, const Reference& r, const WICRect* rect, UINT stride,
                  uint64_t wanted_size) {
    const int32_t width = picture->header.width;
    const int32_t height = picture->header.height;
    const WICRect area = rect != nullptr ? *rect : WICRect{0, 0, width, height};
    const bool inside = area.X >= 0 && area.Y >= 0 && area.Width >= 0 && area.Height >= 0 &&
                        int64_t{area.X} + area.Width <= width &&
                        int64_t{area.Y} + area.Height <= height;
    const bool stride_fits = inside && uint64_t{stride} >= static_cast<uint32_t>(area.Width);
    const uint64_t needed =
        area.Width > 0 && area.Height > 0
            ? uint64_t{stride} * static_cast<uint32_t>(area.Height - 1) +
                  static_cast<uint32_t>(area.Width)
            : 0;
    const UINT buffer_size = static_cast<UINT>(std::min(wanted_size, kLargestBuffer));
    // Exactly the size stated, so a write past it is seen (an empty one
    // too: a block of 0 bytes still has an address of its own).
    const std::unique_ptr<BYTE[]> buffer(new BYTE[buffer_size]);
    BYTE* out = buffer.get();
    std::memset(out, kUntouched, buffer_size);
    const HRESULT hr = CopyPixels(picture, rect, stride, buffer_size, out);

    if (!inside || !stride_fits) {
        REQUIRE(hr == E_INVALIDARG);
    } else if (needed > buffer_size) {
        REQUIRE(hr == WINCODEC_ERR_INSUFFICIENTBUFFER);
    } else if (!r.picture_ok) {
        REQUIRE(hr == WINCODEC_ERR_BADIMAGE);
    } else {
        REQUIRE(hr == S_OK);
        // An empty rectangle writes nothing (checked below); its rows have
        // no addresses in the buffer.
        for (int32_t y = 0; area.Width > 0 && y < area.Height; ++y) {
            const BYTE* row = out + static_cast<size_t>(stride) * static_cast<size_t>(y);
            const size_t from = static_cast<size_t>(area.Y + y) * static_cast<uint32_t>(width) +
                                static_cast<size_t>(area.X);
            REQUIRE(std::memcmp(row, &r.indices[from], static_cast<size_t>(area.Width)) == 0);
            // Between this row and the next: untouched.
            if (y + 1 < area.Height) {
                for (size_t x = static_cast<size_t>(area.Width); x < stride; ++x) {
                    REQUIRE(row[x] == kUntouched);
                }
            }
        }
        const size_t written = static_cast<size_t>(needed);
        for (size_t i = written; i < buffer_size; ++i) REQUIRE(out[i] == kUntouched);
        return hr;
    }
    for (size_t i = 0; i < buffer_size; ++i) REQUIRE(out[i] == kUntouched);
    return hr;
}

void CheckPicture(r42wic::WicPicture* picture, const Reference& r, const uint8_t* control) {
    REQUIRE(picture->header.width == r.width && picture->header.height == r.height);
    // The plug-in gives its colours only with the pixels.
    if (r.picture_ok) {
        for (size_t i = 0; i < 256; ++i) REQUIRE(picture->palette[i] == (0xFF000000u | r.colors[i]));
    }

    // A hostile copy first, then the whole picture, then the hostile one
    // again: the decode's outcome is the same whenever it is asked.
    const int32_t width = r.width;
    const int32_t height = r.height;
    WICRect rect;
    rect.X = Pick(control[2], width, 0);
    rect.Y = Pick(control[3], height, 0);
    rect.Width = Pick(control[2] >> 3, width, rect.X);
    rect.Height = Pick(control[3] >> 3, height, rect.Y);
    const int64_t row = std::max(rect.Width, INT{0});
    UINT stride = 0;
    switch (control[2] >> 6) {
        case 0: stride = static_cast<UINT>(row); break;
        case 1: stride = static_cast<UINT>(row + 3); break;
        case 2: stride = static_cast<UINT>(std::max<int64_t>(row - 1, 0)); break;
        default: stride = UINT_MAX; break;
    }
    const uint64_t needed = rect.Width > 0 && rect.Height > 0
                                ? uint64_t{stride} * static_cast<uint32_t>(rect.Height - 1) +
                                      static_cast<uint32_t>(rect.Width)
                                : 0;
    uint64_t size = needed;
    switch (control[3] >> 6) {
        case 0: break;
        case 1: size = needed == 0 ? 0 : needed - 1; break;
        case 2: size = needed + 5; break;
        default: size = 0; break;
    }
    const HRESULT first = CheckCopy(picture, r, &rect, stride, size);
    const uint64_t whole = uint64_t{static_cast<uint32_t>(width)} * static_cast<uint32_t>(height);
    if (whole <= kLargestBuffer) {
        const HRESULT all = CheckCopy(picture, r, nullptr, static_cast<UINT>(width), whole);
        REQUIRE(all == (r.picture_ok ? S_OK : WINCODEC_ERR_BADIMAGE));
    }
    REQUIRE(CheckCopy(picture, r, &rect, stride, size) == first);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using ifr42::platform_testing::CountLiveResources;
    if (size < kControlBytes) return 0;
    const uint8_t* control = data;
    data += kControlBytes;
    size -= kControlBytes;
    const auto kind = static_cast<StreamKind>(control[0] & 3);
    FuzzStream stream(data, size, kind, static_cast<uint8_t>(control[0] >> 4),
                      static_cast<int8_t>(control[1]));

    const long heap_before = CountLiveResources().heap_blocks;
    {
        r42wic::WicPicture picture;
        const HRESULT hr = Initialize(&stream, &picture);
        // A failed Initialize keeps nothing.
        if (FAILED(hr)) REQUIRE(CountLiveResources().heap_blocks == heap_before);

        if (stream.failed()) {
            REQUIRE(hr == kStreamError);
        } else if (stream.ReportedSize() > size) {
            // The stream ends before its size: nothing from what it gave.
            REQUIRE(hr == WINCODEC_ERR_STREAMREAD);
        } else {
            // What the codec reads is the first ReportedSize() bytes.
            const size_t given = static_cast<size_t>(stream.ReportedSize());
            const Reference r = ifr42_fuzz::DecodeWithPlugin(data, given);
            const bool ours = r42::HasR42Signature(data, given);
            REQUIRE(ours == r.supported);
            if (SUCCEEDED(hr)) {
                REQUIRE(hr == S_OK && ours && r.info_ok && r.width > 0 && r.height > 0 &&
                        r42::WithinPixelLimit(r.width, r.height));
                CheckPicture(&picture, r, control);
            } else {
                if (!ours) REQUIRE(hr == WINCODEC_ERR_UNKNOWNIMAGEFORMAT);
                REQUIRE(!ifr42_fuzz::ViewerShows(r));
            }
        }
    }
    REQUIRE(CountLiveResources().heap_blocks == heap_before);
    return 0;
}
