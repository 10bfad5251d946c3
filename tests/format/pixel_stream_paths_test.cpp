// Every vector path of the decoder against the byte loop, byte for byte and
// result for result. A path this processor cannot run shows as skipped.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "format/pixel_stream.h"
#include "format/pixel_stream_paths.h"
#include "tests/support/r42_writer.h"

namespace {

using r42::DecodePath;
using r42::FormatError;

struct Outcome {
    FormatError error;
    std::vector<uint8_t> pixels;  // only meaningful when error is kNone
};

// The stream is copied to exactly its own length and the pixels get exactly
// width * height bytes, so a read or write past either shows under the
// sanitizers. The path's function is called directly: the checks before it
// are the same for all paths, and the entry point would take the byte loop
// for the smallest of these streams.
Outcome DecodeOn(DecodePath path, const std::vector<uint8_t>& stream, size_t pixel_count) {
    const std::vector<uint8_t> exact(stream.begin(), stream.end());
    Outcome o;
    o.pixels.assign(pixel_count, 0xEE);
    if (exact.empty() || pixel_count == 0) {
        o.error = r42::DecodePixelStreamWith(path, exact.data(), exact.size(),
                                             static_cast<int32_t>(pixel_count), 1,
                                             o.pixels.data(), o.pixels.size());
    } else {
        o.error = r42::detail::DecodeFunctionOf(path)(exact.data(), exact.size(), o.pixels.data(),
                                                      o.pixels.size());
    }
    return o;
}

class DecodePaths : public ::testing::TestWithParam<DecodePath> {
protected:
    void SetUp() override {
        if (!r42::DecodePathAvailable(GetParam()))
            GTEST_SKIP() << "this processor cannot run " << r42::DecodePathName(GetParam());
    }

    // The path's outcome must be the scalar one: the same result and, on
    // success, the same pixels.
    // `what` names the case; the message is only put together on failure.
    void ExpectSameAsScalar(const std::vector<uint8_t>& stream, size_t pixel_count,
                            const std::string& what) {
        const Outcome want = DecodeOn(DecodePath::kScalar, stream, pixel_count);
        const Outcome got = DecodeOn(GetParam(), stream, pixel_count);
        ASSERT_EQ(got.error, want.error)
            << what << ", " << stream.size() << " bytes, " << pixel_count << " pixels";
        if (want.error == FormatError::kNone) {
            ASSERT_EQ(got.pixels, want.pixels)
                << what << ", " << stream.size() << " bytes, " << pixel_count << " pixels";
        }
    }
};

TEST_P(DecodePaths, RoundTripsTheWriter) {
    std::vector<std::pair<int32_t, int32_t>> sizes;
    for (int32_t w = 1; w <= 70; ++w) sizes.push_back({w, 1 + w % 3});
    sizes.push_back({640, 480});
    sizes.push_back({1, 3000});
    sizes.push_back({3001, 2});
    uint32_t seed = 1000;
    for (const auto& size : sizes) {
        for (int repeat = 0; repeat < 3; ++repeat, ++seed) {
            const r42_testing::R42Picture p =
                r42_testing::RandomPicture(seed, size.first, size.second, 0);
            const std::vector<uint8_t> stream = r42_testing::EncodePixelStream(p.pixels);
            std::vector<uint8_t> pixels(p.pixels.size(), 0xEE);
            ASSERT_EQ(r42::DecodePixelStreamWith(GetParam(), stream.data(), stream.size(),
                                                 size.first, size.second, pixels.data(),
                                                 pixels.size()),
                      FormatError::kNone)
                << "seed " << seed;
            ASSERT_EQ(pixels, p.pixels) << "seed " << seed;
        }
    }
}

// An escape at every byte of two 32-byte blocks, with runs around the
// register widths; each stream is decoded to exactly its pixels, with the
// last run cut at every length, and cut off at every stream length.
TEST_P(DecodePaths, EscapeAtEveryPosition) {
    const size_t runs[] = {1, 2, 15, 16, 17, 31, 32, 33, 64, 255};
    for (size_t before = 0; before < 64; ++before) {
        for (size_t run : runs) {
            std::vector<uint8_t> stream = {0x85};
            for (size_t j = 0; j < before; ++j) stream.push_back(static_cast<uint8_t>(0x81 + j % 5));
            stream.push_back(0x80);
            stream.push_back(static_cast<uint8_t>(run ^ 0x80));
            for (size_t j = 0; j < 40; ++j) stream.push_back(static_cast<uint8_t>(0x7F - j % 3));
            const size_t full = 1 + before + run + 40;
            const std::string what = std::to_string(before) + " differences, run " +
                                     std::to_string(run);
            ExpectSameAsScalar(stream, full, what);
            ASSERT_EQ(DecodeOn(GetParam(), stream, full).error, FormatError::kNone) << what;
            // The output ends inside the run, right after it, and inside the
            // differences after it.
            for (size_t count = before + 1; count <= full; ++count)
                ExpectSameAsScalar(stream, count, what);
            // The stream ends at every byte.
            for (size_t length = 1; length < stream.size(); ++length) {
                const std::vector<uint8_t> cut(stream.begin(),
                                               stream.begin() + static_cast<ptrdiff_t>(length));
                ExpectSameAsScalar(cut, full, what);
            }
        }
    }
}

// Two escapes in one 32-byte block at every pair of positions, with runs
// that end just inside, at and just past a register's width: the stretch
// between them starts anywhere in the block, and the count of the second
// may be the block's last byte. Decoded to exactly its pixels, and cut
// inside the second run.
TEST_P(DecodePaths, TwoEscapesInABlock) {
    const size_t runs[] = {1, 16, 17, 32, 33, 200};
    for (size_t before = 0; before < 32; ++before) {
        for (size_t between = 0; between < 34; ++between) {
            for (size_t first_run : runs) {
                for (size_t second_run : runs) {
                    std::vector<uint8_t> stream = {0x85};
                    for (size_t j = 0; j < before; ++j)
                        stream.push_back(static_cast<uint8_t>(0x81 + j % 7));
                    stream.push_back(0x80);
                    stream.push_back(static_cast<uint8_t>(first_run ^ 0x80));
                    for (size_t j = 0; j < between; ++j)
                        stream.push_back(static_cast<uint8_t>(0x7D - j % 3));
                    stream.push_back(0x80);
                    stream.push_back(static_cast<uint8_t>(second_run ^ 0x80));
                    for (size_t j = 0; j < 40; ++j)
                        stream.push_back(static_cast<uint8_t>(0x83 + j % 5));
                    const size_t second_at = 1 + before + first_run + between;
                    const size_t full = second_at + second_run + 40;
                    const std::string what = std::to_string(before) + " and " +
                                             std::to_string(between) + " differences, runs " +
                                             std::to_string(first_run) + " and " +
                                             std::to_string(second_run);
                    ExpectSameAsScalar(stream, full, what);
                    ASSERT_EQ(DecodeOn(GetParam(), stream, full).error, FormatError::kNone)
                        << what;
                    ExpectSameAsScalar(stream, second_at + second_run / 2 + 1, what);
                }
            }
        }
    }
}

// Escapes every few bytes, runs of 0 among them (two zeros side by side),
// and the stream's end at every byte of the last blocks.
TEST_P(DecodePaths, DenseEscapesAndStreamEnds) {
    std::mt19937 rng(42);
    for (int round = 0; round < 200; ++round) {
        std::vector<uint8_t> stream = {static_cast<uint8_t>(rng())};
        const size_t length = 1 + rng() % 300;
        size_t pixels = 1;
        while (stream.size() < length) {
            const uint32_t pick = rng() % 10;
            if (pick < 4) {
                const size_t run = pick == 0 ? 0 : rng() % (pick == 1 ? 256 : 8);
                stream.push_back(0x80);
                stream.push_back(static_cast<uint8_t>(run ^ 0x80));
                pixels += run;
            } else {
                stream.push_back(static_cast<uint8_t>((rng() % 255 + 1) ^ 0x80));
                ++pixels;
            }
        }
        const std::string what = "round " + std::to_string(round);
        for (size_t count : {pixels, pixels + 1, pixels / 2 + 1, pixels - pixels / 8})
            ExpectSameAsScalar(stream, count, what);
        for (size_t cut = stream.size() > 70 ? stream.size() - 70 : 1; cut < stream.size(); ++cut) {
            const std::vector<uint8_t> shorter(stream.begin(),
                                               stream.begin() + static_cast<ptrdiff_t>(cut));
            ExpectSameAsScalar(shorter, pixels, what);
        }
    }
}

// Stored bytes at random: escapes, zero runs and long runs anywhere.
TEST_P(DecodePaths, ArbitraryBytes) {
    std::mt19937 rng(7);
    for (int round = 0; round < 300; ++round) {
        std::vector<uint8_t> stream(1 + rng() % 200);
        const uint32_t escape_odds = 2 + rng() % 30;
        for (uint8_t& b : stream)
            b = rng() % escape_odds == 0 ? 0x80 : static_cast<uint8_t>(rng());
        const size_t count = 1 + rng() % 2000;
        ExpectSameAsScalar(stream, count, "round " + std::to_string(round));
    }
}

// A block holding every number of escapes it can, 0 to 16 (then at every
// other byte), at every offset in the stream, with short runs, runs of
// exactly 2 and long runs. After a short lead the room for the block's
// output is counted before it is written; after a long one it is not. The
// output is also cut inside the last run.
TEST_P(DecodePaths, EveryEscapeCountInABlock) {
    const std::vector<std::vector<size_t>> run_sets = {{1, 3, 2, 5, 9}, {2}, {40, 255, 1, 128}};
    for (size_t lead : {size_t{5}, size_t{4500}}) {
        for (size_t offset = 0; offset < 32; ++offset) {
            for (size_t escapes = 0; escapes <= 16; ++escapes) {
                for (const std::vector<size_t>& runs : run_sets) {
                    std::vector<uint8_t> stream = {0x90};
                    for (size_t j = 0; j < lead + offset; ++j)
                        stream.push_back(static_cast<uint8_t>(0x81 + j % 9));
                    size_t pixels = 1 + lead + offset;
                    size_t last_run_at = pixels;
                    size_t last_run = 0;
                    // The differences left over in 32 bytes, spread after the
                    // escape pairs.
                    const size_t spare = 32 - 2 * escapes;
                    for (size_t n = 0; n < escapes; ++n) {
                        last_run = runs[n % runs.size()];
                        last_run_at = pixels;
                        stream.push_back(0x80);
                        stream.push_back(static_cast<uint8_t>(last_run ^ 0x80));
                        pixels += last_run;
                        const size_t gap = spare / escapes + (n < spare % escapes ? 1 : 0);
                        for (size_t j = 0; j < gap; ++j, ++pixels)
                            stream.push_back(static_cast<uint8_t>(0x7E - j % 4));
                    }
                    for (size_t j = 0; j < 40; ++j, ++pixels)
                        stream.push_back(static_cast<uint8_t>(0x83 + j % 5));
                    const std::string what = std::to_string(escapes) + " escapes at offset " +
                                             std::to_string(offset) + " after " +
                                             std::to_string(lead) + ", runs from " +
                                             std::to_string(runs[0]);
                    ExpectSameAsScalar(stream, pixels, what);
                    ASSERT_EQ(DecodeOn(GetParam(), stream, pixels).error, FormatError::kNone)
                        << what;
                    ExpectSameAsScalar(stream, last_run_at + last_run / 2 + 1, what);
                }
            }
        }
    }
}

// Blocks at the limits of what a block may yield in one piece: 64 and 128
// pixels and one more, and a longest run of 64 and one more. Each block
// starts at every offset in the stream, with room past its output and
// with its output cut at the last pixel.
TEST_P(DecodePaths, BlocksAtTheLimitsOfTheirYield) {
    struct Block {
        size_t differences;  // after each escape pair
        std::vector<size_t> runs;
    };
    const std::vector<Block> blocks = {
        {6, {10, 10, 10, 10}},  // 24 differences and 40 in runs: 64 pixels
        {6, {11, 10, 10, 10}},  // 65
        {6, {26, 26, 26, 26}},  // 128
        {6, {27, 26, 26, 26}},  // 129
        {14, {64, 36}},         // a run of 64 in 128
        {14, {65, 10}},         // a run of 65
        {1, {1, 2, 1, 3, 1, 2, 1, 4, 1, 2, 1}},  // eleven escapes, eleven differences
    };
    for (const Block& block : blocks) {
        for (size_t offset = 0; offset < 32; ++offset) {
            std::vector<uint8_t> stream = {0x90};
            size_t pixels = 1;
            for (size_t j = 0; j < 200 + offset; ++j, ++pixels)
                stream.push_back(static_cast<uint8_t>(0x81 + j % 9));
            for (size_t run : block.runs) {
                stream.push_back(0x80);
                stream.push_back(static_cast<uint8_t>(run ^ 0x80));
                pixels += run;
                for (size_t j = 0; j < block.differences; ++j, ++pixels)
                    stream.push_back(static_cast<uint8_t>(0x7C + j % 4));
            }
            const size_t block_end = pixels;
            for (size_t j = 0; j < 300; ++j, ++pixels)
                stream.push_back(static_cast<uint8_t>(0x84 + j % 3));
            const std::string what = std::to_string(block.runs.size()) + " runs from " +
                                     std::to_string(block.runs[0]) + " at offset " +
                                     std::to_string(offset);
            ExpectSameAsScalar(stream, pixels, what);
            ExpectSameAsScalar(stream, block_end, what + ", cut at its end");
            ExpectSameAsScalar(stream, block_end - 1, what + ", cut in its last stretch");
        }
    }
}

// One escape in a 32-byte block, at every byte of it, with runs about the
// width of one store, and with the pixels left from the block's first just
// one short of what its stores reach, just enough, and plenty.
TEST_P(DecodePaths, OneEscapeInABlock) {
    for (size_t e = 0; e < 32; ++e) {
        for (size_t run : {1, 2, 31, 32, 33}) {
            for (size_t left : {e + run + 31, e + run + 32, size_t{200}}) {
                // Two blocks without escapes before it, so it starts 64
                // bytes into the differences.
                std::vector<uint8_t> stream = {0x90};
                for (size_t j = 0; j < 64 + e; ++j)
                    stream.push_back(static_cast<uint8_t>(0x81 + j % 9));
                stream.push_back(0x80);
                stream.push_back(static_cast<uint8_t>(run ^ 0x80));
                for (size_t j = e + run; j < left; ++j)
                    stream.push_back(static_cast<uint8_t>(0x7C + j % 4));
                const std::string what = "escape at " + std::to_string(e) + ", run " +
                                         std::to_string(run) + ", " + std::to_string(left) +
                                         " pixels left";
                ExpectSameAsScalar(stream, 65 + left, what);
                ASSERT_EQ(DecodeOn(GetParam(), stream, 65 + left).error, FormatError::kNone)
                    << what;
            }
        }
    }
}

// A picture decoded in parts, each into a buffer of exactly its own size
// and each part from its first byte on, gives the pixels of one decode: a
// run cut by one part goes on in the next, and no store of a block passes
// a part's end (the sanitizers see the exact buffers).
TEST_P(DecodePaths, ContinuesInPartsOfAnySize) {
    const r42::detail::ContinueFunction decode = r42::detail::ContinueFunctionOf(GetParam());
    for (uint32_t seed = 1; seed <= 3; ++seed) {
        const r42_testing::R42Picture p = r42_testing::RandomPicture(seed, 97, 61, 0);
        const std::vector<uint8_t> stream = r42_testing::EncodePixelStream(p.pixels);
        for (size_t part : {1, 15, 16, 17, 33, 300, 4096, 9000}) {
            std::vector<uint8_t> got;
            r42::detail::DecodeCursor at{1, 1, static_cast<uint8_t>(stream[0] ^ 0x80)};
            got.push_back(at.v);
            size_t owed = 0;
            while (got.size() < p.pixels.size()) {
                std::vector<uint8_t> piece(std::min(part, p.pixels.size() - got.size()));
                size_t i = 0;
                // What a run cut by the last part still owes comes first.
                for (; i < piece.size() && owed != 0; ++i, --owed) piece[i] = at.v;
                at.i = i;
                at.pending = 0;
                if (i < piece.size()) {
                    ASSERT_EQ(decode(stream.data(), stream.size(), piece.data(), piece.size(), &at),
                              FormatError::kNone)
                        << "seed " << seed << ", parts of " << part << ", at " << got.size();
                    owed = at.pending;
                }
                got.insert(got.end(), piece.begin(), piece.end());
            }
            ASSERT_EQ(got, p.pixels) << "seed " << seed << ", parts of " << part;
        }
    }
}

TEST_P(DecodePaths, SameChecksAsTheEntryPoint) {
    const std::vector<uint8_t> stream = {0x81, 0x81, 0x81, 0x81};
    std::vector<uint8_t> pixels(4);
    EXPECT_EQ(r42::DecodePixelStreamWith(GetParam(), stream.data(), stream.size(), 2, 2,
                                         pixels.data(), 3),
              FormatError::kBadArgument);
    EXPECT_EQ(r42::DecodePixelStreamWith(GetParam(), stream.data(), stream.size(), -2, -2,
                                         pixels.data(), 4),
              FormatError::kBadArgument);
    EXPECT_EQ(r42::DecodePixelStreamWith(GetParam(), stream.data(), 0, 2, 2, pixels.data(), 4),
              FormatError::kTruncated);
    EXPECT_EQ(r42::DecodePixelStreamWith(GetParam(), nullptr, 0, 0, 5, nullptr, 0),
              FormatError::kNone);
}

INSTANTIATE_TEST_SUITE_P(Paths, DecodePaths,
                         ::testing::Values(DecodePath::kSse2, DecodePath::kSsse3,
                                           DecodePath::kAvx2, DecodePath::kAvx512),
                         [](const ::testing::TestParamInfo<DecodePath>& path) {
                             return std::string(r42::DecodePathName(path.param));
                         });

}  // namespace
