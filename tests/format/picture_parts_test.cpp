// What every host asks of a picture's bytes besides its pixels: is it R42,
// its 256 colours, and its comment as text.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "format/comment.h"
#include "format/palette.h"
#include "format/pixel_stream.h"
#include "format/signature.h"
#include "tests/support/bad_pictures.h"
#include "tests/support/r42_writer.h"

namespace {

using r42_testing::R42Picture;

// A 1 x 1 picture from the writer gives a valid signature to damage byte by byte.
TEST(Signature, TheFirstFifteenBytesDecide) {
    R42Picture p;
    p.width = 1;
    p.height = 1;
    p.pixels = {0};
    const std::vector<uint8_t> good = r42_testing::WriteR42(p);
    EXPECT_TRUE(r42::HasR42Signature(good.data(), good.size()));
    // Exactly kSignatureSize bytes are enough and one fewer is not, so the check reads those bytes
    // and no more.
    EXPECT_TRUE(r42::HasR42Signature(good.data(), r42::kSignatureSize)) << "nothing else is read";
    EXPECT_FALSE(r42::HasR42Signature(good.data(), r42::kSignatureSize - 1));
    EXPECT_FALSE(r42::HasR42Signature(nullptr, 0));
    for (size_t at = 0; at < r42::kSignatureSize; ++at) {
        std::vector<uint8_t> bad = good;
        // Flipping one bit at any position within the signature must reject it, so every one of
        // those bytes is compared.
        bad[at] ^= 0x20;
        EXPECT_FALSE(r42::HasR42Signature(bad.data(), bad.size())) << "byte " << at;
    }
    // A length of 12 with the same text after it is not R42.
    std::vector<uint8_t> twelve = good;
    // Byte 1 is rewritten as a length of 12 while the text after it stays, and the length alone
    // must make the match fail.
    twelve[1] = 0x0C;
    EXPECT_FALSE(r42::HasR42Signature(twelve.data(), twelve.size()));
}

// ReadPalette must take up to 256 colours from the file, set file_colors to that number, and make
// every later entry black.
TEST(Palette, FileColoursThenOpaqueBlack) {
    struct Case {
        const char* what;
        size_t entries;          // written to the file
        int32_t count;           // the palette count field
        uint32_t file_colors;    // colours taken from the file
    } cases[] = {
        {"none", 0, 0, 0},
        {"two", 2, 2, 2},
        {"all 256", 256, 256, 256},
        {"more than 256 walked, 256 used", 300, 300, 256},
    };
    for (const Case& c : cases) {
        R42Picture p;
        for (size_t i = 0; i < c.entries; ++i) {
            // Entry i holds 0xFF, then i, 3i and 255 - i: the first value is not a colour, and
            // each channel differs with i so a shifted or reordered read shows.
            p.palette.push_back({0xFF, static_cast<uint8_t>(i), static_cast<uint8_t>(i * 3),
                                 static_cast<uint8_t>(255 - i % 256)});
        }
        p.width = 1;
        p.height = 1;
        p.pixels = {0};
        const std::vector<uint8_t> bytes = r42_testing::WriteR42(p);
        r42::PictureHeader header;
        ASSERT_EQ(r42::ReadPictureHeader(bytes.data(), bytes.size(),
                                         r42::HeaderExtent::kThroughPixelStream, &header),
                  r42::FormatError::kNone);
        r42::Palette palette;
        // Filled with 0x5A so any entry or count that ReadPalette leaves unwritten shows as a
        // wrong value.
        std::memset(&palette, 0x5A, sizeof(palette));
        r42::ReadPalette(bytes.data(), header, &palette);
        EXPECT_EQ(palette.file_colors, c.file_colors) << c.what;
        for (uint32_t i = 0; i < r42::kPaletteEntries; ++i) {
            const r42::PaletteColor got = palette.colors[i];
            if (i < c.file_colors) {
                EXPECT_EQ(got.red, static_cast<uint8_t>(i)) << c.what << ", entry " << i;
                EXPECT_EQ(got.green, static_cast<uint8_t>(i * 3)) << c.what << ", entry " << i;
                // For i below 256, 255 - i equals the written 255 - i % 256.
                EXPECT_EQ(got.blue, static_cast<uint8_t>(255 - i)) << c.what << ", entry " << i;
            } else {
                // Entries past the file's colours must have all three channels zero, including
                // every entry of an empty palette.
                EXPECT_EQ(got.red | got.green | got.blue, 0) << c.what << ", entry " << i;
            }
        }
    }
}

// A field starting with a zero byte gives empty text; the walk goes only through the dimensions,
// which already places the comment.
TEST(Comment, UpToTheFirstZeroByte) {
    const struct {
        std::string field;
        std::string text;
    } cases[] = {
        {"", ""},
        {"hello", "hello"},
        {std::string("one\0two", 7), "one"},
        {std::string("\0rest", 5), ""},
    };
    for (const auto& c : cases) {
        R42Picture p;
        // The case strings are built with explicit lengths so their zero bytes stay in the field.
        p.comment = c.field;
        p.width = 1;
        p.height = 1;
        p.pixels = {0};
        const std::vector<uint8_t> bytes = r42_testing::WriteR42(p);
        r42::PictureHeader header;
        ASSERT_EQ(r42::ReadPictureHeader(bytes.data(), bytes.size(),
                                         r42::HeaderExtent::kThroughDimensions, &header),
                  r42::FormatError::kNone);
        const r42::CommentText text = r42::ReadCommentText(bytes.data(), header);
        // Built from bytes and size, so a text running past the zero byte would show in the
        // comparison.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(text.bytes), text.size), c.text);
    }
}

// By these cases, empty text is not showable, well-formed UTF-8 of two to four bytes is, tab, CR
// and LF pass while BEL, DEL and a C1 control do not, and each malformed form fails: overlong,
// surrogate, past U+10FFFF, cut short, stray continuation, Latin-1.
TEST(Comment, ShowableText) {
    const struct {
        std::string bytes;
        bool showable;
    } cases[] = {
        {"", false},
        {"A plain comment", true},
        {"tab\there, lines\r\nend", true},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", true},  // 2, 3 and 4 bytes
        {"bell\x07", false},
        {"delete\x7F", false},
        {"C1 \xC2\x85", false},                 // U+0085, a control character
        {"overlong \xC0\xAF", false},
        {"overlong \xE0\x80\xAF", false},
        {"surrogate \xED\xA0\x80", false},
        {"past U+10FFFF \xF4\x90\x80\x80", false},
        {"cut \xE2\x82", false},
        {"lone continuation \x80", false},
        {"latin-1 \xE9t\xE9", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(r42::IsShowableText(reinterpret_cast<const uint8_t*>(c.bytes.data()),
                                      c.bytes.size()),
                  c.showable)
            << c.bytes;
    }
}

}  // namespace

namespace {

// The shared table of bad pictures says what format/ says of each: checked
// here, so that every host's test of it rests on format/'s own answers.
TEST(BadPictures, FormatSaysWhatTheTableSays) {
    // Each bad picture names the step where it fails: signature, walk through the dimensions, walk
    // through the stream, or decoding. Every earlier step must pass and the named one must give
    // the table's error and field.
    for (const r42_testing::BadPicture& bad : r42_testing::BadPictures()) {
        SCOPED_TRACE(bad.name);
        const std::vector<uint8_t> bytes = r42_testing::WriteR42(bad.picture);
        const bool r42 = r42::HasR42Signature(bytes.data(), bytes.size());
        // The signature fails exactly for pictures whose failing step is the signature.
        EXPECT_EQ(r42, bad.step != r42_testing::BadStep::kSignature);
        if (!r42) continue;

        r42::PictureHeader header;
        r42::ImpossibleField field = r42::ImpossibleField::kNone;
        r42::FormatError error = r42::ReadPictureHeader(
            bytes.data(), bytes.size(), r42::HeaderExtent::kThroughDimensions, &header, &field);
        if (bad.step == r42_testing::BadStep::kDimensions) {
            EXPECT_EQ(error, bad.error);
            EXPECT_EQ(field, bad.field);
            continue;
        }
        // ASSERT, as the next walk and the decode need a good header.
        ASSERT_EQ(error, r42::FormatError::kNone);
        error = r42::ReadPictureHeader(bytes.data(), bytes.size(),
                                       r42::HeaderExtent::kThroughPixelStream, &header, &field);
        if (bad.step == r42_testing::BadStep::kStream) {
            EXPECT_EQ(error, bad.error);
            EXPECT_EQ(field, bad.field);
            continue;
        }
        ASSERT_EQ(error, r42::FormatError::kNone);
        // The walk has kept width * height within 31 bits, so this product fits.
        std::vector<uint8_t> pixels(static_cast<size_t>(header.width) *
                                    static_cast<size_t>(header.height));
        // Decoding is the last step, so a picture reaching it must decode to exactly the table's
        // error.
        EXPECT_EQ(r42::DecodePixelStream(bytes.data() + header.stream_offset,
                                         static_cast<uint32_t>(header.stream_length), header.width,
                                         header.height, pixels.data(), pixels.size()),
                  bad.error);
    }
}

}  // namespace
