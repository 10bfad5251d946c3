/*
 * Finds a picture's comment in data whose header was already walked, cut at its first zero byte,
 * and judges whether those bytes are showable UTF-8 text. IsShowableText decodes one sequence at a
 * time and refuses the whole text at the first bad one.
 */
#include "format/comment.h"

#include <cstring>

namespace r42 {

CommentText ReadCommentText(const uint8_t* data, const PictureHeader& header) {
    const uint8_t* text = data + header.comment_offset;
    // The search covers only comment_length bytes, which the header walk found inside the data; a
    // field with no zero keeps its full length.
    const void* zero = std::memchr(text, 0, header.comment_length);
    const size_t size = zero != nullptr
                            ? static_cast<size_t>(static_cast<const uint8_t*>(zero) - text)
                            : header.comment_length;
    return CommentText{text, size};
}

bool IsShowableText(const uint8_t* bytes, size_t size) {
    if (size == 0) return false;
    size_t i = 0;
    while (i < size) {
        uint32_t c = bytes[i];
        size_t extra = 0;
        uint32_t least = 0;  // the smallest value its length may encode
        if (c >= 0x80) {
            if ((c & 0xE0) == 0xC0) {
                extra = 1;
                c &= 0x1F;
                least = 0x80;
            } else if ((c & 0xF0) == 0xE0) {
                extra = 2;
                c &= 0x0F;
                least = 0x800;
            } else if ((c & 0xF8) == 0xF0) {
                extra = 3;
                c &= 0x07;
                least = 0x10000;
            } else {
                return false;
            }
        }
        // A lead byte at i = size - 2 that needs two more bytes has only one left (extra 2 >= 2),
        // so the text is refused.
        if (extra >= size - i) return false;
        for (size_t k = 1; k <= extra; ++k) {
            const uint8_t b = bytes[i + k];
            if ((b & 0xC0) != 0x80) return false;
            c = (c << 6) | (b & 0x3Fu);
        }
        // `least` catches overlong forms: C0 80 decodes to 0, below 0x80.
        if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
        const bool control =
            (c < 0x20 && c != '\t' && c != '\n' && c != '\r') || (c >= 0x7F && c <= 0x9F);
        if (control) return false;
        i += extra + 1;
    }
    return true;
}

}  // namespace r42
