// Fuzzes the Qt image plugin through QImageReader, which finds it among its
// static plugins by the key "r42" or, with no format given, by the bytes:
// once over a QBuffer, full size, and once over a device that hands out a
// few bytes a read, with the questions and the kind of read the input asks
// for.
//
// The input is four control bytes and then the file:
//   [0] bits 0-3: the device gives 1 to 16 bytes a read; bit 4: it is
//       sequential; bit 5: it is unbuffered;
//   [1] bit 0: ask canRead first; bit 1: ask the size first; bit 2: ask the
//       text first; bits 3-4: read full size (0), scaled (1), clipped (2),
//       or clipped and scaled (3); bit 5: no format given;
//   [2], [3] the scaled size or the clip rectangle, across and down.
//
// Beyond the sanitizers' findings it checks what the plugin promises:
//   - it claims exactly the files that start with the R42 signature;
//   - the size is the header's, and there whenever the plug-in reads it;
//   - the text is the plug-in's comment, and there when it is plain text;
//   - a picture is read exactly when the plug-in decodes the file to a
//     picture with pixels within the viewers' limit; full size or clipped
//     it holds the plug-in's indices and colours; scaled, it has the size
//     asked for.
#include <QBuffer>
#include <QByteArray>
#include <QCoreApplication>
#include <QIODevice>
#include <QImage>
#include <QImageReader>
#include <QRect>
#include <QSize>
#include <QStringList>
#include <QtPlugin>

#include <algorithm>
#include <cstring>

#include "format/picture_header.h"
#include "fuzz/host_reference.h"

Q_IMPORT_PLUGIN(R42ImagePlugin)

namespace {

using ifr42_fuzz::Reference;

constexpr size_t kControlBytes = 4;
constexpr char kSignature[] = {0x00, 0x0D, 'M', 'a', 'r', 'r', 'o', 'w',
                               'L',  'a',  'n', 't', 'e', 'r', 'n'};

enum class ReadKind { kFull, kScaled, kClipped, kClippedScaled };

struct Control {
    qint64 bytes_per_read = 1;
    bool sequential = false;
    bool unbuffered = false;
    bool ask_can_read = false;
    bool ask_size = false;
    bool ask_text = false;
    ReadKind kind = ReadKind::kFull;
    bool detect_format = false;
    uint8_t across = 0;
    uint8_t down = 0;
};

Control ReadControl(const uint8_t* c) {
    Control control;
    control.bytes_per_read = 1 + (c[0] & 15);
    control.sequential = (c[0] & 16) != 0;
    control.unbuffered = (c[0] & 32) != 0;
    control.ask_can_read = (c[1] & 1) != 0;
    control.ask_size = (c[1] & 2) != 0;
    control.ask_text = (c[1] & 4) != 0;
    control.kind = static_cast<ReadKind>((c[1] >> 3) & 3);
    control.detect_format = (c[1] & 32) != 0;
    control.across = c[2];
    control.down = c[3];
    return control;
}

// A device that hands out at most a few bytes a read, as a pipe or a slow
// network stream does.
class TrickleDevice : public QIODevice {
public:
    TrickleDevice(const QByteArray& bytes, qint64 bytes_per_read, bool sequential)
        : bytes_(bytes), bytes_per_read_(bytes_per_read), sequential_(sequential) {}

    bool isSequential() const override { return sequential_; }
    qint64 size() const override { return sequential_ ? bytesAvailable() : bytes_.size(); }
    qint64 bytesAvailable() const override {
        return bytes_.size() - at_ + QIODevice::bytesAvailable();
    }
    bool seek(qint64 pos) override {
        if (sequential_ || pos < 0 || pos > bytes_.size() || !QIODevice::seek(pos)) return false;
        at_ = pos;
        return true;
    }

protected:
    qint64 readData(char* data, qint64 max) override {
        const qint64 n = std::min({max, bytes_per_read_, qint64{bytes_.size()} - at_});
        if (n <= 0) return sequential_ ? -1 : 0;
        std::memcpy(data, bytes_.constData() + at_, static_cast<size_t>(n));
        at_ += n;
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray bytes_;
    qint64 at_ = 0;
    qint64 bytes_per_read_;
    bool sequential_;
};

bool StartsWithSignature(const uint8_t* data, size_t size) {
    return size >= sizeof kSignature && std::memcmp(data, kSignature, sizeof kSignature) == 0;
}

// A picture of the plugin's, at full size or a part of it, must hold the
// plug-in's indices and its 256 colours.
void CheckPixels(const QImage& image, const Reference& r, const QRect& part) {
    REQUIRE(image.format() == QImage::Format_Indexed8);
    REQUIRE(image.size() == part.size());
    const QVector<QRgb> table = image.colorTable();
    REQUIRE(table.size() == 256);
    for (int i = 0; i < 256; ++i) REQUIRE(table[i] == (0xFF000000u | r.colors[static_cast<size_t>(i)]));
    for (int y = 0; y < part.height(); ++y) {
        const size_t from = static_cast<size_t>(part.y() + y) * static_cast<uint32_t>(r.width) +
                            static_cast<size_t>(part.x());
        REQUIRE(std::memcmp(image.constScanLine(y), &r.indices[from],
                            static_cast<size_t>(part.width())) == 0);
    }
}

// The text a host shows of the comment, when it shows any.
void CheckText(const QString& text, const Reference& r) {
    if (!r.info_ok || !r.supported) return;
    const QString comment = QString::fromUtf8(r.comment.data(), static_cast<int>(r.comment.size()));
    if (!text.isEmpty()) REQUIRE(text == comment || text == comment.simplified());
    if (ifr42_fuzz::PlainText(r.comment) && !comment.simplified().isEmpty()) {
        REQUIRE(!text.isEmpty());
    }
}

// `short_reads`: the device hands out fewer bytes a read than the
// signature has. Finding a format by content peeks at what one read gives,
// for Qt's own formats as for ours, so such a device may hide the format.
void CheckReader(QImageReader* reader, const Control& control, bool short_reads,
                 const uint8_t* data, size_t size, const Reference& r) {
    const bool ours = StartsWithSignature(data, size);
    if (control.detect_format) {
        const QByteArray detected = reader->format();
        if (ours && !short_reads) REQUIRE(detected == "r42");
        if (!ours) REQUIRE(detected != "r42");
        // Hidden by the device: nothing of ours is asked.
        if (ours && detected != "r42") return;
    }
    if (control.ask_can_read) {
        const bool can = reader->canRead();
        if (!control.detect_format && can) REQUIRE(ours);
        if (ours && !short_reads) REQUIRE(can);
    }
    if (control.ask_size && (ours || !control.detect_format)) {
        const QSize asked = reader->size();
        r42::PictureHeader h;
        if (asked.isValid()) {
            REQUIRE(ours);
            REQUIRE(r42::ReadPictureHeader(data, size, r42::HeaderExtent::kThroughDimensions, &h) ==
                    r42::FormatError::kNone);
            REQUIRE(asked == QSize(h.width, h.height));
        }
        if (r.info_ok && ours) REQUIRE(asked == QSize(r.width, r.height));
    }
    if (control.ask_text && (ours || !control.detect_format)) {
        CheckText(reader->text(QStringLiteral("Description")), r);
    }

    const int32_t width = std::max(r.width, int32_t{1});
    const int32_t height = std::max(r.height, int32_t{1});
    QRect clip(control.across % width, control.down % height, 0, 0);
    clip.setWidth(1 + (control.across * 7) % (width - clip.x()));
    clip.setHeight(1 + (control.down * 7) % (height - clip.y()));
    const QSize scaled(1 + control.across % 64, 1 + control.down % 64);
    const bool clipped = control.kind == ReadKind::kClipped || control.kind == ReadKind::kClippedScaled;
    const bool scales = control.kind == ReadKind::kScaled || control.kind == ReadKind::kClippedScaled;
    if (clipped) reader->setClipRect(clip);
    if (scales) reader->setScaledSize(scaled);

    QImage image;
    const bool read = reader->read(&image);
    if (!ours) {
        // Another format may take bytes that are not R42's; ours never does.
        if (control.detect_format) {
            REQUIRE(!read || reader->format() != "r42");
        } else {
            REQUIRE(!read && image.isNull());
        }
        return;
    }
    REQUIRE(read == !image.isNull());
    REQUIRE(read == ifr42_fuzz::ViewerShows(r));
    if (!read) return;
    if (scales) {
        REQUIRE(image.size() == scaled);
    } else if (clipped) {
        CheckPixels(image, r, clip);
    } else {
        CheckPixels(image, r, QRect(0, 0, r.width, r.height));
        CheckText(image.text(QStringLiteral("Description")), r);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The static plugin, and the formats Qt itself has: none of the
    // machine's plugins.
    static const bool only_ours = [] {
        QCoreApplication::setLibraryPaths(QStringList());
        return true;
    }();
    REQUIRE(only_ours);
    if (size < kControlBytes) return 0;
    const Control control = ReadControl(data);
    data += kControlBytes;
    size -= kControlBytes;
    const Reference reference = ifr42_fuzz::DecodeWithPlugin(data, size);
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<int>(size));

    {
        QBuffer buffer;
        buffer.setData(bytes);
        REQUIRE(buffer.open(QIODevice::ReadOnly));
        // Full size, found the other way than on the device below.
        Control whole;
        whole.detect_format = !control.detect_format;
        QImageReader reader(&buffer, whole.detect_format ? QByteArray() : QByteArray("r42"));
        CheckReader(&reader, whole, false, data, size, reference);
    }
    {
        TrickleDevice device(bytes, control.bytes_per_read, control.sequential);
        REQUIRE(device.open(control.unbuffered ? QIODevice::ReadOnly | QIODevice::Unbuffered
                                               : QIODevice::ReadOnly));
        QImageReader reader(&device, control.detect_format ? QByteArray() : QByteArray("r42"));
        CheckReader(&reader, control, control.bytes_per_read < qint64{sizeof kSignature}, data, size,
                    reference);
    }
    return 0;
}
