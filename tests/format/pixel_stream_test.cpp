/*
 * Tests the pixel stream decoder and its capacity bound with gtest. Every decode goes through
 * Decode, which fills the output with a marker byte and checks that the input bytes are unchanged.
 * The worked example traces how bytes become pixels. The GoodStreams and BadStreams suites take
 * their cases from tables: good streams must give the listed pixels, and bad streams must report
 * kTruncated. Further tests cover wrong buffer sizes, check that MaxPixelsFromStream is exact, and
 * round-trip pictures from the test writer's encoder.
 */
#include "format/pixel_stream.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/r42_writer.h"

namespace {

using r42::FormatError;

struct Decoded {
    FormatError error;
    std::vector<uint8_t> pixels;
};

// Decodes from a stream copied to exactly its own length, so a read past the
// end shows under the sanitizers.
Decoded Decode(std::vector<uint8_t> stream, int32_t width, int32_t height) {
    // The copy is taken before the call, so the comparison after it catches any write the decoder
    // makes into the stream buffer.
    const std::vector<uint8_t> stored = stream;
    Decoded d;
    // The 0xEE filler makes any pixel the decoder leaves unwritten differ from the expected
    // values.
    d.pixels.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0xEE);
    d.error = r42::DecodePixelStream(stream.data(), stream.size(), width, height, d.pixels.data(),
                                     d.pixels.size());
    EXPECT_EQ(stream, stored) << "the stored bytes must not change";
    return d;
}

TEST(PixelStream, WorkedExample) {
    // First 5, +1, run of 3, then -1.
    const Decoded d = Decode({0x85, 0x81, 0x80, 0x83, 0x7F}, 3, 2);
    ASSERT_EQ(d.error, FormatError::kNone);
    EXPECT_EQ(d.pixels, (std::vector<uint8_t>{5, 6, 6, 6, 6, 5}));
}

struct StreamCase {
    const char* name;
    std::vector<uint8_t> stream;
    int32_t width, height;
    std::vector<uint8_t> expected;
};

// With this overload, gtest prints the case name in failure messages instead of dumping the
// struct's bytes.
void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

class GoodStreams : public ::testing::TestWithParam<StreamCase> {};

TEST_P(GoodStreams, Decode) {
    const StreamCase& c = GetParam();
    const Decoded d = Decode(c.stream, c.width, c.height);
    ASSERT_EQ(d.error, FormatError::kNone);
    EXPECT_EQ(d.pixels, c.expected);
}

// The lambda turns each case name into its test name, so the names must be unique valid
// identifiers. DifferencesWrap traces as: 0xFF gives 127, 0x81 adds 1 to make 128, 0x7F takes 1
// back to 127, and 0xFE adds 126 to make 253.
INSTANTIATE_TEST_SUITE_P(
    Cases, GoodStreams,
    ::testing::Values(
        StreamCase{"SinglePixelTakesOneByte", {0x00}, 1, 1, {128}},
        StreamCase{"NoPixels", {}, 0, 0, {}},
        StreamCase{"NoPixelsIgnoresStream", {0x85, 0x81}, 4, 0, {}},
        StreamCase{"RunCutAtLastPixel", {0x81, 0x80, 0xFF, 0x85, 0x85}, 2, 2, {1, 1, 1, 1}},
        StreamCase{"ZeroRunWritesNothing", {0x82, 0x80, 0x80, 0x81, 0x80, 0x81}, 3, 1, {2, 3, 3}},
        StreamCase{"LongestRun", {0x80, 0x80, 0x7F}, 256, 1, std::vector<uint8_t>(256, 0)},
        StreamCase{"DifferencesWrap", {0xFF, 0x81, 0x7F, 0xFE}, 2, 2, {127, 128, 127, 253}},
        StreamCase{"RunCrossesRows", {0x89, 0x80, 0x84, 0x81}, 3, 2, {9, 9, 9, 9, 9, 10}},
        StreamCase{"TrailingBytesIgnored", {0x83, 0x81, 0x80}, 2, 1, {3, 4}}),
    [](const ::testing::TestParamInfo<StreamCase>& test) { return test.param.name; });

struct BadStreamCase {
    const char* name;
    std::vector<uint8_t> stream;
    int32_t width, height;
};

void PrintTo(const BadStreamCase& c, std::ostream* os) { *os << c.name; }

class BadStreams : public ::testing::TestWithParam<BadStreamCase> {};

TEST_P(BadStreams, AreTruncated) {
    const BadStreamCase& c = GetParam();
    EXPECT_EQ(Decode(c.stream, c.width, c.height).error, FormatError::kTruncated);
}

// Each stream ends before width × height pixels are written. In ZeroRunsOnly, for example, 0x81
// writes the first pixel and the two runs of 0 write nothing, so the second pixel is never filled.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadStreams,
    ::testing::Values(BadStreamCase{"Empty", {}, 1, 1},
                      BadStreamCase{"EndsInDifferences", {0x81, 0x81}, 3, 1},
                      BadStreamCase{"EscapeWithoutLength", {0x81, 0x80}, 3, 1},
                      BadStreamCase{"RunFallsShort", {0x81, 0x80, 0x82}, 4, 1},
                      BadStreamCase{"ZeroRunsOnly", {0x81, 0x80, 0x80, 0x80, 0x80}, 2, 1}),
    [](const ::testing::TestParamInfo<BadStreamCase>& test) { return test.param.name; });

// A buffer of the wrong size is the caller's mistake, not a broken file.
TEST(PixelStream, RefusesABufferOfTheWrongSize) {
    const std::vector<uint8_t> stream = {0x81, 0x81, 0x81, 0x81};
    std::vector<uint8_t> pixels(3);
    // The buffer has room for 3 pixels but 2 × 2 needs 4. The next call passes -1 × -3, whose
    // product of 3 matches the buffer, and the decoder must still refuse it.
    EXPECT_EQ(r42::DecodePixelStream(stream.data(), stream.size(), 2, 2, pixels.data(), pixels.size()),
              FormatError::kBadArgument);
    EXPECT_EQ(r42::DecodePixelStream(stream.data(), stream.size(), -1, -3, pixels.data(), 3),
              FormatError::kBadArgument);
}

// The capacity bound is exact: the densest stream of a given length (escapes
// of 255) decodes its full count, and one pixel more cannot be reached.
TEST(PixelStream, CapacityBoundIsExact) {
    // The densest streams by length: length 1 is {0x80}, one pixel; length 4 is 80 80 7F 81,
    // giving 1 + 255 + 1 pixels; length 5 is 80 80 7F 80 7F, giving 1 + 255 + 255 pixels.
    for (uint32_t length = 1; length <= 9; ++length) {
        std::vector<uint8_t> stream = {0x80};
        while (stream.size() + 2 <= length) {
            stream.push_back(0x80);
            stream.push_back(0x7F);
        }
        // A single byte left over after the escape pairs is a difference of 1, which adds exactly
        // one pixel.
        if (stream.size() < length) stream.push_back(0x81);
        const uint64_t most = r42::MaxPixelsFromStream(length);
        const Decoded fills = Decode(stream, static_cast<int32_t>(most), 1);
        EXPECT_EQ(fills.error, FormatError::kNone) << length;
        // One pixel past the bound means the stream runs out before the picture is full.
        EXPECT_EQ(Decode(stream, static_cast<int32_t>(most + 1), 1).error, FormatError::kTruncated)
            << length;
    }
    EXPECT_EQ(r42::MaxPixelsFromStream(0), 0u);
}

// Whatever the writer encodes, the decoder gives back: every width from 0 to
// 9 and a few large pictures, over many random pictures.
TEST(PixelStream, RoundTripsTheWriter) {
    struct Size {
        int32_t width, height;
    };
    std::vector<Size> sizes;
    for (int32_t w = 0; w <= 9; ++w) {
        // Height 0 gives pictures with no pixels for every width.
        for (int32_t h : {0, 1, 2, 7}) sizes.push_back({w, h});
    }
    sizes.push_back({640, 480});
    sizes.push_back({1, 3000});
    sizes.push_back({3001, 2});
    // The seed advances on every repeat and carries across sizes, so each picture comes from a
    // different seed.
    uint32_t seed = 1;
    for (const Size& s : sizes) {
        for (int repeat = 0; repeat < 4; ++repeat, ++seed) {
            const r42_testing::R42Picture p = r42_testing::RandomPicture(seed, s.width, s.height, 0);
            const Decoded d = Decode(r42_testing::EncodePixelStream(p.pixels), s.width, s.height);
            ASSERT_EQ(d.error, FormatError::kNone) << s.width << " x " << s.height;
            ASSERT_EQ(d.pixels, p.pixels) << s.width << " x " << s.height << " seed " << seed;
        }
    }
}

}  // namespace
