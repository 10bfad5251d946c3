// R42 bytes to a GdkPixbuf, the way a host of ours reads them: through the
// plug-in's exports (IsSupported, GetPictureInfo, GetPicture), the DIB they
// hand back turned into top-down RGB rows. Failures become GErrors in the
// GDK_PIXBUF_ERROR domain; nothing half-made is ever returned.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "tools/host/host_picture.h"

namespace r42pixbuf {

// The most bytes a picture may have: the plug-in takes byte counts as signed
// 32-bit values.
constexpr size_t kMaxPictureFileBytes = 0x7FFFFFFF;

// Every R42 picture starts with these many signature bytes.
constexpr size_t kSignatureBytes = 15;

enum class Peek {
    kNeedMore,  // the header is not complete yet (or has no pixels to show)
    kSize,      // width and height are known
    kNotR42,    // the signature bytes are there and are not R42's
};

// What the first `size` bytes of a picture already tell: whether it is R42
// at all, and its width and height once the bytes reach past the header.
Peek PeekPicture(const uint8_t* bytes, size_t size, int* width, int* height);

// Decodes the whole picture. On failure sets *error and returns false: "not
// an R42 picture", "broken data", "out of memory", or why else it cannot be
// shown (an empty picture has nothing a pixbuf can hold).
bool ReadPicture(const uint8_t* bytes, size_t size, r42host::HostPicture* picture,
                 GError** error);

// A new RGB pixbuf (8 bits per channel, no alpha) of `picture` scaled to
// width x height, with the comment as option "comment" when it is
// printable text. NULL with *error set if the memory cannot be had.
GdkPixbuf* PixbufOf(const r42host::HostPicture& picture, int width, int height, GError** error);

// Whether a comment can be shown as text: valid UTF-8 without control
// characters other than tab, newline and carriage return.
bool IsPrintableText(const std::string& text);

}  // namespace r42pixbuf
