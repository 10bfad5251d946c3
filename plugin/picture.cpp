// GetPicture and GetPreview: the picture as an 8-bit DIB in two movable
// blocks, a BITMAPINFOHEADER with its palette and the pixel rows.
#include <cstring>

#include "format/palette.h"
#include "format/picture_header.h"
#include "format/pixel_stream.h"
#include "plugin/call_memory.h"
#include "plugin/exports.h"
#include "plugin/row_copy.h"
#include "plugin/source.h"

namespace ifr42 {
namespace {

constexpr size_t kInfoHeaderSize = 40;
constexpr size_t kBitmapInfoSize = kInfoHeaderSize + r42::kPaletteEntries * 4;

void PutLE16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void PutLE32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

// BITMAPINFOHEADER for an uncompressed bottom-up 8-bit picture, then the
// picture's 256 colours as RGBQUADs.
void WriteBitmapInfo(const uint8_t* data, const r42::PictureHeader& header, uint8_t* out) {
    std::memset(out, 0, kBitmapInfoSize);
    PutLE32(out + 0, kInfoHeaderSize);                        // biSize
    PutLE32(out + 4, static_cast<uint32_t>(header.width));   // biWidth
    PutLE32(out + 8, static_cast<uint32_t>(header.height));  // biHeight
    PutLE16(out + 12, 1);                                     // biPlanes
    PutLE16(out + 14, 8);                                     // biBitCount
    // biCompression, biSizeImage: 0 (BI_RGB, size implied)
    PutLE32(out + 24, 1);  // biXPelsPerMeter
    PutLE32(out + 28, 1);  // biYPelsPerMeter
    // biClrUsed, biClrImportant: 0 (all 256 entries)

    r42::Palette palette;
    r42::ReadPalette(data, header, &palette);
    uint8_t* quad = out + kInfoHeaderSize;
    for (const r42::PaletteColor& c : palette.colors) {
        quad[0] = c.blue;
        quad[1] = c.green;
        quad[2] = c.red;
        quad += 4;  // rgbReserved stays 0
    }
}

Result RetrievePicture(LPCSTR buf, LONG_PTR len, unsigned flag, HLOCAL* pHBInfo, HLOCAL* pHBm) {
    SourceBytes source;
    r42::PictureHeader header;
    Result result =
        LoadPicture(buf, len, flag, r42::HeaderExtent::kThroughPixelStream, &source, &header);
    if (result != Result::kSuccess) return result;

    ResultBlock info;
    result = info.Allocate(kBitmapInfoSize);
    if (result != Result::kSuccess) return result;
    WriteBitmapInfo(source.data, header, info.bytes());

    // The header walk bounded width * height by kMaxPictureBytes.
    const size_t pixel_count =
        size_t{static_cast<uint32_t>(header.width)} * static_cast<uint32_t>(header.height);
    ScratchBuffer pixels;
    result = pixels.Allocate(pixel_count);
    if (result != Result::kSuccess) return result;
    result = ResultFromFormat(r42::DecodePixelStream(
        source.data + header.stream_offset, static_cast<uint32_t>(header.stream_length),
        header.width, header.height, pixels.data(), pixel_count));
    if (result != Result::kSuccess) return result;

    HLOCAL rows = nullptr;
    result = CopyRowsBottomUp(pixels.data(), header.width, header.height, &rows);
    if (result != Result::kSuccess) return result;
    pixels.Release();

    *pHBInfo = info.HandOver();
    *pHBm = rows;
    ReleaseSource(&source);
    return Result::kSuccess;
}

}  // namespace
}  // namespace ifr42

extern "C" int WINAPI GetPicture(LPCSTR buf, LONG_PTR len, unsigned int flag, HLOCAL* pHBInfo,
                                 HLOCAL* pHBm, ProgressCallback /*progress*/, LONG_PTR /*data*/) {
    return ifr42::HostCode(ifr42::RetrievePicture(buf, len, flag, pHBInfo, pHBm));
}

extern "C" int WINAPI GetPreview(LPCSTR /*buf*/, LONG_PTR /*len*/, unsigned int /*flag*/,
                                 HLOCAL* /*pHBInfo*/, HLOCAL* /*pHBm*/,
                                 ProgressCallback /*progress*/, LONG_PTR /*data*/) {
    return ifr42::HostCode(ifr42::Result::kNotImplemented);
}
