// Fuzzes the picture calls as a viewer makes them in memory mode:
// GetPictureInfo and then GetPicture on the same bytes, and IsSupported on
// a buffer of the file's first bytes. Beyond crashes and the sanitizers'
// findings it checks what the exports promise:
//   - success: the blocks have the sizes the header implies, hold what the
//     header says, and are handed over unlocked;
//   - failure: broken data (3) with no output written;
//   - either way: every block and scratch buffer not handed over is
//     released, and the host's bytes are left as they were.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "plugin/exports.h"
#include "tests/support/platform_testing.h"

namespace {

#define REQUIRE(condition)                                                                    \
    do {                                                                                      \
        if (!(condition)) {                                                                   \
            std::fprintf(stderr, "%s:%d: broken promise: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                     \
        }                                                                                     \
    } while (0)

uint32_t BE32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
uint32_t LE32(const uint8_t* p) {
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
uint16_t LE16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// The header fields as far as the height, walked here independently of the
// plug-in, so the answers can be checked against the bytes themselves.
struct Header {
    bool complete = false;  // every field up to the height is present
    uint64_t comment_offset = 0;
    uint32_t comment_length = 0;
    int32_t palette_count = 0;
    uint64_t palette_offset = 0;
    int32_t width = 0;
    int32_t height = 0;
};

Header Walk(const uint8_t* data, size_t size) {
    Header h;
    uint64_t at = 0;
    if (size < 2) return h;
    at = 2 + ((uint32_t{data[0]} << 8) | data[1]);
    if (size < at + 2) return h;
    h.comment_length = (uint32_t{data[at]} << 8) | data[at + 1];
    h.comment_offset = at + 2;
    at = h.comment_offset + h.comment_length;
    if (size < at + 4) return h;
    h.palette_count = static_cast<int32_t>(BE32(data + at));
    h.palette_offset = at + 9;
    if (h.palette_count < 0) return h;
    at = h.palette_offset + 4 * uint64_t{static_cast<uint32_t>(h.palette_count)};
    if (size < at + 8) return h;
    h.width = static_cast<int32_t>(BE32(data + at));
    h.height = static_cast<int32_t>(BE32(data + at + 4));
    h.complete = true;
    return h;
}

bool SameLive(const ifr42::platform_testing::LiveResources& a,
              const ifr42::platform_testing::LiveResources& b) {
    return a.local_blocks == b.local_blocks && a.heap_blocks == b.heap_blocks &&
           a.file_handles == b.file_handles;
}

bool Unlocked(HLOCAL block) { return (LocalFlags(block) & LMEM_LOCKCOUNT) == 0; }

// The first `size` bytes of a handed-over block, which must hold at least
// that many.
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

constexpr uint8_t kUntouched = 0xCC;
const HLOCAL kSentinel = reinterpret_cast<HLOCAL>(uintptr_t{0x5EAF00D});

// Returns true when GetPictureInfo succeeded, with the width and height it
// reported.
bool CheckPictureInfo(const uint8_t* data, size_t size, const Header& h, int32_t* width,
                      int32_t* height) {
    uint8_t record[sizeof(PictureInfo) + 8];
    std::memset(record, kUntouched, sizeof record);
    const int result = GetPictureInfo(reinterpret_cast<LPCSTR>(data), static_cast<LONG_PTR>(size),
                                      1, reinterpret_cast<PictureInfo*>(record));
    if (result != 0) {
        REQUIRE(result == 3);
        for (uint8_t b : record) REQUIRE(b == kUntouched);
        return false;
    }
    REQUIRE(h.complete);
    REQUIRE(record[sizeof(PictureInfo)] == kUntouched);
    PictureInfo info;
    std::memcpy(&info, record, sizeof info);
    REQUIRE(info.left == 0 && info.top == 0);
    REQUIRE(info.x_density == 1 && info.y_density == 1 && info.colorDepth == 8);
    REQUIRE(info.width == h.width && info.height == h.height);
    REQUIRE(info.width >= 0 && info.height >= 0);
    REQUIRE(info.hInfo != nullptr && Unlocked(info.hInfo));
    const std::vector<uint8_t> text = Read(info.hInfo, h.comment_length + 16);
    REQUIRE(std::memcmp(text.data(), data + h.comment_offset, h.comment_length) == 0);
    for (size_t i = h.comment_length; i < text.size(); ++i) REQUIRE(text[i] == 0);
    LocalFree(info.hInfo);
    *width = info.width;
    *height = info.height;
    return true;
}

void CheckPicture(const uint8_t* data, size_t size, const Header& h, bool info_ok, int32_t width,
                  int32_t height) {
    HLOCAL info = kSentinel;
    HLOCAL rows = kSentinel;
    const int result = GetPicture(reinterpret_cast<LPCSTR>(data), static_cast<LONG_PTR>(size), 1,
                                  &info, &rows, nullptr, 0);
    if (result != 0) {
        REQUIRE(result == 3);
        REQUIRE(info == kSentinel && rows == kSentinel);
        return;
    }
    // A picture that decodes has a header the information call accepts.
    REQUIRE(info_ok);
    REQUIRE(info != nullptr && rows != nullptr);
    REQUIRE(Unlocked(info) && Unlocked(rows));

    const std::vector<uint8_t> bmi = Read(info, 1064);
    REQUIRE(LE32(&bmi[0]) == 40);
    REQUIRE(LE32(&bmi[4]) == static_cast<uint32_t>(width));
    REQUIRE(LE32(&bmi[8]) == static_cast<uint32_t>(height));
    REQUIRE(LE16(&bmi[12]) == 1 && LE16(&bmi[14]) == 8);
    REQUIRE(LE32(&bmi[16]) == 0 && LE32(&bmi[20]) == 0);
    REQUIRE(LE32(&bmi[24]) == 1 && LE32(&bmi[28]) == 1);
    REQUIRE(LE32(&bmi[32]) == 0 && LE32(&bmi[36]) == 0);
    const uint32_t colors =
        static_cast<uint32_t>(h.palette_count) < 256 ? static_cast<uint32_t>(h.palette_count) : 256;
    for (uint32_t i = 0; i < 256; ++i) {
        const uint8_t* quad = &bmi[40 + 4 * i];
        if (i < colors) {
            const uint8_t* entry = data + h.palette_offset + 4 * i;
            REQUIRE(quad[0] == entry[3] && quad[1] == entry[2] && quad[2] == entry[1]);
        } else {
            REQUIRE(quad[0] == 0 && quad[1] == 0 && quad[2] == 0);
        }
        REQUIRE(quad[3] == 0);
    }

    // The size arithmetic in 64 bits, whatever the width of size_t.
    const uint64_t stride = (uint64_t{static_cast<uint32_t>(width)} + 3) / 4 * 4;
    const uint64_t row_bytes = stride * static_cast<uint32_t>(height);
    REQUIRE(row_bytes <= SIZE_MAX);
    if (row_bytes == 0) {
        REQUIRE(LocalSize(rows) == 0);
    } else {
        const std::vector<uint8_t> dib = Read(rows, static_cast<size_t>(row_bytes));
        // Row padding is written, as zeros.
        for (uint64_t r = 0; r < static_cast<uint32_t>(height); ++r) {
            for (uint64_t x = static_cast<uint32_t>(width); x < stride; ++x) {
                REQUIRE(dib[r * stride + x] == 0);
            }
        }
    }
    LocalFree(info);
    LocalFree(rows);
}

void CheckIsSupported(const uint8_t* data, size_t size) {
    static const uint8_t kSignature[15] = {0x00, 0x0D, 'M', 'a', 'r', 'r', 'o', 'w',
                                           'L',  'a',  'n', 't', 'e', 'r', 'n'};
    // A host hands over a buffer of at least the 15 bytes compared; a
    // shorter file comes padded with zeros.
    std::vector<uint8_t> buffer(data, data + size);
    if (buffer.size() < sizeof kSignature) buffer.resize(sizeof kSignature, 0);
    const int expected = std::memcmp(buffer.data(), kSignature, sizeof kSignature) == 0 ? 1 : 0;
    REQUIRE(IsSupported(nullptr, reinterpret_cast<DWORD_PTR>(buffer.data())) == expected);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using ifr42::platform_testing::CountLiveResources;
    const auto before = CountLiveResources();
    // The host's buffer, exactly as long as the input so the sanitizers see
    // any read past it.
    std::vector<uint8_t> host(data, data + size);
    const uint8_t* bytes = host.empty() ? nullptr : host.data();
    const Header h = Walk(data, size);

    int32_t width = 0;
    int32_t height = 0;
    const bool info_ok = CheckPictureInfo(bytes, size, h, &width, &height);
    REQUIRE(SameLive(CountLiveResources(), before));
    CheckPicture(bytes, size, h, info_ok, width, height);
    REQUIRE(SameLive(CountLiveResources(), before));
    CheckIsSupported(data, size);

    REQUIRE(std::equal(host.begin(), host.end(), data));
    return 0;
}
