#include "tools/qt/r42_image_handler.h"

#include <algorithm>
#include <cstring>
#include <new>

#include <QSize>
#include <QVector>
#include <QtGlobal>

#include "format/pixel_stream.h"
#include "tools/viewer_limit/viewer_limit.h"

namespace r42qt {
namespace {

// A signature length of 13, big-endian, and the signature text: the first
// bytes of every R42 picture.
constexpr char kSignature[] = {0x00, 0x0D, 'M', 'a', 'r', 'r', 'o', 'w',
                               'L',  'a',  'n', 't', 'e', 'r', 'n'};
constexpr size_t kSignatureBytes = sizeof(kSignature);

// The most bytes a picture may have: the plug-in takes byte counts as signed
// 32-bit values, and the other viewer hosts stop at the same size.
constexpr size_t kMaxPictureFileBytes = 0x7FFFFFFF;

// Bytes are taken from the device in blocks as large as what is already
// collected: a picture costs few reads and header walks whatever its size,
// and one refused at its dimensions no more than the first block.
constexpr size_t kFirstBlock = size_t{64} * 1024;

constexpr int kPaletteEntries = 256;

// Valid UTF-8 without control characters other than tab, newline and
// carriage return: text a viewer can show as it is.
bool IsPrintableText(const uint8_t* text, size_t size) {
    if (size == 0) return false;
    size_t i = 0;
    while (i < size) {
        uint32_t c = text[i];
        size_t extra = 0;
        uint32_t least = 0;  // the smallest value its length may encode
        if (c >= 0x80) {
            if ((c & 0xE0) == 0xC0) {
                extra = 1;
                c &= 0x1F;
                least = 0x80;
            } else if ((c & 0xF0) == 0xE0) {
                extra = 2;
                c &= 0x0F;
                least = 0x800;
            } else if ((c & 0xF8) == 0xF0) {
                extra = 3;
                c &= 0x07;
                least = 0x10000;
            } else {
                return false;
            }
        }
        if (extra >= size - i) return false;
        for (size_t k = 1; k <= extra; ++k) {
            const uint8_t b = text[i + k];
            if ((b & 0xC0) != 0x80) return false;
            c = (c << 6) | (b & 0x3Fu);
        }
        if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
        const bool control = (c < 0x20 && c != '\t' && c != '\n' && c != '\r') ||
                             (c >= 0x7F && c <= 0x9F);
        if (control) return false;
        i += extra + 1;
    }
    return true;
}

}  // namespace

bool R42ImageHandler::CanRead(QIODevice* device) {
    if (device == nullptr) return false;
    char head[kSignatureBytes];
    return device->peek(head, kSignatureBytes) == static_cast<qint64>(kSignatureBytes) &&
           std::memcmp(head, kSignature, kSignatureBytes) == 0;
}

bool R42ImageHandler::canRead() const {
    bool can = false;
    switch (stage_) {
        case Stage::kNothingRead:
            can = CanRead(device());
            break;
        case Stage::kDimensionsKnown:  // the signature was checked then
            can = true;
            break;
        case Stage::kPictureRead:
        case Stage::kFailed:
            break;
    }
    if (can) setFormat("r42");
    return can;
}

bool R42ImageHandler::CollectMore() {
    QIODevice* in = device();
    if (in == nullptr || bytes_.size() >= kMaxPictureFileBytes) return false;
    size_t want = std::min(std::max(kFirstBlock, bytes_.size()),
                           kMaxPictureFileBytes - bytes_.size());
    if (!in->isSequential()) {
        // Never more room than the device has bytes left.
        const qint64 left = in->size() - in->pos();
        if (left <= 0) return false;
        if (static_cast<uint64_t>(left) < want) want = static_cast<size_t>(left);
    }
    const size_t had = bytes_.size();
    bytes_.resize(had + want);
    const qint64 got = in->read(reinterpret_cast<char*>(bytes_.data() + had),
                                static_cast<qint64>(want));
    bytes_.resize(had + (got > 0 ? static_cast<size_t>(got) : 0));
    return got > 0;
}

bool R42ImageHandler::Walk(r42::HeaderExtent extent) {
    while (bytes_.size() < kSignatureBytes) {
        if (!CollectMore()) return false;
    }
    if (std::memcmp(bytes_.data(), kSignature, kSignatureBytes) != 0) return false;
    for (;;) {
        const r42::FormatError error =
            r42::ReadPictureHeader(bytes_.data(), bytes_.size(), extent, &header_);
        if (error == r42::FormatError::kNone) return true;
        if (error != r42::FormatError::kTruncated || !CollectMore()) return false;
    }
}

bool R42ImageHandler::KnowDimensions() {
    if (stage_ == Stage::kDimensionsKnown || stage_ == Stage::kPictureRead) return true;
    if (stage_ == Stage::kFailed) return false;
    if (!Walk(r42::HeaderExtent::kThroughDimensions)) {
        stage_ = Stage::kFailed;
        std::vector<uint8_t>().swap(bytes_);
        return false;
    }
    // What hosts of the plug-in are shown of the comment: the text up to
    // its first zero byte.
    const uint8_t* comment = bytes_.data() + header_.comment_offset;
    const void* zero = std::memchr(comment, 0, header_.comment_length);
    const size_t length = zero != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(zero) - comment)
                                          : header_.comment_length;
    if (IsPrintableText(comment, length)) {
        description_ = QString::fromUtf8(reinterpret_cast<const char*>(comment),
                                         static_cast<int>(length));
    }
    stage_ = Stage::kDimensionsKnown;
    return true;
}

bool R42ImageHandler::Decode(QImage* image) const {
    const QSize size(header_.width, header_.height);
    QImage picture;
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    // Also keeps to the caller's QImageReader::allocationLimit.
    if (!QImageIOHandler::allocateImage(size, QImage::Format_Indexed8, &picture)) return false;
#else
    picture = QImage(size, QImage::Format_Indexed8);
#endif
    if (picture.isNull()) return false;

    const size_t width = static_cast<uint32_t>(header_.width);
    const size_t height = static_cast<uint32_t>(header_.height);
    const size_t stride = static_cast<size_t>(picture.bytesPerLine());
    if (stride < width) return false;
    uchar* bits = picture.bits();
    // The decoder writes the rows back to back, width * height bytes, which
    // fit in the image's stride * height.
    if (r42::DecodePixelStream(bytes_.data() + header_.stream_offset,
                               static_cast<uint32_t>(header_.stream_length), header_.width,
                               header_.height, bits, width * height) != r42::FormatError::kNone) {
        return false;
    }
    // Rows whose width is a multiple of 4 already lie where the image wants
    // them. Padded rows are spread from the last one up: a row's new place
    // and its padding lie at or after where every row above it still waits,
    // so nothing is overwritten before it is moved.
    if (stride != width) {
        for (size_t y = height; y-- > 0;) {
            uchar* row = bits + y * stride;
            std::memmove(row, bits + y * width, width);
            std::memset(row + width, 0, stride - width);
        }
    }

    // The file's first 256 colours, and opaque black after them, as the
    // plug-in gives them: every index has a colour.
    QVector<QRgb> colors(kPaletteEntries, qRgb(0, 0, 0));
    const int count = std::min(header_.palette_count, int32_t{kPaletteEntries});
    for (int i = 0; i < count; ++i) {
        const r42::PaletteColor c =
            r42::ReadPaletteColor(bytes_.data(), header_, static_cast<uint32_t>(i));
        colors[i] = qRgb(c.red, c.green, c.blue);
    }
    picture.setColorTable(colors);
    if (!description_.isNull()) picture.setText(QStringLiteral("Description"), description_);
    *image = picture;
    return true;
}

bool R42ImageHandler::read(QImage* image) {
    if (image == nullptr || stage_ == Stage::kPictureRead) return false;
    bool ok = false;
    try {
        QImage picture;
        // The size limit is checked before the pixel stream is collected,
        // let alone any pixel memory taken.
        ok = KnowDimensions() && header_.width > 0 && header_.height > 0 &&
             r42viewer::WithinPixelLimit(header_.width, header_.height) &&
             Walk(r42::HeaderExtent::kThroughPixelStream) && Decode(&picture);
        if (ok) *image = picture;
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    stage_ = ok ? Stage::kPictureRead : Stage::kFailed;
    std::vector<uint8_t>().swap(bytes_);
    return ok;
}

bool R42ImageHandler::supportsOption(ImageOption option) const {
    return option == Size || option == ImageFormat || option == Description;
}

QVariant R42ImageHandler::option(ImageOption option) const {
    if (!supportsOption(option)) return QVariant();
    try {
        // The answers come from the header; asking collects it once.
        if (!const_cast<R42ImageHandler*>(this)->KnowDimensions()) return QVariant();
    } catch (const std::bad_alloc&) {
        return QVariant();
    }
    switch (option) {
        case Size:
            return QSize(header_.width, header_.height);
        case ImageFormat:
            return QImage::Format_Indexed8;
        case Description:
            // QImageReader parses "key: value" pairs apart at blank lines,
            // so the text goes on one line here; the image's own text keeps
            // it as it is.
            if (description_.isNull()) return QString();
            return QString(QStringLiteral("Description: ") + description_.simplified());
        default:
            return QVariant();
    }
}

}  // namespace r42qt
