// What the POSIX runtime tells about its own bookkeeping: every resource it
// hands out or takes back, and a chance to refuse a call before it is made.
// The shipped runtime links the silent version (platform_events_none.cpp);
// the tests link one that counts live resources and injects failures.
#pragma once

namespace ifr42 {
namespace platform_events {

enum class Resource {
    kLocalBlock,
    kHeapBlock,
    kFileHandle,
};

enum class Call {
    kLocalAlloc,
    kLocalLock,
    kHeapAlloc,
    kCreateFile,
    kGetFileSize,
    kReadFile,  // refused by returning fewer bytes than asked, as a short read
    kLlseek,
    kLread,     // refused by returning HFILE_ERROR
};

void Acquired(Resource resource);
void Released(Resource resource);
// True if this call is to fail as the operating system would fail it.
bool ShouldFail(Call call);

}  // namespace platform_events
}  // namespace ifr42
