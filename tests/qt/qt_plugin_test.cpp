// The R42 image plugin through the real Qt, as Qt programs use it: the
// plugin is found in the build tree's plugin folder (QT_PLUGIN_PATH) and
// pictures are read with QImageReader on the offscreen platform. Built once
// for each Qt the plugin is built for.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <QBuffer>
#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QIODevice>
#include <QImage>
#include <QImageIOHandler>
#include <QImageIOPlugin>
#include <QImageReader>
#include <QPluginLoader>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/r42conv/run_program.h"
#include "tests/support/bad_pictures.h"
#include "tests/support/r42_writer.h"

namespace {

using r42conv_testing::ProgramRun;
using r42conv_testing::RunProgram;
using r42_testing::OffsetsOf;
using r42_testing::R42Picture;
using r42_testing::RandomPicture;
using r42_testing::WriteR42;

QByteArray BytesOf(const std::vector<uint8_t>& bytes) {
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()));
}

QByteArray BytesOf(const R42Picture& picture) { return BytesOf(WriteR42(picture)); }

bool WriteFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// What reading `bytes` gives, from a buffer; `format` empty lets Qt find
// the plugin by the content.
struct Read {
    bool ok = false;
    QImage image;
    QString error;
};
Read ReadBytes(const QByteArray& bytes, const QByteArray& format = QByteArray()) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format);
    Read result;
    result.ok = reader.read(&result.image);
    result.error = reader.errorString();
    return result;
}

// The colour a Qt program must see for palette index `index`: the file's
// entry, or opaque black past the first 256 entries or the file's count.
QRgb ExpectedColor(const R42Picture& picture, int index) {
    if (static_cast<size_t>(index) >= picture.palette.size()) return qRgb(0, 0, 0);
    const auto& entry = picture.palette[static_cast<size_t>(index)];
    return qRgb(entry[1], entry[2], entry[3]);
}

// Every pixel index, the colour table and the format against the picture
// the file was written from.
void ExpectPicture(const QImage& image, const R42Picture& picture) {
    ASSERT_FALSE(image.isNull());
    ASSERT_EQ(image.format(), QImage::Format_Indexed8);
    ASSERT_EQ(image.width(), picture.width);
    ASSERT_EQ(image.height(), picture.height);
    const QVector<QRgb> colors = image.colorTable();
    ASSERT_EQ(colors.size(), 256);
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(colors[i], ExpectedColor(picture, i)) << "colour " << i;
    }
    int wrong = 0;
    for (int y = 0; y < picture.height; ++y) {
        const uchar* row = image.constScanLine(y);
        const uint8_t* expected = picture.pixels.data() + static_cast<size_t>(y) * picture.width;
        if (std::memcmp(row, expected, static_cast<size_t>(picture.width)) != 0) ++wrong;
    }
    EXPECT_EQ(wrong, 0) << "rows with wrong indices";
    // The last pixel: any drift in the stream shows there.
    EXPECT_EQ(image.pixelIndex(picture.width - 1, picture.height - 1), picture.pixels.back());
}

// Four colour blocks of `block` x `block` pixels: red, green / blue, white.
R42Picture Quadrants(int block) {
    R42Picture picture;
    picture.palette = {{0, 0xFF, 0, 0}, {0, 0, 0xFF, 0}, {0, 0, 0, 0xFF}, {0, 0xFF, 0xFF, 0xFF}};
    picture.width = 2 * block;
    picture.height = 2 * block;
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            picture.pixels.push_back(static_cast<uint8_t>((y >= block ? 2 : 0) + (x >= block ? 1 : 0)));
        }
    }
    return picture;
}

// A picture of `width` x `height` pixels of index 0 in the fewest stream
// bytes: the first pixel, then runs of 255 repeats.
R42Picture RunsOnly(int32_t width, int32_t height) {
    R42Picture picture;
    picture.palette = {{0, 0x10, 0x20, 0x30}};
    picture.width = width;
    picture.height = height;
    const uint64_t pixels = uint64_t(uint32_t(width)) * uint32_t(height);
    std::vector<uint8_t> stream = {0x80};
    for (uint64_t left = pixels - 1; left > 0; left -= std::min<uint64_t>(left, 255)) {
        stream.push_back(0x80);  // escape
        stream.push_back(0x7F);  // 255 repeats
    }
    picture.stream = std::move(stream);
    return picture;
}

// The most memory this process has held so far, in KiB.
long PeakRssKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

TEST(QtPlugin, IsListedByFormatAndMimeType) {
    EXPECT_TRUE(QImageReader::supportedImageFormats().contains("r42"));
    EXPECT_TRUE(QImageReader::supportedMimeTypes().contains("image/x-r42"));
}

TEST(QtPlugin, ReadsEveryPixelAndTheColourTable) {
    struct Case {
        uint32_t seed;
        int32_t width, height;
        size_t palette;
    };
    // Widths that are and are not multiples of Qt's 4-byte row alignment,
    // palettes empty, short, full and longer than 256 entries.
    const Case cases[] = {
        {1, 1, 1, 1}, {2, 3, 2, 0}, {3, 5, 7, 3}, {4, 64, 33, 256}, {5, 257, 3, 300}, {6, 4, 9, 17},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("seed " + std::to_string(c.seed));
        const R42Picture picture = RandomPicture(c.seed, c.width, c.height, c.palette);
        const Read read = ReadBytes(BytesOf(picture));
        ASSERT_TRUE(read.ok) << read.error.toStdString();
        ExpectPicture(read.image, picture);
    }
}

TEST(QtPlugin, ReadersInSeveralThreadsAtOnce) {
    // Thumbnailers read many pictures at once; handlers share nothing.
    std::vector<R42Picture> pictures;
    std::vector<QByteArray> files;
    for (uint32_t seed = 0; seed < 4; ++seed) {
        pictures.push_back(RandomPicture(100 + seed, 40 + static_cast<int32_t>(seed), 30, 50));
        files.push_back(BytesOf(pictures.back()));
    }
    // Qt makes the plugin's one instance under a lock of its own, which
    // the thread sanitizer cannot see in an uninstrumented Qt: have it made
    // before the threads start, as a program's first picture does.
    ASSERT_TRUE(ReadBytes(files[0]).ok);
    std::vector<int> wrong(pictures.size(), 0);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < pictures.size(); ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 25; ++round) {
                const Read read = ReadBytes(files[t]);
                const R42Picture& p = pictures[t];
                if (!read.ok || read.image.size() != QSize(p.width, p.height) ||
                    read.image.pixelIndex(p.width - 1, p.height - 1) != p.pixels.back()) {
                    ++wrong[t];
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong, std::vector<int>(pictures.size(), 0));
}

TEST(QtPlugin, FindsThePictureByContentWhateverItsName) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const R42Picture picture = RandomPicture(11, 13, 6, 40);
    const QByteArray bytes = BytesOf(picture);
    for (const char* name : {"picture.r42", "picture.png", "picture", "PICTURE.R42"}) {
        SCOPED_TRACE(name);
        const QString path = dir.filePath(QString::fromLatin1(name));
        ASSERT_TRUE(WriteFile(path, bytes));
        EXPECT_EQ(QImageReader::imageFormat(path), QByteArray("r42"));
        QImageReader reader(path);
        QImage image;
        ASSERT_TRUE(reader.read(&image)) << reader.errorString().toStdString();
        ExpectPicture(image, picture);
        // The way most programs load a picture.
        ExpectPicture(QImage(path), picture);
    }
}

// A sequential device that hands out at most `piece` bytes per read and
// cannot tell its size, like a pipe.
class Trickle : public QIODevice {
public:
    Trickle(const QByteArray& bytes, qint64 piece) : bytes_(bytes), piece_(piece) {
        open(QIODevice::ReadOnly);
    }
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override {
        return bytes_.size() - pos_ + QIODevice::bytesAvailable();
    }

protected:
    qint64 readData(char* data, qint64 size) override {
        const qint64 n = std::min<qint64>({size, piece_, bytes_.size() - pos_});
        std::memcpy(data, bytes_.constData() + pos_, static_cast<size_t>(n));
        pos_ += n;
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray bytes_;
    qint64 piece_;
    qint64 pos_ = 0;
};

TEST(QtPlugin, ReadsFromASequentialDeviceInPieces) {
    const R42Picture picture = RandomPicture(12, 70, 40, 20);
    struct Case {
        QByteArray format;
        qint64 piece;
    };
    // Finding the plugin by content takes the signature in one piece:
    // Qt's detection peeks at what the device has at hand.
    for (const Case& c : {Case{"r42", 7}, Case{QByteArray(), 64}}) {
        SCOPED_TRACE(c.format.isEmpty() ? "found by content" : "named");
        Trickle device(BytesOf(picture), c.piece);
        const QByteArray& format = c.format;
        QImageReader reader(&device, format);
        EXPECT_EQ(reader.size(), QSize(70, 40));
        QImage image;
        ASSERT_TRUE(reader.read(&image)) << reader.errorString().toStdString();
        ExpectPicture(image, picture);
    }
}

TEST(QtPlugin, ExamplesShowAsTheirPngs) {
    for (const char* name : {"tiny", "flat", "comment", "photo"}) {
        SCOPED_TRACE(name);
        const QString base = QStringLiteral(R42_TEST_EXAMPLES_DIR "/") + QString::fromLatin1(name);
        QImageReader r42(base + ".r42");
        EXPECT_EQ(r42.format(), QByteArray("r42"));
        QImage picture;
        ASSERT_TRUE(r42.read(&picture)) << r42.errorString().toStdString();
        QImage png(base + ".png");
        ASSERT_FALSE(png.isNull());
        EXPECT_EQ(picture.convertToFormat(QImage::Format_RGB32), png.convertToFormat(QImage::Format_RGB32));
    }
}

TEST(QtPlugin, SizeIsKnownBeforeThePixels) {
    const R42Picture picture = RandomPicture(13, 300, 17, 9);
    QBuffer buffer;
    buffer.setData(BytesOf(picture));
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    EXPECT_EQ(reader.size(), QSize(300, 17));
    EXPECT_EQ(reader.imageFormat(), QImage::Format_Indexed8);
    QImage image;
    ASSERT_TRUE(reader.read(&image)) << reader.errorString().toStdString();
    ExpectPicture(image, picture);
}

// Smaller than the picture, the read makes it smaller while decoding:
// RGB32, each pixel the mean of the area it covers, so quadrants of whole
// cells keep their colours and the cell that straddles two colours is
// their mean.
TEST(QtPlugin, ScaledDownReadsAreAreaMeans) {
    const R42Picture picture = Quadrants(8);  // 16 x 16, quadrants of 8
    struct Case {
        QSize size;
        QRgb top_left, top_right, bottom_left, bottom_right;
    } cases[] = {
        {QSize(2, 2), qRgb(0xFF, 0, 0), qRgb(0, 0xFF, 0), qRgb(0, 0, 0xFF),
         qRgb(0xFF, 0xFF, 0xFF)},
        {QSize(1, 1), qRgb(0x80, 0x80, 0x80), qRgb(0x80, 0x80, 0x80), qRgb(0x80, 0x80, 0x80),
         qRgb(0x80, 0x80, 0x80)},
        // Columns of 6, 5 and 5 pixels: the middle one two parts red and
        // three green at the top, two blue and three white below.
        {QSize(3, 2), qRgb(0xFF, 0, 0), qRgb(0, 0xFF, 0), qRgb(0, 0, 0xFF),
         qRgb(0xFF, 0xFF, 0xFF)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.size.width()) + "x" + std::to_string(c.size.height()));
        QBuffer buffer;
        buffer.setData(BytesOf(picture));
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        reader.setScaledSize(c.size);
        QImage image;
        ASSERT_TRUE(reader.read(&image)) << reader.errorString().toStdString();
        EXPECT_EQ(image.format(), QImage::Format_RGB32);
        ASSERT_EQ(image.size(), c.size);
        const int right = c.size.width() - 1, bottom = c.size.height() - 1;
        EXPECT_EQ(image.pixel(0, 0), c.top_left);
        EXPECT_EQ(image.pixel(right, 0), c.top_right);
        EXPECT_EQ(image.pixel(0, bottom), c.bottom_left);
        EXPECT_EQ(image.pixel(right, bottom), c.bottom_right);
        if (c.size.width() == 3) {
            EXPECT_EQ(image.pixel(1, 0), qRgb(102, 153, 0));
            EXPECT_EQ(image.pixel(1, 1), qRgb(153, 153, 255));
        }
    }
}

TEST(QtPlugin, ScaledSizeGivesTheAskedSize) {
    const R42Picture picture = Quadrants(8);
    const QRgb red = qRgb(0xFF, 0, 0), green = qRgb(0, 0xFF, 0), blue = qRgb(0, 0, 0xFF),
               white = qRgb(0xFF, 0xFF, 0xFF);
    for (const QSize& size : {QSize(8, 8), QSize(32, 24), QSize(40, 4)}) {
        SCOPED_TRACE(std::to_string(size.width()) + "x" + std::to_string(size.height()));
        QBuffer buffer;
        buffer.setData(BytesOf(picture));
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        reader.setScaledSize(size);
        QImage image;
        ASSERT_TRUE(reader.read(&image)) << reader.errorString().toStdString();
        ASSERT_EQ(image.size(), size);
        // A pixel well inside each block keeps the block's colour.
        const int left = size.width() / 8, right = size.width() - 1 - size.width() / 8;
        const int top = size.height() / 8, bottom = size.height() - 1 - size.height() / 8;
        EXPECT_EQ(image.pixel(left, top) | 0xFF000000u, red);
        EXPECT_EQ(image.pixel(right, top) | 0xFF000000u, green);
        EXPECT_EQ(image.pixel(left, bottom) | 0xFF000000u, blue);
        EXPECT_EQ(image.pixel(right, bottom) | 0xFF000000u, white);
    }
}

TEST(QtPlugin, CommentIsTheDescriptionWhenItIsText) {
    struct Case {
        std::string comment;
        bool text;
        std::string shown;  // the image's text; the reader's is simplified
    };
    const Case cases[] = {
        {"A quiet morning", true, "A quiet morning"},
        {"two lines\nthen\n\na paragraph\ttab", true, "two lines\nthen\n\na paragraph\ttab"},
        {"caf\xC3\xA9 \xE2\x98\x95 \xF0\x9F\x8C\x8A", true, "caf\xC3\xA9 \xE2\x98\x95 \xF0\x9F\x8C\x8A"},
        {std::string("before\0after", 12), true, "before"},  // what hosts are shown
        {"", false, ""},
        {"\xFF\xFE", false, ""},              // not UTF-8
        {"bell\x07", false, ""},              // a control character
        {"next line \xC2\x85", false, ""},    // a C1 control character
        {"over\xC0\xAFlong", false, ""},      // an overlong form
        {"half \xED\xA0\x80", false, ""},     // a surrogate
        {"cut caf\xC3", false, ""},           // a sequence cut at the end
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.comment);
        R42Picture picture = RandomPicture(14, 3, 3, 2);
        picture.comment = c.comment;
        QBuffer buffer;
        buffer.setData(BytesOf(picture));
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        const QString shown = QString::fromUtf8(c.shown.data(), static_cast<int>(c.shown.size()));
        EXPECT_EQ(reader.text(QStringLiteral("Description")), shown.simplified());
        QImage image;
        ASSERT_TRUE(reader.read(&image)) << reader.errorString().toStdString();
        EXPECT_EQ(image.textKeys().contains(QStringLiteral("Description")), c.text);
        EXPECT_EQ(image.text(QStringLiteral("Description")), shown);
    }
}

// A failed read leaves the caller's image as it was.
void ExpectRefused(const QByteArray& bytes, const QByteArray& format) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format);
    QImage image(2, 1, QImage::Format_RGB32);
    image.fill(qRgb(1, 2, 3));
    EXPECT_FALSE(reader.read(&image));
    EXPECT_EQ(image.size(), QSize(2, 1));
    EXPECT_EQ(image.pixel(1, 0), qRgb(1, 2, 3));
}

// Every picture of the shared table is refused, whether the reader is told
// the format or finds it; bytes that are not R42's are not even claimed.
// Empty pictures are R42 but no image Qt can hold.
TEST(QtPlugin, BadPicturesAreRefused) {
    std::vector<std::pair<std::string, R42Picture>> cases;
    for (const r42_testing::BadPicture& bad : r42_testing::BadPictures()) {
        cases.push_back({bad.name, bad.picture});
        if (bad.step != r42_testing::BadStep::kSignature) continue;
        QBuffer buffer;
        buffer.setData(BytesOf(bad.picture));
        buffer.open(QIODevice::ReadOnly);
        EXPECT_FALSE(QImageReader(&buffer).canRead()) << bad.name;
    }
    R42Picture empty = RandomPicture(15, 4, 4, 3);
    empty.width = 0;
    cases.push_back({"no width", empty});
    empty = RandomPicture(15, 4, 4, 3);
    empty.height = 0;
    cases.push_back({"no height", empty});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        for (const QByteArray& format : {QByteArray("r42"), QByteArray()}) {
            ExpectRefused(BytesOf(c.second), format);
        }
    }
    ExpectRefused(QByteArray("\x89PNG\r\n\x1a\n not a picture at all"), "r42");
}

TEST(QtPlugin, EveryTruncationIsRefused) {
    R42Picture picture = RandomPicture(16, 9, 7, 5);
    picture.comment = "cut";
    const QByteArray bytes = BytesOf(picture);
    const size_t size_known_from = OffsetsOf(picture).stream_length;  // past the height
    for (int length = 0; length < bytes.size(); ++length) {
        SCOPED_TRACE(length);
        const QByteArray cut = bytes.left(length);
        ExpectRefused(cut, "r42");
        ExpectRefused(cut, QByteArray());
        QBuffer buffer;
        buffer.setData(cut);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer, "r42");
        EXPECT_EQ(reader.size().isValid(), static_cast<size_t>(length) >= size_known_from);
    }
    ASSERT_TRUE(ReadBytes(bytes).ok);
}

TEST(QtPlugin, EveryCorruptedByteReadsOrIsRefused) {
    R42Picture picture = RandomPicture(17, 6, 5, 4);
    picture.comment = "flip";
    const QByteArray bytes = BytesOf(picture);
    for (int i = 0; i < bytes.size(); ++i) {
        SCOPED_TRACE(i);
        QByteArray corrupt = bytes;
        corrupt[i] = static_cast<char>(corrupt[i] ^ 0xFF);
        const Read read = ReadBytes(corrupt, "r42");
        if (read.ok) {
            EXPECT_EQ(read.image.format(), QImage::Format_Indexed8);
            EXPECT_EQ(read.image.colorCount(), 256);
        } else {
            EXPECT_TRUE(read.image.isNull());
        }
    }
}

TEST(QtPlugin, OversizedPicturesAreRefusedBeforeTakingMemory) {
    struct Case {
        const char* what;
        R42Picture picture;
    };
    R42Picture claims = RandomPicture(18, 2, 2, 2);
    claims.width = 30000;
    claims.height = 30000;
    claims.stream_length = 4000;
    claims.trailing.assign(4000, 0x81);
    const Case cases[] = {
        {"a few KB claiming 30000 x 30000", claims},
        // Decodable: the stream's runs fill all of it.
        {"one row more than 16384 x 16384", RunsOnly(16384, 16385)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QByteArray bytes = BytesOf(c.picture);
        QBuffer buffer;
        buffer.setData(bytes);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        EXPECT_EQ(reader.size(), QSize(c.picture.width, c.picture.height));
        const long before = PeakRssKiB();
        QImage image;
        EXPECT_FALSE(reader.read(&image));
        EXPECT_TRUE(image.isNull());
        // Decoding would take at least 256 MiB; refusing takes next to nothing.
        EXPECT_LT(PeakRssKiB() - before, 32 * 1024);
        // Refused before the pixel stream is even collected.
        EXPECT_LT(buffer.pos(), qint64{1} << 17);
    }
}

// A sequential device that hands out at most three bytes a read, as a
// pipe or socket may.
class TrickleDevice : public QIODevice {
public:
    explicit TrickleDevice(const QByteArray& bytes) : bytes_(bytes) {}
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override {
        return bytes_.size() - at_ + QIODevice::bytesAvailable();
    }

protected:
    qint64 readData(char* data, qint64 size) override {
        const qint64 n = std::min<qint64>({size, 3, bytes_.size() - at_});
        if (n <= 0) return -1;
        std::memcpy(data, bytes_.constData() + at_, static_cast<size_t>(n));
        at_ += n;
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray bytes_;
    qint64 at_ = 0;
};

// Size and text are answered from the header without taking a byte from
// the device, and a read takes the picture's bytes and none after them:
// what follows is there for the device's next reader.
TEST(QtPlugin, TakesOnlyThePicturesBytes) {
    R42Picture picture = RandomPicture(19, 33, 7, 5);
    picture.comment = "kept";
    const QByteArray bytes = BytesOf(picture);
    const QByteArray tail("NEXT PICTURE");
    {
        QBuffer buffer;
        buffer.setData(bytes + tail);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer, "r42");
        EXPECT_EQ(reader.size(), QSize(33, 7));
        EXPECT_EQ(reader.text(QStringLiteral("Description")), QStringLiteral("kept"));
        EXPECT_EQ(buffer.pos(), 0);
        QImage image;
        ASSERT_TRUE(reader.read(&image)) << reader.errorString().toStdString();
        ExpectPicture(image, picture);
        EXPECT_EQ(buffer.pos(), bytes.size());
        EXPECT_EQ(buffer.readAll(), tail);
    }
    {
        // A picture that starts inside a buffer is read where it starts.
        const QByteArray before("EARLIER BYTES");
        QBuffer buffer;
        buffer.setData(before + bytes + tail);
        buffer.open(QIODevice::ReadOnly);
        ASSERT_TRUE(buffer.seek(before.size()));
        QImageReader reader(&buffer, "r42");
        QImage image;
        ASSERT_TRUE(reader.read(&image)) << reader.errorString().toStdString();
        ExpectPicture(image, picture);
        EXPECT_EQ(buffer.readAll(), tail);
    }
    {
        TrickleDevice device(bytes + tail);
        device.open(QIODevice::ReadOnly);
        QImageReader reader(&device, "r42");
        EXPECT_EQ(reader.size(), QSize(33, 7));
        QImage image;
        ASSERT_TRUE(reader.read(&image)) << reader.errorString().toStdString();
        ExpectPicture(image, picture);
        EXPECT_EQ(device.readAll(), tail);
    }
}

// A buffer whose bytes are changed after the size was told gives no
// picture of another size: the size checked against the limit is the one
// read.
TEST(QtPlugin, BufferChangedAfterItsSizeGivesNoOtherPicture) {
    const QByteArray small = BytesOf(RandomPicture(23, 8, 8, 4));
    const QByteArray large = BytesOf(RandomPicture(24, 64, 48, 4));
    QBuffer buffer;
    buffer.setData(small);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "r42");
    EXPECT_EQ(reader.size(), QSize(8, 8));
    buffer.buffer() = large;
    QImage image;
    EXPECT_FALSE(reader.read(&image));
    EXPECT_TRUE(image.isNull());
}

#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
QString g_warnings;
void KeepWarning(QtMsgType, const QMessageLogContext&, const QString& message) {
    g_warnings += message + QLatin1Char('\n');
}

// Within our limit but more than a Qt 5 image can address: refused, saying
// why.
TEST(QtPlugin, Qt5SaysWhyItCannotHoldAPicture) {
    const QByteArray bytes = BytesOf(RunsOnly(1 << 28, 1));
    g_warnings.clear();
    QtMessageHandler previous = qInstallMessageHandler(KeepWarning);
    const Read read = ReadBytes(bytes);
    qInstallMessageHandler(previous);
    EXPECT_FALSE(read.ok);
    EXPECT_TRUE(g_warnings.contains(
        QStringLiteral("r42: Qt cannot hold a picture of 268435456 x 1 pixels")))
        << g_warnings.toStdString();
}
#endif

TEST(QtPlugin, PeakMemoryShowsADecode) {
    // The measure the oversized test relies on: a picture within the limit
    // does take its pixel memory, and the peak shows it.
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    QImageReader::setAllocationLimit(0);  // Qt 6's own limit counts 4 bytes a pixel
#endif
    const QByteArray bytes = BytesOf(RunsOnly(8192, 8192));
    const long before = PeakRssKiB();
    const Read read = ReadBytes(bytes);
    ASSERT_TRUE(read.ok) << read.error.toStdString();
    EXPECT_EQ(read.image.size(), QSize(8192, 8192));
    EXPECT_GE(PeakRssKiB() - before, 48 * 1024);
}

#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
TEST(QtPlugin, KeepsToTheCallersAllocationLimit) {
    const QByteArray bytes = BytesOf(RunsOnly(1024, 1024));  // 4 MiB at 4 bytes a pixel
    QImageReader::setAllocationLimit(2);
    EXPECT_FALSE(ReadBytes(bytes).ok);
    QImageReader::setAllocationLimit(8);
    EXPECT_TRUE(ReadBytes(bytes).ok);
}
#endif

TEST(QtPlugin, InstallsIntoAPrefixAndOutAgain) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString prefix = dir.filePath(QStringLiteral("prefix"));
    const QString plugin = prefix + QStringLiteral("/" R42_TEST_PLUGINS_DIR "/imageformats/libqr42.so");

    // A program of its own, as a user runs it (QProcess's way of starting
    // one is not followed by the thread sanitizer).
    const std::string capture = dir.filePath(QStringLiteral("cmake")).toStdString();
    ProgramRun run = RunProgram({R42_TEST_CMAKE, "--install", R42_TEST_BUILD_DIR, "--component",
                                 "qt-plugin", "--prefix", prefix.toStdString()},
                                capture);
    ASSERT_EQ(run.exit_status, 0) << run.out << run.err;
    ASSERT_TRUE(QFile::exists(plugin)) << plugin.toStdString();

    {
        // The installed file is a working plugin.
        QPluginLoader loader(plugin);
        auto* factory = qobject_cast<QImageIOPlugin*>(loader.instance());
        ASSERT_NE(factory, nullptr) << loader.errorString().toStdString();
        const R42Picture picture = RandomPicture(19, 5, 3, 3);
        QBuffer buffer;
        buffer.setData(BytesOf(picture));
        buffer.open(QIODevice::ReadOnly);
        EXPECT_EQ(factory->capabilities(&buffer, QByteArray()), QImageIOPlugin::CanRead);
        std::unique_ptr<QImageIOHandler> handler(factory->create(&buffer, QByteArray()));
        QImage image;
        ASSERT_TRUE(handler->read(&image));
        ExpectPicture(image, picture);
    }

    run = RunProgram({R42_TEST_CMAKE, "-DPREFIX=" + prefix.toStdString(), "-P",
                      R42_TEST_UNINSTALL_SCRIPT},
                     capture);
    ASSERT_EQ(run.exit_status, 0) << run.out << run.err;
    EXPECT_FALSE(QFile::exists(plugin));
    // Nothing else was there, so nothing is left.
    EXPECT_TRUE(QDir(prefix).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
}

}  // namespace

#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
// Under the leak checker: Qt 5's offscreen platform never frees the screen
// it makes at start-up, and only that is let go. Full stacks on every
// allocation, so the suppression sees the platform plugin below Qt's
// frames (they have no frame pointers to walk).
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
extern "C" const char* __lsan_default_suppressions() { return "leak:libqoffscreen.so\n"; }
#endif

int main(int argc, char** argv) {
    // Qt programs find plugins this way; the build tree's folder first.
    qputenv("QT_PLUGIN_PATH", R42_TEST_QT_PLUGIN_DIR);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    QGuiApplication app(argc, argv);
    // Only the build tree's plugin, whatever copy is installed on this
    // machine (the platform plugin is loaded by now).
    QCoreApplication::setLibraryPaths({QStringLiteral(R42_TEST_QT_PLUGIN_DIR)});
    return RUN_ALL_TESTS();
}
