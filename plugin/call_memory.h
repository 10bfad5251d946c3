// Owners for the memory a call takes: heap scratch that is always freed
// before the call returns, and movable result blocks that are either handed
// to the host unlocked or freed. Each frees in its destructor, so every
// early return releases what was taken.
#pragma once

#include <cstddef>
#include <cstdint>

#include "plugin/platform.h"
#include "plugin/result_code.h"

namespace ifr42 {

class ScratchBuffer {
public:
    ScratchBuffer() = default;
    ScratchBuffer(const ScratchBuffer&) = delete;
    ScratchBuffer& operator=(const ScratchBuffer&) = delete;
    ~ScratchBuffer() { Release(); }

    // Takes `size` bytes from the process heap; fails with kOutOfMemory.
    Result Allocate(size_t size);
    void Release();

    uint8_t* data() const { return data_; }
    size_t size() const { return size_; }

private:
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
};

class ResultBlock {
public:
    ResultBlock() = default;
    ResultBlock(const ResultBlock&) = delete;
    ResultBlock& operator=(const ResultBlock&) = delete;
    ~ResultBlock();

    // Allocates a movable block of `size` bytes and locks it for filling.
    // A block of 0 bytes is a valid handle with nothing to lock, so it is
    // left unlocked and bytes() is null. Fails with kOutOfMemory or
    // kLockFailed, holding nothing.
    Result Allocate(size_t size);

    uint8_t* bytes() const { return bytes_; }
    size_t size() const { return size_; }

    // Unlocks the block and gives it up: from here on it is the host's.
    HLOCAL HandOver();

private:
    HLOCAL handle_ = nullptr;
    uint8_t* bytes_ = nullptr;
    size_t size_ = 0;
};

}  // namespace ifr42
