// The R42 picture layout and the walk over it.
//
// Every multi-byte integer is big-endian; nothing is aligned and nothing
// stands between the fields. Offsets count from the data start D:
//
//   +0        u16  S   signature length (13: "MarrowLantern", no terminator)
//   +2        S    signature text
//   +2+S      u16  T   comment length
//   +4+S      T    comment text, no terminator
//   P=4+S+T   s32  C   palette count
//   P+4       5        skipped, never interpreted
//   P+9       4*C      palette entries: [unused, red, green, blue]
//   Q=P+9+4C  s32  W   width in pixels
//   Q+4       s32  H   height in pixels
//   Q+8       s32  M   pixel stream length in bytes
//   Q+12      M        pixel stream, every byte stored with its top bit
//                      inverted (see pixel_stream.h)
//
// Anything after the pixel stream is ignored. The signature is walked by its
// length and never compared here: detection is a separate question.
#pragma once

#include <cstddef>
#include <cstdint>

#include "format/format_error.h"

namespace r42 {

// A picture's rows and pixel buffers must be addressable with a signed
// 32-bit size: the product of a width and height, including row padding,
// stays at or below this.
constexpr uint32_t kMaxPictureBytes = 0x7FFFFFFF;

// All positions are byte offsets from the data start.
struct PictureHeader {
    uint16_t signature_length = 0;
    size_t signature_offset = 0;
    uint16_t comment_length = 0;
    size_t comment_offset = 0;
    int32_t palette_count = 0;
    size_t palette_offset = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t stream_length = 0;  // read only when the walk reaches the stream
    size_t stream_offset = 0;
};

// How far the walk goes. A size query needs the fields up to the height; a
// decode also needs the stream length and all the stream bytes it promises.
// A host that receives a file piecewise judges the stream length as soon as
// it is in, before the stream's bytes arrive.
enum class HeaderExtent {
    kThroughDimensions,
    kThroughStreamLength,
    kThroughPixelStream,
};

// Which field a walk refused with kImpossibleField, so that a host can say
// why a picture is broken.
enum class ImpossibleField {
    kNone,
    kPaletteCount,     // negative
    kDimensions,       // a negative width or height, or rows past kMaxPictureBytes
    kStreamLength,     // negative
    kStreamTooShort,   // fewer stored bytes than the picture's pixels need
};

// Walks the layout over `size` bytes from `data`. Fails with kTruncated when
// a needed field or the bytes it counts lie past the end, and with
// kImpossibleField for a negative palette count, width, height or stream
// length, for dimensions whose padded rows exceed kMaxPictureBytes, or (when
// walking through the stream length) for a stream too short to fill the
// picture. `header` is written only on success; `impossible`, when given, is
// set on every return to the field refused (kNone unless kImpossibleField).
FormatError ReadPictureHeader(const uint8_t* data, size_t size, HeaderExtent extent,
                              PictureHeader* header, ImpossibleField* impossible = nullptr);

// Width rounded up to a multiple of 4: the length of one padded DIB row.
// Only meaningful for a width that ReadPictureHeader accepted.
inline uint32_t PaddedRowLength(int32_t width) {
    return (static_cast<uint32_t>(width) + 3u) & ~3u;
}

struct PaletteColor {
    uint8_t red;
    uint8_t green;
    uint8_t blue;
};

// Colour of palette entry `index` (below header.palette_count) of a picture
// whose header was read successfully from the same `data`.
inline PaletteColor ReadPaletteColor(const uint8_t* data, const PictureHeader& header,
                                     uint32_t index) {
    const uint8_t* entry = data + header.palette_offset + size_t{index} * 4;
    return PaletteColor{entry[1], entry[2], entry[3]};
}

}  // namespace r42
