// Several host threads calling every export at once, on one shared picture
// and on pictures of their own, from memory and from files. The plug-in
// keeps no state between or during calls, so every answer must be exactly
// the one a lone call gets. Run under the thread sanitizer natively, and
// against the real DLL in the Windows build.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "tests/plugin/host.h"
#include "tests/support/r42_writer.h"

namespace {

using host::Plugin;
using r42_testing::R42Picture;
using r42_testing::WriteR42;

constexpr int kThreads = 4;
constexpr int kRounds = 40;

// What a lone call answers for one picture: the comment and the DIB bytes.
struct Expected {
    std::vector<uint8_t> bytes;
    int32_t width;
    int32_t height;
    std::string comment;
    std::vector<uint8_t> info;
    std::vector<uint8_t> rows;
};

size_t RowBytes(int32_t width, int32_t height) {
    return (static_cast<size_t>(width) + 3) / 4 * 4 * static_cast<size_t>(height);
}

Expected Reference(const R42Picture& p) {
    Expected e;
    e.bytes = WriteR42(p);
    e.width = p.width;
    e.height = p.height;
    e.comment = p.comment;
    HLOCAL info = nullptr;
    HLOCAL rows = nullptr;
    EXPECT_EQ(Plugin().GetPicture(reinterpret_cast<LPCSTR>(e.bytes.data()),
                                  static_cast<LONG_PTR>(e.bytes.size()), 1, &info, &rows, nullptr, 0),
              0);
    e.info = host::BlockBytes(info, 1064);
    e.rows = host::BlockBytes(rows, RowBytes(p.width, p.height));
    LocalFree(info);
    LocalFree(rows);
    return e;
}

// A block's first `size` bytes, or nothing if it is smaller. No GoogleTest
// assertions off the test's own thread: on Windows each thread that makes
// one gets a watcher thread of GoogleTest's, which would blur the handle
// count the fixture checks.
std::vector<uint8_t> ReadBlock(HLOCAL block, size_t size) {
    if (LocalSize(block) < size) return {};
    std::vector<uint8_t> bytes(size);
    if (size == 0) return bytes;
    const void* p = LocalLock(block);
    if (p == nullptr) return {};
    std::memcpy(bytes.data(), p, size);
    LocalUnlock(block);
    return bytes;
}

// One thread's work: every export, each answer compared with the lone
// call's. Failures are counted, not asserted, so they are reported from
// the test's own thread.
int Hammer(const Expected& e, const std::string& path, const std::vector<uint8_t>& broken) {
    int failures = 0;
    auto check = [&failures](bool ok) { failures += ok ? 0 : 1; };
    const auto buf = reinterpret_cast<LPCSTR>(e.bytes.data());
    const auto len = static_cast<LONG_PTR>(e.bytes.size());
    for (int round = 0; round < kRounds; ++round) {
        char text[32] = {};
        check(Plugin().GetPluginInfo(1, text, sizeof text) == 25 &&
              std::strcmp(text, "R42 to DIB filter ver0.01") == 0);
        check(Plugin().IsSupported(nullptr, reinterpret_cast<DWORD_PTR>(e.bytes.data())) == 1);

        for (unsigned flag : {1u, 0u}) {
            LPCSTR source = flag == 1 ? buf : path.c_str();
            LONG_PTR length = flag == 1 ? len : 0;
            PictureInfo info{};
            check(Plugin().GetPictureInfo(source, length, flag, &info) == 0);
            check(info.width == e.width && info.height == e.height && info.colorDepth == 8);
            const std::vector<uint8_t> text_block = ReadBlock(info.hInfo, e.comment.size() + 1);
            check(text_block.size() == e.comment.size() + 1 &&
                  std::memcmp(text_block.data(), e.comment.c_str(), e.comment.size() + 1) == 0);
            LocalFree(info.hInfo);

            HLOCAL bitmap_info = nullptr;
            HLOCAL rows = nullptr;
            check(Plugin().GetPicture(source, length, flag, &bitmap_info, &rows, nullptr, 0) == 0);
            check(ReadBlock(bitmap_info, 1064) == e.info);
            check(ReadBlock(rows, e.rows.size()) == e.rows);
            LocalFree(bitmap_info);
            LocalFree(rows);
        }

        HLOCAL untouched_info = nullptr;
        HLOCAL untouched_rows = nullptr;
        check(Plugin().GetPicture(reinterpret_cast<LPCSTR>(broken.data()),
                                  static_cast<LONG_PTR>(broken.size()), 1, &untouched_info,
                                  &untouched_rows, nullptr, 0) == 3);
        check(untouched_info == nullptr && untouched_rows == nullptr);
        check(Plugin().GetPreview(buf, len, 1, nullptr, nullptr, nullptr, 0) == -1);
    }
    return failures;
}

class ConcurrencyTest : public host::PluginTest {
public:
    // The first threads of a process leave the heap and the stack cache
    // larger for good (seen under Wine: about 3 MB, once). Pay that before
    // the group's private bytes are measured, so what is left is ours. These
    // are also the process's first decodes (ctest runs each test in its own
    // process), started together so they race to ask the processor.
    static void SetUpTestSuite() {
        const std::vector<uint8_t> bytes = WriteR42(r42_testing::RandomPicture(69, 64, 64, 16));
        std::atomic<int> ready{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&bytes, &ready] {
                ++ready;
                while (ready.load() < kThreads) std::this_thread::yield();
                for (int i = 0; i < 4; ++i) {
                    HLOCAL info = nullptr;
                    HLOCAL rows = nullptr;
                    if (Plugin().GetPicture(reinterpret_cast<LPCSTR>(bytes.data()),
                                            static_cast<LONG_PTR>(bytes.size()), 1, &info, &rows,
                                            nullptr, 0) == 0) {
                        LocalFree(info);
                        LocalFree(rows);
                    }
                }
            });
        }
        for (std::thread& thread : threads) thread.join();
        host::PluginTest::SetUpTestSuite();
    }
};

TEST_F(ConcurrencyTest, EveryExportFromSeveralThreadsAtOnce) {
    // Slot 0 is shared by every even thread; each odd thread has its own.
    std::vector<Expected> pictures;
    pictures.push_back(Reference(r42_testing::RandomPicture(70, 131, 61, 256)));
    for (int t = 1; t < kThreads; t += 2) {
        pictures.push_back(Reference(r42_testing::RandomPicture(71 + t, 40 + t, 30 + t, 16)));
    }
    std::vector<std::unique_ptr<host::TempFile>> files;
    for (size_t i = 0; i < pictures.size(); ++i) {
        files.push_back(std::make_unique<host::TempFile>("threads_" + std::to_string(i) + ".r42",
                                                         pictures[i].bytes));
    }
    std::vector<uint8_t> broken = pictures[0].bytes;
    broken.resize(broken.size() - 1);

#ifdef _WIN32
    // The thread library keeps an object or two of a finished thread for
    // the next one, and how many stay depends on how the threads were
    // scheduled (seen under Wine on a loaded machine: one more, once in
    // dozens of runs). A handle the plug-in leaked would be one per file
    // call: hundreds here, far past this allowance.
    AllowSystemHandles(kThreads);
#endif
    std::atomic<int> failures{0};
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        const size_t slot = (t % 2 == 0) ? 0 : static_cast<size_t>(t / 2 + 1);
        threads.emplace_back([&, slot] {
            // Start together, so the calls really overlap.
            ++ready;
            while (ready.load() < kThreads) std::this_thread::yield();
            failures += Hammer(pictures[slot], files[slot]->path(), broken);
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
}

}  // namespace
