#include "tools/host/host_picture.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

#include "plugin/result_code.h"

namespace r42host {
namespace {

constexpr size_t kInfoHeaderSize = 40;
constexpr size_t kBitmapInfoSize = kInfoHeaderSize + 256 * 4;
// Viewers show IsSupported the first bytes of a file in a buffer of this
// size; the rest of it is zeroes when the file is shorter.
constexpr size_t kDetectionBytes = 2048;
// The plug-in takes a byte count or an offset as a signed 32-bit value in
// the Windows module, so nothing larger can be handed over in either build.
constexpr uint64_t kMaxHandOver = 0x7FFFFFFF;


uint32_t LE32(const uint8_t* p) {
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

ReadStatus Status(ReadStatus::Kind kind, int code = 0) {
    ReadStatus status;
    status.kind = kind;
    status.code = code;
    return status;
}

// Frees a block handed over by the plug-in on every way out.
class OwnedBlock {
public:
    OwnedBlock() = default;
    ~OwnedBlock() {
        if (handle_ != nullptr) LocalFree(handle_);
    }
    OwnedBlock(const OwnedBlock&) = delete;
    OwnedBlock& operator=(const OwnedBlock&) = delete;
    HLOCAL* out() { return &handle_; }
    HLOCAL get() const { return handle_; }

    // Copies the first `count` bytes; false if the block is smaller or
    // cannot be locked.
    bool CopyPrefix(size_t count, std::vector<uint8_t>* bytes) const {
        bytes->clear();
        if (handle_ == nullptr || LocalSize(handle_) < count) return false;
        if (count == 0) return true;
        const void* p = LocalLock(handle_);
        if (p == nullptr) return false;
        const uint8_t* first = static_cast<const uint8_t*>(p);
        bytes->assign(first, first + count);
        LocalUnlock(handle_);
        return true;
    }

    // The whole block, for text whose length the host does not know.
    bool CopyAll(std::vector<uint8_t>* bytes) const {
        return handle_ != nullptr && CopyPrefix(LocalSize(handle_), bytes);
    }

private:
    HLOCAL handle_ = nullptr;
};

// Reads up to `limit` bytes from `offset` of a file; false if it cannot be
// opened, positioned or read.
bool ReadFileBytes(const std::string& path, uint32_t offset, uint64_t limit,
                   std::vector<uint8_t>* bytes, bool* more) {
    bytes->clear();
    *more = false;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return false;
    bool ok = std::fseek(file, static_cast<long>(offset), SEEK_SET) == 0;
    uint8_t chunk[1 << 16];
    while (ok && bytes->size() < limit) {
        const size_t want = static_cast<size_t>(
            std::min<uint64_t>(sizeof(chunk), limit - bytes->size()));
        const size_t got = std::fread(chunk, 1, want, file);
        bytes->insert(bytes->end(), chunk, chunk + got);
        if (got < want) {
            ok = std::ferror(file) == 0;
            break;
        }
    }
    if (ok && bytes->size() == limit) *more = std::fgetc(file) != EOF;
    std::fclose(file);
    return ok;
}

// The text block and the picture's numbers from a successful
// GetPictureInfo; the block is freed here.
ReadStatus TakeInfo(const PictureInfo& info, HostPicture* picture) {
    OwnedBlock text;
    *text.out() = info.hInfo;
    std::vector<uint8_t> bytes;
    if (!text.CopyAll(&bytes)) return Status(ReadStatus::Kind::kBadBlocks);
    const void* zero = std::memchr(bytes.data(), 0, bytes.size());
    if (zero == nullptr) return Status(ReadStatus::Kind::kBadBlocks);
    picture->comment.assign(reinterpret_cast<const char*>(bytes.data()),
                            static_cast<const uint8_t*>(zero) - bytes.data());
    picture->width = info.width;
    picture->height = info.height;
    picture->color_depth = info.colorDepth;
    return Status(ReadStatus::Kind::kOk);
}

ReadStatus QueryInfo(const PluginApi& api, LPCSTR buf, LONG_PTR len, unsigned flag,
                     HostPicture* picture) {
    PictureInfo info{};
    const int code = api.GetPictureInfo(buf, len, flag, &info);
    if (code != 0) return Status(ReadStatus::Kind::kPluginError, code);
    return TakeInfo(info, picture);
}

// GetPicture, then both blocks copied out and freed. The blocks must agree
// with the size the information query reported.
ReadStatus QueryPicture(const PluginApi& api, LPCSTR buf, LONG_PTR len, unsigned flag,
                        HostPicture* picture) {
    OwnedBlock info;
    OwnedBlock rows;
    const int code = api.GetPicture(buf, len, flag, info.out(), rows.out(), nullptr, 0);
    if (code != 0) return Status(ReadStatus::Kind::kPluginError, code);

    if (picture->width < 0 || picture->height < 0) return Status(ReadStatus::Kind::kBadBlocks);
    const size_t stride = picture->stride();
    const size_t height = static_cast<size_t>(picture->height);
    if (height != 0 && stride > std::numeric_limits<size_t>::max() / height) {
        return Status(ReadStatus::Kind::kBadBlocks);
    }
    if (!info.CopyPrefix(kBitmapInfoSize, &picture->bitmap_info) ||
        !rows.CopyPrefix(stride * height, &picture->dib_rows)) {
        return Status(ReadStatus::Kind::kBadBlocks);
    }
    const uint8_t* header = picture->bitmap_info.data();
    if (LE32(header) != kInfoHeaderSize ||
        LE32(header + 4) != static_cast<uint32_t>(picture->width) ||
        LE32(header + 8) != static_cast<uint32_t>(picture->height) ||
        (header[14] | (header[15] << 8)) != 8) {
        return Status(ReadStatus::Kind::kBadBlocks);
    }
    return Status(ReadStatus::Kind::kOk);
}

ReadStatus ReadFromBytes(const PluginApi& api, const uint8_t* bytes, size_t size, bool full,
                         HostPicture* picture) {
    if (size > kMaxHandOver) return Status(ReadStatus::Kind::kUnreadable);
    if (!LooksLikeR42(api, bytes, size)) return Status(ReadStatus::Kind::kNotR42);
    LPCSTR buf = reinterpret_cast<LPCSTR>(bytes);
    const LONG_PTR len = static_cast<LONG_PTR>(size);
    ReadStatus status = QueryInfo(api, buf, len, ifr42::kSourceMemory, picture);
    if (status.ok() && full) status = QueryPicture(api, buf, len, ifr42::kSourceMemory, picture);
    return status;
}

ReadStatus Read(const PluginApi& api, const PictureSource& source, bool full,
                HostPicture* picture) {
    *picture = HostPicture();
    if (source.offset > kMaxHandOver) return Status(ReadStatus::Kind::kUnreadable);
    std::vector<uint8_t> bytes;
    bool more = false;
    if (source.mode == PictureSource::Mode::kMemory) {
        if (!ReadFileBytes(source.path, source.offset, kMaxHandOver, &bytes, &more) || more) {
            return Status(ReadStatus::Kind::kUnreadable);
        }
        return ReadFromBytes(api, bytes.data(), bytes.size(), full, picture);
    }

    // File mode: the host only looks at the first bytes; the plug-in reads
    // the file itself.
    if (!ReadFileBytes(source.path, source.offset, kDetectionBytes, &bytes, &more)) {
        return Status(ReadStatus::Kind::kUnreadable);
    }
    if (!LooksLikeR42(api, bytes.data(), bytes.size())) return Status(ReadStatus::Kind::kNotR42);
    LPCSTR buf = source.path.c_str();
    const LONG_PTR len = static_cast<LONG_PTR>(source.offset);
    ReadStatus status = QueryInfo(api, buf, len, ifr42::kSourceFile, picture);
    if (status.ok() && full) status = QueryPicture(api, buf, len, ifr42::kSourceFile, picture);
    return status;
}

}  // namespace

const uint8_t* HostPicture::TopDownRow(int32_t y) const {
    return dib_rows.data() + (static_cast<size_t>(height) - 1 - static_cast<size_t>(y)) * stride();
}

Rgb HostPicture::PaletteColor(uint8_t index) const {
    const uint8_t* quad = bitmap_info.data() + kInfoHeaderSize + size_t{index} * 4;
    return Rgb{quad[2], quad[1], quad[0]};
}

std::string DescribeStatus(const ReadStatus& status) {
    switch (status.kind) {
        case ReadStatus::Kind::kOk:
            return "ok";
        case ReadStatus::Kind::kUnreadable:
            return "file cannot be read";
        case ReadStatus::Kind::kNotR42:
            return "not an R42 picture";
        case ReadStatus::Kind::kBadBlocks:
            return "the plug-in handed back blocks that do not fit the picture";
        case ReadStatus::Kind::kPluginError:
            break;
    }
    switch (static_cast<ifr42::Result>(status.code)) {
        case ifr42::Result::kBrokenData:
            return "broken data";
        case ifr42::Result::kOutOfMemory:
            return "out of memory";
        case ifr42::Result::kLockFailed:
            return "memory could not be locked";
        case ifr42::Result::kFileError:
            return "file cannot be read";
        case ifr42::Result::kUnsupportedSource:
            return "unsupported source kind";
        case ifr42::Result::kNotImplemented:
            return "not implemented";
        case ifr42::Result::kSuccess:
            break;
    }
    return "error " + std::to_string(status.code);
}

bool LooksLikeR42(const PluginApi& api, const uint8_t* bytes, size_t size) {
    std::vector<uint8_t> head(kDetectionBytes, 0);
    // An empty file (or an offset at its end) has no bytes, and maybe no
    // address either.
    if (size != 0) std::memcpy(head.data(), bytes, std::min(size, head.size()));
    return api.IsSupported(nullptr, reinterpret_cast<DWORD_PTR>(head.data())) == 1;
}

ReadStatus ReadPictureInfo(const PluginApi& api, const PictureSource& source,
                           HostPicture* picture) {
    return Read(api, source, false, picture);
}

ReadStatus ReadPicture(const PluginApi& api, const PictureSource& source, HostPicture* picture) {
    return Read(api, source, true, picture);
}

ReadStatus ReadPictureFromBytes(const PluginApi& api, const uint8_t* bytes, size_t size,
                                HostPicture* picture) {
    *picture = HostPicture();
    return ReadFromBytes(api, bytes, size, true, picture);
}

ReadStatus ReadPictureInfoFromBytes(const PluginApi& api, const uint8_t* bytes, size_t size,
                                    HostPicture* picture) {
    *picture = HostPicture();
    return ReadFromBytes(api, bytes, size, false, picture);
}

}  // namespace r42host
