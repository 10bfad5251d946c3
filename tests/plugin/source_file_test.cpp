// File-mode sources that are not ordinary readable pictures: files of 4 GiB
// or more, and directories. Both picture calls refuse them with nothing
// written and nothing left open.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/plugin/host.h"
#include "tests/support/r42_writer.h"

namespace {

using host::Plugin;

constexpr uint64_t k4GiB = uint64_t{1} << 32;
const HLOCAL kSentinel = reinterpret_cast<HLOCAL>(uintptr_t{0x5EAF00D});

struct Outcome {
    int info_result;
    bool info_untouched;
    int picture_result;
    bool picture_untouched;
};

Outcome CallBoth(const std::string& path) {
    Outcome o;
    uint8_t record[sizeof(PictureInfo)];
    std::memset(record, 0xCC, sizeof record);
    o.info_result =
        Plugin().GetPictureInfo(path.c_str(), 0, 0, reinterpret_cast<PictureInfo*>(record));
    o.info_untouched = true;
    for (uint8_t b : record) o.info_untouched = o.info_untouched && b == 0xCC;
    HLOCAL info = kSentinel;
    HLOCAL rows = kSentinel;
    o.picture_result = Plugin().GetPicture(path.c_str(), 0, 0, &info, &rows, nullptr, 0);
    o.picture_untouched = info == kSentinel && rows == kSentinel;
    if (o.info_result == 0) {
        PictureInfo got;
        std::memcpy(&got, record, sizeof got);
        LocalFree(got.hInfo);
    }
    if (o.picture_result == 0) {
        LocalFree(info);
        LocalFree(rows);
    }
    return o;
}

class SourceFileTest : public host::PluginTest {};

// Read as its low 32 bits, a file of 4 GiB + n bytes would pass for its
// first n bytes, and here those are a whole valid picture. It is refused as
// too large to hold (4), before anything is read or allocated.
TEST_F(SourceFileTest, FilesOf4GiBOrMoreAreRefusedUnread) {
    const std::vector<uint8_t> picture =
        r42_testing::WriteR42(r42_testing::RandomPicture(5, 6, 4, 8));
    const host::TempFile small("small.r42", picture);
    const Outcome ok = CallBoth(small.path());
    ASSERT_EQ(ok.info_result, 0);
    ASSERT_EQ(ok.picture_result, 0);

    for (uint64_t size : {k4GiB, k4GiB + picture.size(), 2 * k4GiB + 1}) {
        SCOPED_TRACE(testing::Message() << "file of " << size << " bytes");
        const host::TempFile huge("huge.r42", picture, size);
        const Outcome o = CallBoth(huge.path());
        EXPECT_EQ(o.info_result, 4);
        EXPECT_TRUE(o.info_untouched);
        EXPECT_EQ(o.picture_result, 4);
        EXPECT_TRUE(o.picture_untouched);
    }
}

TEST_F(SourceFileTest, DirectoriesCannotBeOpened) {
    std::string dir = ::testing::TempDir();
    while (!dir.empty() && (dir.back() == '/' || dir.back() == '\\')) dir.pop_back();
    ASSERT_FALSE(dir.empty());
    const Outcome o = CallBoth(dir);
    EXPECT_EQ(o.info_result, 6);
    EXPECT_TRUE(o.info_untouched);
    EXPECT_EQ(o.picture_result, 6);
    EXPECT_TRUE(o.picture_untouched);
}

}  // namespace
