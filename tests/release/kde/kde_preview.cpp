// kde-preview made|refused PNG R42...: asks KIO::PreviewJob, with the
// preview plugins enabled by default, for a 128-pixel preview of each
// picture, as Dolphin asks for its thumbnails. PNG is a picture as PNG,
// each R42 the same picture in R42, named as it likes.
//
// "made": each R42 file's type (as KIO gives it, by name or content) is
// image/x-r42, and its preview has exactly the PNG preview's pixels; or,
// for a picture scaled down, exactly the pixels our plugin makes when asked
// for a smaller size (each the mean of the area it covers, computed here
// from the PNG at full size), should the thumbnailer ask it for one.
// "refused": the PNG has a preview and no R42 picture has one (before the
// package is installed and after it is purged). One line per picture;
// exits non-zero at the first fault.
#include <KFileItem>
#include <KIO/PreviewJob>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QHash>
#include <QImage>
#include <QPixmap>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVector>

#include <cstdio>

namespace {

int Fail(const QString& why) {
    std::fprintf(stderr, "kde-preview: %s\n", qPrintable(why));
    return 1;
}

QString Describe(const QImage& image) {
    return QStringLiteral("%1x%2").arg(image.width()).arg(image.height());
}

// `full` made `size` by area means: source pixel (x, y) falls in cell
// (x * w / W, y * h / H), each cell the rounded mean of its pixels.
QImage AreaMeans(const QImage& picture, const QSize& size) {
    const QImage full = picture.convertToFormat(QImage::Format_ARGB32);
    const int w = size.width(), h = size.height();
    QVector<qint64> sums(w * h * 3, 0), counts(w * h, 0);
    for (int y = 0; y < full.height(); ++y) {
        for (int x = 0; x < full.width(); ++x) {
            const int cell = int(qint64(y) * h / full.height()) * w + int(qint64(x) * w / full.width());
            const QRgb c = full.pixel(x, y);
            sums[cell * 3] += qRed(c);
            sums[cell * 3 + 1] += qGreen(c);
            sums[cell * 3 + 2] += qBlue(c);
            ++counts[cell];
        }
    }
    QImage means(size, QImage::Format_ARGB32);
    for (int cell = 0; cell < w * h; ++cell) {
        const qint64 n = counts[cell];
        auto mean = [&](int c) { return int((sums[cell * 3 + c] + n / 2) / n); };
        means.setPixel(cell % w, cell / w, qRgb(mean(0), mean(1), mean(2)));
    }
    return means;
}

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() < 4 || (args.at(1) != "made" && args.at(1) != "refused")) {
        std::fprintf(stderr, "usage: %s made|refused PNG R42...\n", argv[0]);
        return 2;
    }
    const bool expect_made = args.at(1) == "made";

    KFileItemList items;
    for (int i = 2; i < args.size(); ++i) {
        items.append(KFileItem(QUrl::fromLocalFile(args.at(i))));
    }
    QHash<QString, QImage> previews;  // by path; ARGB32 for a pixel compare
    QHash<QString, QString> types;
    for (const KFileItem& item : items) types.insert(item.localPath(), item.mimetype());

    KIO::PreviewJob* job = KIO::filePreview(items, QSize(128, 128));
    QObject::connect(job, &KIO::PreviewJob::gotPreview, [&](const KFileItem& item, const QPixmap& preview) {
        previews.insert(item.localPath(), preview.toImage().convertToFormat(QImage::Format_ARGB32));
    });
    bool finished = false;
    QObject::connect(job, &KJob::result, [&](KJob*) {
        finished = true;
        QCoreApplication::quit();
    });
    QCoreApplication::exec();
    if (!finished) return Fail("the preview job did not finish");

    const QString png = args.at(2);
    const QImage reference = previews.value(png);
    if (reference.isNull()) {
        return Fail(QStringLiteral("no preview of the PNG %1 (%2): previews do not work here")
                        .arg(png, types.value(png)));
    }
    std::printf("   KDE: %s: %s\n", qPrintable(QUrl::fromLocalFile(png).fileName()),
                qPrintable(Describe(reference)));
    for (int i = 3; i < args.size(); ++i) {
        const QString path = args.at(i);
        const QString name = QUrl::fromLocalFile(path).fileName();
        const QString type = types.value(path);
        const QImage made = previews.value(path);
        if (!expect_made) {
            if (!made.isNull()) {
                return Fail(QStringLiteral("%1 (%2) has a preview without our package: this check "
                                           "proves nothing").arg(path, type));
            }
            std::printf("   KDE: %s (%s): no preview, as expected\n", qPrintable(name), qPrintable(type));
            continue;
        }
        if (type != "image/x-r42") return Fail(QStringLiteral("KIO gives %1 the type %2").arg(path, type));
        if (made.isNull()) return Fail(QStringLiteral("no preview of %1 (%2)").arg(path, type));
        const QImage full(png);
        const bool scaled = reference.size() != full.size() &&
                            reference.width() <= full.width() && reference.height() <= full.height();
        if (made != reference && !(scaled && made == AreaMeans(full, reference.size()))) {
            return Fail(QStringLiteral("the preview of %1 (%2) differs from the PNG's (%3)")
                            .arg(path, Describe(made), Describe(reference)));
        }
        std::printf("   KDE: %s (%s): %s, %s\n", qPrintable(name), qPrintable(type),
                    qPrintable(Describe(made)),
                    made == reference ? "the PNG's pixels" : "the area means of the PNG's");
    }
    return 0;
}
