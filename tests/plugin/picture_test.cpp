// GetPicture and GetPreview through the exports, as a viewer calls them.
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

using host::LE16;
using host::LE32;
using host::Plugin;
using r42_testing::R42Picture;
using r42_testing::WriteR42;

// Values a handle output holds until the plug-in writes it.
HLOCAL Sentinel(uintptr_t v) { return reinterpret_cast<HLOCAL>(v); }
const HLOCAL kInfoSentinel = Sentinel(0x5EAF00D);
const HLOCAL kRowsSentinel = Sentinel(0xBADC0DE);

struct PictureCall {
    int result;
    HLOCAL info = kInfoSentinel;
    HLOCAL rows = kRowsSentinel;
    bool Untouched() const { return info == kInfoSentinel && rows == kRowsSentinel; }
};

PictureCall CallGetPicture(LPCSTR buf, LONG_PTR len, unsigned flag) {
    PictureCall call;
    call.result = Plugin().GetPicture(buf, len, flag, &call.info, &call.rows, nullptr, 0);
    return call;
}

PictureCall FromMemory(const std::vector<uint8_t>& bytes) {
    return CallGetPicture(reinterpret_cast<LPCSTR>(bytes.data()),
                          static_cast<LONG_PTR>(bytes.size()), 1);
}

// The DIB a viewer should get for `p`: every header field, all 256 palette
// entries, every row with its padding. Frees both blocks.
void ExpectDib(const PictureCall& call, const R42Picture& p) {
    ASSERT_EQ(call.result, 0);
    ASSERT_NE(call.info, nullptr);
    ASSERT_NE(call.rows, nullptr);
    EXPECT_TRUE(host::IsUnlocked(call.info));
    EXPECT_TRUE(host::IsUnlocked(call.rows));
    const size_t width = static_cast<size_t>(p.width);
    const size_t height = static_cast<size_t>(p.height);
    const size_t stride = (width + 3) / 4 * 4;
    const std::vector<uint8_t> info = host::BlockBytes(call.info, 1064);
    const std::vector<uint8_t> rows = host::BlockBytes(call.rows, stride * height);
    host::FreeBlock(call.info);
    host::FreeBlock(call.rows);

    ASSERT_EQ(info.size(), 1064u);
    EXPECT_EQ(LE32(&info[0]), 40u);                                // biSize
    EXPECT_EQ(LE32(&info[4]), static_cast<uint32_t>(p.width));     // biWidth
    EXPECT_EQ(LE32(&info[8]), static_cast<uint32_t>(p.height));    // biHeight
    EXPECT_EQ(LE16(&info[12]), 1u);                                // biPlanes
    EXPECT_EQ(LE16(&info[14]), 8u);                                // biBitCount
    EXPECT_EQ(LE32(&info[16]), 0u);                                // biCompression
    EXPECT_EQ(LE32(&info[20]), 0u);                                // biSizeImage
    EXPECT_EQ(LE32(&info[24]), 1u);                                // biXPelsPerMeter
    EXPECT_EQ(LE32(&info[28]), 1u);                                // biYPelsPerMeter
    EXPECT_EQ(LE32(&info[32]), 0u);                                // biClrUsed
    EXPECT_EQ(LE32(&info[36]), 0u);                                // biClrImportant
    for (size_t i = 0; i < 256; ++i) {
        const uint8_t* quad = &info[40 + 4 * i];
        const std::array<uint8_t, 4> file =
            i < p.palette.size() ? p.palette[i] : std::array<uint8_t, 4>{0, 0, 0, 0};
        ASSERT_EQ(std::vector<uint8_t>(quad, quad + 4),
                  (std::vector<uint8_t>{file[3], file[2], file[1], 0}))
            << "palette entry " << i;
    }

    ASSERT_EQ(rows.size(), stride * height);
    for (size_t r = 0; r < height; ++r) {
        const uint8_t* row = rows.data() + r * stride;
        const uint8_t* picture_row = p.pixels.data() + (height - 1 - r) * width;
        ASSERT_EQ(std::vector<uint8_t>(row, row + width),
                  std::vector<uint8_t>(picture_row, picture_row + width))
            << "DIB row " << r;
        ASSERT_EQ(std::vector<uint8_t>(row + width, row + stride),
                  std::vector<uint8_t>(stride - width, 0))
            << "padding of DIB row " << r;
    }
}

R42Picture Sample() {
    R42Picture p;
    p.comment = "five by three";
    p.palette = {{0xFF, 0x10, 0x20, 0x30}, {0x00, 0xA0, 0xB0, 0xC0}};
    p.width = 5;
    p.height = 3;
    p.pixels = {0, 1, 1, 1, 0,   // top row
                1, 1, 1, 1, 1,   //
                0, 0, 1, 0, 0};  // bottom row
    return p;
}

class GetPictureTest : public host::PluginTest {};

TEST_F(GetPictureTest, FiveByThree) {
    const R42Picture p = Sample();
    const PictureCall call = FromMemory(WriteR42(p));
    ASSERT_EQ(call.result, 0);
    // Spot-check the layout by hand before the full comparison: stride 8,
    // bottom row first, the 0xFF,0x10,0x20,0x30 entry as blue, green, red, 0.
    const std::vector<uint8_t> rows = host::BlockBytes(call.rows, 24);
    ASSERT_EQ(rows.size(), 24u);
    EXPECT_EQ(std::vector<uint8_t>(rows.begin(), rows.begin() + 8),
              (std::vector<uint8_t>{0, 0, 1, 0, 0, 0, 0, 0}));
    EXPECT_EQ(std::vector<uint8_t>(rows.begin() + 16, rows.end()),
              (std::vector<uint8_t>{0, 1, 1, 1, 0, 0, 0, 0}));
    const std::vector<uint8_t> info = host::BlockBytes(call.info, 1064);
    EXPECT_EQ(std::vector<uint8_t>(info.begin() + 40, info.begin() + 48),
              (std::vector<uint8_t>{0x30, 0x20, 0x10, 0, 0xC0, 0xB0, 0xA0, 0}));
    ExpectDib(call, p);
}

// A spread of random pictures: every width 0 to 9 (all paddings), empty
// pictures, a few large ones, and palettes of 0, 2, 256 and 300 entries.
TEST_F(GetPictureTest, RandomPictures) {
    struct Size {
        int32_t width, height;
    };
    std::vector<Size> sizes;
    for (int32_t w = 0; w <= 9; ++w) {
        for (int32_t h : {0, 1, 3}) sizes.push_back({w, h});
    }
    sizes.push_back({1023, 767});
    sizes.push_back({4097, 3});
    sizes.push_back({2, 2049});
    uint32_t seed = 100;
    for (const Size& s : sizes) {
        for (size_t palette : {0, 2, 256, 300}) {
            SCOPED_TRACE(testing::Message() << s.width << " x " << s.height << ", palette "
                                            << palette << ", seed " << seed);
            const R42Picture p = r42_testing::RandomPicture(seed++, s.width, s.height, palette);
            ExpectDib(FromMemory(WriteR42(p)), p);
        }
    }
}

TEST_F(GetPictureTest, OnePixelHasAFourByteRow) {
    R42Picture p;
    p.palette = {{0, 1, 2, 3}};
    p.width = p.height = 1;
    p.pixels = {0};
    const PictureCall call = FromMemory(WriteR42(p));
    ASSERT_EQ(call.result, 0);
    EXPECT_EQ(host::BlockBytes(call.rows, 4), (std::vector<uint8_t>{0, 0, 0, 0}));
    ExpectDib(call, p);
}

// Width or height 0 is a valid picture with a pixel-row block of 0 bytes;
// on Windows that is a handle to an empty movable block.
TEST_F(GetPictureTest, EmptyPictures) {
    for (const auto& size : {std::pair<int32_t, int32_t>{0, 0}, {0, 70000}, {70000, 0}}) {
        R42Picture p = Sample();
        p.width = size.first;
        p.height = size.second;
        p.pixels.clear();
        const PictureCall call = FromMemory(WriteR42(p));
        ASSERT_EQ(call.result, 0) << p.width << " x " << p.height;
        EXPECT_EQ(LocalSize(call.rows), 0u);
        ExpectDib(call, p);
    }
}

// The host's buffer is read, never changed, so decoding it twice gives the
// same picture.
TEST_F(GetPictureTest, MemoryModeLeavesTheHostBufferAlone) {
    const R42Picture p = r42_testing::RandomPicture(7, 31, 17, 16);
    const std::vector<uint8_t> bytes = WriteR42(p);
    const std::vector<uint8_t> original = bytes;
    ExpectDib(FromMemory(bytes), p);
    EXPECT_EQ(bytes, original);
    ExpectDib(FromMemory(bytes), p);
}

TEST_F(GetPictureTest, FileModeMatchesMemoryMode) {
    const R42Picture p = r42_testing::RandomPicture(8, 13, 11, 256);
    const std::vector<uint8_t> bytes = WriteR42(p);
    const host::TempFile at0("picture_at0.r42", bytes);
    const host::TempFile at128("picture_at128.bin", host::Embed(bytes, 128, 33));
    ExpectDib(CallGetPicture(at0.path().c_str(), 0, 0), p);
    ExpectDib(CallGetPicture(at128.path().c_str(), 128, 0), p);
    ExpectDib(CallGetPicture(at128.path().c_str(), 128, 8), p);
}

TEST_F(GetPictureTest, SourceFailures) {
    const std::vector<uint8_t> bytes = WriteR42(Sample());
    const host::TempFile file("picture_fail.r42", bytes);
    const std::string missing = ::testing::TempDir() + "ifr42_no_such_picture.r42";
    EXPECT_TRUE(CallGetPicture(missing.c_str(), 0, 0).Untouched());
    EXPECT_EQ(CallGetPicture(missing.c_str(), 0, 0).result, 6);
    const PictureCall past = CallGetPicture(file.path().c_str(), static_cast<LONG_PTR>(bytes.size()), 0);
    EXPECT_EQ(past.result, 6);
    EXPECT_TRUE(past.Untouched());
    for (unsigned flag = 2; flag <= 7; ++flag) {
        const PictureCall call = CallGetPicture(reinterpret_cast<LPCSTR>(bytes.data()),
                                                static_cast<LONG_PTR>(bytes.size()), flag);
        EXPECT_EQ(call.result, 8) << "flag " << flag;
        EXPECT_TRUE(call.Untouched()) << "flag " << flag;
    }
}

// A picture that is not all there is refused: the host gets no picture
// rather than a plausible wrong one. Bytes that are not R42's are not
// supported; GetPicture, which a host calls after asking, does not look at
// the signature.
TEST_F(GetPictureTest, BadPicturesWriteNothing) {
    for (const r42_testing::BadPicture& bad : r42_testing::BadPictures()) {
        const std::vector<uint8_t> bytes = WriteR42(bad.picture);
        if (bad.step == r42_testing::BadStep::kSignature) {
            EXPECT_EQ(Plugin().IsSupported(nullptr, reinterpret_cast<DWORD_PTR>(bytes.data())), 0)
                << bad.name;
            continue;
        }
        const PictureCall call = FromMemory(bytes);
        EXPECT_EQ(call.result, ifr42::HostCode(ifr42::Result::kBrokenData)) << bad.name;
        EXPECT_TRUE(call.Untouched()) << bad.name;
    }
    // Gigapixels from a few bytes: refused before anything that large is
    // allocated.
    R42Picture p = Sample();
    p.width = 40000;
    p.height = 40000;
    const PictureCall call = FromMemory(WriteR42(p));
    EXPECT_EQ(call.result, ifr42::HostCode(ifr42::Result::kBrokenData));
    EXPECT_TRUE(call.Untouched());
}

TEST_F(GetPictureTest, EveryCutIsBrokenData) {
    const R42Picture p = r42_testing::RandomPicture(9, 7, 5, 3);
    const std::vector<uint8_t> full = WriteR42(p);
    for (size_t cut = 0; cut < full.size(); ++cut) {
        const std::vector<uint8_t> bytes(full.begin(), full.begin() + static_cast<long>(cut));
        const PictureCall call = FromMemory(bytes);
        EXPECT_EQ(call.result, 3) << "cut at " << cut;
        EXPECT_TRUE(call.Untouched()) << "cut at " << cut;
    }
}

// Any byte of a picture changed to anything: the call either succeeds with
// a well-formed DIB or reports broken data with nothing written. Never a
// crash, an overread (the sanitizers watch) or a leak (the fixture counts).
TEST_F(GetPictureTest, CorruptingAnyByteIsSafe) {
    const R42Picture p = r42_testing::RandomPicture(10, 6, 4, 3);
    const std::vector<uint8_t> full = WriteR42(p);
    for (size_t at = 0; at < full.size(); ++at) {
        for (uint8_t value : {uint8_t{0x00}, uint8_t{0x7F}, uint8_t{0x80}, uint8_t{0xFF},
                              static_cast<uint8_t>(full[at] ^ 0x80)}) {
            std::vector<uint8_t> bytes = full;
            bytes[at] = value;
            const PictureCall call = FromMemory(bytes);
            if (call.result == 0) {
                ASSERT_GE(LocalSize(call.info), 1064u) << "byte " << at;
                host::FreeBlock(call.info);
                host::FreeBlock(call.rows);
            } else {
                EXPECT_EQ(call.result, 3) << "byte " << at << " = " << int{value};
                EXPECT_TRUE(call.Untouched()) << "byte " << at;
            }
        }
    }
}

TEST_F(GetPictureTest, PreviewIsNotImplemented) {
    const std::vector<uint8_t> bytes = WriteR42(Sample());
    HLOCAL info = kInfoSentinel;
    HLOCAL rows = kRowsSentinel;
    EXPECT_EQ(Plugin().GetPreview(reinterpret_cast<LPCSTR>(bytes.data()),
                                  static_cast<LONG_PTR>(bytes.size()), 1, &info, &rows, nullptr, 0),
              -1);
    EXPECT_EQ(Plugin().GetPreview(nullptr, 0, 0, nullptr, nullptr, nullptr, 0), -1);
    EXPECT_EQ(info, kInfoSentinel);
    EXPECT_EQ(rows, kRowsSentinel);
}

#ifndef _WIN32
// Each allocation, lock and read of the call failing in turn: the call
// returns its code, writes neither output, and (checked by the fixture)
// leaves nothing allocated or open.
TEST_F(GetPictureTest, PlatformFailuresReleaseEverything) {
    using ifr42::platform_testing::Call;
    const std::vector<uint8_t> bytes = WriteR42(Sample());
    const host::TempFile file("picture_platform.r42", bytes);
    const struct {
        Call call;
        int calls_before;
        int expected;
    } cases[] = {
        {Call::kCreateFile, 0, 6}, {Call::kGetFileSize, 0, 6}, {Call::kReadFile, 0, 6},
        {Call::kHeapAlloc, 0, 4},   // the file copy
        {Call::kHeapAlloc, 1, 4},   // the decoded pixels
        {Call::kLocalAlloc, 0, 4},  // the bitmap information
        {Call::kLocalAlloc, 1, 4},  // the pixel rows
        {Call::kLocalLock, 0, 5},   {Call::kLocalLock, 1, 5},
    };
    for (const auto& c : cases) {
        ifr42::platform_testing::FailCall(c.call, c.calls_before);
        const PictureCall call = CallGetPicture(file.path().c_str(), 0, 0);
        ifr42::platform_testing::ClearFailure();
        EXPECT_EQ(call.result, c.expected) << static_cast<int>(c.call) << "/" << c.calls_before;
        EXPECT_TRUE(call.Untouched()) << static_cast<int>(c.call) << "/" << c.calls_before;
    }
}
#endif

}  // namespace
