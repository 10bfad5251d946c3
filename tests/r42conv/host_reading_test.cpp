// The host side the converter is built on (tools/host), over the counting
// runtime: every block the plug-in hands over is freed on every way out,
// including when a call fails half-way, and what is copied out of the
// blocks is the picture.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "examples/example_pictures.h"
#include "tests/support/platform_testing.h"
#include "tests/support/r42_writer.h"
#include "tools/host/host_picture.h"
#include "tools/host/plugin_module.h"

namespace {

using ifr42::platform_testing::Call;
using r42host::PictureSource;
using r42host::ReadStatus;

// Each test starts with the plug-in loaded and with a snapshot of the counting runtime's live
// resources. Every leak check compares against that snapshot, not against zero.
class HostReadingTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(plugin_.Load(r42host::DefaultPluginPath(), &error)) << error;
        // The counts are taken after loading, so whatever the loaded plug-in holds is part of the
        // baseline and is not reported as a leak.
        before_ = ifr42::platform_testing::CountLiveResources();
    }
    void TearDown() override {
        // An injected failure is cleared before counting. This covers a test that stopped early
        // with a failure still armed.
        ifr42::platform_testing::ClearFailure();
        ExpectNothingLive();
        for (const std::string& path : files_) std::remove(path.c_str());
    }
    void ExpectNothingLive() {
        const auto live = ifr42::platform_testing::CountLiveResources();
        EXPECT_EQ(live.local_blocks, before_.local_blocks) << "blocks the host did not free";
        EXPECT_EQ(live.heap_blocks, before_.heap_blocks);
        EXPECT_EQ(live.file_handles, before_.file_handles);
    }
    std::string WriteFile(const std::string& name, const std::vector<uint8_t>& bytes) {
        const std::string path = "host_reading_" + name;
        std::FILE* file = std::fopen(path.c_str(), "wb");
        EXPECT_NE(file, nullptr);
        // The path is returned even when the open fails. The failed EXPECT already marks the test,
        // and a later read of the path fails instead of crashing.
        if (file == nullptr) return path;
        EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
        std::fclose(file);
        files_.push_back(path);
        return path;
    }

    r42host::PluginModule plugin_;
    ifr42::platform_testing::LiveResources before_{};
    std::vector<std::string> files_;
};

// A width or height mismatch leaves this helper at once, so rows are never read past the picture's
// real size. The calling test still goes on.
void ExpectPicture(const r42host::HostPicture& got, const r42_testing::R42Picture& want) {
    ASSERT_EQ(got.width, want.width);
    ASSERT_EQ(got.height, want.height);
    EXPECT_EQ(got.color_depth, 8);
    EXPECT_EQ(got.comment, want.comment);
    for (int32_t y = 0; y < want.height; ++y) {
        const uint8_t* row = got.TopDownRow(y);
        // The wanted pixels are row-major from the top, so row y starts at y * width. For example,
        // a width of 4 puts row 2 at element 8.
        EXPECT_TRUE(std::equal(row, row + want.width, want.pixels.begin() + y * want.width)) << y;
    }
    for (size_t i = 0; i < want.palette.size(); ++i) {
        const r42host::Rgb c = got.PaletteColor(static_cast<uint8_t>(i));
        // Palette entries in want hold four values, and only elements 1 to 3 are compared as red,
        // green and blue.
        EXPECT_EQ(c.red, want.palette[i][1]);
        EXPECT_EQ(c.green, want.palette[i][2]);
        EXPECT_EQ(c.blue, want.palette[i][3]);
    }
}

// Each example is read three ways: from a file, from a file loaded into memory, and from the bytes
// directly. Leaks are checked after each example, not only at teardown.
TEST_F(HostReadingTest, ExamplesReadAlikeInBothSourceModes) {
    for (const r42_examples::Example& example : r42_examples::ExamplePictures()) {
        SCOPED_TRACE(example.name);
        const std::vector<uint8_t> bytes = r42_testing::WriteR42(example.picture);
        const std::string path = WriteFile(example.name, bytes);
        for (const auto mode : {PictureSource::Mode::kFile, PictureSource::Mode::kMemory}) {
            PictureSource source;
            source.mode = mode;
            source.path = path;
            r42host::HostPicture picture;
            ASSERT_TRUE(r42host::ReadPicture(plugin_.api(), source, &picture).ok());
            ExpectPicture(picture, example.picture);
        }
        r42host::HostPicture picture;
        ASSERT_TRUE(r42host::ReadPictureFromBytes(plugin_.api(), bytes.data(), bytes.size(), &picture).ok());
        ExpectPicture(picture, example.picture);
        ExpectNothingLive();
    }
}

// Each movable-block call of the plug-in and of the host failing in turn,
// in both source modes: whatever the outcome, nothing stays allocated, and
// a read that reports success has the whole picture.
TEST_F(HostReadingTest, EveryBlockIsFreedWhenAnyBlockCallFails) {
    const r42_testing::R42Picture want = r42_examples::ExamplePictures()[0].picture;
    const std::string path = WriteFile("sweep.r42", r42_testing::WriteR42(want));
    for (const Call call : {Call::kLocalAlloc, Call::kLocalLock, Call::kHeapAlloc}) {
        for (const auto mode : {PictureSource::Mode::kFile, PictureSource::Mode::kMemory}) {
            int failures = 0;
            // calls_before is the number of calls of this kind allowed before the injected
            // failure: 0 fails the first call and 7 the eighth. A read that makes fewer calls
            // never fails, which is why the success branch must see the whole picture.
            for (int calls_before = 0; calls_before < 8; ++calls_before) {
                SCOPED_TRACE(::testing::Message() << "call " << static_cast<int>(call)
                                                  << " after " << calls_before);
                ifr42::platform_testing::FailCall(call, calls_before);
                PictureSource source;
                source.mode = mode;
                source.path = path;
                r42host::HostPicture picture;
                const ReadStatus status = r42host::ReadPicture(plugin_.api(), source, &picture);
                // The failure is cleared straight after the read, so only the read itself runs
                // under it.
                ifr42::platform_testing::ClearFailure();
                if (status.ok()) {
                    ExpectPicture(picture, want);
                } else {
                    ++failures;
                    EXPECT_TRUE(status.kind == ReadStatus::Kind::kPluginError ||
                                status.kind == ReadStatus::Kind::kBadBlocks);
                }
                ExpectNothingLive();
            }
            // At least one of the eight positions must break the read for each call kind and mode,
            // or the sweep never reached a read.
            EXPECT_GT(failures, 0) << "no injected failure reached a read";
        }
    }
}

TEST_F(HostReadingTest, FailuresAreToldApart) {
    const r42_testing::R42Picture photo = r42_examples::ExamplePictures()[0].picture;
    std::vector<uint8_t> cut = r42_testing::WriteR42(photo);
    // Dropping the last byte leaves a truncated picture, which must surface as plug-in error code
    // 3, not as an unrecognised file.
    cut.resize(cut.size() - 1);
    struct Case {
        std::string path;
        ReadStatus::Kind kind;
        int code;
        const char* words;
    };
    const Case cases[] = {
        {WriteFile("cut.r42", cut), ReadStatus::Kind::kPluginError, 3, "broken data"},
        {WriteFile("text.txt", {'R', '4', '2'}), ReadStatus::Kind::kNotR42, 0, "not an R42 picture"},
        {WriteFile("empty.r42", {}), ReadStatus::Kind::kNotR42, 0, "not an R42 picture"},
        {"host_reading_missing.r42", ReadStatus::Kind::kUnreadable, 0, "file cannot be read"},
    };
    for (const Case& c : cases) {
        for (const auto mode : {PictureSource::Mode::kFile, PictureSource::Mode::kMemory}) {
            SCOPED_TRACE(c.path + (mode == PictureSource::Mode::kFile ? " file" : " memory"));
            PictureSource source;
            source.mode = mode;
            source.path = c.path;
            r42host::HostPicture picture;
            const ReadStatus status = r42host::ReadPicture(plugin_.api(), source, &picture);
            EXPECT_EQ(status.kind, c.kind);
            EXPECT_EQ(status.code, c.code);
            EXPECT_EQ(r42host::DescribeStatus(status), c.words);
        }
    }
}

}  // namespace
