// The native runtime of the plug-in: KERNEL32's contracts on POSIX, as far
// as the exports rely on them.
#include "plugin/platform.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/platform_events.h"

namespace {

using ifr42::platform_events::Acquired;
using ifr42::platform_events::Call;
using ifr42::platform_events::Released;
using ifr42::platform_events::Resource;
using ifr42::platform_events::ShouldFail;

// New blocks are filled with this byte rather than left as whatever the
// allocator had: a byte the plug-in fails to write then shows up the same
// way in every run, where a test can see it.
constexpr unsigned char kFreshBlockFill = 0xA5;

// Windows may hand out a movable block larger than asked for; LocalSize then
// answers the larger size. Rounding here too keeps anyone from relying on
// the exact size.
constexpr size_t kLocalGranularity = 8;

struct MovableBlock {
    size_t size;
    unsigned lock_count;
    unsigned char* bytes;  // null for a block of 0 bytes
};

MovableBlock* BlockOf(HLOCAL mem) { return static_cast<MovableBlock*>(mem); }

// The heap tag stands in for the process heap handle; it is never read.
char g_process_heap_tag;

int FdOf(HANDLE file) { return static_cast<int>(reinterpret_cast<intptr_t>(file)); }

}  // namespace

HLOCAL LocalAlloc(UINT flags, SIZE_T bytes) {
    // Only movable blocks are provided: they are all the plug-in hands out.
    if (flags != LMEM_MOVEABLE || ShouldFail(Call::kLocalAlloc)) return nullptr;
    if (bytes > SIZE_MAX - (kLocalGranularity - 1)) return nullptr;
    // A block of 0 bytes stays empty: it has nothing to lock.
    const size_t rounded = (bytes + kLocalGranularity - 1) / kLocalGranularity * kLocalGranularity;
    auto* block = static_cast<MovableBlock*>(std::malloc(sizeof(MovableBlock)));
    if (block == nullptr) return nullptr;
    block->size = rounded;
    block->lock_count = 0;
    block->bytes = nullptr;
    if (rounded > 0) {
        block->bytes = static_cast<unsigned char*>(std::malloc(rounded));
        if (block->bytes == nullptr) {
            std::free(block);
            return nullptr;
        }
        std::memset(block->bytes, kFreshBlockFill, rounded);
    }
    Acquired(Resource::kLocalBlock);
    return block;
}

LPVOID LocalLock(HLOCAL mem) {
    MovableBlock* block = BlockOf(mem);
    if (block == nullptr || block->bytes == nullptr || ShouldFail(Call::kLocalLock)) {
        return nullptr;
    }
    ++block->lock_count;
    return block->bytes;
}

BOOL LocalUnlock(HLOCAL mem) {
    MovableBlock* block = BlockOf(mem);
    if (block == nullptr || block->lock_count == 0) return 0;
    --block->lock_count;
    return block->lock_count != 0;
}

HLOCAL LocalFree(HLOCAL mem) {
    MovableBlock* block = BlockOf(mem);
    if (block == nullptr) return nullptr;
    std::free(block->bytes);
    std::free(block);
    Released(Resource::kLocalBlock);
    return nullptr;
}

SIZE_T LocalSize(HLOCAL mem) {
    MovableBlock* block = BlockOf(mem);
    return block == nullptr ? 0 : block->size;
}

UINT LocalFlags(HLOCAL mem) {
    MovableBlock* block = BlockOf(mem);
    if (block == nullptr) return 0;
    return (block->bytes == nullptr ? LMEM_DISCARDED : 0u) | (block->lock_count & LMEM_LOCKCOUNT);
}

HANDLE GetProcessHeap() { return &g_process_heap_tag; }

LPVOID HeapAlloc(HANDLE /*heap*/, DWORD /*flags*/, SIZE_T bytes) {
    if (ShouldFail(Call::kHeapAlloc)) return nullptr;
    // Like the Windows heap, a request for 0 bytes yields a distinct block.
    void* mem = std::malloc(bytes == 0 ? 1 : bytes);
    if (mem == nullptr) return nullptr;
    std::memset(mem, kFreshBlockFill, bytes);
    Acquired(Resource::kHeapBlock);
    return mem;
}

BOOL HeapFree(HANDLE /*heap*/, DWORD /*flags*/, LPVOID mem) {
    if (mem == nullptr) return 0;
    std::free(mem);
    Released(Resource::kHeapBlock);
    return 1;
}

HANDLE CreateFileA(LPCSTR path, DWORD access, DWORD /*share*/, void* /*security*/,
                   DWORD disposition, DWORD /*attributes*/, HANDLE /*template_file*/) {
    // Read access to an existing file is all the plug-in asks for.
    if (path == nullptr || access != GENERIC_READ || disposition != OPEN_EXISTING ||
        ShouldFail(Call::kCreateFile)) {
        return INVALID_HANDLE_VALUE;
    }
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return INVALID_HANDLE_VALUE;
    // CreateFileA refuses a directory unless asked for backup semantics;
    // refuse it here at the open as well, not later at the read.
    struct stat st;
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        return INVALID_HANDLE_VALUE;
    }
    Acquired(Resource::kFileHandle);
    return reinterpret_cast<HANDLE>(static_cast<intptr_t>(fd));
}

DWORD GetFileSize(HANDLE file, DWORD* size_high) {
    struct stat st;
    if (ShouldFail(Call::kGetFileSize) || ::fstat(FdOf(file), &st) != 0) {
        return INVALID_FILE_SIZE;
    }
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    if (size_high != nullptr) *size_high = static_cast<DWORD>(size >> 32);
    return static_cast<DWORD>(size);
}

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD count, DWORD* count_read, void* /*overlapped*/) {
    if (ShouldFail(Call::kReadFile)) count /= 2;
    auto* out = static_cast<unsigned char*>(buffer);
    DWORD done = 0;
    while (done < count) {
        const ssize_t got = ::read(FdOf(file), out + done, count - done);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            if (count_read != nullptr) *count_read = done;
            return 0;
        }
        if (got == 0) break;
        done += static_cast<DWORD>(got);
    }
    if (count_read != nullptr) *count_read = done;
    return 1;
}

BOOL CloseHandle(HANDLE object) {
    if (::close(FdOf(object)) != 0) return 0;
    Released(Resource::kFileHandle);
    return 1;
}

LONG _llseek(HFILE file, LONG offset, int origin) {
    if (ShouldFail(Call::kLlseek)) return HFILE_ERROR;
    const int whence = origin == FILE_BEGIN ? SEEK_SET : origin == 1 ? SEEK_CUR : SEEK_END;
    const off_t pos = ::lseek(file, offset, whence);
    return pos < 0 ? HFILE_ERROR : static_cast<LONG>(pos);
}

UINT _lread(HFILE file, LPVOID buffer, UINT count) {
    if (ShouldFail(Call::kLread)) return static_cast<UINT>(HFILE_ERROR);
    auto* out = static_cast<unsigned char*>(buffer);
    UINT done = 0;
    while (done < count) {
        const ssize_t got = ::read(file, out + done, count - done);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return static_cast<UINT>(HFILE_ERROR);
        if (got == 0) break;
        done += static_cast<UINT>(got);
    }
    return done;
}
