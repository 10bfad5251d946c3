// An R42 picture as the WIC codec holds it: the stream's bytes, read once,
// the header walked and checked against the viewer size limit, the palette
// as WIC colours, and the pixel indices decoded once, on first need. Plain
// data and functions that answer in HRESULTs; the COM objects
// (bitmap_decoder.cpp) own one picture and lock around it.
#pragma once

#include <windows.h>
#include <wincodec.h>

#include <cstddef>
#include <cstdint>

#include "format/picture_header.h"

namespace r42wic {

// A block of the process heap, freed when its owner goes.
class HeapBlock {
public:
    HeapBlock() = default;
    ~HeapBlock() { Free(); }
    HeapBlock(const HeapBlock&) = delete;
    HeapBlock& operator=(const HeapBlock&) = delete;

    // Replaces the block with `size` uninitialised bytes (at least one, so
    // an empty stream still has an address). False if the heap says no.
    bool Allocate(size_t size);
    void Free();
    uint8_t* data() const { return data_; }
    size_t size() const { return size_; }

private:
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
};

constexpr UINT kPaletteEntries = 256;

struct WicPicture {
    HeapBlock file;  // the stream's bytes, kept until the pixels are decoded
    size_t file_size = 0;
    r42::PictureHeader header;
    // The picture's 256 colours, opaque.
    WICColor palette[kPaletteEntries] = {};
    HeapBlock pixels;  // width * height indices, rows from the top
    bool decoded = false;
    HRESULT decode_result = S_OK;  // the outcome once `decoded`
};

// Reads `stream` from its start to its end into picture->file. Fails with
// the stream's own error, WINCODEC_ERR_STREAMREAD if it delivers less than
// it said it holds, WINCODEC_ERR_IMAGESIZEOUTOFRANGE above what an R42
// picture can be, or E_OUTOFMEMORY.
HRESULT ReadWholeStream(IStream* stream, WicPicture* picture);

// Walks the header of the bytes read: WINCODEC_ERR_UNKNOWNIMAGEFORMAT
// without the signature, WINCODEC_ERR_BADHEADER for a header cut short or
// impossible, WINCODEC_ERR_IMAGESIZEOUTOFRANGE for an empty picture or one
// above the viewer limit, WINCODEC_ERR_BADIMAGE for a pixel stream that
// cannot fill the picture. Fills the header and palette on success; takes
// no pixel memory.
HRESULT OpenPicture(WicPicture* picture);

// Decodes the pixels of an opened picture the first time it is asked, and
// answers with that first outcome ever after. The file bytes are released
// either way; on failure no pixels are kept.
HRESULT DecodeOnce(WicPicture* picture);

// The checks CopyPixels makes before it touches anything, for a picture of
// width x height 8-bit pixels: `rect` (the whole picture when null) inside
// the picture, a stride of at least one row of it and a buffer holding
// every row (the last one without its padding). On success *area is the
// rectangle to copy.
HRESULT CheckCopyArguments(int32_t width, int32_t height, const WICRect* rect, UINT stride,
                           UINT buffer_size, const BYTE* buffer, WICRect* area);

// Copies `area` (already checked) of a decoded picture to `buffer` rows
// `stride` bytes apart. Bytes between rows are left as they were.
void CopyArea(const WicPicture& picture, const WICRect& area, UINT stride, BYTE* buffer);

}  // namespace r42wic
