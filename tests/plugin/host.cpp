/*
 * Gives the end-to-end tests a host's view of the plug-in. On Windows, Plugin loads ifr42.spi once
 * and resolves the five exports by name; in other builds it points at the functions linked into
 * the test binary. PluginTest takes resource counts in SetUp and compares them in TearDown: on
 * Windows the process handle count for each test and private bytes for each suite, elsewhere the
 * live local blocks, heap blocks and file handles from CountLiveResources. HostFileHandle,
 * TempFile, Embed, BlockBytes, LE32 and LE16 build the inputs a host hands over and read back what
 * the plug-in returns.
 */
#include "tests/plugin/host.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#ifdef _WIN32
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>

#include "tests/support/platform_testing.h"
#endif

namespace host {

#ifdef _WIN32

namespace {

// GetProcAddress returns a FARPROC, so the result goes through void* to reach the export's own
// pointer type; a missing name leaves the pointer null for Plugin to report.
template <typename Fn>
void Find(HMODULE module, const char* name, Fn* fn) {
    *fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

PluginApi LoadPlugin() {
    PluginApi api{};
    HMODULE module = LoadLibraryA("ifr42.spi");
    // If the module does not load, all five pointers stay null from the value-initialised api, and
    // each check in Plugin fails.
    if (module == nullptr) return api;
    Find(module, "GetPluginInfo", &api.GetPluginInfo);
    Find(module, "IsSupported", &api.IsSupported);
    Find(module, "GetPictureInfo", &api.GetPictureInfo);
    Find(module, "GetPicture", &api.GetPicture);
    Find(module, "GetPreview", &api.GetPreview);
    return api;
}

}  // namespace

const PluginApi& Plugin() {
    // The static local loads the module on the first call and keeps it for the whole program. The
    // checks below run on every call, so each test that uses a missing export reports it, not only
    // the first.
    static const PluginApi api = LoadPlugin();
    EXPECT_NE(api.GetPluginInfo, nullptr) << "ifr42.spi or GetPluginInfo not found";
    EXPECT_NE(api.IsSupported, nullptr);
    EXPECT_NE(api.GetPictureInfo, nullptr);
    EXPECT_NE(api.GetPicture, nullptr);
    EXPECT_NE(api.GetPreview, nullptr);
    return api;
}

HostFileHandle::HostFileHandle(const std::string& path)
    : handle_(_lopen(path.c_str(), OF_READ)) {}
HostFileHandle::~HostFileHandle() {
    // _lopen returns HFILE_ERROR on failure, and only a handle that opened is closed.
    if (valid()) _lclose(static_cast<HFILE>(handle_));
}
bool HostFileHandle::valid() const { return handle_ != HFILE_ERROR; }
DWORD_PTR HostFileHandle::value() const { return static_cast<DWORD_PTR>(handle_); }
long HostFileHandle::Seek(long offset) {
    return _llseek(static_cast<HFILE>(handle_), offset, FILE_BEGIN);
}
long HostFileHandle::Position() { return _llseek(static_cast<HFILE>(handle_), 0, FILE_CURRENT); }

namespace {
long long g_group_private_bytes = 0;
}  // namespace

void PluginTest::SetUpTestSuite() {
    // Held for the whole program, so not counted against any group: the
    // module, and the watcher thread (a handle and a stack) GoogleTest
    // starts the first time this thread uses its thread-local state.
    Plugin();
    { SCOPED_TRACE("warming up"); }
    // The baseline is taken after the module load and the trace warm-up, so what those keep for
    // the whole program is not charged to the group.
    g_group_private_bytes = MeasureProcess().private_bytes;
}

void PluginTest::TearDownTestSuite() {
    // A heap that shrank gives a negative growth, which passes.
    const long long grown = MeasureProcess().private_bytes - g_group_private_bytes;
    // Outside a test: a failure here is reported against the whole group.
    EXPECT_LE(grown, kPrivateBytesSlack) << "private bytes grew over the test group";
}

// In this build only the handle count is kept; it is stored in file_handles_, and the block
// counters are not used.
void PluginTest::SetUp() { file_handles_ = MeasureProcess().handles; }

void PluginTest::TearDown() {
    // A thread that has been joined can still hold a handle for a moment
    // while the system tears it down (seen under Wine on a loaded machine),
    // so the count gets a short while to settle; a leaked handle stays and
    // still fails.
    long handles = MeasureProcess().handles;
    // Waits at most 200 times 10 ms, about two seconds, and stops as soon as the count is within
    // the allowance.
    for (int wait = 0; wait < 200 && handles > file_handles_ + system_handles_; ++wait) {
        Sleep(10);
        handles = MeasureProcess().handles;
    }
    // With no allowance the count must match exactly, so fewer handles also fail. With an
    // allowance of 2 and 50 handles at SetUp, 52 passes and 53 fails once the wait runs out.
    if (system_handles_ == 0) {
        EXPECT_EQ(handles, file_handles_) << "handles left open";
    } else {
        EXPECT_LE(handles, file_handles_ + system_handles_) << "handles left open";
    }
}

#else

const PluginApi& Plugin() {
    static const PluginApi api{&::GetPluginInfo, &::IsSupported, &::GetPictureInfo,
                               &::GetPicture, &::GetPreview};
    return api;
}

HostFileHandle::HostFileHandle(const std::string& path)
    : handle_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
HostFileHandle::~HostFileHandle() {
    if (valid()) ::close(static_cast<int>(handle_));
}
// open returns -1 on failure, so any non-negative value is a descriptor.
bool HostFileHandle::valid() const { return handle_ >= 0; }
DWORD_PTR HostFileHandle::value() const { return static_cast<DWORD_PTR>(handle_); }
long HostFileHandle::Seek(long offset) { return ::lseek(static_cast<int>(handle_), offset, SEEK_SET); }
long HostFileHandle::Position() { return ::lseek(static_cast<int>(handle_), 0, SEEK_CUR); }

void PluginTest::SetUp() {
    const auto live = ifr42::platform_testing::CountLiveResources();
    local_blocks_ = live.local_blocks;
    heap_blocks_ = live.heap_blocks;
    file_handles_ = live.file_handles;
}

void PluginTest::TearDown() {
    // ClearFailure is called before counting, so a FailCall a test left armed is cleared and does
    // not carry into the next test.
    ifr42::platform_testing::ClearFailure();
    const auto live = ifr42::platform_testing::CountLiveResources();
    EXPECT_EQ(live.local_blocks, local_blocks_) << "movable blocks left allocated";
    EXPECT_EQ(live.heap_blocks, heap_blocks_) << "scratch buffers left allocated";
    EXPECT_EQ(live.file_handles, file_handles_) << "files left open";
}

#endif

// Every failure path returns an empty vector, so callers detect a short block or a failed lock by
// checking the size.
std::vector<uint8_t> BlockBytes(HLOCAL block, size_t size) {
    EXPECT_GE(LocalSize(block), size) << "block smaller than the plug-in promised";
    if (LocalSize(block) < size) return {};
    std::vector<uint8_t> bytes(size);
    // A zero-size request returns at once and never locks the block.
    if (size == 0) return bytes;
    const void* p = LocalLock(block);
    EXPECT_NE(p, nullptr);
    if (p == nullptr) return {};
    std::memcpy(bytes.data(), p, size);
    // The unlock brings the lock count back to where it was, which the IsUnlocked checks after
    // this call depend on.
    LocalUnlock(block);
    return bytes;
}

bool IsUnlocked(HLOCAL block) { return (LocalFlags(block) & LMEM_LOCKCOUNT) == 0; }

// LocalFree returns null on success, so any other value fails the test.
void FreeBlock(HLOCAL block) { EXPECT_EQ(LocalFree(block), nullptr); }

TempFile::TempFile(const std::string& name, const std::vector<uint8_t>& bytes)
    : path_(::testing::TempDir() + "ifr42_" + name) {
    std::FILE* f = std::fopen(path_.c_str(), "wb");
    EXPECT_NE(f, nullptr) << path_;
    // If the file cannot be created, the destructor's remove also fails and reports the path a
    // second time.
    if (f == nullptr) return;
    EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    std::fclose(f);
}

TempFile::TempFile(const std::string& name, const std::vector<uint8_t>& bytes, uint64_t size)
    : TempFile(name, bytes) {
#ifdef _WIN32
    HANDLE file = CreateFileA(path_.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(file, INVALID_HANDLE_VALUE) << path_;
    if (file == INVALID_HANDLE_VALUE) return;
    LARGE_INTEGER end;
    end.QuadPart = static_cast<LONGLONG>(size);
    EXPECT_TRUE(SetFilePointerEx(file, end, nullptr, FILE_BEGIN));
    // Moving the pointer to `size` and then ending the file there gives it exactly that length,
    // whether that is longer or shorter than `bytes`.
    EXPECT_TRUE(SetEndOfFile(file));
    CloseHandle(file);
#else
    // truncate pads the file with zeros up to `size`, or shortens it.
    EXPECT_EQ(::truncate(path_.c_str(), static_cast<off_t>(size)), 0) << path_;
#endif
}

TempFile::~TempFile() { EXPECT_EQ(std::remove(path_.c_str()), 0) << "cannot remove " << path_; }

std::vector<uint8_t> Embed(const std::vector<uint8_t>& picture, size_t before, size_t after) {
    // The whole file starts as 0xA5 and the leading part is then set to 0x5A. Embed(p, 128, 40)
    // gives 128 bytes of 0x5A, the picture, then 40 bytes of 0xA5.
    std::vector<uint8_t> file(before + picture.size() + after, 0xA5);
    std::fill(file.begin(), file.begin() + static_cast<long>(before), 0x5A);
    std::copy(picture.begin(), picture.end(), file.begin() + static_cast<long>(before));
    return file;
}

uint32_t LE32(const uint8_t* p) {
    // Bytes 01 02 03 04 give 0x04030201.
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

// The bytes are promoted to int before the shift and cast back, so 0x34 0x12 gives 0x1234.
uint16_t LE16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

}  // namespace host
