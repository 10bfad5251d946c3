// A tiny R42 writer for tests, benchmarks and fuzz seeds. Each field can be
// set to anything, including values no real picture has, so a test states
// exactly which picture it builds.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace r42_testing {

struct R42Picture {
    std::string signature = "MarrowLantern";  // walked by its length only
    std::string comment;
    // Each entry as its four file bytes: [unused, red, green, blue].
    std::vector<std::array<uint8_t, 4>> palette;
    std::optional<int32_t> palette_count;  // written instead of palette.size()
    std::array<uint8_t, 5> skipped{};
    int32_t width = 0;
    int32_t height = 0;
    // Top-down palette indices, width * height of them, coded into the
    // stream unless `stream` gives the stored bytes outright.
    std::vector<uint8_t> pixels;
    std::optional<std::vector<uint8_t>> stream;
    std::optional<int32_t> stream_length;  // written instead of the stream's size
    std::vector<uint8_t> trailing;         // bytes after the stream
};

// The stored bytes (top bits already inverted) for top-down indices: the
// first index, differences, and runs of up to 255 repeats.
std::vector<uint8_t> EncodePixelStream(const std::vector<uint8_t>& pixels);

std::vector<uint8_t> WriteR42(const R42Picture& picture);

// Offsets of the fields of a written picture, for cutting or patching it.
struct R42Offsets {
    size_t palette_count;
    size_t width;
    size_t stream_length;
    size_t stream;
    size_t end;  // one past the stream, before any trailing bytes
};
R42Offsets OffsetsOf(const R42Picture& picture);

// A picture of the given size whose pixels and palette come from `seed`:
// runs, small steps and jumps mixed, so every path of the coding is used.
R42Picture RandomPicture(uint32_t seed, int32_t width, int32_t height, size_t palette_size);

// Writes `bytes` to the file `path`, replacing it; false if any step fails.
bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace r42_testing
