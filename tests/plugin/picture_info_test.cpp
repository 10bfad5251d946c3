// GetPictureInfo through the exports, as a viewer calls it.
#include <gtest/gtest.h>

#include <cstring>

#include "plugin/result_code.h"
#include "tests/plugin/host.h"
#include "tests/support/bad_pictures.h"
#include "tests/support/r42_writer.h"

#ifndef _WIN32
#include "tests/support/platform_testing.h"
#endif

namespace {

using host::Plugin;
using r42_testing::R42Picture;
using r42_testing::WriteR42;

// The record as the host sees it: 22 bytes of fields, then the handle, with
// no gaps (26 bytes in the Windows module). Guard bytes follow it.
constexpr size_t kFieldBytes = 22;
// With a 4-byte handle the record is 26 bytes, and with an 8-byte handle it is 30; the guards
// always begin right after it.
constexpr size_t kRecordBytes = kFieldBytes + sizeof(HLOCAL);
constexpr size_t kGuardBytes = 8;
// Every byte starts as 0xCC, so any byte the plug-in writes, including a zero, is seen.
constexpr uint8_t kUntouched = 0xCC;

struct InfoCall {
    int result;
    std::vector<uint8_t> record;  // the record and its guard bytes
};

InfoCall CallGetPictureInfo(LPCSTR buf, LONG_PTR len, unsigned flag) {
    InfoCall call;
    // The buffer is the record plus its guards and nothing more, and it is cast to PictureInfo*,
    // so the plug-in writes into the packed layout the host expects.
    call.record.assign(kRecordBytes + kGuardBytes, kUntouched);
    call.result = Plugin().GetPictureInfo(buf, len, flag,
                                          reinterpret_cast<PictureInfo*>(call.record.data()));
    return call;
}

InfoCall FromMemory(const std::vector<uint8_t>& bytes) {
    // Flag 1 is memory mode: buf points at the bytes and len is their count.
    return CallGetPictureInfo(reinterpret_cast<LPCSTR>(bytes.data()),
                              static_cast<LONG_PTR>(bytes.size()), 1);
}

HLOCAL HandleIn(const InfoCall& call) {
    HLOCAL h;
    // The handle sits at byte 22, which may not be aligned, so it is copied out instead of read
    // through a pointer.
    std::memcpy(&h, call.record.data() + kFieldBytes, sizeof h);
    return h;
}

bool Untouched(const InfoCall& call) {
    // True only when every record and guard byte still holds 0xCC, meaning a failed call wrote
    // nothing at all.
    return call.record == std::vector<uint8_t>(kRecordBytes + kGuardBytes, kUntouched);
}

// Checks every byte of a successful answer, then frees the text block.
void ExpectInfo(const InfoCall& call, int32_t width, int32_t height, const std::string& comment) {
    // If an ASSERT stops this helper, the text block is never freed, and the fixture also reports
    // it as left allocated.
    ASSERT_EQ(call.result, 0);
    // The fields are little-endian. Width 4 gives 04 00 00 00 and width 0x10000 gives 00 00 01 00.
    // The densities are always 1 and the depth always 8.
    const uint8_t expected[kFieldBytes] = {
        0, 0, 0, 0,  // left
        0, 0, 0, 0,  // top
        static_cast<uint8_t>(width), static_cast<uint8_t>(width >> 8),
        static_cast<uint8_t>(width >> 16), static_cast<uint8_t>(width >> 24),
        static_cast<uint8_t>(height), static_cast<uint8_t>(height >> 8),
        static_cast<uint8_t>(height >> 16), static_cast<uint8_t>(height >> 24),
        1, 0,  // x_density
        1, 0,  // y_density
        8, 0,  // colorDepth
    };
    EXPECT_EQ(std::vector<uint8_t>(call.record.begin(), call.record.begin() + kFieldBytes),
              std::vector<uint8_t>(expected, expected + kFieldBytes));
    EXPECT_EQ(std::vector<uint8_t>(call.record.begin() + kRecordBytes, call.record.end()),
              std::vector<uint8_t>(kGuardBytes, kUntouched))
        << "written past the record";

    HLOCAL text = HandleIn(call);
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(host::IsUnlocked(text));
    // "Harbour at dusk" has 15 characters, so 31 bytes are read: the comment, then 16 bytes that
    // must all be zero.
    const std::vector<uint8_t> bytes = host::BlockBytes(text, comment.size() + 16);
    ASSERT_EQ(bytes.size(), comment.size() + 16);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + static_cast<long>(comment.size())), comment);
    // The zero byte and the rest of the block are all written.
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + static_cast<long>(comment.size()), bytes.end()),
              std::vector<uint8_t>(16, 0));
    host::FreeBlock(text);
}

R42Picture Sample() {
    R42Picture p;
    p.comment = "Harbour at dusk";
    p.palette = {{0, 10, 20, 30}, {0, 40, 50, 60}};
    p.width = 4;
    p.height = 3;
    p.pixels = {0, 1, 0, 1, 1, 1, 0, 0, 1, 0, 1, 0};
    return p;
}

class GetPictureInfoTest : public host::PluginTest {};

TEST_F(GetPictureInfoTest, ReportsSizeDepthAndComment) {
    struct Case {
        const char* what;
        R42Picture picture;
    };
    std::vector<Case> cases;
    cases.push_back({"sample", Sample()});
    R42Picture p = Sample();
    p.comment.clear();
    cases.push_back({"no comment: still a 16-byte text block", p});
    p = Sample();
    // For this case ExpectInfo reads 65551 bytes from the text block.
    p.comment = std::string(65535, 'c');
    cases.push_back({"longest comment", p});
    p = Sample();
    p.palette.clear();
    cases.push_back({"no palette", p});
    p = Sample();
    // The palette has 300 entries, more than 256, and the size and comment must still be reported.
    p.palette.resize(300);
    cases.push_back({"palette over 256 is stepped over", p});
    p = Sample();
    p.signature = "SomethingElse!";
    cases.push_back({"signature not tested here", p});
    p = Sample();
    p.width = 0x10000;
    p.height = 0x7FFF;
    // With an empty stream and a 0x10000 by 0x7FFF size, the call still succeeds, because only the
    // header fields are walked.
    p.stream = std::vector<uint8_t>{};
    cases.push_back({"stream never looked at", p});
    for (const Case& c : cases) {
        // Each failure inside ExpectInfo is labelled with the case's name.
        SCOPED_TRACE(c.what);
        ExpectInfo(FromMemory(WriteR42(c.picture)), c.picture.width, c.picture.height,
                   c.picture.comment);
    }
}

// The walk needs only the fields up to the height.
TEST_F(GetPictureInfoTest, EndsAfterTheHeight) {
    const R42Picture p = Sample();
    std::vector<uint8_t> bytes = WriteR42(p);
    // The width and height are 4 bytes each, so this cut ends right after the height. The pop_back
    // below leaves the height one byte short.
    bytes.resize(r42_testing::OffsetsOf(p).width + 8);
    ExpectInfo(FromMemory(bytes), 4, 3, p.comment);
    bytes.pop_back();
    const InfoCall cut = FromMemory(bytes);
    EXPECT_EQ(cut.result, 3);
    EXPECT_TRUE(Untouched(cut));
}

TEST_F(GetPictureInfoTest, EveryCutBeforeTheHeightIsBrokenData) {
    const R42Picture p = Sample();
    const std::vector<uint8_t> full = WriteR42(p);
    const size_t needed = r42_testing::OffsetsOf(p).width + 8;
    // The cuts run from the empty input up to one byte before the end of the height.
    for (size_t cut = 0; cut < needed; ++cut) {
        const std::vector<uint8_t> bytes(full.begin(), full.begin() + static_cast<long>(cut));
        const InfoCall call = FromMemory(bytes);
        EXPECT_EQ(call.result, 3) << "cut at " << cut;
        EXPECT_TRUE(Untouched(call)) << "cut at " << cut;
    }
}

// The bad pictures whose header fails before the height are broken data;
// the others have a size and a comment to report, whatever follows.
TEST_F(GetPictureInfoTest, BadHeadersAreBrokenData) {
    for (const r42_testing::BadPicture& bad : r42_testing::BadPictures()) {
        const InfoCall call = FromMemory(WriteR42(bad.picture));
        // Only pictures that are broken at the dimensions step fail here; the others are broken at
        // steps this call never reaches.
        if (bad.step == r42_testing::BadStep::kDimensions) {
            EXPECT_EQ(call.result, ifr42::HostCode(ifr42::Result::kBrokenData)) << bad.name;
            EXPECT_TRUE(Untouched(call)) << bad.name;
        } else {
            EXPECT_EQ(call.result, ifr42::HostCode(ifr42::Result::kSuccess)) << bad.name;
            ExpectInfo(call, bad.picture.width, bad.picture.height, bad.picture.comment);
        }
    }
}

TEST_F(GetPictureInfoTest, FileModeReadsFromTheOffset) {
    const R42Picture p = Sample();
    const std::vector<uint8_t> picture = WriteR42(p);
    const std::vector<uint8_t> container = host::Embed(picture, 128, 40);
    const host::TempFile at0("info_at0.r42", picture);
    const host::TempFile at128("info_at128.bin", container);

    // Flag 0 is file mode: buf is a path and len is the offset where the picture starts.
    ExpectInfo(CallGetPictureInfo(at0.path().c_str(), 0, 0), 4, 3, p.comment);
    ExpectInfo(CallGetPictureInfo(at128.path().c_str(), 128, 0), 4, 3, p.comment);
    // Only the three low bits of flag choose the source.
    ExpectInfo(CallGetPictureInfo(at128.path().c_str(), 128, 8), 4, 3, p.comment);
    // 0xFFFFFFF8 has its low three bits clear, so it selects file mode just as 0 does.
    ExpectInfo(CallGetPictureInfo(at128.path().c_str(), 128, 0xFFFFFFF8u), 4, 3, p.comment);
}

TEST_F(GetPictureInfoTest, FileFailures) {
    const std::vector<uint8_t> picture = WriteR42(Sample());
    const host::TempFile file("info_fail.r42", picture);
    const host::TempFile empty("info_empty.r42", {});
    // Nothing creates this path, so opening it fails.
    const std::string missing = ::testing::TempDir() + "ifr42_no_such_file.r42";
    const struct {
        const char* what;
        const char* path;
        LONG_PTR offset;
        int expected;
    } cases[] = {
        {"missing file", missing.c_str(), 0, 6},
        {"no path", nullptr, 0, 6},
        {"empty file", empty.path().c_str(), 0, 6},
        {"offset at the end", file.path().c_str(), static_cast<LONG_PTR>(picture.size()), 6},
        {"offset past the end", file.path().c_str(), static_cast<LONG_PTR>(picture.size()) + 9, 6},
        {"negative offset", file.path().c_str(), -1, 6},
        {"offset inside the picture", file.path().c_str(), 3, 3},
    };
    // Failures to open the file or to read it at the offset give 6. An offset of 3 reads real
    // bytes that do not parse from there, which gives 3. In every case the record stays untouched.
    for (const auto& c : cases) {
        const InfoCall call = CallGetPictureInfo(c.path, c.offset, 0);
        EXPECT_EQ(call.result, c.expected) << c.what;
        EXPECT_TRUE(Untouched(call)) << c.what;
    }
}

TEST_F(GetPictureInfoTest, MemoryModeLengthBoundsTheReadButDoesNotMoveTheStart) {
    const std::vector<uint8_t> bytes = WriteR42(Sample());
    std::vector<uint8_t> longer = bytes;
    longer.resize(bytes.size() + 1000, 0x77);
    // 1000 trailing 0x77 bytes past the picture change nothing, since the walk ends after the
    // header.
    ExpectInfo(FromMemory(longer), 4, 3, Sample().comment);
    // A negative length is answered with 3 and no write, just like a picture that is cut short.
    const InfoCall negative = CallGetPictureInfo(reinterpret_cast<LPCSTR>(bytes.data()), -5, 1);
    EXPECT_EQ(negative.result, 3);
    EXPECT_TRUE(Untouched(negative));
}

TEST_F(GetPictureInfoTest, UnsupportedSourceKinds) {
    const std::vector<uint8_t> bytes = WriteR42(Sample());
    // Flags 2 to 7 choose other source kinds, and each is answered with 8 without writing.
    for (unsigned flag = 2; flag <= 7; ++flag) {
        const InfoCall call = CallGetPictureInfo(reinterpret_cast<LPCSTR>(bytes.data()),
                                                 static_cast<LONG_PTR>(bytes.size()), flag);
        EXPECT_EQ(call.result, 8) << "flag " << flag;
        EXPECT_TRUE(Untouched(call)) << "flag " << flag;
    }
}

#ifndef _WIN32
// Every platform failure ends the call with its code, nothing left
// allocated or open (checked by the fixture) and the record untouched.
TEST_F(GetPictureInfoTest, PlatformFailuresReleaseEverything) {
    using ifr42::platform_testing::Call;
    const std::vector<uint8_t> picture = WriteR42(Sample());
    const host::TempFile file("info_platform.r42", picture);
    const struct {
        Call call;
        int expected;
    } cases[] = {
        {Call::kCreateFile, 6}, {Call::kGetFileSize, 6}, {Call::kHeapAlloc, 4},
        {Call::kReadFile, 6},   {Call::kLocalAlloc, 4},  {Call::kLocalLock, 5},
    };
    for (const auto& c : cases) {
        ifr42::platform_testing::FailCall(c.call, 0);
        const InfoCall call = CallGetPictureInfo(file.path().c_str(), 0, 0);
        // The failure is cleared right after the call, so it cannot affect the next case or the
        // fixture's counting in TearDown.
        ifr42::platform_testing::ClearFailure();
        // The enum is cast to int so the failing case shows in the message.
        EXPECT_EQ(call.result, c.expected) << static_cast<int>(c.call);
        EXPECT_TRUE(Untouched(call)) << static_cast<int>(c.call);
    }
}
#endif

}  // namespace
