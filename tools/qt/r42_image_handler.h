// Reads one R42 picture from a QIODevice for QImageReader: an 8-bit indexed
// QImage with the file's colours, its size before any pixel is decoded, and
// its comment as the image text "Description" when the comment is text.
//
// The bytes are collected from the device only as far as the question
// needs: its size and text are peeked at, taking nothing from a device
// that can show its bytes without giving them up; a read takes the
// picture's bytes and nothing past them. The size limit
// shared by our viewer hosts is checked as soon as the dimensions are in,
// so an oversized picture is refused before its pixel stream is even read.
//
// Asked for a scaled size (QImageReader::setScaledSize), it makes the
// picture smaller while decoding it, as RGB32, each pixel the mean colour
// of the area it covers: a thumbnail never holds the whole picture.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include <QIODevice>
#include <QImage>
#include <QImageIOHandler>
#include <QString>
#include <QVariant>

#include "format/picture_header.h"

namespace r42qt {

// The bytes collected from a device. A resize leaves new bytes unset:
// every byte kept is read into before it is used, so filling them first
// would only cost a pass over the picture. Growing takes at least twice
// the room held; a failure to is std::bad_alloc.
class CollectedBytes {
public:
    uint8_t* data() { return block_.get(); }
    const uint8_t* data() const { return block_.get(); }
    size_t size() const { return size_; }
    void resize(size_t size) {
        if (size > capacity_) Grow(size);
        size_ = size;
    }
    void clear() {
        block_.reset();
        size_ = 0;
        capacity_ = 0;
    }

private:
    void Grow(size_t size);

    std::unique_ptr<uint8_t[]> block_;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

class R42ImageHandler : public QImageIOHandler {
public:
    R42ImageHandler() = default;

    // Whether the device starts with the R42 signature. Peeks; nothing is
    // consumed.
    static bool CanRead(QIODevice* device);

    bool canRead() const override;
    bool read(QImage* image) override;
    QVariant option(ImageOption option) const override;
    void setOption(ImageOption option, const QVariant& value) override;
    bool supportsOption(ImageOption option) const override;

private:
    enum class Stage {
        kNothingRead,      // the device is untouched
        kDimensionsKnown,  // `header_` holds the fields up to the height
        kPictureRead,      // the picture was handed out: a handler reads one
        kFailed,           // the device holds no picture we can show
    };

    // Collects bytes until the header can be walked through the height,
    // and keeps what that tells. False for a cut or impossible header or
    // bytes that are not R42's.
    bool KnowDimensions();
    // Peeks at bytes until the signature and `extent` of the header are
    // in (or looks at a buffer's own), and walks it into `header_`. Nothing
    // is taken from the device. The bytes walked, valid until the device
    // or `bytes_` changes; null when there is no such header.
    const uint8_t* Walk(r42::HeaderExtent extent);
    // Peeks at the device's next bytes, twice as many as before, into
    // `bytes_`, or takes them when the device shows no more by peeking;
    // false when no more came.
    bool PeekMore();
    // Takes more bytes from the device into `bytes_`, in growing blocks.
    bool ReadMore();
    // Reads the whole picture from the device, and nothing after it, into
    // `bytes_`, and walks its header through the pixel stream.
    bool TakePicture();
    bool Decode(QImage* image) const;
    // The picture at scaled_size_, made smaller while it is decoded.
    bool DecodeShrunk(QImage* image) const;
    // Whether a read makes the picture smaller: a scaled size was asked
    // for, no larger than the picture in either direction.
    bool Shrinks() const;

    Stage stage_ = Stage::kNothingRead;
    CollectedBytes bytes_;              // the picture's bytes as far as collected
    const uint8_t* picture_ = nullptr;  // the whole picture, once taken: bytes_ or
                                        // the device's own buffer
    size_t consumed_ = 0;         // how many of them were taken from the device
    r42::PictureHeader header_;
    QString description_;  // the comment when it is text, else null
    QSize scaled_size_;    // what the reader asked for; invalid: the picture's own
};

}  // namespace r42qt
