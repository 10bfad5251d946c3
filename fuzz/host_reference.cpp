/*
 * Runs the plug-in's exports the way a viewer host would and records what they report, so host
 * harnesses can compare against it. DecodeWithPlugin copies the input into a host buffer. It asks
 * IsSupported about a zero-padded head of the file, then GetPictureInfo for the size and comment,
 * then GetPicture for the palette and rows. Each handed-over block is read through Read and freed.
 * ViewerShows and PlainText then judge the resulting Reference.
 */
#include "fuzz/host_reference.h"

#include <cstring>

#include "plugin/exports.h"
#include "format/limits.h"

namespace ifr42_fuzz {
namespace {

uint32_t LE32(const uint8_t* p) {
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

// The first `size` bytes of a handed-over block, which must hold that many.
std::vector<uint8_t> Read(HLOCAL block, size_t size) {
    REQUIRE(LocalSize(block) >= size);
    std::vector<uint8_t> bytes(size);
    if (size == 0) return bytes;
    const void* p = LocalLock(block);
    REQUIRE(p != nullptr);
    std::memcpy(bytes.data(), p, size);
    LocalUnlock(block);
    return bytes;
}

}  // namespace

Reference DecodeWithPlugin(const uint8_t* data, size_t size) {
    Reference r;
    // The host's buffer, exactly as long as the input.
    const std::vector<uint8_t> host(data, data + size);
    const LPCSTR bytes = host.empty() ? nullptr : reinterpret_cast<LPCSTR>(host.data());

    // A host hands IsSupported the file's first bytes, padded with zeros
    // to at least the 2 KB a host reads ahead.
    std::vector<uint8_t> head(host);
    if (head.size() < 2048) head.resize(2048, 0);
    r.supported = IsSupported(nullptr, reinterpret_cast<DWORD_PTR>(head.data())) != 0;

    PictureInfo info;
    if (GetPictureInfo(bytes, static_cast<LONG_PTR>(size), 1, &info) == 0) {
        r.info_ok = true;
        r.width = info.width;
        r.height = info.height;
        if (info.hInfo != nullptr) {
            const size_t block = LocalSize(info.hInfo);
            // The comment is the block up to its first zero byte, or the whole block if it has
            // none; a block holding "abc\0\0" gives "abc".
            const std::vector<uint8_t> text = Read(info.hInfo, block);
            const void* zero = std::memchr(text.data(), 0, text.size());
            r.comment.assign(reinterpret_cast<const char*>(text.data()),
                             zero != nullptr ? static_cast<const uint8_t*>(zero) - text.data()
                                             : text.size());
            LocalFree(info.hInfo);
        }
    }

    HLOCAL bmi = nullptr;
    HLOCAL rows = nullptr;
    if (GetPicture(bytes, static_cast<LONG_PTR>(size), 1, &bmi, &rows, nullptr, 0) != 0) return r;
    // A decoded picture must also have passed GetPictureInfo, so the sizes kept from that call are
    // checked against the header's fields at offsets 4 and 8.
    REQUIRE(r.info_ok);
    const std::vector<uint8_t> header = Read(bmi, 40 + 4 * 256);
    REQUIRE(static_cast<int32_t>(LE32(&header[4])) == r.width);
    REQUIRE(static_cast<int32_t>(LE32(&header[8])) == r.height);
    for (size_t i = 0; i < 256; ++i) {
        const uint8_t* quad = &header[40 + 4 * i];
        // Each palette quad is stored blue, green, red, reserved; bytes 10 20 30 00 become
        // 0x302010.
        r.colors[i] = (uint32_t{quad[2]} << 16) | (uint32_t{quad[1]} << 8) | quad[0];
    }
    const uint64_t width = static_cast<uint32_t>(r.width);
    const uint64_t height = static_cast<uint32_t>(r.height);
    // DIB rows are padded to a multiple of 4 bytes, so a width of 5 gives a stride of 8.
    const uint64_t stride = (width + 3) / 4 * 4;
    REQUIRE(stride * height <= SIZE_MAX);
    // A picture with no pixels reads nothing and leaves indices empty.
    if (stride * height != 0) {
        const std::vector<uint8_t> dib = Read(rows, static_cast<size_t>(stride * height));
        r.indices.resize(static_cast<size_t>(width * height));
        // The DIB's rows run bottom-up.
        for (uint64_t y = 0; y < height; ++y) {
            // Top-down row y comes from DIB row height-1-y; with height 3, row 0 is read from
            // offset 2*stride.
            std::memcpy(&r.indices[static_cast<size_t>(y * width)],
                        &dib[static_cast<size_t>((height - 1 - y) * stride)],
                        static_cast<size_t>(width));
        }
    }
    LocalFree(bmi);
    LocalFree(rows);
    r.picture_ok = true;
    return r;
}

bool ViewerShows(const Reference& reference) {
    // The short-circuit order means WithinPixelLimit is only asked about positive sizes.
    return reference.supported && reference.picture_ok && reference.width > 0 && reference.height > 0 &&
           r42::WithinPixelLimit(reference.width, reference.height);
}

bool PlainText(const std::string& comment) {
    if (comment.empty()) return false;
    for (const char ch : comment) {
        const auto c = static_cast<unsigned char>(ch);
        // Any byte above 0x7E fails, so any non-ASCII comment, UTF-8 included, is rejected.
        if ((c < 0x20 || c > 0x7E) && c != '\t' && c != '\n' && c != '\r') return false;
    }
    return true;
}

}  // namespace ifr42_fuzz
