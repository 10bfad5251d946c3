// What a host of ours does with a picture: asks the plug-in whether the
// bytes are R42, then for the picture's information and its DIB, copies
// what it needs out of the blocks it was handed and frees every one of them
// with LocalFree. Shared by the converter and the viewer loader.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/host/plugin_module.h"

namespace r42host {

// Where the picture comes from, in the plug-in's two source modes.
struct PictureSource {
    enum class Mode {
        kFile,    // the plug-in reads `path` itself, the picture at `offset`
        kMemory,  // the host reads the file from `offset` and hands over bytes
    };
    Mode mode = Mode::kFile;
    std::string path;
    uint32_t offset = 0;
};

struct Rgb {
    uint8_t red, green, blue;
};

// A picture as the plug-in reported and decoded it.
struct HostPicture {
    int32_t width = 0;
    int32_t height = 0;
    int16_t color_depth = 0;
    std::string comment;  // the text block up to its first zero byte

    // Filled by a full read only: the two DIB blocks, byte for byte as they
    // were handed over (the pixel-row block is bottom row first, rows
    // padded to a multiple of 4 bytes).
    std::vector<uint8_t> bitmap_info;  // BITMAPINFOHEADER and 256 RGBQUADs
    std::vector<uint8_t> dib_rows;

    size_t stride() const { return (static_cast<size_t>(width) + 3) & ~size_t{3}; }
    // Row `y` counted from the top: `width` palette indices.
    const uint8_t* TopDownRow(int32_t y) const;
    Rgb PaletteColor(uint8_t index) const;
};

// How a read ended. `code` is the plug-in's result code where one applies.
struct ReadStatus {
    enum class Kind {
        kOk,
        kUnreadable,   // the host itself could not read the file
        kNotR42,       // IsSupported said no
        kPluginError,  // an export returned `code`
        kBadBlocks,    // the plug-in reported success with blocks that do not fit
    };
    Kind kind = Kind::kOk;
    int code = 0;
    bool ok() const { return kind == Kind::kOk; }
};

// The status in words, e.g. "broken data" or "not an R42 picture".
std::string DescribeStatus(const ReadStatus& status);

// IsSupported, then GetPictureInfo: size, depth and comment only.
ReadStatus ReadPictureInfo(const PluginApi& api, const PictureSource& source,
                           HostPicture* picture);

// IsSupported, GetPictureInfo and GetPicture: everything, blocks included.
ReadStatus ReadPicture(const PluginApi& api, const PictureSource& source, HostPicture* picture);

// The same from bytes the host already holds (memory mode throughout).
ReadStatus ReadPictureFromBytes(const PluginApi& api, const uint8_t* bytes, size_t size,
                                HostPicture* picture);

// Size, depth and comment from bytes the host holds. Succeeds as soon as
// the bytes reach past the height, so a host that receives a picture
// piecewise can learn its size before the pixels arrive.
ReadStatus ReadPictureInfoFromBytes(const PluginApi& api, const uint8_t* bytes, size_t size,
                                    HostPicture* picture);

// Whether `bytes` start like an R42 picture, by the plug-in's own answer.
// Bytes past `size` are never shown to it.
bool LooksLikeR42(const PluginApi& api, const uint8_t* bytes, size_t size);

}  // namespace r42host
