// Every truncation and every single-byte corruption of a few valid
// pictures, through both picture calls. Each call either succeeds with
// blocks that agree with the header it reported, or fails writing nothing;
// the fixture checks that nothing is left allocated or open either way.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "tests/plugin/host.h"
#include "tests/support/r42_writer.h"

namespace {

using host::LE32;
using host::Plugin;
using r42_testing::R42Picture;
using r42_testing::WriteR42;

constexpr uint8_t kUntouched = 0xCC;
const HLOCAL kInfoSentinel = reinterpret_cast<HLOCAL>(uintptr_t{0x5EAF00D});
const HLOCAL kRowsSentinel = reinterpret_cast<HLOCAL>(uintptr_t{0xBADC0DE});

struct SweepCounts {
    long cases = 0;       // distinct inputs
    long info_ok = 0;     // GetPictureInfo successes
    long picture_ok = 0;  // GetPicture successes
};

// One input through GetPictureInfo and GetPicture, every answer checked;
// the first broken promise is a fatal failure.
void Check(const std::vector<uint8_t>& bytes, SweepCounts* counts, const std::string& what) {
    ++counts->cases;
    const auto buf = reinterpret_cast<LPCSTR>(bytes.data());
    const auto len = static_cast<LONG_PTR>(bytes.size());

    uint8_t record[sizeof(PictureInfo) + 8];
    std::memset(record, kUntouched, sizeof record);
    const int info_result =
        Plugin().GetPictureInfo(buf, len, 1, reinterpret_cast<PictureInfo*>(record));
    PictureInfo info;
    std::memcpy(&info, record, sizeof info);
    if (info_result == 0) {
        ++counts->info_ok;
        // Fields of the packed record are copied out before the checks take
        // references to them.
        const int32_t left = info.left, top = info.top, width = info.width, height = info.height;
        const int colorDepth = info.colorDepth;
        const HLOCAL text = info.hInfo;
        ASSERT_EQ(left, 0) << what;
        ASSERT_EQ(top, 0) << what;
        ASSERT_EQ(colorDepth, 8) << what;
        ASSERT_GE(width, 0) << what;
        ASSERT_GE(height, 0) << what;
        ASSERT_NE(text, nullptr) << what;
        ASSERT_TRUE(host::IsUnlocked(text)) << what;
        ASSERT_GE(LocalSize(text), 16u) << what;
        ASSERT_EQ(record[sizeof(PictureInfo)], kUntouched) << what << ": written past the record";
        LocalFree(text);
    } else {
        ASSERT_EQ(info_result, 3) << what;
        for (uint8_t b : record) ASSERT_EQ(b, kUntouched) << what << ": record written on failure";
    }

    HLOCAL bitmap_info = kInfoSentinel;
    HLOCAL rows = kRowsSentinel;
    const int picture_result = Plugin().GetPicture(buf, len, 1, &bitmap_info, &rows, nullptr, 0);
    if (picture_result == 0) {
        ++counts->picture_ok;
        // A picture that decodes has a header the information call accepts.
        ASSERT_EQ(info_result, 0) << what;
        ASSERT_TRUE(host::IsUnlocked(bitmap_info)) << what;
        ASSERT_TRUE(host::IsUnlocked(rows)) << what;
        const std::vector<uint8_t> header = host::BlockBytes(bitmap_info, 40);
        ASSERT_EQ(header.size(), 40u) << what;
        const uint32_t width = LE32(&header[4]);
        const uint32_t height = LE32(&header[8]);
        const int32_t info_width = info.width, info_height = info.height;
        ASSERT_EQ(width, static_cast<uint32_t>(info_width)) << what;
        ASSERT_EQ(height, static_cast<uint32_t>(info_height)) << what;
        ASSERT_GE(LocalSize(bitmap_info), 1064u) << what;
        const uint64_t stride = (uint64_t{width} + 3) / 4 * 4;
        ASSERT_GE(LocalSize(rows), stride * height) << what;
        if (stride * height == 0) {
            ASSERT_EQ(LocalSize(rows), 0u) << what;
        }
        LocalFree(bitmap_info);
        LocalFree(rows);
    } else {
        ASSERT_EQ(picture_result, 3) << what;
        ASSERT_EQ(bitmap_info, kInfoSentinel) << what;
        ASSERT_EQ(rows, kRowsSentinel) << what;
    }
}

std::vector<R42Picture> Pictures() {
    std::vector<R42Picture> pictures;
    pictures.push_back(r42_testing::RandomPicture(21, 5, 3, 2));  // padded rows, runs
    R42Picture runs = r42_testing::RandomPicture(22, 1, 0, 0);
    runs.width = 4;
    runs.height = 130;  // runs cut at 255 and across rows
    runs.pixels.assign(4 * 130, 7);
    runs.pixels[300] = 9;
    pictures.push_back(runs);
    R42Picture empty;
    empty.comment = "empty";
    empty.palette = {{0, 1, 2, 3}};
    pictures.push_back(empty);  // 0 x 0
    return pictures;
}

class CorruptionSweepTest : public host::PluginTest {};

TEST_F(CorruptionSweepTest, EveryCutAndEverySingleByteValue) {
    SweepCounts counts;
    for (const R42Picture& p : Pictures()) {
        const std::vector<uint8_t> full = WriteR42(p);
        for (size_t cut = 0; cut <= full.size(); ++cut) {
            const std::vector<uint8_t> bytes(full.begin(), full.begin() + static_cast<long>(cut));
            Check(bytes, &counts, "cut at " + std::to_string(cut));
            if (HasFatalFailure()) return;
        }
        std::vector<uint8_t> bytes = full;
        for (size_t at = 0; at < full.size(); ++at) {
            for (int value = 0; value < 256; ++value) {
                if (value == full[at]) continue;
                bytes[at] = static_cast<uint8_t>(value);
                Check(bytes, &counts,
                      "byte " + std::to_string(at) + " = " + std::to_string(value));
                if (HasFatalFailure()) return;
            }
            bytes[at] = full[at];
        }
    }
    // The uncut originals decode, so the sweep reached its success paths.
    EXPECT_GE(counts.picture_ok, 3);
    std::printf("corruption sweep: %ld inputs, %ld info successes, %ld picture successes\n",
                counts.cases, counts.info_ok, counts.picture_ok);
}

}  // namespace
