// The WebAssembly module behind r42-viewer.html: a handful of C functions
// the page's script calls with pointers into the module's memory. Every
// question about the bytes is answered by format/; this file only checks
// them in the order a reader learns things and turns indices into the RGBA
// bytes a canvas takes.
//
// The script owns every buffer: it allocates with malloc, hands over a
// pointer and a length, and frees. Nothing here keeps state between calls.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "format/limits.h"
#include "format/palette.h"
#include "format/picture_header.h"
#include "format/pixel_stream.h"
#include "format/signature.h"

namespace {

// What the page is told about a file. The script keeps the same numbers.
enum WebResult : int32_t {
    kWebOk = 0,
    kWebNotR42 = 1,      // the first bytes are not an R42 signature
    kWebTruncated = 2,   // the file ends before a field or the bytes it promises
    kWebImpossible = 3,  // a field says something no picture can have
    kWebTooLarge = 4,    // more pixels than the viewer hosts build
    kWebBadBuffer = 5,   // the caller's buffer is not the size the picture needs
};

// Facts written by r42web_inspect, by index into the caller's int32 array.
enum Fact : int {
    kFactWidth,
    kFactHeight,
    kFactPaletteCount,
    kFactCommentOffset,
    kFactCommentLength,
    kFactImpossibleField,  // r42::ImpossibleField, for a kWebImpossible answer
    kFactCount,
};

int32_t FromFormat(r42::FormatError error) {
    switch (error) {
        case r42::FormatError::kNone:
            return kWebOk;
        case r42::FormatError::kTruncated:
            return kWebTruncated;
        case r42::FormatError::kImpossibleField:
            return kWebImpossible;
        case r42::FormatError::kBadArgument:
            return kWebBadBuffer;
    }
    return kWebImpossible;
}

// The whole walk a decode needs, in the order a reader learns things: the
// signature, the size (judged against the limit before anything counts on
// the stream), then the stream itself. `facts` may be null.
int32_t Walk(const uint8_t* data, uint32_t size, r42::PictureHeader* header, int32_t* facts) {
    if (facts != nullptr) {
        for (int i = 0; i < kFactCount; ++i) facts[i] = 0;
    }
    if (data == nullptr || !r42::HasR42Signature(data, size)) return kWebNotR42;
    r42::ImpossibleField field = r42::ImpossibleField::kNone;
    r42::PictureHeader dimensions;
    int32_t result = FromFormat(r42::ReadPictureHeader(
        data, size, r42::HeaderExtent::kThroughDimensions, &dimensions, &field));
    if (result == kWebOk) {
        if (facts != nullptr) {
            facts[kFactWidth] = dimensions.width;
            facts[kFactHeight] = dimensions.height;
            facts[kFactPaletteCount] = dimensions.palette_count;
            facts[kFactCommentOffset] = static_cast<int32_t>(dimensions.comment_offset);
            facts[kFactCommentLength] = dimensions.comment_length;
        }
        if (!r42::WithinPixelLimit(dimensions.width, dimensions.height)) return kWebTooLarge;
        result = FromFormat(r42::ReadPictureHeader(
            data, size, r42::HeaderExtent::kThroughPixelStream, header, &field));
    }
    if (facts != nullptr) facts[kFactImpossibleField] = static_cast<int32_t>(field);
    return result;
}

// The picture's 256 colours as the four bytes a canvas stores, red first,
// opaque.
void FillRgbaTable(const uint8_t* data, const r42::PictureHeader& header,
                   uint32_t table[r42::kPaletteEntries]) {
    r42::Palette palette;
    r42::ReadPalette(data, header, &palette);
    for (uint32_t i = 0; i < r42::kPaletteEntries; ++i) {
        const r42::PaletteColor c = palette.colors[i];
        // Little-endian memory: the first byte of the word is red.
        table[i] = 0xFF000000u | uint32_t{c.blue} << 16 | uint32_t{c.green} << 8 | c.red;
    }
}

}  // namespace

extern "C" {

// Judges the `size` bytes at `data` and writes what is known into
// `facts[0..5]` (width, height, palette count, comment offset and length,
// the impossible field); the size is there for a kWebTooLarge answer too.
int32_t r42web_inspect(const uint8_t* data, uint32_t size, int32_t* facts) {
    r42::PictureHeader header;
    return Walk(data, size, &header, facts);
}

// The 256 colours of the picture as RGBA words (red in the low byte),
// black past the file's palette.
int32_t r42web_palette(const uint8_t* data, uint32_t size, uint32_t* table) {
    r42::PictureHeader header;
    const int32_t result = Walk(data, size, &header, nullptr);
    if (result != kWebOk) return result;
    if (table == nullptr) return kWebBadBuffer;
    FillRgbaTable(data, header, table);
    return kWebOk;
}

// The picture's palette indices, rows from the top, into exactly
// width * height bytes.
int32_t r42web_decode_indices(const uint8_t* data, uint32_t size, uint8_t* indices,
                              uint32_t indices_size) {
    r42::PictureHeader header;
    const int32_t result = Walk(data, size, &header, nullptr);
    if (result != kWebOk) return result;
    const uint64_t count = uint64_t{static_cast<uint32_t>(header.width)} *
                           static_cast<uint32_t>(header.height);
    if (count != indices_size || (indices == nullptr && count != 0)) return kWebBadBuffer;
    return FromFormat(r42::DecodePixelStream(data + header.stream_offset,
                                             static_cast<size_t>(header.stream_length),
                                             header.width, header.height, indices, indices_size));
}

// The picture as RGBA bytes, rows from the top, into exactly
// width * height * 4 bytes: what ImageData holds.
//
// No second buffer: the indices are decoded into the last quarter of
// `rgba` and spread forwards. Pixel i's index sits at 3n + i and its colour
// goes to 4i .. 4i + 3; for i < n, 4i + 3 <= 3n + i, so each index is read
// before any colour overwrites it.
int32_t r42web_decode_rgba(const uint8_t* data, uint32_t size, uint8_t* rgba, uint32_t rgba_size) {
    r42::PictureHeader header;
    const int32_t result = Walk(data, size, &header, nullptr);
    if (result != kWebOk) return result;
    // Within the pixel limit (2^28), so four bytes a pixel fit 32 bits.
    static_assert(r42::kMaxViewerPixels * 4 <= UINT32_MAX, "RGBA sizes fit the module's size_t");
    const uint64_t count = uint64_t{static_cast<uint32_t>(header.width)} *
                           static_cast<uint32_t>(header.height);
    if (count * 4 != rgba_size || (rgba == nullptr && count != 0)) return kWebBadBuffer;
    if (count == 0) return kWebOk;
    const size_t n = static_cast<size_t>(count);
    uint8_t* indices = rgba + 3 * n;
    const int32_t decoded = FromFormat(r42::DecodePixelStream(
        data + header.stream_offset, static_cast<size_t>(header.stream_length), header.width,
        header.height, indices, n));
    if (decoded != kWebOk) return decoded;
    uint32_t table[r42::kPaletteEntries];
    FillRgbaTable(data, header, table);
    // Four indices read at once, then their 16 bytes of colour written: for
    // i + 4 <= n, 4i + 15 < 3n + i + 4, so no colour overwrites an index
    // not yet read.
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const uint32_t colours[4] = {table[indices[i]], table[indices[i + 1]],
                                     table[indices[i + 2]], table[indices[i + 3]]};
        std::memcpy(rgba + 4 * i, colours, sizeof colours);
    }
    for (; i < n; ++i) {
        const uint32_t colour = table[indices[i]];
        std::memcpy(rgba + 4 * i, &colour, 4);
    }
    return kWebOk;
}

}  // extern "C"
