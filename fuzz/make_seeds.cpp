// Writes the seed corpus of the exports fuzzer into a directory: small
// pictures that reach every part of the layout and every kind of escape,
// plus the edges a decoder gets wrong. Each file is named for what it holds.
// Run it again after changing the list; crash inputs found by fuzzing are
// added to the corpus by hand, named crash-<what>.
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/r42_writer.h"

namespace {

using r42_testing::R42Picture;

std::vector<uint8_t> Stored(std::vector<uint8_t> values) {
    for (uint8_t& v : values) v ^= 0x80;
    return values;
}

bool Write(const std::string& dir, const std::string& name, const std::vector<uint8_t>& bytes) {
    return r42_testing::WriteFileBytes(dir + "/" + name, bytes);
}

R42Picture Small(int32_t width, int32_t height, size_t palette) {
    return r42_testing::RandomPicture(static_cast<uint32_t>(width * 31 + height), width, height,
                                      palette);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s corpus-directory\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    std::vector<std::pair<std::string, std::vector<uint8_t>>> seeds;
    auto add = [&seeds](const std::string& name, const R42Picture& p) {
        seeds.emplace_back(name, r42_testing::WriteR42(p));
    };

    seeds.emplace_back("empty-file", std::vector<uint8_t>{});
    seeds.emplace_back("signature-only",
                       std::vector<uint8_t>{0x00, 0x0D, 'M', 'a', 'r', 'r', 'o', 'w', 'L', 'a', 'n',
                                            't', 'e', 'r', 'n'});
    add("tiny-1x1", Small(1, 1, 1));
    add("empty-0x0", Small(0, 0, 2));
    add("empty-0xN", Small(0, 9, 2));
    add("empty-Nx0", Small(9, 0, 2));
    add("palette-0", Small(5, 3, 0));
    add("palette-256", Small(7, 4, 256));
    add("palette-300", Small(6, 2, 300));
    add("widths-padded-5x3", Small(5, 3, 4));
    add("width-4-unpadded", Small(4, 6, 4));

    R42Picture p = Small(16, 40, 4);
    p.pixels.assign(16 * 40, 3);
    add("long-runs-cut-at-255", p);  // 640 repeats: two full escapes and a tail

    p = Small(3, 2, 0);
    p.pixels.clear();
    p.stream = Stored({5, 1, 0, 3, 0xFF});  // 5, 6, run 3, -1
    add("escape-run-3", p);
    p.stream = Stored({5, 0, 0, 1, 0, 255});  // run 0 writes nothing, run 255 is cut
    add("escape-run-0-then-cut", p);
    p.stream = Stored({5, 1, 1, 1, 1, 1, 0});  // escape as the last byte, never read
    add("escape-at-last-byte-unread", p);
    p.stream = Stored({5, 1, 1, 1, 0});  // escape with its length missing
    add("escape-without-length", p);
    p.stream = Stored({5, 0, 2});  // a run that falls short
    add("escape-run-short", p);

    p = Small(4, 3, 2);
    p.comment = std::string(300, 'c');
    add("comment-long", p);
    p.comment.clear();
    add("comment-empty", p);
    p = Small(4, 3, 2);
    p.signature = "Other";
    add("signature-other-length", p);
    p = Small(4, 3, 2);
    p.trailing = {1, 2, 3, 4, 5};
    add("trailing-bytes", p);

    p = Small(4, 3, 2);
    p.width = 0x10000;
    p.height = 0x10000;
    add("dimensions-overflow-32bit", p);
    p.width = 0x3FFFFFFF;
    p.height = 2;
    add("padded-rows-overflow", p);
    p.width = 40000;
    p.height = 40000;
    add("gigapixels-from-few-bytes", p);
    p = Small(4, 3, 2);
    p.palette_count = -1;
    add("palette-count-negative", p);
    p = Small(4, 3, 2);
    p.palette_count = 0x40000001;  // 4 * C wraps in 32 bits
    add("palette-count-wraps", p);
    p = Small(4, 3, 2);
    p.stream_length = -1;
    add("stream-length-negative", p);
    p.stream_length = 0x7FFFFFFF;
    add("stream-length-past-data", p);

    std::vector<uint8_t> cut = r42_testing::WriteR42(Small(6, 5, 3));
    cut.resize(cut.size() - 3);
    seeds.emplace_back("truncated-stream", cut);
    cut.resize(30);
    seeds.emplace_back("truncated-palette", cut);

    for (const auto& seed : seeds) {
        if (!Write(dir, seed.first, seed.second)) {
            std::fprintf(stderr, "cannot write %s/%s\n", dir.c_str(), seed.first.c_str());
            return 1;
        }
    }
    std::printf("%zu seeds written to %s\n", seeds.size(), dir.c_str());
    return 0;
}
