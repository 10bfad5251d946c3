// Detection: whether bytes are an R42 picture, by the 15 bytes every one
// starts with (a signature length of 13, big-endian, and the signature
// text). The header walk never compares them; this is the one place that
// does, for every host.
#pragma once

#include <cstddef>
#include <cstdint>

namespace r42 {

constexpr size_t kSignatureSize = 15;
constexpr uint8_t kSignature[kSignatureSize] = {0x00, 0x0D, 'M', 'a', 'r', 'r', 'o', 'w',
                                                'L',  'a',  'n', 't', 'e', 'r', 'n'};

// True when the first `size` bytes start with the signature. Fewer bytes
// than the signature are never R42. The bytes are compared in order and the
// comparison stops at the first difference, so bytes past it are not read.
constexpr bool HasR42Signature(const uint8_t* bytes, size_t size) {
    if (size < kSignatureSize) return false;
    for (size_t i = 0; i < kSignatureSize; ++i) {
        if (bytes[i] != kSignature[i]) return false;
    }
    return true;
}

static_assert(HasR42Signature(kSignature, kSignatureSize), "the signature is R42's");
static_assert(!HasR42Signature(kSignature, kSignatureSize - 1), "a cut signature is not");

}  // namespace r42
