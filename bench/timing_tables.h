// What the native benchmark and the Windows timing program share: the
// pictures they time, the design floor of GetPicture and the tables of
// ratios they print, so both builds report the same figures the same way.
//
// Timings are looked up by name, in seconds per picture:
//   Memcpy/<case>             copy of the W x H indices
//   Floor/<case>              the design floor (below)
//   DecodePixelStream/<case>  the decoder's entry point, into one buffer
//   Decode/<path>/<case>      one decoder path, chosen explicitly
//   GetPicture/<case>         the export in memory mode, both blocks freed
//   PngDecode/<case>          libpng (native only)
// where <case> is "<kind>/<W>x<H>".
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "bench/pictures.h"

namespace r42_bench {

struct PictureCase {
    PictureKind kind;
    int32_t width;
    int32_t height;
    std::string name;  // "<kind>/<W>x<H>"
};

// Every kind at 1920 x 1080 and at 4096 x 4096.
std::vector<PictureCase> TimedCases();

// What GetPicture's two-buffer design costs with a decoder that costs
// nothing: a fresh W x H heap scratch filled with the indices, a fresh
// stride x H movable block locked, the rows copied in bottom-up, the block
// unlocked, both freed. False if an allocation or the lock failed.
bool RunDesignFloor(const uint8_t* pixels, int32_t width, int32_t height);

// Seconds per picture for a timing name, or a negative value when it did
// not run.
using SecondsOf = std::function<double(const std::string& name)>;

// The tables: times and ratios per picture, the decoder paths side by
// side, and the ratios the goals are stated in (geometric means over the
// four content kinds, per size).
void PrintTimingTables(const std::vector<PictureCase>& cases, const SecondsOf& seconds);

}  // namespace r42_bench
