// Rows placed by the decoder: every width, stride and direction against the
// byte loop's pixels, with every byte outside the rows left as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "format/pixel_stream.h"
#include "format/pixel_stream_paths.h"
#include "tests/support/r42_writer.h"

namespace {

using r42::FormatError;

constexpr uint8_t kUntouched = 0xEE;

// The reference: the byte loop over the whole picture, rows back to back.
std::vector<uint8_t> ReferencePixels(const std::vector<uint8_t>& stream, size_t count) {
    std::vector<uint8_t> pixels(count);
    if (count != 0) {
        EXPECT_EQ(r42::detail::DecodeScalar(stream.data(), stream.size(), pixels.data(), count),
                  FormatError::kNone);
    }
    return pixels;
}

// A buffer exactly as large as rows `stride` apart need, the last row
// without padding, filled with kUntouched.
struct RowBuffer {
    RowBuffer(size_t width, size_t height, size_t step)
        : bytes(height == 0 ? 0 : step * (height - 1) + width, kUntouched) {}
    std::vector<uint8_t> bytes;
};

// Where row y of a picture `height` rows high lies for a signed stride.
size_t RowOffset(size_t y, size_t height, ptrdiff_t stride) {
    const size_t step = static_cast<size_t>(stride < 0 ? -stride : stride);
    return stride < 0 ? (height - 1 - y) * step : y * step;
}

// Checks the rows against the reference and every other byte against
// kUntouched.
void ExpectRows(const std::vector<uint8_t>& buffer, const std::vector<uint8_t>& want,
                size_t width, size_t height, ptrdiff_t stride) {
    std::vector<bool> in_row(buffer.size(), false);
    for (size_t y = 0; y < height; ++y) {
        const size_t at = RowOffset(y, height, stride);
        ASSERT_EQ(0, std::memcmp(buffer.data() + at, want.data() + y * width, width))
            << "row " << y;
        for (size_t x = 0; x < width; ++x) in_row[at + x] = true;
    }
    for (size_t i = 0; i < buffer.size(); ++i) {
        if (!in_row[i]) {
            ASSERT_EQ(buffer[i], kUntouched) << "byte " << i << " between rows";
        }
    }
}

// Pictures whose runs cross row ends at every width: a random one (steps,
// jumps and runs mixed) and a flat one (runs of 255 only).
std::vector<std::vector<uint8_t>> PicturesOf(size_t width, size_t height, uint32_t seed) {
    const r42_testing::R42Picture random = r42_testing::RandomPicture(
        seed, static_cast<int32_t>(width), static_cast<int32_t>(height), 0);
    std::vector<uint8_t> flat(width * height, 7);
    if (!flat.empty()) flat.back() = 9;
    return {random.pixels, flat};
}

TEST(PixelRows, EveryWidthStrideAndDirection) {
    std::vector<size_t> widths;
    for (size_t w = 1; w <= 9; ++w) widths.push_back(w);
    for (size_t w = 64; w <= 67; ++w) widths.push_back(w);
    // Rows longer than the stack buffer, and rows wide enough to be decoded
    // in place.
    for (size_t w : {700, 16385, 4096, 4099}) widths.push_back(w);
    uint32_t seed = 40;
    for (size_t width : widths) {
        for (size_t height : {1, 2, 9}) {
            for (const std::vector<uint8_t>& pixels : PicturesOf(width, height, ++seed)) {
                const std::vector<uint8_t> stream = r42_testing::EncodePixelStream(pixels);
                const std::vector<uint8_t> want = ReferencePixels(stream, pixels.size());
                ASSERT_EQ(want, pixels);
                for (size_t pad = 0; pad <= 3; ++pad) {
                    for (int direction : {1, -1}) {
                        const ptrdiff_t stride = direction * static_cast<ptrdiff_t>(width + pad);
                        SCOPED_TRACE(testing::Message() << width << " x " << height
                                                        << ", stride " << stride);
                        RowBuffer buffer(width, height, width + pad);
                        ASSERT_EQ(r42::DecodePixelRows(stream.data(), stream.size(),
                                                       static_cast<int32_t>(width),
                                                       static_cast<int32_t>(height),
                                                       buffer.bytes.data(), buffer.bytes.size(),
                                                       stride),
                                  FormatError::kNone);
                        ExpectRows(buffer.bytes, want, width, height, stride);
                    }
                }
            }
        }
    }
}

// A picture taken in batches of any size gives the rows of one whole decode,
// also where a run goes on from one batch into the next.
TEST(PixelRows, BatchesOfAnySize) {
    for (size_t width : {3, 64, 300, 4097}) {
        const size_t height = 23;
        for (const std::vector<uint8_t>& pixels : PicturesOf(width, height, 7)) {
            const std::vector<uint8_t> stream = r42_testing::EncodePixelStream(pixels);
            for (uint32_t batch = 1; batch <= 5; ++batch) {
                const ptrdiff_t stride = static_cast<ptrdiff_t>(width + 1);
                RowBuffer buffer(width, height, width + 1);
                r42::RowDecoder decoder;
                ASSERT_EQ(r42::StartRowDecoder(stream.data(), stream.size(),
                                               static_cast<int32_t>(width),
                                               static_cast<int32_t>(height), &decoder),
                          FormatError::kNone);
                for (size_t y = 0; y < height; y += batch) {
                    const uint32_t rows =
                        static_cast<uint32_t>(height - y < batch ? height - y : batch);
                    uint8_t* first = buffer.bytes.data() + y * (width + 1);
                    ASSERT_EQ(r42::DecodeRows(&decoder, first,
                                              buffer.bytes.size() - y * (width + 1), stride,
                                              rows),
                              FormatError::kNone)
                        << "width " << width << ", batch " << batch << ", row " << y;
                }
                ExpectRows(buffer.bytes, pixels, width, height, stride);
            }
        }
    }
}

// The caller's mistakes are its own error, and nothing is written for them.
TEST(PixelRows, WrongBuffersAreTheCallersError) {
    const std::vector<uint8_t> pixels = PicturesOf(5, 3, 1)[0];
    const std::vector<uint8_t> stream = r42_testing::EncodePixelStream(pixels);
    struct Case {
        const char* what;
        int32_t width, height;
        size_t buffer_size;
        ptrdiff_t stride;
    } cases[] = {
        {"stride below the width", 5, 3, 64, 4},
        {"negative stride below the width", 5, 3, 64, -4},
        {"a byte short of the last row", 5, 3, 8 * 2 + 5 - 1, 8},
        {"a byte short, bottom-up", 5, 3, 8 * 2 + 5 - 1, -8},
        {"shorter than one row", 5, 1, 4, 5},
        {"stride whose rows wrap", 5, 3, 64, PTRDIFF_MAX},
        {"the most negative stride", 5, 3, 64, PTRDIFF_MIN},
        {"negative width", -5, 3, 64, 5},
        {"negative height", 5, -3, 64, 5},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> buffer(64, kUntouched);
        EXPECT_EQ(r42::DecodePixelRows(stream.data(), stream.size(), c.width, c.height,
                                       buffer.data(), c.buffer_size, c.stride),
                  FormatError::kBadArgument)
            << c.what;
        EXPECT_EQ(buffer, std::vector<uint8_t>(64, kUntouched)) << c.what;
    }
    // More rows than are left, and no buffer at all.
    r42::RowDecoder decoder;
    ASSERT_EQ(r42::StartRowDecoder(stream.data(), stream.size(), 5, 3, &decoder),
              FormatError::kNone);
    std::vector<uint8_t> buffer(64, kUntouched);
    EXPECT_EQ(r42::DecodeRows(&decoder, buffer.data(), buffer.size(), 5, 4),
              FormatError::kBadArgument);
    EXPECT_EQ(r42::DecodeRows(&decoder, nullptr, 0, 5, 1), FormatError::kBadArgument);
    ASSERT_EQ(r42::DecodeRows(&decoder, buffer.data(), buffer.size(), 5, 3), FormatError::kNone)
        << "a refused call leaves the decoder where it was";
    EXPECT_EQ(0, std::memcmp(buffer.data(), pixels.data(), pixels.size()));
    EXPECT_EQ(r42::DecodeRows(&decoder, buffer.data(), buffer.size(), 5, 1),
              FormatError::kBadArgument);
}

// A stream cut short fails the batch it runs out in, and every later one.
TEST(PixelRows, ACutStreamFailsItsBatchAndTheRest) {
    const size_t width = 70;
    const std::vector<uint8_t> pixels = PicturesOf(width, 6, 3)[0];
    std::vector<uint8_t> stream = r42_testing::EncodePixelStream(pixels);
    stream.resize(stream.size() / 2);
    r42::RowDecoder decoder;
    ASSERT_EQ(r42::StartRowDecoder(stream.data(), stream.size(), width, 6, &decoder),
              FormatError::kNone);
    std::vector<uint8_t> row(width);
    FormatError first_failure = FormatError::kNone;
    uint32_t failed_at = 0;
    for (uint32_t y = 0; y < 6; ++y) {
        const FormatError error = r42::DecodeRows(&decoder, row.data(), row.size(), width, 1);
        if (first_failure == FormatError::kNone && error != FormatError::kNone) {
            first_failure = error;
            failed_at = y;
        }
        if (first_failure != FormatError::kNone) {
            EXPECT_EQ(error, FormatError::kTruncated);
        }
    }
    EXPECT_EQ(first_failure, FormatError::kTruncated);
    EXPECT_GT(failed_at, 0u) << "the rows the first half of the stream holds decode";
    EXPECT_EQ(r42::DecodePixelRows(stream.data(), stream.size(), width, 6, nullptr, 0, width),
              FormatError::kBadArgument);
    std::vector<uint8_t> all(width * 6);
    EXPECT_EQ(r42::DecodePixelRows(stream.data(), stream.size(), width, 6, all.data(), all.size(),
                                   -static_cast<ptrdiff_t>(width)),
              FormatError::kTruncated);
}

}  // namespace

namespace {

// Pixels in pieces of any size, across row ends, give one decode's pixels;
// rows may follow once a piece ends a row, and not before.
TEST(PixelRows, PiecesAcrossRowEnds) {
    const size_t width = 37, height = 11;
    for (const std::vector<uint8_t>& pixels : PicturesOf(width, height, 5)) {
        const std::vector<uint8_t> stream = r42_testing::EncodePixelStream(pixels);
        for (size_t piece : {1, 5, 36, 37, 38, 100, 407}) {
            r42::RowDecoder decoder;
            ASSERT_EQ(r42::StartRowDecoder(stream.data(), stream.size(), width, height, &decoder),
                      FormatError::kNone);
            std::vector<uint8_t> got(pixels.size(), kUntouched);
            size_t done = 0;
            while (done < got.size()) {
                const size_t n = std::min(piece, got.size() - done);
                ASSERT_EQ(r42::DecodePixels(&decoder, got.data() + done, n), FormatError::kNone)
                    << "pieces of " << piece << " at " << done;
                done += n;
            }
            EXPECT_EQ(got, pixels) << "pieces of " << piece;
            uint8_t one = 0;
            EXPECT_EQ(r42::DecodePixels(&decoder, &one, 1), FormatError::kBadArgument)
                << "no pixel is left";
        }
        // Half a row, then rows: refused until the row is complete.
        r42::RowDecoder decoder;
        ASSERT_EQ(r42::StartRowDecoder(stream.data(), stream.size(), width, height, &decoder),
                  FormatError::kNone);
        std::vector<uint8_t> got(pixels.size(), kUntouched);
        ASSERT_EQ(r42::DecodePixels(&decoder, got.data(), 20), FormatError::kNone);
        EXPECT_EQ(r42::DecodeRows(&decoder, got.data() + 20, got.size() - 20, width, 1),
                  FormatError::kBadArgument);
        ASSERT_EQ(r42::DecodePixels(&decoder, got.data() + 20, width - 20), FormatError::kNone);
        ASSERT_EQ(r42::DecodeRows(&decoder, got.data() + width, got.size() - width, width,
                                  height - 1),
                  FormatError::kNone);
        EXPECT_EQ(got, pixels);
    }
}

}  // namespace
