#include "examples/example_pictures.h"

#include <cmath>
#include <cstdint>

namespace r42_examples {
namespace {

using r42_testing::R42Picture;

// Ordered-dither thresholds, 0..15.
constexpr uint8_t kBayer4[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};

// A diagonal dusk gradient with a gentle wave, dithered between 64 levels
// from deep blue to orange: short runs and steps of one, like a photo
// reduced to a palette.
R42Picture Photo() {
    R42Picture p;
    p.comment = "Dusk gradient, 64 colours, ordered dither";
    for (int i = 0; i < 64; ++i) {
        p.palette.push_back({0, static_cast<uint8_t>(20 + i * 230 / 63),
                             static_cast<uint8_t>(30 + i * 140 / 63),
                             static_cast<uint8_t>(110 - i * 60 / 63)});
    }
    p.width = 64;
    p.height = 48;
    for (int y = 0; y < p.height; ++y) {
        for (int x = 0; x < p.width; ++x) {
            const double level = 0.6 * x + 0.5 * y + 3.0 * std::sin(x / 7.0) * std::cos(y / 5.0);
            const double base = std::floor(level);
            const bool up = (level - base) * 16.0 > kBayer4[y & 3][x & 3] + 0.5;
            int index = static_cast<int>(base) + (up ? 1 : 0);
            index = index < 0 ? 0 : index > 63 ? 63 : index;
            p.pixels.push_back(static_cast<uint8_t>(index));
        }
    }
    return p;
}

// A sky, a hill and a sun in six colours: rows of long runs, some longer
// than one run escape can hold.
R42Picture Flat() {
    R42Picture p;
    p.palette = {{0, 135, 190, 235}, {0, 70, 150, 60}, {0, 250, 210, 40},
                 {0, 40, 40, 40},    {0, 255, 255, 255}, {0, 200, 60, 40}};
    p.width = 320;
    p.height = 40;
    for (int y = 0; y < p.height; ++y) {
        for (int x = 0; x < p.width; ++x) {
            uint8_t index = 0;                                              // sky
            const int dx = x - 250, dy = y - 12;
            if (dx * dx + dy * dy < 64) index = 2;                          // sun
            if (y > 26 + static_cast<int>(6 * std::sin(x / 40.0))) index = 1;  // hill
            if (x >= 40 && x < 70 && y >= 20 && y < 34) index = 5;          // house
            if (x >= 50 && x < 58 && y >= 26 && y < 34) index = 3;          // door
            if (y == 39) index = 4;                                         // frame
            p.pixels.push_back(index);
        }
    }
    return p;
}

R42Picture Tiny() {
    R42Picture p;
    p.palette = {{0, 255, 0, 128}};
    p.width = 1;
    p.height = 1;
    p.pixels = {0};
    return p;
}

// Five pixels wide, so each row of the bitmap carries three padding bytes;
// the comment holds a tab, a newline, quotes and a byte above 0x7F.
R42Picture Comment() {
    R42Picture p;
    p.comment = "Sign \"Caf\xE9\"\tpainted 1931\nrestored";
    p.palette = {{0, 0, 0, 0}, {0, 255, 255, 255}, {0, 200, 30, 30}, {0, 30, 30, 200}};
    p.width = 5;
    p.height = 3;
    p.pixels = {1, 1, 2, 1, 1,  //
                3, 0, 2, 0, 3,  //
                1, 1, 2, 1, 1};
    return p;
}

}  // namespace

std::vector<Example> ExamplePictures() {
    return {{"photo", Photo()}, {"flat", Flat()}, {"tiny", Tiny()}, {"comment", Comment()}};
}

}  // namespace r42_examples
