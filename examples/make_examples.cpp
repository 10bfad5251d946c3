// Writes the example pictures and the PNG each must convert to into a
// folder (examples/ when run from the top of the repository):
//   build/native/make_examples examples
// The PNGs are made here from the pictures' own indices and palettes, not
// through the plug-in, so the converter's tests compare it against them.
#include <cstdio>
#include <string>
#include <vector>

#include "examples/example_pictures.h"
#include "tools/r42conv/picture_files.h"

namespace {

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_examples DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    for (const r42_examples::Example& example : r42_examples::ExamplePictures()) {
        const r42_testing::R42Picture& p = example.picture;
        const std::string r42_path = dir + "/" + example.name + ".r42";
        if (!WriteFile(r42_path, r42_testing::WriteR42(p))) {
            std::fprintf(stderr, "make_examples: cannot write %s\n", r42_path.c_str());
            return 1;
        }
        // What a viewer is handed: the file's colours, then black up to 256.
        std::vector<r42host::Rgb> palette(256, r42host::Rgb{0, 0, 0});
        for (size_t i = 0; i < p.palette.size() && i < palette.size(); ++i) {
            palette[i] = r42host::Rgb{p.palette[i][1], p.palette[i][2], p.palette[i][3]};
        }
        std::vector<const uint8_t*> rows;
        for (int32_t y = 0; y < p.height; ++y) rows.push_back(p.pixels.data() + size_t(y) * p.width);
        std::vector<uint8_t> png;
        std::string error;
        const std::string png_path = dir + "/" + example.name + ".png";
        if (!r42conv::EncodeIndexedPng(static_cast<uint32_t>(p.width),
                                       static_cast<uint32_t>(p.height), rows.data(),
                                       palette.data(), palette.size(), p.comment, &png, &error) ||
            !WriteFile(png_path, png)) {
            std::fprintf(stderr, "make_examples: cannot write %s %s\n", png_path.c_str(),
                         error.c_str());
            return 1;
        }
        std::printf("%s: %zu bytes, %s: %zu bytes\n", r42_path.c_str(),
                    r42_testing::WriteR42(p).size(), png_path.c_str(), png.size());
    }
    return 0;
}
