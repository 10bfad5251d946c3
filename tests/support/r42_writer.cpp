/*
 * Serializes an R42Picture into file bytes for tests, and makes seeded random pictures to feed it.
 * WriteR42 writes the fields in file order, big-endian. It takes the palette count, stream length
 * and pixel stream from the picture's optional overrides when they are set and derives them
 * otherwise, so a test can write a file whose fields disagree with its data. OffsetsOf gives where
 * fields lie in that output, for tests that patch bytes.
 */
#include "tests/support/r42_writer.h"

#include <cstdio>
#include <random>

namespace r42_testing {
namespace {

// Big-endian: 0x1234 is written as 0x12 then 0x34.
void PutU16(std::vector<uint8_t>* out, uint16_t v) {
    out->push_back(static_cast<uint8_t>(v >> 8));
    out->push_back(static_cast<uint8_t>(v));
}

// Casting to unsigned first writes negative values in two's complement, so -1 becomes FF FF FF FF.
void PutS32(std::vector<uint8_t>* out, int32_t value) {
    const uint32_t v = static_cast<uint32_t>(value);
    for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<uint8_t>(v >> shift));
}

// An explicit stream wins, so tests can write bytes the encoder would never produce.
std::vector<uint8_t> StreamOf(const R42Picture& picture) {
    return picture.stream ? *picture.stream : EncodePixelStream(picture.pixels);
}

}  // namespace

// The first byte is the first pixel XOR 0x80. A repeat of the previous value becomes 0x80 followed
// by the run length XOR 0x80, capped at 255 so it fits a byte. Any other pixel becomes its wrapped
// difference from the previous one, XOR 0x80. Example: {5, 5, 5, 7} gives 0x85, then 0x80 0x82,
// then 0x82. An empty input gives an empty stream.
std::vector<uint8_t> EncodePixelStream(const std::vector<uint8_t>& pixels) {
    std::vector<uint8_t> out;
    if (pixels.empty()) return out;
    out.push_back(pixels[0] ^ 0x80);
    uint8_t v = pixels[0];
    size_t i = 1;
    while (i < pixels.size()) {
        if (pixels[i] == v) {
            size_t run = 1;
            while (run < 255 && i + run < pixels.size() && pixels[i + run] == v) ++run;
            out.push_back(0x80);
            out.push_back(static_cast<uint8_t>(run) ^ 0x80);
            i += run;
        } else {
            out.push_back(static_cast<uint8_t>(pixels[i] - v) ^ 0x80);
            v = pixels[i];
            ++i;
        }
    }
    return out;
}

std::vector<uint8_t> WriteR42(const R42Picture& picture) {
    std::vector<uint8_t> out;
    PutU16(&out, static_cast<uint16_t>(picture.signature.size()));
    out.insert(out.end(), picture.signature.begin(), picture.signature.end());
    PutU16(&out, static_cast<uint16_t>(picture.comment.size()));
    out.insert(out.end(), picture.comment.begin(), picture.comment.end());
    PutS32(&out, picture.palette_count.value_or(static_cast<int32_t>(picture.palette.size())));
    out.insert(out.end(), picture.skipped.begin(), picture.skipped.end());
    for (const auto& entry : picture.palette) out.insert(out.end(), entry.begin(), entry.end());
    PutS32(&out, picture.width);
    PutS32(&out, picture.height);
    const std::vector<uint8_t> stream = StreamOf(picture);
    PutS32(&out, picture.stream_length.value_or(static_cast<int32_t>(stream.size())));
    out.insert(out.end(), stream.begin(), stream.end());
    out.insert(out.end(), picture.trailing.begin(), picture.trailing.end());
    return out;
}

R42Offsets OffsetsOf(const R42Picture& picture) {
    R42Offsets o;
    o.palette_count = 4 + picture.signature.size() + picture.comment.size();
    o.width = o.palette_count + 9 + 4 * picture.palette.size();
    o.stream_length = o.width + 8;
    o.stream = o.stream_length + 4;
    o.end = o.stream + StreamOf(picture).size();
    return o;
}

// Deterministic for a seed. Draws 0 and 1 make runs of up to 600 and 12 pixels, the longer ones
// needing several escapes. Draws 2 to 5 step the value by -2 to +2 with wraparound, and 6 and 7
// pick any byte, which may lie past the palette.
R42Picture RandomPicture(uint32_t seed, int32_t width, int32_t height, size_t palette_size) {
    std::mt19937 rng(seed);
    R42Picture picture;
    picture.comment = "seed " + std::to_string(seed);
    for (size_t i = 0; i < palette_size; ++i) {
        const uint32_t c = rng();
        picture.palette.push_back({static_cast<uint8_t>(c >> 24), static_cast<uint8_t>(c >> 16),
                                   static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c)});
    }
    picture.width = width;
    picture.height = height;
    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
    picture.pixels.resize(count);
    uint8_t v = static_cast<uint8_t>(rng());
    for (size_t i = 0; i < count;) {
        const uint32_t pick = rng() % 8;
        if (pick < 2) {  // a run, sometimes longer than one escape can hold
            size_t run = 1 + rng() % (pick == 0 ? 600 : 12);
            for (; run > 0 && i < count; --run) picture.pixels[i++] = v;
        } else {
            v = static_cast<uint8_t>(pick < 6 ? v + (rng() % 5) - 2 : rng());
            picture.pixels[i++] = v;
        }
    }
    return picture;
}

// The file is closed even after a short write. Returns true only if every byte was written and the
// close succeeded.
bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

}  // namespace r42_testing
