// Memory for a picture's large blocks: the file's bytes, and a full-size
// pixbuf's pixels.
//
// A block taken in 4 KiB pages costs a page fault for each page as it is
// first written, and on the machine this was measured on those faults, not
// the decoding, were most of a full-size load: writing a fresh 48 MiB
// block took 34 ms in 4 KiB pages and 6 ms once it was advised for huge
// pages. glibc's allocator maps every block of 32 MiB or more afresh, and
// smaller ones too until it has freed one of their size; its heap, once it
// has, gives a process that loads picture after picture the same pages
// again without a fault.
//
// So a file's bytes stay on the heap up to a huge page and are mapped,
// advised for huge pages, beyond that; pixels are mapped from 32 MiB, as
// the heap would map them anyway. The advice only permits: where the
// system has no huge page to give, small pages serve as before. A mapped
// block that grows is moved by the system without being copied, so its old
// and new place are never both resident.
#pragma once

#include <cstddef>
#include <cstdint>

#include <gdk-pixbuf/gdk-pixbuf.h>

namespace r42pixbuf {

// A file's bytes are mapped from this many, pixels from kMappedPixelsFrom.
constexpr size_t kMappedBytesFrom = size_t{2} << 20;
constexpr size_t kMappedPixelsFrom = size_t{32} << 20;

// A byte sequence that grows at its end. Nothing is thrown: every call
// that takes memory says whether it got it.
class MappedBytes {
public:
    MappedBytes() = default;
    MappedBytes(const MappedBytes&) = delete;
    MappedBytes& operator=(const MappedBytes&) = delete;
    ~MappedBytes() { Release(); }

    uint8_t* data() const { return data_; }
    size_t size() const { return size_; }
    size_t capacity() const { return capacity_; }
    bool mapped() const { return mapped_; }

    // Room for at least `capacity` bytes in all; false when the system
    // gives no more (what was held stays as it was).
    bool Reserve(size_t capacity);
    // Room for `count` more bytes after the last: where they go, or null.
    // Growing takes at least twice the room held.
    uint8_t* Room(size_t count);
    // The `count` bytes written into Room are now part of the sequence.
    void Grow(size_t count) { size_ += count; }
    // Keeps only the first `size` bytes.
    void Cut(size_t size) {
        if (size < size_) size_ = size;
    }
    bool Append(const uint8_t* bytes, size_t count);
    // Gives all the memory back.
    void Release();

private:
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;  // a mapping is whole huge pages
    bool mapped_ = false;  // else from the heap (g_try_realloc)
};

// Fresh mapped memory for a pixbuf's `size` bytes of pixels, at least
// kMappedPixelsFrom, given to gdk_pixbuf_new_from_data with FreePixels and the
// length in *mapped; null when the system gives none.
guchar* MapPixels(size_t size, size_t* mapped);
// A GdkPixbufDestroyNotify for MapPixels's memory: `mapped` is its length.
void FreePixels(guchar* pixels, gpointer mapped);

}  // namespace r42pixbuf
