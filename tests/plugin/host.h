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

// The bytes of a block the plug-in handed over, read the way a host reads
// them (size, lock, copy, unlock).
std::vector<uint8_t> BlockBytes(HLOCAL block);
bool IsUnlocked(HLOCAL block);
void FreeBlock(HLOCAL block);

// A file the test owns, removed when it goes out of scope.
class TempFile {
public:
    TempFile(const std::string& name, const std::vector<uint8_t>& bytes);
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

// Every test through the exports checks, in the native build, that nothing
// it did not free itself is left allocated or open afterwards.
class PluginTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

private:
    long local_blocks_ = 0;
    long heap_blocks_ = 0;
    long file_handles_ = 0;
};

}  // namespace host
