// Thousands of calls over good and bad pictures, from memory and from
// files: what the process holds must not grow. Natively the fixture's live
// counters see any block or handle left behind; in the Windows build the
// real DLL runs over the real heap, and the process's handles and private
// bytes are compared before and after the loop.
#include <gtest/gtest.h>

#include <cstdio>

#include "tests/plugin/host.h"
#include "tests/support/r42_writer.h"

namespace {

using host::Plugin;
using r42_testing::WriteR42;

constexpr int kRounds = 500;

std::vector<std::vector<uint8_t>> Pictures() {
    std::vector<std::vector<uint8_t>> pictures;
    pictures.push_back(WriteR42(r42_testing::RandomPicture(41, 37, 23, 256)));
    pictures.push_back(WriteR42(r42_testing::RandomPicture(42, 300, 200, 16)));
    std::vector<uint8_t> cut = pictures[0];
    cut.resize(cut.size() / 2);  // broken: the stream ends early
    pictures.push_back(cut);
    std::vector<uint8_t> header_only = pictures[0];
    header_only.resize(20);  // broken inside the comment
    pictures.push_back(header_only);
    return pictures;
}

// One round: every picture through both picture calls in memory mode, the
// first two from a file as well, and detection. Returns the successes.
int Round(const std::vector<std::vector<uint8_t>>& pictures, const std::string& file) {
    int ok = 0;
    auto run = [&](LPCSTR buf, LONG_PTR len, unsigned flag) {
        PictureInfo info{};
        if (Plugin().GetPictureInfo(buf, len, flag, &info) == 0) {
            LocalFree(info.hInfo);
            ++ok;
        }
        HLOCAL bitmap_info = nullptr;
        HLOCAL rows = nullptr;
        if (Plugin().GetPicture(buf, len, flag, &bitmap_info, &rows, nullptr, 0) == 0) {
            LocalFree(bitmap_info);
            LocalFree(rows);
            ++ok;
        }
    };
    for (const auto& p : pictures) {
        run(reinterpret_cast<LPCSTR>(p.data()), static_cast<LONG_PTR>(p.size()), 1);
        ok += Plugin().IsSupported(nullptr, reinterpret_cast<DWORD_PTR>(p.data()));
    }
    run(file.c_str(), 0, 0);
    run(file.c_str(), 1, 0);  // broken: the walk starts one byte in
    return ok;
}

class LeakTest : public host::PluginTest {};

TEST_F(LeakTest, ManyCallsHoldNothing) {
    const auto pictures = Pictures();
    const host::TempFile file("leak.r42", pictures[1]);
    // Per round: 2 + 2 + 0 + 0 picture calls succeed in memory, 4 detections
    // (all four start with the signature), 2 from the file at offset 0.
    constexpr int kSuccessesPerRound = 10;
    ASSERT_EQ(Round(pictures, file.path()), kSuccessesPerRound);

#ifdef _WIN32
    const host::ProcessUsage before = host::MeasureProcess();
#endif
    for (int i = 0; i < kRounds; ++i) {
        ASSERT_EQ(Round(pictures, file.path()), kSuccessesPerRound) << "round " << i;
    }
#ifdef _WIN32
    const host::ProcessUsage after = host::MeasureProcess();
    std::printf("%d rounds: handles %ld -> %ld, private bytes %lld -> %lld\n", kRounds,
                before.handles, after.handles, before.private_bytes, after.private_bytes);
    EXPECT_EQ(after.handles, before.handles);
    EXPECT_LE(after.private_bytes - before.private_bytes, host::kPrivateBytesSlack)
        << "private bytes " << before.private_bytes << " -> " << after.private_bytes;
#endif
}

}  // namespace
