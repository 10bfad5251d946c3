#include "tools/qt/r42_image_handler.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include <QBuffer>
#include <QSize>
#include <QVector>
#include <QtGlobal>

#include "format/comment.h"
#include "format/limits.h"
#include "format/palette.h"
#include "format/pixel_stream.h"
#include "format/signature.h"
#include "tools/shrink/shrink.h"

namespace r42qt {
namespace {

// The header is peeked at, not taken, in blocks twice as large as the
// last: a header costs few peeks and walks whatever its size. Only the
// picture itself is then read, to its last byte and no further.
constexpr size_t kFirstBlock = size_t{64} * 1024;
// What is taken at first from a device that cannot show more by peeking.
constexpr size_t kTakenBlock = 256;

// The bytes a buffer holds from its position on, when it is a QBuffer that
// can be read where its bytes are (as for QImage::loadFromData): false for
// other devices, and in text mode, which changes what a read gives. Asked
// afresh at each use, as the buffer's owner may change it between calls.
bool HeldBytes(QIODevice* in, const uint8_t** bytes, size_t* size) {
    auto* buffer = qobject_cast<QBuffer*>(in);
    if (buffer == nullptr || !in->isReadable() || (in->openMode() & QIODevice::Text)) {
        return false;
    }
    const QByteArray& held = buffer->data();
    const qint64 at = in->pos();
    if (at < 0 || at > held.size()) return false;
    *bytes = reinterpret_cast<const uint8_t*>(held.constData()) + at;
    *size = static_cast<size_t>(held.size() - at);
    return true;
}

}  // namespace

void CollectedBytes::Grow(size_t size) {
    const size_t capacity = std::max(size, capacity_ > SIZE_MAX / 2 ? SIZE_MAX : 2 * capacity_);
    std::unique_ptr<uint8_t[]> block(new uint8_t[capacity]);
    if (size_ != 0) std::memcpy(block.get(), block_.get(), size_);
    block_ = std::move(block);
    capacity_ = capacity;
}

bool R42ImageHandler::CanRead(QIODevice* device) {
    if (device == nullptr) return false;
    uint8_t head[r42::kSignatureSize];
    const qint64 got =
        device->peek(reinterpret_cast<char*>(head), static_cast<qint64>(sizeof(head)));
    return got > 0 && r42::HasR42Signature(head, static_cast<size_t>(got));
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

bool R42ImageHandler::PeekMore() {
    QIODevice* in = device();
    if (in == nullptr || bytes_.size() >= r42::kMaxFileBytes) return false;
    const size_t had = bytes_.size();
    size_t want =
        std::min(std::max(kFirstBlock, 2 * had), static_cast<size_t>(r42::kMaxFileBytes)) - consumed_;
    if (!in->isSequential()) {
        // Never more room than the device has bytes left.
        const qint64 left = in->size() - in->pos();
        if (left <= 0) return false;
        if (static_cast<uint64_t>(left) < want) want = static_cast<size_t>(left);
    }
    // What follows the bytes taken so far, as the device shows it without
    // giving it up.
    bytes_.resize(consumed_ + want);
    const qint64 got =
        in->peek(reinterpret_cast<char*>(bytes_.data() + consumed_), static_cast<qint64>(want));
    bytes_.resize(std::max(had, consumed_ + (got > 0 ? static_cast<size_t>(got) : 0)));
    if (bytes_.size() > had) return true;
    return ReadMore();
}

bool R42ImageHandler::ReadMore() {
    // Some devices show no more by peeking than one read gives (unbuffered
    // ones read and go back): take the bytes from them instead, in small
    // blocks, so that little past the header is taken.
    QIODevice* in = device();
    const size_t had = bytes_.size();
    bytes_.resize(consumed_);
    while (bytes_.size() <= had && bytes_.size() < r42::kMaxFileBytes) {
        const size_t at = bytes_.size();
        const size_t block = std::min(std::max(kTakenBlock, at),
                                      static_cast<size_t>(r42::kMaxFileBytes) - at);
        bytes_.resize(at + block);
        const qint64 got =
            in->read(reinterpret_cast<char*>(bytes_.data() + at), static_cast<qint64>(block));
        bytes_.resize(at + (got > 0 ? static_cast<size_t>(got) : 0));
        consumed_ = bytes_.size();
        if (got <= 0) break;
    }
    return bytes_.size() > had;
}

const uint8_t* R42ImageHandler::Walk(r42::HeaderExtent extent) {
    const uint8_t* held = nullptr;
    size_t held_size = 0;
    if (consumed_ == 0 && HeldBytes(device(), &held, &held_size)) {
        return r42::HasR42Signature(held, held_size) &&
                       r42::ReadPictureHeader(held, held_size, extent, &header_) ==
                           r42::FormatError::kNone
                   ? held
                   : nullptr;
    }
    while (bytes_.size() < r42::kSignatureSize) {
        if (!PeekMore()) return nullptr;
    }
    if (!r42::HasR42Signature(bytes_.data(), bytes_.size())) return nullptr;
    for (;;) {
        const r42::FormatError error =
            r42::ReadPictureHeader(bytes_.data(), bytes_.size(), extent, &header_);
        if (error == r42::FormatError::kNone) return bytes_.data();
        if (error != r42::FormatError::kTruncated || !PeekMore()) return nullptr;
    }
}

bool R42ImageHandler::TakePicture() {
    // The picture must be the one whose size was told: a device changed
    // since then gives none.
    const int32_t width = header_.width;
    const int32_t height = header_.height;
    if (Walk(r42::HeaderExtent::kThroughStreamLength) == nullptr) return false;
    // Exactly the picture's bytes: whatever follows it on the device is
    // left for its next reader. Room is made as the bytes come, never for
    // what a stream length merely claims.
    const size_t end = header_.stream_offset + static_cast<uint32_t>(header_.stream_length);
    QIODevice* in = device();
    const bool sequential = in->isSequential();
    // A buffer's picture is decoded where its bytes are, and the buffer
    // moved past it.
    const uint8_t* held = nullptr;
    size_t held_size = 0;
    if (consumed_ == 0 && HeldBytes(in, &held, &held_size)) {
        if (held_size < end) return false;  // cut short
        picture_ = held;
        bytes_.clear();
        return in->seek(in->pos() + static_cast<qint64>(end)) &&
               r42::ReadPictureHeader(picture_, end, r42::HeaderExtent::kThroughPixelStream,
                                      &header_) == r42::FormatError::kNone &&
               header_.width == width && header_.height == height;
    }
    if (consumed_ > end) consumed_ = end;  // taken past the picture by a device that cannot peek
    if (!sequential) {
        const qint64 left = in->size() - in->pos();
        if (left < 0 || static_cast<uint64_t>(left) < end - consumed_) return false;  // cut short
    }
    bytes_.resize(consumed_);
    while (bytes_.size() < end) {
        const size_t at = bytes_.size();
        const size_t block = sequential ? std::min(std::max(kFirstBlock, at), end - at) : end - at;
        bytes_.resize(at + block);
        const qint64 got =
            in->read(reinterpret_cast<char*>(bytes_.data() + at), static_cast<qint64>(block));
        bytes_.resize(at + (got > 0 ? static_cast<size_t>(got) : 0));
        if (got <= 0) break;
    }
    consumed_ = bytes_.size();
    picture_ = bytes_.data();
    return r42::ReadPictureHeader(bytes_.data(), bytes_.size(),
                                  r42::HeaderExtent::kThroughPixelStream,
                                  &header_) == r42::FormatError::kNone &&
           header_.width == width && header_.height == height;
}

bool R42ImageHandler::KnowDimensions() {
    if (stage_ == Stage::kDimensionsKnown || stage_ == Stage::kPictureRead) return true;
    if (stage_ == Stage::kFailed) return false;
    const uint8_t* walked = Walk(r42::HeaderExtent::kThroughDimensions);
    if (walked == nullptr) {
        stage_ = Stage::kFailed;
        bytes_.clear();
        return false;
    }
    const r42::CommentText comment = r42::ReadCommentText(walked, header_);
    if (r42::IsShowableText(comment.bytes, comment.size)) {
        description_ = QString::fromUtf8(reinterpret_cast<const char*>(comment.bytes),
                                         static_cast<int>(comment.size));
    }
    stage_ = Stage::kDimensionsKnown;
    return true;
}

bool R42ImageHandler::Shrinks() const {
    return scaled_size_.isValid() && scaled_size_ != QSize(header_.width, header_.height) &&
           r42shrink::CanShrink(header_.width, header_.height, scaled_size_.width(),
                                scaled_size_.height());
}

bool R42ImageHandler::DecodeShrunk(QImage* image) const {
    QImage picture;
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    if (!QImageIOHandler::allocateImage(scaled_size_, QImage::Format_RGB32, &picture)) return false;
#else
    picture = QImage(scaled_size_, QImage::Format_RGB32);
    if (picture.isNull()) {
        qWarning("r42: Qt cannot hold a picture of %d x %d pixels", scaled_size_.width(),
                 scaled_size_.height());
    }
#endif
    if (picture.isNull()) return false;
    // RGB32 keeps 0xffRRGGBB in each 32-bit word, in the machine's order.
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
    constexpr r42shrink::PixelLayout kLayout{4, 2, 1, 0, 3};
#else
    constexpr r42shrink::PixelLayout kLayout{4, 1, 2, 3, 0};
#endif
    r42::Palette palette;
    r42::ReadPalette(picture_, header_, &palette);
    const r42shrink::ShrinkTarget target{
        picture.bits(), static_cast<size_t>(picture.sizeInBytes()),
        static_cast<size_t>(picture.bytesPerLine()), scaled_size_.width(), scaled_size_.height(),
        kLayout};
    std::vector<uint64_t> work((r42shrink::ShrinkWorkSize(scaled_size_.width()) + 7) / 8);
    if (work.empty() || r42shrink::ShrinkPicture(picture_, header_, palette, target, work.data(),
                                                 8 * work.size()) != r42::FormatError::kNone) {
        return false;
    }
    if (!description_.isNull()) picture.setText(QStringLiteral("Description"), description_);
    *image = picture;
    return true;
}

bool R42ImageHandler::Decode(QImage* image) const {
    if (Shrinks()) return DecodeShrunk(image);
    const QSize size(header_.width, header_.height);
    QImage picture;
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    // Also keeps to the caller's QImageReader::allocationLimit.
    if (!QImageIOHandler::allocateImage(size, QImage::Format_Indexed8, &picture)) return false;
#else
    // Qt 5 addresses an image's rows and bytes with int: within our limit,
    // a picture of 2^28 x 1 pixels is still more than it can hold.
    picture = QImage(size, QImage::Format_Indexed8);
    if (picture.isNull()) {
        qWarning("r42: Qt cannot hold a picture of %d x %d pixels", size.width(), size.height());
    }
#endif
    if (picture.isNull()) return false;

    // Rows straight into the image at its own stride; the bytes past each
    // row are the image's, set to 0 so that no stale memory is handed out.
    const size_t width = static_cast<uint32_t>(header_.width);
    const size_t height = static_cast<uint32_t>(header_.height);
    const qsizetype stride = picture.bytesPerLine();
    if (r42::DecodePixelRows(picture_ + header_.stream_offset,
                             static_cast<uint32_t>(header_.stream_length), header_.width,
                             header_.height, picture.bits(),
                             static_cast<size_t>(picture.sizeInBytes()),
                             static_cast<ptrdiff_t>(stride)) != r42::FormatError::kNone) {
        return false;
    }
    if (static_cast<size_t>(stride) != width) {
        for (size_t y = 0; y < height; ++y) {
            std::memset(picture.scanLine(static_cast<int>(y)) + width, 0,
                        static_cast<size_t>(stride) - width);
        }
    }

    r42::Palette palette;
    r42::ReadPalette(picture_, header_, &palette);
    QVector<QRgb> colors;
    colors.reserve(static_cast<int>(r42::kPaletteEntries));
    for (const r42::PaletteColor& c : palette.colors) colors.push_back(qRgb(c.red, c.green, c.blue));
    picture.setColorTable(colors);
    if (!description_.isNull()) picture.setText(QStringLiteral("Description"), description_);
    // Larger than the picture: scaled as Qt scales for handlers that do
    // not scale themselves.
    if (scaled_size_.isValid() && scaled_size_ != size) {
        picture = picture.scaled(scaled_size_, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        if (picture.isNull()) return false;
    }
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
             r42::WithinPixelLimit(header_.width, header_.height) &&
             TakePicture() && Decode(&picture);
        if (ok) *image = picture;
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    stage_ = ok ? Stage::kPictureRead : Stage::kFailed;
    picture_ = nullptr;
    bytes_.clear();
    return ok;
}

bool R42ImageHandler::supportsOption(ImageOption option) const {
    return option == Size || option == ImageFormat || option == Description ||
           option == ScaledSize;
}

void R42ImageHandler::setOption(ImageOption option, const QVariant& value) {
    if (option == ScaledSize) scaled_size_ = value.toSize();
}

QVariant R42ImageHandler::option(ImageOption option) const {
    if (!supportsOption(option)) return QVariant();
    if (option == ScaledSize) return scaled_size_;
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
            return Shrinks() ? QImage::Format_RGB32 : QImage::Format_Indexed8;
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
