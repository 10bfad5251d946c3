// What the plug-in itself makes of a file, through its exports over the
// native runtime: the answer every viewer host's full-size picture is
// checked against in the host harnesses.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#define REQUIRE(condition)                                                                    \
    do {                                                                                      \
        if (!(condition)) {                                                                   \
            std::fprintf(stderr, "%s:%d: broken promise: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                     \
        }                                                                                     \
    } while (0)

namespace ifr42_fuzz {

struct Reference {
    bool supported = false;   // IsSupported claims the file
    bool info_ok = false;     // GetPictureInfo succeeded
    int32_t width = 0;        // as GetPictureInfo reported them
    int32_t height = 0;
    std::string comment;      // the comment up to its first zero byte
    bool picture_ok = false;  // GetPicture succeeded
    // The 256 colours of the DIB as 0xRRGGBB, and its indices top-down,
    // width * height of them without the row padding.
    std::array<uint32_t, 256> colors{};
    std::vector<uint8_t> indices;

    uint32_t ColorAt(int32_t x, int32_t y) const {
        return colors[indices[static_cast<size_t>(y) * static_cast<uint32_t>(width) +
                              static_cast<uint32_t>(x)]];
    }
};

// Runs IsSupported, GetPictureInfo and GetPicture over a copy of the bytes
// and releases every block they hand over.
Reference DecodeWithPlugin(const uint8_t* data, size_t size);

// Whether a viewer host shows this picture at all: the plug-in claims the
// file and decodes it, the picture has pixels, and it is within the
// viewers' size limit.
bool ViewerShows(const Reference& reference);

// Whether a comment is plainly text (printable ASCII, tab, newline,
// carriage return): every host shows such a comment.
bool PlainText(const std::string& comment);

}  // namespace ifr42_fuzz
