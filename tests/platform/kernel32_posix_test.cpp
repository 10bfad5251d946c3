// The native runtime keeps the KERNEL32 contracts the plug-in and its tests
// rely on, including the ones a stand-in could easily get more lenient than
// Windows: directories, large files, block sizes and block contents.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "plugin/platform.h"

namespace {

std::string TempPath(const std::string& name) { return ::testing::TempDir() + "ifr42_rt_" + name; }

TEST(NativeRuntimeTest, DirectoryIsRefusedAtOpen) {
    const HANDLE h = CreateFileA(::testing::TempDir().c_str(), GENERIC_READ, FILE_SHARE_READ,
                                 nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_EQ(h, INVALID_HANDLE_VALUE);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
}

TEST(NativeRuntimeTest, FileSizeHasAHighPart) {
    const std::string path = TempPath("sparse");
    const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, (off_t{1} << 32) * 3 + 17), 0);
    ::close(fd);
    const HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD high = 0;
    EXPECT_EQ(GetFileSize(h, &high), 17u);
    EXPECT_EQ(high, 3u);
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_EQ(std::remove(path.c_str()), 0);
}

// Blocks may be larger than asked for, never smaller, and a new block holds
// the same marker byte throughout rather than stale memory.
TEST(NativeRuntimeTest, MovableBlocksMayBeLargerAndStartMarked) {
    bool some_larger = false;
    for (SIZE_T asked : {1, 3, 8, 13, 1064, 4097}) {
        const HLOCAL block = LocalAlloc(LMEM_MOVEABLE, asked);
        ASSERT_NE(block, nullptr);
        const SIZE_T size = LocalSize(block);
        EXPECT_GE(size, asked);
        some_larger = some_larger || size > asked;
        const auto* bytes = static_cast<const uint8_t*>(LocalLock(block));
        ASSERT_NE(bytes, nullptr);
        EXPECT_NE(bytes[0], 0) << "fresh memory is zeros: an unwritten byte would pass unseen";
        for (SIZE_T i = 0; i < size; ++i) ASSERT_EQ(bytes[i], bytes[0]) << asked << " @" << i;
        LocalUnlock(block);
        LocalFree(block);
    }
    EXPECT_TRUE(some_larger) << "no block was rounded up: tests could rely on exact sizes";

    const HLOCAL empty = LocalAlloc(LMEM_MOVEABLE, 0);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(LocalSize(empty), 0u);
    EXPECT_EQ(LocalLock(empty), nullptr);
    LocalFree(empty);
}

TEST(NativeRuntimeTest, HeapBlocksStartMarked) {
    auto* bytes = static_cast<uint8_t*>(HeapAlloc(GetProcessHeap(), 0, 300));
    ASSERT_NE(bytes, nullptr);
    EXPECT_NE(bytes[0], 0);
    for (int i = 1; i < 300; ++i) ASSERT_EQ(bytes[i], bytes[0]) << i;
    HeapFree(GetProcessHeap(), 0, bytes);
}

}  // namespace
