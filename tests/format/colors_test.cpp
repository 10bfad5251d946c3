// Indices widened to three-byte colours: each way against the palette
// looked up byte by byte, apart from the output and in its tail.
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

TEST(WidenToRgb, EveryWayGivesThePaletteColours) {
    std::mt19937 random(42);
    r42::Palette palette;
    for (r42::PaletteColor& c : palette.colors) {
        c.red = static_cast<uint8_t>(random());
        c.green = static_cast<uint8_t>(random());
        c.blue = static_cast<uint8_t>(random());
    }
    palette.file_colors = r42::kPaletteEntries;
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

}  // namespace
