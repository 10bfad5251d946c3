// Indices widened to three-byte colours and added to column sums: each way
// against the palette looked up byte by byte; widened apart from the
// output and in its tail.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "format/colors.h"
#include "format/pixel_stream_paths.h"

namespace {

using Widen = void (*)(const uint8_t*, size_t, const r42::RgbTable&, uint8_t*);

struct Way {
    const char* name;
    Widen widen;
    bool available;
};

std::vector<Way> Ways() {
    return {{"scalar", r42::detail::WidenToRgbScalar, true},
            {"avx512", r42::detail::WidenToRgbAvx512,
             r42::DecodePathAvailable(r42::DecodePath::kAvx512)},
            {"chosen", r42::WidenToRgb, true}};
}

// 256 colours drawn from `random`.
r42::Palette RandomPalette(std::mt19937* random) {
    r42::Palette palette;
    for (r42::PaletteColor& c : palette.colors) {
        c.red = static_cast<uint8_t>((*random)());
        c.green = static_cast<uint8_t>((*random)());
        c.blue = static_cast<uint8_t>((*random)());
    }
    palette.file_colors = r42::kPaletteEntries;
    return palette;
}

TEST(WidenToRgb, EveryWayGivesThePaletteColours) {
    std::mt19937 random(42);
    const r42::Palette palette = RandomPalette(&random);
    r42::RgbTable table;
    r42::PrepareRgbTable(palette, &table);

    // Every count up to a few blocks, and longer rows, so that each block
    // boundary and every length of tail is crossed; indices from all four
    // quarters of the palette.
    std::vector<size_t> counts;
    for (size_t n = 0; n <= 200; ++n) counts.push_back(n);
    counts.insert(counts.end(), {255, 256, 257, 4095, 4096, 4099});
    for (const Way& way : Ways()) {
        if (!way.available) {
            std::printf("this processor cannot run %s\n", way.name);
            continue;
        }
        SCOPED_TRACE(way.name);
        for (size_t count : counts) {
            SCOPED_TRACE(count);
            std::vector<uint8_t> indices(count);
            for (uint8_t& i : indices) i = static_cast<uint8_t>(random());
            std::vector<uint8_t> want(3 * count);
            for (size_t x = 0; x < count; ++x) {
                const r42::PaletteColor& c = palette.colors[indices[x]];
                want[3 * x] = c.red;
                want[3 * x + 1] = c.green;
                want[3 * x + 2] = c.blue;
            }

            // Apart: exactly 3 * count bytes are written, none after.
            std::vector<uint8_t> apart(3 * count + 64, 0xEE);
            way.widen(indices.data(), count, table, apart.data());
            ASSERT_EQ(std::vector<uint8_t>(apart.begin(), apart.begin() + 3 * count), want);
            for (size_t i = 3 * count; i < apart.size(); ++i) ASSERT_EQ(apart[i], 0xEE) << i;

            // In place: the indices as the last `count` bytes of the colours.
            std::vector<uint8_t> row(3 * count + 64, 0xEE);
            if (count != 0) std::memcpy(row.data() + 2 * count, indices.data(), count);
            way.widen(row.data() + 2 * count, count, table, row.data());
            ASSERT_EQ(std::vector<uint8_t>(row.begin(), row.begin() + 3 * count), want);
            for (size_t i = 3 * count; i < row.size(); ++i) ASSERT_EQ(row[i], 0xEE) << i;
        }
    }
}

using AddSums = void (*)(const uint8_t*, size_t, const r42::RgbTable&, uint16_t*, uint16_t*,
                        uint16_t*);

TEST(AddToColumnSums, EveryWayAddsThePaletteColours) {
    std::mt19937 random(7);
    const r42::Palette palette = RandomPalette(&random);
    r42::RgbTable table;
    r42::PrepareRgbTable(palette, &table);
    const struct {
        const char* name;
        AddSums add;
        bool available;
    } ways[] = {{"scalar", r42::detail::AddToColumnSumsScalar, true},
                {"avx512", r42::detail::AddToColumnSumsAvx512, r42::ColumnSumsAreFast()},
                {"chosen", r42::AddToColumnSums, true}};
    for (const auto& way : ways) {
        if (!way.available) {
            std::printf("this processor cannot run %s\n", way.name);
            continue;
        }
        SCOPED_TRACE(way.name);
        for (size_t count : {size_t{0}, size_t{1}, size_t{31}, size_t{32}, size_t{33}, size_t{63},
                             size_t{64}, size_t{65}, size_t{127}, size_t{200}, size_t{4099}}) {
            SCOPED_TRACE(count);
            // Sums already holding something; one sentinel past the end.
            std::vector<uint16_t> sums[3], want[3];
            for (int c = 0; c < 3; ++c) {
                sums[c].resize(count + 1);
                for (uint16_t& v : sums[c]) v = static_cast<uint16_t>(random() % 60000);
                want[c] = sums[c];
            }
            // As many rows as the sums take at most.
            for (uint32_t row = 0; row < 3; ++row) {
                std::vector<uint8_t> indices(count);
                for (uint8_t& i : indices) i = static_cast<uint8_t>(random());
                way.add(indices.data(), count, table, sums[0].data(), sums[1].data(),
                        sums[2].data());
                for (size_t x = 0; x < count; ++x) {
                    const r42::PaletteColor& c = palette.colors[indices[x]];
                    want[0][x] = static_cast<uint16_t>(want[0][x] + c.red);
                    want[1][x] = static_cast<uint16_t>(want[1][x] + c.green);
                    want[2][x] = static_cast<uint16_t>(want[2][x] + c.blue);
                }
            }
            for (int c = 0; c < 3; ++c) ASSERT_EQ(sums[c], want[c]) << "channel " << c;
        }
    }
}

}  // namespace
