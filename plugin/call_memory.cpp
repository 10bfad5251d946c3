/*
 * ScratchBuffer takes and frees process-heap memory, while ResultBlock allocates a movable block
 * and keeps it locked while it is filled. The block is unlocked before it is either freed in the
 * destructor or handed over.
 */
#include "plugin/call_memory.h"

namespace ifr42 {

Result ScratchBuffer::Allocate(size_t size) {
    // Releasing first means a second Allocate frees the earlier buffer instead of leaking it.
    Release();
    void* mem = HeapAlloc(GetProcessHeap(), 0, size);
    if (mem == nullptr) return Result::kOutOfMemory;
    data_ = static_cast<uint8_t*>(mem);
    size_ = size;
    return Result::kSuccess;
}

void ScratchBuffer::Release() {
    if (data_ != nullptr) HeapFree(GetProcessHeap(), 0, data_);
    data_ = nullptr;
    size_ = 0;
}

ResultBlock::~ResultBlock() {
    if (handle_ == nullptr) return;
    // bytes_ is set only after a successful lock, so a 0-byte block is freed without an unlock.
    if (bytes_ != nullptr) LocalUnlock(handle_);
    LocalFree(handle_);
}

Result ResultBlock::Allocate(size_t size) {
    HLOCAL handle = LocalAlloc(LMEM_MOVEABLE, size);
    if (handle == nullptr) return Result::kOutOfMemory;
    if (size > 0) {
        void* bytes = LocalLock(handle);
        if (bytes == nullptr) {
            LocalFree(handle);
            return Result::kLockFailed;
        }
        bytes_ = static_cast<uint8_t*>(bytes);
    }
    handle_ = handle;
    size_ = size;
    return Result::kSuccess;
}

HLOCAL ResultBlock::HandOver() {
    if (bytes_ != nullptr) LocalUnlock(handle_);
    HLOCAL handle = handle_;
    handle_ = nullptr;
    bytes_ = nullptr;
    size_ = 0;
    return handle;
}

}  // namespace ifr42
