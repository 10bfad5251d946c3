// Thumbnails made while decoding: every output pixel is the rounded mean of
// the source pixels whose place, scaled down, falls in it.
#include <gtest/gtest.h>

#include <vector>

#include "format/palette.h"
#include "format/picture_header.h"
#include "tests/support/r42_writer.h"
#include "tools/shrink/shrink.h"

namespace {

using r42::FormatError;
using r42_testing::R42Picture;

constexpr r42shrink::PixelLayout kRgb{3, 0, 1, 2, -1};
constexpr r42shrink::PixelLayout kBgra{4, 2, 1, 0, 3};

struct Shrunk {
    FormatError error;
    std::vector<uint8_t> pixels;
};

// Working memory of `size` bytes, aligned for 8-byte words.
struct Work {
    explicit Work(size_t bytes) : words((bytes + 7) / 8 + 1), size(bytes) {}
    std::vector<uint64_t> words;
    size_t size;
    void* data() { return words.data(); }
};

// `place_sums`: the way of summing rows no wider than the sums' lanes hold
// (see ShrinkPictureWith); both give the same means.
Shrunk Shrink(const R42Picture& p, int32_t width, int32_t height, r42shrink::PixelLayout layout,
              size_t pad = 0, bool place_sums = true) {
    const std::vector<uint8_t> bytes = r42_testing::WriteR42(p);
    r42::PictureHeader header;
    EXPECT_EQ(r42::ReadPictureHeader(bytes.data(), bytes.size(),
                                     r42::HeaderExtent::kThroughPixelStream, &header),
              FormatError::kNone);
    r42::Palette palette;
    r42::ReadPalette(bytes.data(), header, &palette);
    const size_t stride = layout.bytes * static_cast<size_t>(width) + pad;
    Shrunk s;
    s.pixels.assign(stride * static_cast<size_t>(height), 0xEE);
    Work work(r42shrink::ShrinkWorkSize(width));
    s.error = r42shrink::detail::ShrinkPictureWith(
        place_sums, bytes.data(), header, palette,
        r42shrink::ShrinkTarget{s.pixels.data(), s.pixels.size(), stride, width, height, layout},
        work.data(), work.size);
    return s;
}

// The mean colour of every output cell by the plain definition: source
// pixel (x, y) falls in cell (x * width / W, y * height / H).
std::vector<uint8_t> Expected(const R42Picture& p, int32_t width, int32_t height) {
    const size_t w = static_cast<size_t>(width), h = static_cast<size_t>(height);
    std::vector<uint64_t> sums(w * h * 3, 0), counts(w * h, 0);
    for (size_t y = 0; y < static_cast<size_t>(p.height); ++y) {
        for (size_t x = 0; x < static_cast<size_t>(p.width); ++x) {
            const size_t cell = (y * h / static_cast<size_t>(p.height)) * w +
                                x * w / static_cast<size_t>(p.width);
            const uint8_t index = p.pixels[y * static_cast<size_t>(p.width) + x];
            const std::array<uint8_t, 4> entry =
                index < p.palette.size() ? p.palette[index] : std::array<uint8_t, 4>{};
            for (int c = 0; c < 3; ++c) sums[cell * 3 + c] += entry[1 + c];
            ++counts[cell];
        }
    }
    std::vector<uint8_t> rgb(w * h * 3);
    for (size_t cell = 0; cell < w * h; ++cell) {
        for (int c = 0; c < 3; ++c) {
            rgb[cell * 3 + c] =
                static_cast<uint8_t>((sums[cell * 3 + c] + counts[cell] / 2) / counts[cell]);
        }
    }
    return rgb;
}

TEST(Shrink, EveryCellIsTheMeanOfItsArea) {
    struct Case {
        int32_t width, height, to_width, to_height;
    } cases[] = {
        {80, 40, 20, 10}, {97, 61, 13, 7}, {64, 64, 1, 1}, {5, 300, 5, 17},
        {300, 5, 299, 5}, {33, 33, 33, 33}, {1000, 3, 7, 2}, {2, 2, 1, 2},
        // Cells of more rows than their sums' lanes hold at once; rows
        // wider than a row of running sums.
        {300, 1000, 1, 1}, {700, 90, 2, 3}, {9000, 3, 2999, 2},
    };
    uint32_t seed = 60;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " to " << c.to_width
                                        << " x " << c.to_height);
        const R42Picture p = r42_testing::RandomPicture(++seed, c.width, c.height, 200);
        const std::vector<uint8_t> want = Expected(p, c.to_width, c.to_height);
        for (bool place_sums : {false, true}) {
            SCOPED_TRACE(place_sums ? "per-place sums" : "packed columns");
            const Shrunk got = Shrink(p, c.to_width, c.to_height, kRgb, 3, place_sums);
            ASSERT_EQ(got.error, FormatError::kNone);
            const size_t row = static_cast<size_t>(c.to_width) * 3;
            for (size_t y = 0; y < static_cast<size_t>(c.to_height); ++y) {
                ASSERT_EQ(std::vector<uint8_t>(got.pixels.begin() + y * (row + 3),
                                               got.pixels.begin() + y * (row + 3) + row),
                          std::vector<uint8_t>(want.begin() + y * row,
                                               want.begin() + (y + 1) * row))
                    << "row " << y;
                // The padding is the caller's.
                EXPECT_EQ(got.pixels[y * (row + 3) + row], 0xEE);
            }
        }
    }
}

// One row far wider than a piece of the decode and than a sum's lanes
// hold, into four bytes a pixel with alpha: a black half and a white half
// meet inside the middle cell.
TEST(Shrink, WideRowsAndAlpha) {
    R42Picture p;
    p.palette = {{0, 0, 0, 0}, {0, 255, 255, 255}};
    p.width = 300001;
    p.height = 1;
    p.pixels.assign(300001, 0);
    for (size_t x = 150000; x < p.pixels.size(); ++x) p.pixels[x] = 1;
    const Shrunk got = Shrink(p, 3, 1, kBgra);
    ASSERT_EQ(got.error, FormatError::kNone);
    // Cells of 100000, 100000 and 100001 pixels; the middle one half white.
    const std::vector<uint8_t> want = {0, 0, 0, 255, 128, 128, 128, 255, 255, 255, 255, 255};
    EXPECT_EQ(got.pixels, want);
}

TEST(Shrink, RefusesWhatItCannotMakeAndCutStreams) {
    const R42Picture p = r42_testing::RandomPicture(3, 10, 8, 16);
    EXPECT_EQ(Shrink(p, 11, 8, kRgb).error, FormatError::kBadArgument) << "larger";
    EXPECT_EQ(Shrink(p, 0, 4, kRgb).error, FormatError::kBadArgument) << "empty";
    const std::vector<uint8_t> bytes = r42_testing::WriteR42(p);
    r42::PictureHeader header;
    ASSERT_EQ(r42::ReadPictureHeader(bytes.data(), bytes.size(),
                                     r42::HeaderExtent::kThroughPixelStream, &header),
              FormatError::kNone);
    r42::Palette palette;
    r42::ReadPalette(bytes.data(), header, &palette);
    std::vector<uint8_t> out(5 * 4 * 3);
    const size_t work_size = r42shrink::ShrinkWorkSize(5);
    Work work(work_size);
    EXPECT_EQ(r42shrink::ShrinkPicture(bytes.data(), header, palette,
                                       {out.data(), out.size() - 1, 15, 5, 4, kRgb}, work.data(),
                                       work_size),
              FormatError::kBadArgument)
        << "a byte short";
    EXPECT_EQ(r42shrink::ShrinkPicture(bytes.data(), header, palette,
                                       {out.data(), out.size(), 14, 5, 4, kRgb}, work.data(),
                                       work_size),
              FormatError::kBadArgument)
        << "stride below a row";
    EXPECT_EQ(r42shrink::ShrinkPicture(bytes.data(), header, palette,
                                       {out.data(), out.size(), 15, 5, 4, kRgb}, work.data(),
                                       work_size - 1),
              FormatError::kBadArgument)
        << "working memory a byte short";
    EXPECT_EQ(r42shrink::ShrinkPicture(bytes.data(), header, palette,
                                       {out.data(), out.size(), 15, 5, 4, kRgb},
                                       static_cast<uint8_t*>(work.data()) + 4, work_size),
              FormatError::kBadArgument)
        << "working memory misaligned";
    EXPECT_EQ(r42shrink::ShrinkPicture(bytes.data(), header, palette,
                                       {out.data(), out.size(), 15, 5, 4, kRgb}, work.data(),
                                       work_size),
              FormatError::kNone);
    EXPECT_EQ(r42shrink::ShrinkWorkSize(0), 0u);

    R42Picture cut = p;
    cut.stream = std::vector<uint8_t>{0x85, 0x81, 0x81, 0x80};
    EXPECT_EQ(Shrink(cut, 5, 4, kRgb).error, FormatError::kTruncated);
}

}  // namespace
