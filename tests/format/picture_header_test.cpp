/*
 * Checks ReadPictureHeader against pictures built by the test writer: every reported position must
 * match where the writer put each field across layout variants, any cut before an extent's last
 * needed byte must be truncation that leaves the header unchanged, each impossible field must be
 * rejected and named, and the size limits must hold at their edges. SmallPicture is the base every
 * case alters, With applies one change to it, and PrintTo lets gtest label each parameter by its
 * name.
 */
#include "format/picture_header.h"

#include <gtest/gtest.h>

#include "tests/support/r42_writer.h"

namespace {

using r42::FormatError;
using r42::HeaderExtent;
using r42::ImpossibleField;
using r42::PictureHeader;
using r42_testing::OffsetsOf;
using r42_testing::R42Picture;
using r42_testing::WriteR42;

// Walks without asking which field was impossible.
FormatError Walk(const std::vector<uint8_t>& bytes, HeaderExtent extent, PictureHeader* header) {
    return r42::ReadPictureHeader(bytes.data(), bytes.size(), extent, header);
}

// Three palette entries and 3 x 2 pixels using only indices 0 to 2, so every pixel names a colour
// from the file.
R42Picture SmallPicture() {
    R42Picture p;
    p.comment = "a comment";
    p.palette = {{0, 1, 2, 3}, {4, 5, 6, 7}, {8, 9, 10, 11}};
    p.width = 3;
    p.height = 2;
    p.pixels = {0, 1, 2, 2, 1, 0};
    return p;
}

struct LayoutCase {
    const char* name;
    R42Picture picture;
};

// Lets gtest print a failing parameter by its name instead of its bytes.
void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class LayoutWalk : public ::testing::TestWithParam<LayoutCase> {};

// Every position the walk reports must match where the writer put the field.
TEST_P(LayoutWalk, FindsEveryField) {
    const R42Picture& p = GetParam().picture;
    const std::vector<uint8_t> bytes = WriteR42(p);
    const r42_testing::R42Offsets at = OffsetsOf(p);
    PictureHeader h;
    ASSERT_EQ(Walk(bytes, HeaderExtent::kThroughPixelStream, &h), FormatError::kNone);
    EXPECT_EQ(h.signature_length, p.signature.size());
    // The test expects the signature to start at byte 2 and the comment 2 bytes after the
    // signature ends, whatever the signature's length.
    EXPECT_EQ(h.signature_offset, 2u);
    EXPECT_EQ(h.comment_length, p.comment.size());
    EXPECT_EQ(h.comment_offset, 4 + p.signature.size());
    EXPECT_EQ(std::string(bytes.begin() + static_cast<long>(h.comment_offset),
                          bytes.begin() + static_cast<long>(h.comment_offset + h.comment_length)),
              p.comment);
    EXPECT_EQ(h.palette_count, static_cast<int32_t>(p.palette.size()));
    EXPECT_EQ(h.palette_offset, at.palette_count + 9);
    EXPECT_EQ(h.width, p.width);
    EXPECT_EQ(h.height, p.height);
    EXPECT_EQ(h.stream_offset, at.stream);
    EXPECT_EQ(static_cast<size_t>(h.stream_length), at.end - at.stream);
    for (size_t i = 0; i < p.palette.size(); ++i) {
        // Each writer entry has four values; red, green and blue are expected from the last three,
        // so the first takes no part in the colour.
        const r42::PaletteColor c = r42::ReadPaletteColor(bytes.data(), h, static_cast<uint32_t>(i));
        EXPECT_EQ(c.red, p.palette[i][1]);
        EXPECT_EQ(c.green, p.palette[i][2]);
        EXPECT_EQ(c.blue, p.palette[i][3]);
    }
}

// Each variant differs from SmallPicture by exactly the one change given.
R42Picture With(void (*change)(R42Picture*)) {
    R42Picture p = SmallPicture();
    change(&p);
    return p;
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, LayoutWalk,
    ::testing::Values(
        LayoutCase{"Typical", SmallPicture()},
        LayoutCase{"EmptyComment", With([](R42Picture* p) { p->comment.clear(); })},
        LayoutCase{"EmptyPalette", With([](R42Picture* p) { p->palette.clear(); })},
        LayoutCase{"PaletteOver256", With([](R42Picture* p) { p->palette.resize(300); })},
        LayoutCase{"OtherSignatureText", With([](R42Picture* p) { p->signature = "Lanternmarrow"; })},
        LayoutCase{"LongerSignature", With([](R42Picture* p) { p->signature = "NotTheSignatureAtAll"; })},
        LayoutCase{"EmptySignature", With([](R42Picture* p) { p->signature.clear(); })},
        LayoutCase{"TrailingBytes", With([](R42Picture* p) { p->trailing = {1, 2, 3, 4, 5}; })},
        LayoutCase{"ZeroWidth", With([](R42Picture* p) {
                       // A zero width gives no pixels whatever the height, so the picture is empty
                       // yet is still walked through its stream.
                       p->width = 0;
                       p->height = 7;
                       p->pixels.clear();
                   })},
        LayoutCase{"ZeroHeightWithStream", With([](R42Picture* p) {
                       // An empty picture that still carries stream bytes: the reported stream
                       // length must count them.
                       p->height = 0;
                       p->stream = std::vector<uint8_t>{0x80, 0x81};
                   })}),
    [](const ::testing::TestParamInfo<LayoutCase>& test) { return test.param.name; });

// Cutting a picture anywhere before the last byte a walk needs must be
// reported as truncation, never read past the cut (the sanitizers watch),
// and leave the header untouched.
TEST(PictureHeader, EveryCutIsTruncation) {
    // Trailing bytes make the full buffer longer than any extent needs, so cuts past the last
    // needed byte are tested to succeed.
    R42Picture p = SmallPicture();
    p.trailing = {9, 9};
    const std::vector<uint8_t> full = WriteR42(p);
    const r42_testing::R42Offsets at = OffsetsOf(p);
    // The bytes each extent needs: through the 8 bytes from the width field, up to the stream's
    // start, or up to the stream's end.
    const struct {
        HeaderExtent extent;
        size_t needed;
    } walks[] = {{HeaderExtent::kThroughDimensions, at.width + 8},
                 {HeaderExtent::kThroughStreamLength, at.stream},
                 {HeaderExtent::kThroughPixelStream, at.end}};
    for (const auto& walk : walks) {
        // The cut runs to the full size inclusive, so the uncut picture is walked too.
        for (size_t cut = 0; cut <= full.size(); ++cut) {
            // A copy of exactly `cut` bytes, so reading past it is caught.
            const std::vector<uint8_t> bytes(full.begin(), full.begin() + static_cast<long>(cut));
            PictureHeader h;
            // A sentinel no accepted walk can produce; a failing walk must leave it, a successful
            // one must write SmallPicture's width of 3.
            h.width = -7;
            const FormatError e = Walk(bytes, walk.extent, &h);
            if (cut < walk.needed) {
                EXPECT_EQ(e, FormatError::kTruncated) << "cut at " << cut;
                EXPECT_EQ(h.width, -7);
            } else {
                EXPECT_EQ(e, FormatError::kNone) << "cut at " << cut;
                EXPECT_EQ(h.width, 3);
            }
        }
    }
}

struct FieldCase {
    const char* name;
    void (*change)(R42Picture*);
    HeaderExtent extent;
    FormatError expected;
    ImpossibleField field;  // the field named, for kImpossibleField
};

void PrintTo(const FieldCase& c, std::ostream* os) { *os << c.name; }

class ImpossibleFields : public ::testing::TestWithParam<FieldCase> {};

TEST_P(ImpossibleFields, AreRejected) {
    R42Picture p = SmallPicture();
    GetParam().change(&p);
    const std::vector<uint8_t> bytes = WriteR42(p);
    PictureHeader h;
    // Starts at a field other than kNone, so cases expecting no field pass only if the walk writes
    // kNone.
    ImpossibleField field = ImpossibleField::kStreamTooShort;
    EXPECT_EQ(r42::ReadPictureHeader(bytes.data(), bytes.size(), GetParam().extent, &h, &field),
              GetParam().expected);
    EXPECT_EQ(field, GetParam().field);
    // A walk that stops at the stream length judges it without its bytes.
    if (GetParam().extent == HeaderExtent::kThroughPixelStream &&
        GetParam().expected == FormatError::kImpossibleField) {
        // Only the bytes before the stream, so the field is judged from the length alone;
        // truncation cases such as StreamPastEnd are not rerun.
        const std::vector<uint8_t> head(bytes.begin(),
                                        bytes.begin() + static_cast<long>(OffsetsOf(p).stream));
        EXPECT_EQ(r42::ReadPictureHeader(head.data(), head.size(),
                                         HeaderExtent::kThroughStreamLength, &h, &field),
                  FormatError::kImpossibleField);
        EXPECT_EQ(field, GetParam().field);
    }
}

constexpr HeaderExtent kDims = HeaderExtent::kThroughDimensions;
constexpr HeaderExtent kAll = HeaderExtent::kThroughPixelStream;
constexpr ImpossibleField kNoField = ImpossibleField::kNone;

// ProductOver31Bits: 46341 * 46341 = 2147488281, past 0x7FFFFFFF = 2147483647. Truncation cases
// expect no field named.
INSTANTIATE_TEST_SUITE_P(
    Fields, ImpossibleFields,
    ::testing::Values(
        FieldCase{"NegativePaletteCount", [](R42Picture* p) { p->palette_count = -1; }, kDims,
                  FormatError::kImpossibleField, ImpossibleField::kPaletteCount},
        // A count whose entries would wrap 4*C in 32 bits is simply too long.
        FieldCase{"HugePaletteCount", [](R42Picture* p) { p->palette_count = 0x40000001; }, kDims,
                  FormatError::kTruncated, kNoField},
        FieldCase{"NegativeWidth", [](R42Picture* p) { p->width = -3; }, kDims,
                  FormatError::kImpossibleField, ImpossibleField::kDimensions},
        FieldCase{"NegativeHeight", [](R42Picture* p) { p->height = -1; }, kDims,
                  FormatError::kImpossibleField, ImpossibleField::kDimensions},
        FieldCase{"ProductOver31Bits", [](R42Picture* p) { p->width = p->height = 46341; }, kDims,
                  FormatError::kImpossibleField, ImpossibleField::kDimensions},
        // 0x7FFFFFFC * 1 fits; padded to 4 it still fits. One more pixel of
        // width pads past 31 bits.
        FieldCase{"PaddedRowOver31Bits", [](R42Picture* p) {
                      // 0x7FFFFFFD rounds up to 0x80000000, one past the largest 31-bit value.
                      p->width = 0x7FFFFFFD;
                      p->height = 1;
                  }, kDims, FormatError::kImpossibleField, ImpossibleField::kDimensions},
        FieldCase{"NegativeStreamLength", [](R42Picture* p) { p->stream_length = -1; }, kAll,
                  FormatError::kImpossibleField, ImpossibleField::kStreamLength},
        FieldCase{"StreamPastEnd", [](R42Picture* p) { p->stream_length = 1000; }, kAll,
                  FormatError::kTruncated, kNoField},
        // Three bytes hold at most 1 + 255 pixels.
        FieldCase{"StreamTooShortToFill", [](R42Picture* p) {
                      p->width = 257;
                      p->height = 1;
                      // 257 pixels at width 257 and height 1 need one more than these three bytes
                      // can hold.
                      p->stream = std::vector<uint8_t>{0x80, 0x80, 0x7F};
                  }, kAll, FormatError::kImpossibleField, ImpossibleField::kStreamTooShort}),
    [](const ::testing::TestParamInfo<FieldCase>& test) { return test.param.name; });

// The size limits hold exactly at their edges.
TEST(PictureHeader, LargestDimensionsThatFit) {
    // Each pair sits at an edge: 0x7FFFFFFC pads to itself; 0x1FFFFFFF rows of stride 4 give
    // 0x7FFFFFFC bytes; a zero side fits whatever the other; 46340 * 46340 = 2147395600 is under
    // 2147483647.
    const struct {
        int32_t width, height;
    } fits[] = {{0x7FFFFFFC, 1}, {1, 0x7FFFFFFF / 4}, {0, 0x7FFFFFFF}, {0x7FFFFFFF, 0}, {46340, 46340}};
    for (const auto& d : fits) {
        R42Picture p = SmallPicture();
        p.width = d.width;
        p.height = d.height;
        PictureHeader h;
        // Walks only through the dimensions, so the stream, left as for SmallPicture, is never
        // judged against these sizes.
        EXPECT_EQ(Walk(WriteR42(p), kDims, &h), FormatError::kNone) << d.width << " x " << d.height;
    }
}

}  // namespace
