// Writes one benchmark picture as an R42 file: make_bench_picture KIND
// WIDTH HEIGHT OUT.r42, KIND one of the benchmark picture kinds (dithered,
// mixed, flat, noise, escapes). The memory benchmark of the viewer loader
// makes its pictures with it, then their PNGs with r42conv.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/pictures.h"
#include "tests/support/r42_writer.h"

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: make_bench_picture KIND WIDTH HEIGHT OUT.r42\n");
        return 2;
    }
    const char* kind_name = argv[1];
    const long width = std::strtol(argv[2], nullptr, 10);
    const long height = std::strtol(argv[3], nullptr, 10);
    bool known = false;
    r42_bench::PictureKind kind = r42_bench::PictureKind::kMixed;
    for (const r42_bench::PictureKind k : r42_bench::kAllKinds) {
        if (std::strcmp(r42_bench::KindName(k), kind_name) == 0) {
            kind = k;
            known = true;
        }
    }
    if (!known || width <= 0 || height <= 0 || width > 65536 || height > 65536) {
        std::fprintf(stderr, "make_bench_picture: bad kind or size\n");
        return 2;
    }
    r42_testing::R42Picture picture;
    picture.comment = std::string("benchmark picture: ") + kind_name;
    for (const r42_bench::Rgb& c : r42_bench::GreyPalette()) {
        picture.palette.push_back({0, c.red, c.green, c.blue});
    }
    picture.width = static_cast<int32_t>(width);
    picture.height = static_cast<int32_t>(height);
    picture.pixels = r42_bench::MakePicture(kind, picture.width, picture.height);
    const std::vector<uint8_t> bytes = r42_testing::WriteR42(picture);
    std::FILE* out = std::fopen(argv[4], "wb");
    if (out == nullptr) {
        std::perror(argv[4]);
        return 1;
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    if (std::fclose(out) != 0 || !written) {
        std::fprintf(stderr, "make_bench_picture: cannot write %s\n", argv[4]);
        return 1;
    }
    return 0;
}
