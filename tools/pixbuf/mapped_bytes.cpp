#include "tools/pixbuf/mapped_bytes.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstring>

namespace r42pixbuf {
namespace {

// x86-64's huge page. A mapping is whole huge pages, starting at one, so
// that every part of it can be given one.
constexpr size_t kHugePage = size_t{2} << 20;

// `size` rounded up to whole huge pages; 0 when that does not fit a size_t.
size_t MappedLength(size_t size) {
    if (size > SIZE_MAX - (kHugePage - 1)) return 0;
    return (size + kHugePage - 1) & ~(kHugePage - 1);
}

// `length` bytes of address space starting at a huge page, mapped with
// `protection`; null when the system gives none.
void* MapAligned(size_t length, int protection) {
    if (length > SIZE_MAX - kHugePage) return nullptr;
    void* space = mmap(nullptr, length + kHugePage, protection, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (space == MAP_FAILED) return nullptr;
    const uintptr_t start = reinterpret_cast<uintptr_t>(space);
    const uintptr_t aligned = (start + kHugePage - 1) & ~uintptr_t{kHugePage - 1};
    if (aligned != start) munmap(space, aligned - start);
    const size_t after = kHugePage - (aligned - start);
    if (after != 0) munmap(reinterpret_cast<void*>(aligned + length), after);
    return reinterpret_cast<void*>(aligned);
}

void AdviseHuge(void* block, size_t length) {
    // Only advice: where the system has no huge page to give, small pages
    // serve as before.
    madvise(block, length, MADV_HUGEPAGE);
}

void* Map(size_t length) {
    void* block = MapAligned(length, PROT_READ | PROT_WRITE);
    if (block != nullptr) AdviseHuge(block, length);
    return block;
}

// Moves a mapping of `length` bytes to a new place of `new_length`, its
// pages moved, not copied; null when the system gives no such place.
void* Remap(void* block, size_t length, size_t new_length) {
    void* space = MapAligned(new_length, PROT_NONE);
    if (space == nullptr) return nullptr;
    void* moved = mremap(block, length, new_length, MREMAP_MAYMOVE | MREMAP_FIXED, space);
    if (moved == MAP_FAILED) {
        munmap(space, new_length);
        return nullptr;
    }
    AdviseHuge(moved, new_length);
    return moved;
}

}  // namespace

bool MappedBytes::Reserve(size_t capacity) {
    if (capacity <= capacity_) return true;
    if (capacity < kMappedBytesFrom) {
        void* block = g_try_realloc(data_, capacity);
        if (block == nullptr) return false;
        data_ = static_cast<uint8_t*>(block);
        capacity_ = capacity;
        return true;
    }
    const size_t length = MappedLength(capacity);
    if (length == 0) return false;
    if (mapped_) {
        void* block = Remap(data_, capacity_, length);
        if (block == nullptr) return false;
        data_ = static_cast<uint8_t*>(block);
    } else {
        void* block = Map(length);
        if (block == nullptr) return false;
        if (size_ != 0) std::memcpy(block, data_, size_);
        g_free(data_);
        data_ = static_cast<uint8_t*>(block);
        mapped_ = true;
    }
    capacity_ = length;
    return true;
}

uint8_t* MappedBytes::Room(size_t count) {
    if (count > SIZE_MAX - size_) return nullptr;
    if (size_ + count > capacity_) {
        const size_t doubled = capacity_ > SIZE_MAX / 2 ? SIZE_MAX : 2 * capacity_;
        if (!Reserve(size_ + count > doubled ? size_ + count : doubled) &&
            !Reserve(size_ + count)) {
            return nullptr;
        }
    }
    return data_ + size_;
}

bool MappedBytes::Append(const uint8_t* bytes, size_t count) {
    if (count == 0) return true;
    uint8_t* room = Room(count);
    if (room == nullptr) return false;
    std::memcpy(room, bytes, count);
    Grow(count);
    return true;
}

void MappedBytes::Release() {
    if (mapped_) {
        munmap(data_, capacity_);
    } else {
        g_free(data_);
    }
    mapped_ = false;
    data_ = nullptr;
    size_ = 0;
    capacity_ = 0;
}

guchar* MapPixels(size_t size, size_t* mapped) {
    if (size < kMappedPixelsFrom) return nullptr;
    const size_t length = MappedLength(size);
    if (length == 0) return nullptr;
    void* block = Map(length);
    if (block == nullptr) return nullptr;
    *mapped = length;
    return static_cast<guchar*>(block);
}

void FreePixels(guchar* pixels, gpointer mapped) { munmap(pixels, GPOINTER_TO_SIZE(mapped)); }

}  // namespace r42pixbuf
