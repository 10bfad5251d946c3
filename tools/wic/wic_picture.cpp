#include "tools/wic/wic_picture.h"

#include <cstring>

#include "format/limits.h"
#include "format/palette.h"
#include "format/pixel_stream.h"
#include "format/signature.h"

namespace r42wic {
namespace {

// IStream::Read takes a ULONG; large files are read in pieces of this size.
constexpr ULONG kReadPiece = 1u << 24;

constexpr WICColor kOpaque = 0xFF000000u;

HRESULT SeekTo(IStream* stream, LONGLONG offset, DWORD origin, ULARGE_INTEGER* position) {
    LARGE_INTEGER move;
    move.QuadPart = offset;
    return stream->Seek(move, origin, position);
}

}  // namespace

bool HeapBlock::Allocate(size_t size) {
    Free();
    void* block = HeapAlloc(GetProcessHeap(), 0, size == 0 ? 1 : size);
    if (block == nullptr) return false;
    data_ = static_cast<uint8_t*>(block);
    size_ = size;
    return true;
}

void HeapBlock::Free() {
    if (data_ != nullptr) HeapFree(GetProcessHeap(), 0, data_);
    data_ = nullptr;
    size_ = 0;
}

HRESULT ReadWholeStream(IStream* stream, WicPicture* picture) {
    ULARGE_INTEGER end;
    HRESULT hr = SeekTo(stream, 0, STREAM_SEEK_END, &end);
    if (FAILED(hr)) return hr;
    hr = SeekTo(stream, 0, STREAM_SEEK_SET, nullptr);
    if (FAILED(hr)) return hr;
    // Larger files are refused before reading.
    if (end.QuadPart > r42::kMaxFileBytes) return WINCODEC_ERR_IMAGESIZEOUTOFRANGE;

    const size_t size = static_cast<size_t>(end.QuadPart);
    if (!picture->file.Allocate(size)) return E_OUTOFMEMORY;
    size_t done = 0;
    while (done < size) {
        const size_t left = size - done;
        const ULONG want = left < kReadPiece ? static_cast<ULONG>(left) : kReadPiece;
        ULONG got = 0;
        hr = stream->Read(picture->file.data() + done, want, &got);
        if (FAILED(hr)) {
            picture->file.Free();
            return hr;
        }
        if (got == 0 || got > want) {
            // The stream ends before the size it reported (or claims more
            // than it was asked for): no picture from what it gave.
            picture->file.Free();
            return WINCODEC_ERR_STREAMREAD;
        }
        done += got;
    }
    picture->file_size = size;
    return S_OK;
}

HRESULT OpenPicture(WicPicture* picture) {
    const uint8_t* bytes = picture->file.data();
    const size_t size = picture->file_size;
    if (!r42::HasR42Signature(bytes, size)) return WINCODEC_ERR_UNKNOWNIMAGEFORMAT;

    r42::PictureHeader header;
    if (r42::ReadPictureHeader(bytes, size, r42::HeaderExtent::kThroughDimensions, &header) !=
        r42::FormatError::kNone) {
        return WINCODEC_ERR_BADHEADER;
    }
    // A WIC bitmap has at least one pixel; the limit comes before any pixel
    // memory is taken.
    if (header.width == 0 || header.height == 0 ||
        !r42::WithinPixelLimit(header.width, header.height)) {
        return WINCODEC_ERR_IMAGESIZEOUTOFRANGE;
    }
    if (r42::ReadPictureHeader(bytes, size, r42::HeaderExtent::kThroughPixelStream, &header) !=
        r42::FormatError::kNone) {
        return WINCODEC_ERR_BADIMAGE;
    }

    r42::Palette palette;
    r42::ReadPalette(bytes, header, &palette);
    static_assert(kPaletteEntries == r42::kPaletteEntries, "one colour for every index");
    for (UINT i = 0; i < kPaletteEntries; ++i) {
        const r42::PaletteColor c = palette.colors[i];
        picture->palette[i] = kOpaque | (WICColor{c.red} << 16) | (WICColor{c.green} << 8) | c.blue;
    }
    picture->header = header;
    return S_OK;
}

HRESULT DecodeOnce(WicPicture* picture) {
    if (picture->decoded) return picture->decode_result;
    const r42::PictureHeader& header = picture->header;
    // OpenPicture held width * height to the viewer limit, which a size_t
    // holds at either width.
    const size_t count =
        size_t{static_cast<uint32_t>(header.width)} * static_cast<uint32_t>(header.height);
    HRESULT result = S_OK;
    if (!picture->pixels.Allocate(count)) {
        result = E_OUTOFMEMORY;
    } else if (r42::DecodePixelStream(picture->file.data() + header.stream_offset,
                                      static_cast<uint32_t>(header.stream_length), header.width,
                                      header.height, picture->pixels.data(),
                                      count) != r42::FormatError::kNone) {
        result = WINCODEC_ERR_BADIMAGE;
    }
    if (FAILED(result)) picture->pixels.Free();
    picture->file.Free();
    picture->decoded = true;
    picture->decode_result = result;
    return result;
}

HRESULT CheckCopyArguments(int32_t width, int32_t height, const WICRect* rect, UINT stride,
                           UINT buffer_size, const BYTE* buffer, WICRect* area) {
    if (buffer == nullptr) return E_INVALIDARG;
    WICRect r{0, 0, width, height};
    if (rect != nullptr) r = *rect;
    if (r.X < 0 || r.Y < 0 || r.Width < 0 || r.Height < 0 ||
        int64_t{r.X} + r.Width > width || int64_t{r.Y} + r.Height > height) {
        return E_INVALIDARG;
    }
    // One byte a pixel: a row of the rectangle is r.Width bytes.
    if (stride < static_cast<UINT>(r.Width)) return E_INVALIDARG;
    if (r.Width > 0 && r.Height > 0) {
        const uint64_t needed = uint64_t{stride} * static_cast<uint32_t>(r.Height - 1) +
                                static_cast<uint32_t>(r.Width);
        if (needed > buffer_size) return WINCODEC_ERR_INSUFFICIENTBUFFER;
    }
    *area = r;
    return S_OK;
}

void CopyArea(const WicPicture& picture, const WICRect& area, UINT stride, BYTE* buffer) {
    const size_t row_length = static_cast<uint32_t>(picture.header.width);
    const uint8_t* from = picture.pixels.data() + static_cast<size_t>(area.Y) * row_length +
                          static_cast<size_t>(area.X);
    // CheckCopyArguments held stride * (Height - 1) + Width to the buffer's
    // size, a UINT, so every row's offset fits in a size_t. It holds no
    // stride to anything when the rectangle is empty, so then not even a
    // row's address is made: it could lie past the buffer or wrap.
    if (area.Width == 0) return;
    for (INT y = 0; y < area.Height; ++y, from += row_length) {
        std::memcpy(buffer + size_t{stride} * static_cast<uint32_t>(y), from,
                    static_cast<size_t>(area.Width));
    }
}

}  // namespace r42wic
