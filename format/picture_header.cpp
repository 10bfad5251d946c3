#include "format/picture_header.h"

#include "format/byte_reader.h"
#include "format/pixel_stream.h"

namespace r42 {
namespace {

constexpr size_t kSkippedAfterPaletteCount = 5;
constexpr size_t kPaletteEntrySize = 4;

// Dimensions a decoder could allocate for: non-negative, with the padded
// rows of the whole picture within kMaxPictureBytes. Checked by division so
// nothing wraps where size_t is 32 bits.
bool DimensionsFit(int32_t width, int32_t height) {
    if (width < 0 || height < 0) return false;
    if (height == 0) return true;
    return PaddedRowLength(width) <= kMaxPictureBytes / static_cast<uint32_t>(height);
}

}  // namespace

FormatError ReadPictureHeader(const uint8_t* data, size_t size, HeaderExtent extent,
                              PictureHeader* header, ImpossibleField* impossible) {
    ImpossibleField ignored;
    ImpossibleField& refused = impossible != nullptr ? *impossible : ignored;
    refused = ImpossibleField::kNone;
    auto refuse = [&refused](ImpossibleField field) {
        refused = field;
        return FormatError::kImpossibleField;
    };

    ByteReader reader(data, size);
    PictureHeader h;

    if (!reader.ReadU16(&h.signature_length)) return FormatError::kTruncated;
    h.signature_offset = reader.position();
    if (!reader.Skip(h.signature_length)) return FormatError::kTruncated;

    if (!reader.ReadU16(&h.comment_length)) return FormatError::kTruncated;
    h.comment_offset = reader.position();
    if (!reader.Skip(h.comment_length)) return FormatError::kTruncated;

    if (!reader.ReadS32(&h.palette_count)) return FormatError::kTruncated;
    if (h.palette_count < 0) return refuse(ImpossibleField::kPaletteCount);
    if (!reader.Skip(kSkippedAfterPaletteCount)) return FormatError::kTruncated;
    h.palette_offset = reader.position();
    // Counts above 256 are walked like any other; only the first 256 entries
    // can ever be used. Dividing keeps 4*C from wrapping.
    if (static_cast<uint32_t>(h.palette_count) > reader.remaining() / kPaletteEntrySize) {
        return FormatError::kTruncated;
    }
    reader.Skip(static_cast<size_t>(h.palette_count) * kPaletteEntrySize);

    if (!reader.ReadS32(&h.width) || !reader.ReadS32(&h.height)) {
        return FormatError::kTruncated;
    }
    if (!DimensionsFit(h.width, h.height)) return refuse(ImpossibleField::kDimensions);

    if (extent != HeaderExtent::kThroughDimensions) {
        if (!reader.ReadS32(&h.stream_length)) return FormatError::kTruncated;
        if (h.stream_length < 0) return refuse(ImpossibleField::kStreamLength);
        h.stream_offset = reader.position();
        // Refuse before anyone allocates W*H bytes for a stream that cannot
        // fill them: a tiny file must not cost gigabytes.
        const uint64_t pixels = uint64_t{static_cast<uint32_t>(h.width)} *
                                static_cast<uint32_t>(h.height);
        const bool too_short =
            pixels > MaxPixelsFromStream(static_cast<uint32_t>(h.stream_length));
        if (extent == HeaderExtent::kThroughStreamLength) {
            if (too_short) return refuse(ImpossibleField::kStreamTooShort);
        } else {
            // A stream cut short is reported as such, whatever its length
            // field claims.
            if (!reader.Skip(static_cast<uint32_t>(h.stream_length))) {
                return FormatError::kTruncated;
            }
            if (too_short) return refuse(ImpossibleField::kStreamTooShort);
        }
    }

    *header = h;
    return FormatError::kNone;
}

}  // namespace r42
