/*
 * Tests CopyRowsBottomUp, which turns top-down decoded rows into a handle-held block of bottom-up
 * rows; one test checks the row order for an unpadded width, the other that oversized or negative
 * widths return kBrokenData and leave the output handle unwritten.
 */
#include "plugin/row_copy.h"

#include <gtest/gtest.h>

#include <numeric>

#include "tests/plugin/host.h"

namespace {

class RowCopyTest : public host::PluginTest {};

// A width that is a multiple of 4 has no padding: the block is the decoded
// rows in reverse order.
TEST_F(RowCopyTest, UnpaddedRowsAreReversed) {
    std::vector<uint8_t> pixels(8 * 3);
    // Every byte gets a distinct value, so a misplaced row shows in the comparison.
    std::iota(pixels.begin(), pixels.end(), 0);
    HLOCAL rows = nullptr;
    ASSERT_EQ(ifr42::CopyRowsBottomUp(pixels.data(), 8, 3, &rows), ifr42::Result::kSuccess);
    std::vector<uint8_t> expected;
    for (int r = 2; r >= 0; --r) {
        expected.insert(expected.end(), pixels.begin() + r * 8, pixels.begin() + r * 8 + 8);
    }
    EXPECT_EQ(host::BlockBytes(rows, expected.size()), expected);
    host::FreeBlock(rows);
}

TEST_F(RowCopyTest, RefusesSizesPastTheLimit) {
    // A non-null start value lets the last check prove refused calls never write the handle.
    HLOCAL rows = reinterpret_cast<HLOCAL>(1);
    const uint8_t pixel = 0;
    EXPECT_EQ(ifr42::CopyRowsBottomUp(&pixel, 0x7FFFFFFD, 1, &rows), ifr42::Result::kBrokenData);
    EXPECT_EQ(ifr42::CopyRowsBottomUp(&pixel, -1, 1, &rows), ifr42::Result::kBrokenData);
    EXPECT_EQ(rows, reinterpret_cast<HLOCAL>(1));
}

}  // namespace
