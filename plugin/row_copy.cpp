/*
 * Copies top-down rows into a new movable block bottom row first, zero-padding each to the stride,
 * and gives the caller the handle only once all rows are written.
 */
#include "plugin/row_copy.h"

#include <cstring>

#include "format/picture_header.h"
#include "plugin/call_memory.h"

namespace ifr42 {

Result CopyRowsBottomUp(const uint8_t* pixels, int32_t width, int32_t height, HLOCAL* rows) {
    if (width < 0 || height < 0) return Result::kBrokenData;
    const size_t row_bytes = static_cast<uint32_t>(width);
    const size_t stride = r42::PaddedRowLength(width);
    const size_t row_count = static_cast<uint32_t>(height);
    // Divides instead of multiplying so stride * row_count cannot wrap before it is compared with
    // the limit.
    if (row_count != 0 && stride > r42::kMaxPictureBytes / row_count) return Result::kBrokenData;

    ResultBlock block;
    Result result = block.Allocate(stride * row_count);
    if (result != Result::kSuccess) return result;

    // An empty picture has an empty block with no bytes to lock or fill.
    if (block.size() != 0) {
        const size_t padding = stride - row_bytes;
        uint8_t* out = block.bytes();
        for (size_t r = 0; r < row_count; ++r, out += stride) {
            // Output row 0 takes source row row_count - 1.
            std::memcpy(out, pixels + (row_count - 1 - r) * row_bytes, row_bytes);
            if (padding != 0) std::memset(out + row_bytes, 0, padding);
        }
    }
    *rows = block.HandOver();
    return Result::kSuccess;
}

}  // namespace ifr42
