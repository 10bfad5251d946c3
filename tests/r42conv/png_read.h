// Reads back an 8-bit palette PNG with libpng, without turning indices into
// colours, so a test sees exactly the indices and palette that were stored.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace r42conv_testing {

struct IndexedPng {
    uint32_t width = 0;
    uint32_t height = 0;
    int bit_depth = 0;
    int color_type = 0;
    std::vector<uint8_t> indices;                 // rows from the top
    std::vector<std::array<uint8_t, 3>> palette;  // red, green, blue
    std::string comment;                          // the "Comment" text chunk
    bool has_comment = false;
};

// False, with libpng's message in *error, if the file is no PNG libpng
// reads, or not an 8-bit palette PNG.
bool ReadIndexedPng(const std::string& path, IndexedPng* png, std::string* error);

}  // namespace r42conv_testing
