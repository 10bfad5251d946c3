#include "tools/pixbuf/mapped_bytes.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

namespace r42pixbuf {
namespace {

// x86-64's huge page; blocks smaller than one are not advised.
constexpr size_t kHugePage = size_t{2} << 20;

size_t PageSize() { return static_cast<size_t>(sysconf(_SC_PAGESIZE)); }

// `size` rounded up to whole pages; 0 when that does not fit a size_t.
size_t WholePages(size_t size) {
    const size_t page = PageSize();
    if (size > SIZE_MAX - (page - 1)) return 0;
    return (size + page - 1) & ~(page - 1);
}

void AdviseHuge(void* block, size_t length) {
    // Only advice: where the system has no huge page to give, small pages
    // serve as before.
    if (length >= kHugePage) madvise(block, length, MADV_HUGEPAGE);
}

void* Map(size_t length) {
    void* block = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) return nullptr;
    AdviseHuge(block, length);
    return block;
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
    const size_t length = WholePages(capacity);
    if (length == 0) return false;
    if (mapped_) {
        void* block = mremap(data_, capacity_, length, MREMAP_MAYMOVE);
        if (block == MAP_FAILED) return false;
        AdviseHuge(block, length);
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
    const size_t length = WholePages(size);
    if (length == 0) return nullptr;
    void* block = Map(length);
    if (block == nullptr) return nullptr;
    *mapped = length;
    return static_cast<guchar*>(block);
}

void FreePixels(guchar* pixels, gpointer mapped) { munmap(pixels, GPOINTER_TO_SIZE(mapped)); }

}  // namespace r42pixbuf
