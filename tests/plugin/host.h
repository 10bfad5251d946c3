// What a viewer does with the plug-in, for the end-to-end tests. In the
// Windows build the module is loaded from ifr42.spi with LoadLibrary and its
// exports are found by name with GetProcAddress; natively the same functions
// are linked in and run over our KERNEL32 stand-in, which also counts what
// is left allocated.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "plugin/exports.h"
#include "tests/support/process_usage.h"

namespace host {

struct PluginApi {
    decltype(&::GetPluginInfo) GetPluginInfo;
    decltype(&::IsSupported) IsSupported;
    decltype(&::GetPictureInfo) GetPictureInfo;
    decltype(&::GetPicture) GetPicture;
    decltype(&::GetPreview) GetPreview;
};

// The plug-in's exports; fails the test if the module or a name is missing.
const PluginApi& Plugin();

// The first `size` bytes of a block the plug-in handed over, read the way a
// host reads them (size, lock, copy, unlock). Windows may round a block's
// size up, so LocalSize is only checked to be at least `size`, and the
// bytes past it, which nobody wrote, are not read.
std::vector<uint8_t> BlockBytes(HLOCAL block, size_t size);
bool IsUnlocked(HLOCAL block);
void FreeBlock(HLOCAL block);

// A file the test owns, removed when it goes out of scope. The removal must
// succeed: on Windows a file handle the plug-in left open makes it fail.
class TempFile {
public:
    TempFile(const std::string& name, const std::vector<uint8_t>& bytes);
    // `bytes`, then a hole up to `size` bytes in all: a sparse file, so a
    // file of several GiB costs no disk space.
    TempFile(const std::string& name, const std::vector<uint8_t>& bytes, uint64_t size);
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// A file handle opened the way a host opens one to lend to IsSupported.
class HostFileHandle {
public:
    explicit HostFileHandle(const std::string& path);
    ~HostFileHandle();
    HostFileHandle(const HostFileHandle&) = delete;
    HostFileHandle& operator=(const HostFileHandle&) = delete;
    bool valid() const;
    DWORD_PTR value() const;
    long Seek(long offset);  // from the start; the new position
    long Position();

private:
    long handle_;
};

// `picture` inside a larger file: `before` filler bytes ahead of it and
// `after` behind it.
std::vector<uint8_t> Embed(const std::vector<uint8_t>& picture, size_t before, size_t after);

// Little-endian fields of a record the plug-in wrote.
uint32_t LE32(const uint8_t* p);
uint16_t LE16(const uint8_t* p);

#ifdef _WIN32
using r42_testing::MeasureProcess;
using r42_testing::ProcessUsage;
// How far private bytes may drift over a group of tests or a long loop of
// calls: the heap keeps some of what it was given, but a leak of even a
// small block per call over thousands of calls goes far past this.
constexpr long long kPrivateBytesSlack = 1 << 20;
#endif

// Every test through the exports checks that nothing it did not free itself
// is left allocated or open afterwards: natively by the runtime's live
// counters, in the Windows build by the process's handle count after each
// test and its private bytes after each group of tests.
class PluginTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
#ifdef _WIN32
    // Lets TearDown accept up to `count` more handles than SetUp saw: for
    // objects the system's thread library keeps, not the plug-in's.
    void AllowSystemHandles(long count) { system_handles_ = count; }

public:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
#endif

private:
    long local_blocks_ = 0;
    long heap_blocks_ = 0;
    long file_handles_ = 0;
#ifdef _WIN32
    long system_handles_ = 0;
#endif
};

}  // namespace host
