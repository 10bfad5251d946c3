// Writes the pictures the page's browser test opens, and what the page must
// show for each, into a folder:
//   node make_web_fixtures.js DIR
// For each picture the page must draw: the file, and NAME.rgba, the colours
// its pixels must have, made here from the picture's own indices and
// palette (not through the decoder). For each file it must refuse: the
// file and the exact line. DIR/manifest.json lists them all.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "examples/example_pictures.h"
#include "tests/support/r42_writer.h"

namespace {

using r42_testing::R42Picture;

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    const bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && ok;
}

// What a viewer draws: the file's colours for the indices it defines,
// opaque black for any other.
std::vector<uint8_t> ExpectedRgba(const R42Picture& p) {
    std::vector<uint8_t> rgba;
    rgba.reserve(p.pixels.size() * 4);
    for (const uint8_t index : p.pixels) {
        if (index < p.palette.size()) {
            rgba.insert(rgba.end(), {p.palette[index][1], p.palette[index][2], p.palette[index][3], 255});
        } else {
            rgba.insert(rgba.end(), {0, 0, 0, 255});
        }
    }
    return rgba;
}

std::string Hex(const std::string& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (const char c : bytes) {
        const auto b = static_cast<uint8_t>(c);
        hex += kDigits[b >> 4];
        hex += kDigits[b & 15];
    }
    return hex;
}

// Names and lines here are plain ASCII without quotes (a line may hold a
// JSON \u escape), so they go into the JSON as they are; comments go in as
// hex.
struct Manifest {
    std::string shown;
    std::string refused;
    std::string examples;

    void Shown(std::string* list, const std::string& file, const R42Picture& p) {
        if (!list->empty()) *list += ",\n";
        *list += "    {\"file\": \"" + file + "\", \"width\": " + std::to_string(p.width) +
                 ", \"height\": " + std::to_string(p.height) +
                 ", \"colours\": " + std::to_string(p.palette_count.value_or(int32_t(p.palette.size()))) +
                 ", \"comment_hex\": \"" + Hex(p.comment) + "\"}";
    }
    void Refused(const std::string& file, const std::string& line) {
        if (!refused.empty()) refused += ",\n";
        refused += "    {\"file\": \"" + file + "\", \"line\": \"" + line + "\"}";
    }
    std::string Json(const std::string& over_limit) const {
        return "{\n  \"examples\": [\n" + examples + "\n  ],\n  \"shown\": [\n" + shown +
               "\n  ],\n  \"refused\": [\n" + refused + "\n  ],\n  \"over_limit\": " + over_limit +
               "\n}\n";
    }
};

R42Picture Small(int32_t width, int32_t height, size_t colours, std::vector<uint8_t> pixels) {
    R42Picture p;
    for (size_t i = 0; i < colours; ++i) {
        p.palette.push_back({0, uint8_t(40 + i * 70), uint8_t(200 - i * 50), uint8_t(i * 90)});
    }
    p.width = width;
    p.height = height;
    p.pixels = std::move(pixels);
    return p;
}

// 16385 x 16384: one row more than the limit, with honest pixel data made
// of runs (about 2 MB), so only the limit can refuse it.
std::vector<uint8_t> OverLimitPicture() {
    R42Picture p;
    p.palette = {{0, 10, 20, 30}};
    p.width = 16385;
    p.height = 16384;
    const uint64_t pixels = uint64_t{16385} * 16384;
    std::vector<uint8_t> stream;
    stream.push_back(0x00 ^ 0x80);  // the first pixel: index 0
    for (uint64_t made = 1; made < pixels; made += 255) {
        stream.push_back(0x00 ^ 0x80);  // escape
        stream.push_back(0xFF ^ 0x80);  // 255 more of the same
    }
    p.stream = stream;
    return r42_testing::WriteR42(p);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_web_fixtures DIR\n");
        return 2;
    }
    const std::string dir = std::string(argv[1]) + "/";
    Manifest manifest;
    bool ok = true;

    for (const r42_examples::Example& example : r42_examples::ExamplePictures()) {
        manifest.Shown(&manifest.examples, example.name + ".r42", example.picture);
        ok &= WriteFile(dir + example.name + ".rgba", ExpectedRgba(example.picture));
    }

    struct Case {
        std::string file;
        R42Picture picture;
    };
    std::vector<Case> shown;
    {
        R42Picture p = r42_testing::RandomPicture(7, 333, 257, 200);
        p.comment = "<b>not bold</b> & <img src=x onerror=alert(1)> 'quoted'";
        shown.push_back({"random-333x257.r42", p});
    }
    // Recognised by its bytes: no name says it is R42.
    shown.push_back({"picture-without-extension", r42_testing::RandomPicture(11, 64, 48, 256)});
    shown.push_back({"one-pixel.R42", Small(1, 1, 1, {0})});
    {
        // Indices past the palette's three colours are drawn black.
        std::vector<uint8_t> pixels;
        for (int i = 0; i < 300; ++i) pixels.push_back(static_cast<uint8_t>(i % 5 == 4 ? 250 : i % 3));
        R42Picture p = Small(1, 300, 3, pixels);
        p.comment = "one column";
        shown.push_back({"column-1x300.r42", p});
    }
    // Large enough that drawing it takes a moment: decoded off the page's thread.
    shown.push_back({"large-2000x1200.r42", r42_testing::RandomPicture(3, 2000, 1200, 256)});
    for (const Case& c : shown) {
        manifest.Shown(&manifest.shown, c.file, c.picture);
        ok &= WriteFile(dir + c.file, r42_testing::WriteR42(c.picture));
        ok &= WriteFile(dir + c.file + ".rgba", ExpectedRgba(c.picture));
    }

    const R42Picture good = r42_testing::RandomPicture(5, 40, 30, 16);
    const std::vector<uint8_t> good_bytes = r42_testing::WriteR42(good);
    const r42_testing::R42Offsets at = r42_testing::OffsetsOf(good);
    const std::string text = "R42 is a palette format.\n";
    ok &= WriteFile(dir + "notes.txt", std::vector<uint8_t>(text.begin(), text.end()));
    manifest.Refused("notes.txt", "notes.txt: not an R42 picture");
    ok &= WriteFile(dir + "empty.r42", {});
    manifest.Refused("empty.r42", "empty.r42: not an R42 picture");
    const std::string cut = "cut short: the file ends before the picture does";
    ok &= WriteFile(dir + "cut-in-header.r42",
                    std::vector<uint8_t>(good_bytes.begin(), good_bytes.begin() + at.width + 2));
    manifest.Refused("cut-in-header.r42", "cut-in-header.r42: " + cut);
    ok &= WriteFile(dir + "cut-in-pixels.r42",
                    std::vector<uint8_t>(good_bytes.begin(), good_bytes.begin() + at.end - 1));
    manifest.Refused("cut-in-pixels.r42", "cut-in-pixels.r42: " + cut);
    {
        R42Picture p = good;
        p.width = -40;
        ok &= WriteFile(dir + "negative-width.r42", r42_testing::WriteR42(p));
        manifest.Refused("negative-width.r42",
                         "negative-width.r42: broken: its width or height is impossible");
    }
    {
        R42Picture p = good;
        p.stream_length = 3;
        ok &= WriteFile(dir + "short-stream.r42", r42_testing::WriteR42(p));
        manifest.Refused("short-stream.r42",
                         "short-stream.r42: broken: its pixel data is too short for its size");
    }
    {
        R42Picture p = good;
        p.palette_count = -1;
        ok &= WriteFile(dir + "negative-palette.r42", r42_testing::WriteR42(p));
        manifest.Refused("negative-palette.r42",
                         "negative-palette.r42: broken: its palette size is negative");
    }

    {
        // Within the pixel limit, but wider than Chromium makes a canvas
        // (65535 pixels a side): the browser's own limit, stated as such.
        const R42Picture p = r42_testing::RandomPicture(13, 65536, 2, 8);
        ok &= WriteFile(dir + "wide-65536x2.r42", r42_testing::WriteR42(p));
        manifest.Refused("wide-65536x2.r42",
                         "wide-65536x2.r42: too large for this browser: it cannot make a canvas "
                         "of 65,536 \\u00d7 2 pixels");
    }

    ok &= WriteFile(dir + "over-limit.r42", OverLimitPicture());
    const std::string over_limit =
        "{\"file\": \"over-limit.r42\", \"line\": \"over-limit.r42: too large: 16,385 \\u00d7 "
        "16,384 pixels, more than the 268,435,456 (16384 \\u00d7 16384) this viewer draws\"}";

    const std::string json = manifest.Json(over_limit);
    ok &= WriteFile(dir + "manifest.json", std::vector<uint8_t>(json.begin(), json.end()));
    if (!ok) {
        std::fprintf(stderr, "make_web_fixtures: cannot write into %s\n", dir.c_str());
        return 1;
    }
    return 0;
}
