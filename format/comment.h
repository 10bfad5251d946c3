// A picture's comment as hosts show it: the bytes of the comment field up
// to its first zero byte (what a C string of the field holds), and whether
// those bytes are text a viewer can show as they are.
#pragma once

#include <cstddef>
#include <cstdint>

#include "format/picture_header.h"

namespace r42 {

struct CommentText {
    const uint8_t* bytes;
    size_t size;
};

// The comment of a picture whose header was read successfully from the
// same `data`, up to its first zero byte.
CommentText ReadCommentText(const uint8_t* data, const PictureHeader& header);

// Whether `size` bytes are showable text: not empty, valid UTF-8 (no
// overlong forms, surrogates or values past U+10FFFF), and no control
// characters other than tab, newline and carriage return.
bool IsShowableText(const uint8_t* bytes, size_t size);

}  // namespace r42
