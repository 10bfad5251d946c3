// A bounded cursor over untrusted bytes. Every read of R42 data goes through
// it; a read or skip that would pass the end fails and moves nothing.
#pragma once

#include <cstddef>
#include <cstdint>

namespace r42 {

class ByteReader {
public:
    ByteReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    size_t position() const { return pos_; }
    size_t remaining() const { return size_ - pos_; }

    bool Skip(size_t count) {
        if (count > remaining()) return false;
        pos_ += count;
        return true;
    }

    // Big-endian unsigned 16-bit.
    bool ReadU16(uint16_t* value) {
        if (remaining() < 2) return false;
        const uint8_t* p = data_ + pos_;
        *value = static_cast<uint16_t>((p[0] << 8) | p[1]);
        pos_ += 2;
        return true;
    }

    // Big-endian two's-complement signed 32-bit.
    bool ReadS32(int32_t* value) {
        if (remaining() < 4) return false;
        const uint8_t* p = data_ + pos_;
        const uint32_t bits = (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) |
                              (uint32_t{p[2]} << 8) | uint32_t{p[3]};
        *value = static_cast<int32_t>(bits);
        pos_ += 4;
        return true;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

}  // namespace r42
