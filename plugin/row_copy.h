// Builds the pixel-row block of a DIB from top-down decoded rows.
#pragma once

#include <cstddef>
#include <cstdint>

#include "plugin/platform.h"
#include "plugin/result_code.h"

namespace ifr42 {

// Allocates a movable block of stride * height bytes (stride is the width
// rounded up to a multiple of 4), copies the `height` rows of `width` bytes
// from `pixels` into it bottom row first, zeroes each row's padding, and
// stores the unlocked handle in *rows. `pixels` is not freed. The width and
// height must be ones the header walk accepted. On failure *rows is not
// written and nothing is left allocated.
Result CopyRowsBottomUp(const uint8_t* pixels, int32_t width, int32_t height, HLOCAL* rows);

}  // namespace ifr42
