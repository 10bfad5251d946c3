// Test hooks of the POSIX stand-in for KERNEL32: what is still allocated or
// open, and a way to make one chosen call fail, so tests can check that
// every path releases what it took.
#pragma once

namespace ifr42 {
namespace platform_testing {

struct LiveResources {
    long local_blocks;
    long heap_blocks;
    long file_handles;
};

LiveResources CountLiveResources();

enum class Call {
    kLocalAlloc,
    kLocalLock,
    kHeapAlloc,
    kCreateFile,
    kGetFileSize,
    kReadFile,  // fails by returning fewer bytes than asked, as a short read
    kLlseek,
    kLread,     // fails by returning HFILE_ERROR
};

// Makes the call of kind `call` fail once `calls_before` further calls of
// that kind have succeeded. Only one failure is armed at a time.
void FailCall(Call call, int calls_before);
void ClearFailure();

}  // namespace platform_testing
}  // namespace ifr42
