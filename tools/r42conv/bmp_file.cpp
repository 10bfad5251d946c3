/*
 * Wraps a picture's ready-made bitmap info and rows in a BMP file: the 14-byte file header, then
 * `bitmap_info` and `dib_rows` copied unchanged.
 */
#include "tools/r42conv/picture_files.h"

namespace r42conv {
namespace {

constexpr uint32_t kFileHeaderSize = 14;

void PutLE16(std::vector<uint8_t>* out, uint16_t v) {
    out->push_back(static_cast<uint8_t>(v));
    out->push_back(static_cast<uint8_t>(v >> 8));
}

void PutLE32(std::vector<uint8_t>* out, uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) out->push_back(static_cast<uint8_t>(v >> shift));
}

}  // namespace

bool EncodeBmp(const r42host::HostPicture& picture, std::vector<uint8_t>* out,
               std::string* error) {
    // Summed in 64 bits so the total cannot wrap before it is checked against the 32-bit bfSize
    // field.
    const uint64_t total = uint64_t{kFileHeaderSize} + picture.bitmap_info.size() +
                           picture.dib_rows.size();
    if (total > 0xFFFFFFFFu) {
        *error = "too large for a BMP file";
        return false;
    }
    out->clear();
    out->reserve(static_cast<size_t>(total));
    out->push_back('B');
    out->push_back('M');
    PutLE32(out, static_cast<uint32_t>(total));  // bfSize
    PutLE16(out, 0);                             // bfReserved1
    PutLE16(out, 0);                             // bfReserved2
    // bfOffBits: the rows follow the header and palette directly.
    PutLE32(out, kFileHeaderSize + static_cast<uint32_t>(picture.bitmap_info.size()));
    // With a 1064-byte bitmap_info, bfOffBits is 1078 and the rows start there; the cast cannot
    // truncate, because the whole total already fits in 32 bits.
    out->insert(out->end(), picture.bitmap_info.begin(), picture.bitmap_info.end());
    out->insert(out->end(), picture.dib_rows.begin(), picture.dib_rows.end());
    return true;
}

}  // namespace r42conv
