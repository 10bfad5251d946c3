// Full-size reads of R42 against PNG in the hosts users run, in one
// process: GdkPixbuf's gdk_pixbuf_new_from_file and Qt's QImageReader over
// a QBuffer. For every benchmark picture (each kind at 1920 x 1080 and at
// 4096 x 4096) it writes the picture into DIR as R42 and as an 8-bit
// palette PNG at libpng's default settings, checks that each host gives
// the same colours for both files, then times the two formats alternately
// (which one goes first alternates too) and prints medians:
//
//   host_bench [--runs N] [--filter=TEXT] DIR
//
// --filter=TEXT times only the pictures whose name holds TEXT (all are
// written all the same).
//
//   host     picture              r42_s     png_s   ratio   floor_s  fl/png
//   pixbuf   dithered/1920x1080   0.00412   0.01873   0.220   0.00129   0.069
//
// The floor is the host's result allocated as the host allocates it
// (gdk_pixbuf_new, a QImage) and written from the indices by a plain loop,
// with no decoding: what a reader that takes the host's own memory spends
// with a decoder that costs nothing.
//
// It also leaves 1x1 pictures of both formats in DIR (tiny.r42, tiny.png)
// for the thumbnailer's baseline. Which R42 loader and Qt plugin are used
// is up to the environment (GDK_PIXBUF_MODULE_FILE, QT_PLUGIN_PATH):
// bench/host_bench.sh points both at the build's own.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <QBuffer>
#include <QByteArray>
#include <QCoreApplication>
#include <QImage>
#include <QImageReader>
#include <QVector>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "bench/pictures.h"
#include "bench/png_codec.h"
#include "tests/support/r42_writer.h"

namespace {

using r42_bench::PictureKind;

struct Files {
    std::string name;  // "<kind>/<W>x<H>"
    std::string r42;
    std::string png;
    std::vector<uint8_t> indices;  // the picture, for the floors
    int width = 0;
    int height = 0;
};

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    out.close();
    return static_cast<bool>(out);
}

bool ReadFile(const std::string& path, QByteArray* bytes) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> data((std::istreambuf_iterator<char>(in)),
                                 std::istreambuf_iterator<char>());
    if (in.bad() || data.empty()) return false;
    *bytes = QByteArray(data.data(), static_cast<int>(data.size()));
    return true;
}

// The picture as both files; false, with a message, if either could not be
// made.
bool WritePicture(PictureKind kind, int32_t width, int32_t height, const std::string& stem,
                  Files* files) {
    r42_testing::R42Picture picture;
    picture.comment = std::string("benchmark picture: ") + r42_bench::KindName(kind);
    const std::array<r42_bench::Rgb, 256> palette = r42_bench::GreyPalette();
    for (const r42_bench::Rgb& c : palette) picture.palette.push_back({0, c.red, c.green, c.blue});
    picture.width = width;
    picture.height = height;
    picture.pixels = r42_bench::MakePicture(kind, width, height);
    if (picture.pixels.size() != static_cast<size_t>(width) * static_cast<size_t>(height)) {
        std::fprintf(stderr, "host_bench: no picture for %s\n", stem.c_str());
        return false;
    }
    std::vector<uint8_t> png;
    if (!r42_bench::EncodePalettePng(picture.pixels.data(), picture.pixels.size(),
                                     static_cast<uint32_t>(width), static_cast<uint32_t>(height),
                                     palette.data(), palette.size(), &png)) {
        std::fprintf(stderr, "host_bench: libpng could not write %s\n", stem.c_str());
        return false;
    }
    files->r42 = stem + ".r42";
    files->png = stem + ".png";
    if (!WriteFile(files->r42, r42_testing::WriteR42(picture)) || !WriteFile(files->png, png)) {
        std::fprintf(stderr, "host_bench: cannot write %s\n", stem.c_str());
        return false;
    }
    files->indices = std::move(picture.pixels);
    files->width = width;
    files->height = height;
    return true;
}

// --- GdkPixbuf ---

GdkPixbuf* PixbufLoad(const std::string& path) {
    GError* error = nullptr;
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(path.c_str(), &error);
    if (pixbuf == nullptr) {
        std::fprintf(stderr, "host_bench: GdkPixbuf: %s: %s\n", path.c_str(),
                     error != nullptr ? error->message : "no reason given");
        if (error != nullptr) g_error_free(error);
    }
    return pixbuf;
}

// The format GdkPixbuf recognises the file as, or "" when it knows none.
std::string PixbufFormatOf(const std::string& path) {
    GdkPixbufFormat* format = gdk_pixbuf_get_file_info(path.c_str(), nullptr, nullptr);
    if (format == nullptr) return "";
    gchar* name = gdk_pixbuf_format_get_name(format);
    std::string result = name != nullptr ? name : "";
    g_free(name);
    return result;
}

// The colour of pixel (x, y), whatever the channel layout.
uint32_t PixbufRgb(const GdkPixbuf* pixbuf, int x, int y) {
    const guchar* row =
        gdk_pixbuf_read_pixels(pixbuf) +
        static_cast<size_t>(y) * static_cast<size_t>(gdk_pixbuf_get_rowstride(pixbuf));
    const guchar* p =
        row + static_cast<size_t>(x) * static_cast<size_t>(gdk_pixbuf_get_n_channels(pixbuf));
    return (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
}

std::string PixbufCheck(const Files& files) {
    if (PixbufFormatOf(files.r42) != "r42") return "GdkPixbuf has no R42 loader for " + files.r42;
    if (PixbufFormatOf(files.png) != "png") {
        return "GdkPixbuf does not read " + files.png + " as PNG";
    }
    GdkPixbuf* r42 = PixbufLoad(files.r42);
    GdkPixbuf* png = PixbufLoad(files.png);
    std::string error;
    if (r42 == nullptr || png == nullptr) {
        error = "GdkPixbuf could not load " + files.name;
    } else if (gdk_pixbuf_get_width(r42) != gdk_pixbuf_get_width(png) ||
               gdk_pixbuf_get_height(r42) != gdk_pixbuf_get_height(png) ||
               gdk_pixbuf_get_bits_per_sample(r42) != 8 ||
               gdk_pixbuf_get_bits_per_sample(png) != 8) {
        error = "GdkPixbuf gives two sizes for " + files.name;
    } else {
        const int width = gdk_pixbuf_get_width(r42);
        const int height = gdk_pixbuf_get_height(r42);
        for (int y = 0; y < height && error.empty(); ++y) {
            for (int x = 0; x < width; ++x) {
                if (PixbufRgb(r42, x, y) != PixbufRgb(png, x, y)) {
                    error = "GdkPixbuf: " + files.name + " differs from its PNG at (" +
                            std::to_string(x) + ", " + std::to_string(y) + ")";
                    break;
                }
            }
        }
    }
    if (r42 != nullptr) g_object_unref(r42);
    if (png != nullptr) g_object_unref(png);
    return error;
}

bool PixbufTimed(const std::string& path) {
    GdkPixbuf* pixbuf = PixbufLoad(path);
    if (pixbuf == nullptr) return false;
    g_object_unref(pixbuf);
    return true;
}

// --- Qt ---

// Reads the bytes as a program reading a picture from memory does: the
// reader finds the format by content.
bool QtRead(const QByteArray& bytes, QImage* image, QByteArray* format) {
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly)) return false;
    QImageReader reader(&buffer);
    // Asked before the read: afterwards the handler has nothing left to
    // recognise.
    if (format != nullptr) *format = reader.format();
    *image = reader.read();
    if (image->isNull()) {
        std::fprintf(stderr, "host_bench: Qt: %s\n",
                     reader.errorString().toLocal8Bit().constData());
        return false;
    }
    return true;
}

std::string QtCheck(const Files& files, const QByteArray& r42_bytes, const QByteArray& png_bytes) {
    QImage r42;
    QImage png;
    QByteArray r42_format;
    QByteArray png_format;
    if (!QtRead(r42_bytes, &r42, &r42_format) || !QtRead(png_bytes, &png, &png_format)) {
        return "Qt could not read " + files.name;
    }
    if (r42_format != "r42") return "Qt read " + files.r42 + " without the R42 plugin";
    if (png_format != "png") return "Qt did not read " + files.png + " as PNG";
    if (r42.convertToFormat(QImage::Format_RGB32) != png.convertToFormat(QImage::Format_RGB32)) {
        return "Qt: " + files.name + " differs from its PNG";
    }
    return "";
}

bool QtTimed(const QByteArray& bytes) {
    QImage image;
    return QtRead(bytes, &image, nullptr);
}

// --- what any reader must spend ---

// What a GdkPixbuf loader spends on a full-size picture with a decoder that
// costs nothing when it takes GdkPixbuf's own pixbuf: a fresh RGB pixbuf,
// every pixel written from its index through the palette byte by byte,
// freed.
bool PixbufFloor(const std::vector<uint8_t>& indices, int width, int height) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
    if (pixbuf == nullptr) return false;
    const std::array<r42_bench::Rgb, 256> palette = r42_bench::GreyPalette();
    guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
    const size_t stride = static_cast<size_t>(gdk_pixbuf_get_rowstride(pixbuf));
    for (size_t y = 0; y < static_cast<size_t>(height); ++y) {
        const uint8_t* in = indices.data() + y * static_cast<size_t>(width);
        guchar* out = pixels + y * stride;
        for (size_t x = 0; x < static_cast<size_t>(width); ++x) {
            const r42_bench::Rgb& c = palette[in[x]];
            out[3 * x] = c.red;
            out[3 * x + 1] = c.green;
            out[3 * x + 2] = c.blue;
        }
    }
    g_object_unref(pixbuf);
    return true;
}

// The same for Qt: a fresh palette QImage with its colour table, the
// indices copied in row by row, freed.
bool QtFloor(const std::vector<uint8_t>& indices, int width, int height) {
    QImage image(width, height, QImage::Format_Indexed8);
    if (image.isNull()) return false;
    QVector<QRgb> table;
    for (const r42_bench::Rgb& c : r42_bench::GreyPalette()) {
        table.push_back(qRgb(c.red, c.green, c.blue));
    }
    image.setColorTable(table);
    for (int y = 0; y < height; ++y) {
        std::memcpy(image.scanLine(y),
                    indices.data() + static_cast<size_t>(y) * static_cast<size_t>(width),
                    static_cast<size_t>(width));
    }
    return true;
}

// --- timing ---

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Medians of `runs` timings of each call, taken in turn, the first of each
// turn moving along the calls. False if any call failed.
bool TimeInTurn(int runs, const std::vector<std::function<bool()>>& calls,
                std::vector<double>* medians) {
    using Clock = std::chrono::steady_clock;
    std::vector<std::vector<double>> times(calls.size());
    for (int i = 0; i < runs; ++i) {
        for (size_t k = 0; k < calls.size(); ++k) {
            const size_t which = (k + static_cast<size_t>(i)) % calls.size();
            const Clock::time_point start = Clock::now();
            if (!calls[which]()) return false;
            times[which].push_back(std::chrono::duration<double>(Clock::now() - start).count());
        }
    }
    medians->clear();
    for (const std::vector<double>& t : times) medians->push_back(Median(t));
    return true;
}

void PrintRow(const char* host, const std::string& name, const std::vector<double>& t) {
    std::printf("%-8s %-20s %9.5f %9.5f %7.3f %9.5f %7.3f\n", host, name.c_str(), t[0], t[1],
                t[0] / t[1], t[2], t[2] / t[1]);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 7;
    std::string dir;
    std::string filter;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
            runs = std::atoi(argv[++i]);
        } else if (std::strncmp(argv[i], "--filter=", 9) == 0) {
            filter = argv[i] + 9;
        } else {
            dir = argv[i];
        }
    }
    if (dir.empty() || runs < 1 || runs > 1000) {
        std::fprintf(stderr, "usage: host_bench [--runs N] [--filter=TEXT] DIR\n");
        return 2;
    }
    QCoreApplication application(argc, argv);

    Files tiny;
    if (!WritePicture(PictureKind::kFlat, 1, 1, dir + "/tiny", &tiny)) return 1;

    std::vector<Files> cases;
    for (const auto& size : {std::make_pair(1920, 1080), std::make_pair(4096, 4096)}) {
        for (const PictureKind kind : r42_bench::kAllKinds) {
            Files files;
            files.name = std::string(r42_bench::KindName(kind)) + "/" + std::to_string(size.first) +
                         "x" + std::to_string(size.second);
            const std::string stem = dir + "/" + r42_bench::KindName(kind) + "-" +
                                     std::to_string(size.first) + "x" + std::to_string(size.second);
            if (!WritePicture(kind, size.first, size.second, stem, &files)) return 1;
            cases.push_back(files);
        }
    }

    std::printf("# full-size reads, seconds, median of %d alternating runs\n", runs);
    std::printf("# floor: the host's result allocated and written from the indices, no decoding\n");
    std::printf("%-8s %-20s %9s %9s %7s %9s %7s\n", "host", "picture", "r42_s", "png_s", "ratio",
                "floor_s", "fl/png");
    for (const Files& files : cases) {
        if (files.name.find(filter) == std::string::npos) continue;
        const std::string pixbuf_error = PixbufCheck(files);
        if (!pixbuf_error.empty()) {
            std::fprintf(stderr, "host_bench: %s\n", pixbuf_error.c_str());
            return 1;
        }
        std::vector<double> t;
        if (!TimeInTurn(
                runs,
                {[&] { return PixbufTimed(files.r42); }, [&] { return PixbufTimed(files.png); },
                 [&] { return PixbufFloor(files.indices, files.width, files.height); }},
                &t)) {
            return 1;
        }
        PrintRow("pixbuf", files.name, t);

        QByteArray r42_bytes;
        QByteArray png_bytes;
        if (!ReadFile(files.r42, &r42_bytes) || !ReadFile(files.png, &png_bytes)) {
            std::fprintf(stderr, "host_bench: cannot read %s back\n", files.name.c_str());
            return 1;
        }
        const std::string qt_error = QtCheck(files, r42_bytes, png_bytes);
        if (!qt_error.empty()) {
            std::fprintf(stderr, "host_bench: %s\n", qt_error.c_str());
            return 1;
        }
        if (!TimeInTurn(runs,
                        {[&] { return QtTimed(r42_bytes); }, [&] { return QtTimed(png_bytes); },
                         [&] { return QtFloor(files.indices, files.width, files.height); }},
                        &t)) {
            return 1;
        }
        PrintRow("qt", files.name, t);
    }
    return 0;
}
