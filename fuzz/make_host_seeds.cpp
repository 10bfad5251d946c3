// Writes the seed corpus of the viewer host harnesses into a directory:
// four control bytes (how the host is driven: write sizes, callbacks,
// device, scaled or clipped reads, stream faults; see each harness) and
// then a small picture, each picture under a few different controls. The
// pixbuf and Qt harnesses share one corpus; with "wic" after the
// directory, the controls are the WIC harness's. Each file is named for
// what it holds.
#include <cstdio>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/r42_writer.h"

namespace {

using r42_testing::R42Picture;

bool Write(const std::string& dir, const std::string& name, const std::vector<uint8_t>& bytes) {
    return r42_testing::WriteFileBytes(dir + "/" + name, bytes);
}

R42Picture Small(int32_t width, int32_t height, size_t palette) {
    return r42_testing::RandomPicture(static_cast<uint32_t>(width * 17 + height), width, height,
                                      palette);
}

struct Controls {
    const char* name;
    uint8_t bytes[4];
};

// For the pixbuf harness: write sizes and callbacks; for the Qt harness:
// the device and the questions asked.
const Controls kControls[] = {
    // pixbuf: one write, every callback, full size. Qt: 16 bytes a read,
    // full size after asking canRead.
    {"whole", {0x0F, 0x19, 0x80, 0x80}},
    // pixbuf: writes of 1 byte, shrunk. Qt: 1 byte a read, sequential,
    // scaled after asking canRead and the size.
    {"trickle", {0x10, 0x1B, 0x80, 0x40}},
    // pixbuf: writes of up to 8 bytes, no prepared callback. Qt: 4 bytes a
    // read, unbuffered, clipped after asking the text, format detected.
    {"small", {0x23, 0x34, 0x25, 0x13}},
    // pixbuf: the size refused. Qt: 2 bytes a read, sequential, clipped
    // and scaled after every question.
    {"refused", {0x51, 0x1F, 0x30, 0x30}},
};

// For the WIC harness: the stream and a hostile copy.
const Controls kWicControls[] = {
    // An honest stream; a copy inside the picture, to the edge, stride and
    // buffer exact.
    {"honest", {0x00, 0x00, 0x10, 0x10}},
    // Reads of 3 bytes; a rectangle one past the edge.
    {"short-reads", {0x21, 0x00, 0x19, 0x1A}},
    // An honest stream; a stride one short of a row.
    {"stride-short", {0x00, 0x00, 0x91, 0x11}},
    // Reads of 1 byte; a buffer one byte short.
    {"buffer-short", {0x01, 0x00, 0x10, 0x50}},
    // The stream says it is 2 bytes shorter; a buffer with room to spare.
    {"shorter", {0x02, 0xFE, 0x10, 0x90}},
    // The stream says it is 7 bytes longer.
    {"longer", {0x02, 0x07, 0x10, 0x10}},
    // The third call fails; a stride of UINT_MAX.
    {"fails", {0x23, 0x00, 0xD0, 0x10}},
};

}  // namespace

int main(int argc, char** argv) {
    const bool wic = argc == 3 && std::string(argv[2]) == "wic";
    if (argc != 2 && !wic) {
        std::fprintf(stderr, "usage: %s corpus-directory [wic]\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    std::vector<std::pair<std::string, std::vector<uint8_t>>> pictures;
    auto add = [&pictures](const std::string& name, const R42Picture& p) {
        pictures.emplace_back(name, r42_testing::WriteR42(p));
    };

    add("tiny-1x1", Small(1, 1, 1));
    add("padded-5x3", Small(5, 3, 4));
    add("rows-9x7", Small(9, 7, 16));
    add("palette-0", Small(3, 2, 0));
    add("palette-300", Small(6, 2, 300));
    add("empty-0x0", Small(0, 0, 2));
    R42Picture p = Small(16, 20, 4);
    p.pixels.assign(16 * 20, 3);
    add("long-runs", p);
    p = Small(4, 3, 2);
    p.comment = "A harbour at dusk";
    add("comment-text", p);
    p.comment = std::string("two\0parts", 9);
    add("comment-with-zero", p);
    p.comment = "\xC3\x28 not UTF-8";
    add("comment-not-utf8", p);
    p = Small(4, 3, 2);
    p.trailing = {1, 2, 3, 4, 5};
    add("trailing-bytes", p);
    p = Small(4, 3, 2);
    p.width = 40000;
    p.height = 40000;
    add("over-the-limit", p);
    std::vector<uint8_t> cut = r42_testing::WriteR42(Small(6, 5, 3));
    cut.resize(cut.size() - 3);
    pictures.emplace_back("truncated-stream", cut);
    cut.resize(30);
    pictures.emplace_back("truncated-header", cut);
    pictures.emplace_back("not-r42", std::vector<uint8_t>{'P', '5', '\n', '2', ' ', '2', '\n',
                                                          '2', '5', '5', '\n', 1, 2, 3, 4});

    size_t written = 0;
    for (const auto& picture : pictures) {
        const std::vector<Controls> all =
            wic ? std::vector<Controls>(std::begin(kWicControls), std::end(kWicControls))
                : std::vector<Controls>(std::begin(kControls), std::end(kControls));
        for (const Controls& controls : all) {
            std::vector<uint8_t> bytes(controls.bytes, controls.bytes + 4);
            bytes.insert(bytes.end(), picture.second.begin(), picture.second.end());
            const std::string name = picture.first + "-" + controls.name;
            if (!Write(dir, name, bytes)) {
                std::fprintf(stderr, "cannot write %s/%s\n", dir.c_str(), name.c_str());
                return 1;
            }
            ++written;
        }
    }
    std::printf("%zu seeds written to %s\n", written, dir.c_str());
    return 0;
}
