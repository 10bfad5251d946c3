// qtN-read PICTURE [PNG]: reads PICTURE with QImageReader, leaving Qt to
// find the format by the content, as a Qt program opens a picture. Fails
// unless an image plugin answering to "r42" read it into an 8-bit indexed
// image of the size its header gave before the read. With PNG (read by
// Qt's own PNG reader), every pixel's colour must match. Prints one line.
#include <QByteArray>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QList>
#include <QSize>
#include <QString>
#include <QStringList>

#include <cstdio>

namespace {

int Fail(const QString& picture, const QString& why) {
    std::fprintf(stderr, "%s: %s\n", qPrintable(picture), qPrintable(why));
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 2 && args.size() != 3) {
        std::fprintf(stderr, "usage: %s PICTURE [PNG]\n", argv[0]);
        return 2;
    }
    const QString picture = args.at(1);

    if (!QImageReader::supportedImageFormats().contains("r42")) return Fail(picture, "no r42 image plugin");
    if (!QImageReader::supportedMimeTypes().contains("image/x-r42")) return Fail(picture, "no image/x-r42 type");

    QImageReader reader(picture);
    if (reader.format() != "r42") {
        return Fail(picture, QStringLiteral("taken for \"%1\", not r42").arg(QString::fromLatin1(reader.format())));
    }
    const QSize header_size = reader.size();
    QImage image;
    if (!reader.read(&image)) return Fail(picture, QStringLiteral("not read: ") + reader.errorString());
    if (image.format() != QImage::Format_Indexed8 || image.colorCount() != 256) {
        return Fail(picture, QStringLiteral("not 8-bit indexed with 256 colours"));
    }
    if (image.size() != header_size) return Fail(picture, QStringLiteral("not the size its header gave"));

    QString compared;
    if (args.size() == 3) {
        const QImage png(args.at(2), "png");
        if (png.isNull()) return Fail(args.at(2), QStringLiteral("not read as PNG"));
        if (png.convertToFormat(QImage::Format_ARGB32) != image.convertToFormat(QImage::Format_ARGB32)) {
            return Fail(picture, QStringLiteral("differs from ") + args.at(2));
        }
        compared = QStringLiteral(", the same pixels as its PNG");
    }
    std::printf("%s: r42, %dx%d%s\n", qPrintable(picture), image.width(), image.height(), qPrintable(compared));
    return 0;
}
