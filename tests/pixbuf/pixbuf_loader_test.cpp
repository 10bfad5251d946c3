// The R42 loader module through the real GdkPixbuf, as viewers use it. The
// module is registered only in a loaders cache of the build tree and its
// file type only in a MIME database of the build tree (see CMakeLists.txt);
// main() points GdkPixbuf and GIO at them before anything is loaded.
#include <dlfcn.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <random>
#include <string>
#include <vector>

#include "format/signature.h"
#include "tests/support/bad_pictures.h"
#include "tests/support/r42_writer.h"

namespace {

namespace fs = std::filesystem;
using r42_testing::R42Picture;
using r42_testing::WriteR42;

// A directory the test owns, removed with everything in it.
class TempDir {
public:
    TempDir() {
        gchar* dir = g_dir_make_tmp("r42-pixbuf-XXXXXX", nullptr);
        path_ = dir != nullptr ? dir : "";
        g_free(dir);
    }
    ~TempDir() {
        std::error_code ignored;
        if (!path_.empty()) fs::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::string File(const std::string& name) const { return path_ + "/" + name; }
    std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) const {
        const std::string path = File(name);
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        return path;
    }

private:
    std::string path_;
};

// Owns one reference (pixbuf, loader) and an error.
template <typename T>
struct Ref {
    T* p = nullptr;
    Ref() = default;
    explicit Ref(T* object) : p(object) {}
    Ref(Ref&& other) noexcept : p(other.p) { other.p = nullptr; }
    ~Ref() {
        if (p != nullptr) g_object_unref(p);
    }
};
struct Error {
    GError* e = nullptr;
    Error() = default;
    Error(Error&& other) noexcept : e(other.e) { other.e = nullptr; }
    ~Error() { g_clear_error(&e); }
    GError** out() { return &e; }
    std::string message() const { return e != nullptr ? e->message : "(no error)"; }
};

struct Color {
    uint8_t r, g, b;
    bool operator==(const Color& o) const { return r == o.r && g == o.g && b == o.b; }
};
std::ostream& operator<<(std::ostream& os, const Color& c) {
    return os << "rgb(" << int{c.r} << "," << int{c.g} << "," << int{c.b} << ")";
}

// The colour a viewer must show for palette index `index`: the file's entry,
// or black for an index past the palette.
Color ColorOf(const R42Picture& p, uint8_t index) {
    if (index >= p.palette.size()) return Color{0, 0, 0};
    const auto& e = p.palette[index];
    return Color{e[1], e[2], e[3]};
}

Color PixelAt(GdkPixbuf* pixbuf, int x, int y) {
    const guchar* px = gdk_pixbuf_read_pixels(pixbuf) +
                       static_cast<size_t>(y) * gdk_pixbuf_get_rowstride(pixbuf) +
                       static_cast<size_t>(x) * gdk_pixbuf_get_n_channels(pixbuf);
    return Color{px[0], px[1], px[2]};
}

// RGB, 8 bits, no alpha, the picture's size and every pixel its colour.
void ExpectPicture(GdkPixbuf* pixbuf, const R42Picture& p) {
    ASSERT_NE(pixbuf, nullptr);
    EXPECT_EQ(gdk_pixbuf_get_colorspace(pixbuf), GDK_COLORSPACE_RGB);
    EXPECT_FALSE(gdk_pixbuf_get_has_alpha(pixbuf));
    EXPECT_EQ(gdk_pixbuf_get_bits_per_sample(pixbuf), 8);
    EXPECT_EQ(gdk_pixbuf_get_n_channels(pixbuf), 3);
    ASSERT_EQ(gdk_pixbuf_get_width(pixbuf), p.width);
    ASSERT_EQ(gdk_pixbuf_get_height(pixbuf), p.height);
    int wrong = 0;
    for (int y = 0; y < p.height; ++y) {
        for (int x = 0; x < p.width; ++x) {
            const Color want = ColorOf(p, p.pixels[static_cast<size_t>(y) * p.width + x]);
            const Color got = PixelAt(pixbuf, x, y);
            if (!(got == want) && wrong++ < 5) {
                ADD_FAILURE() << "pixel (" << x << "," << y << "): " << got << ", want " << want;
            }
        }
    }
    EXPECT_EQ(wrong, 0);
}

// Pictures that use every part of the loader: the smallest, an odd width
// (DIB rows padded), indices past a short palette, a full palette.
std::vector<R42Picture> SamplePictures() {
    std::vector<R42Picture> pictures;
    R42Picture one;
    one.palette = {{0, 0x10, 0x20, 0x30}};
    one.width = 1;
    one.height = 1;
    one.pixels = {0};
    pictures.push_back(one);

    R42Picture short_palette = r42_testing::RandomPicture(1, 5, 3, 2);
    for (size_t i = 0; i < short_palette.pixels.size(); ++i) {
        short_palette.pixels[i] = static_cast<uint8_t>(i % 4);  // 2 and 3 are past it
    }
    pictures.push_back(short_palette);

    pictures.push_back(r42_testing::RandomPicture(2, 37, 29, 256));
    pictures.push_back(r42_testing::RandomPicture(3, 200, 120, 16));
    return pictures;
}

struct Area {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // x1, y1 one past the area
    int width() const { return x1 - x0; }
    int height() const { return y1 - y0; }
};

// What a GdkPixbufLoader did while it was fed a picture.
struct LoaderRun {
    Ref<GdkPixbuf> pixbuf;
    Error error;
    bool closed = false;
    int size_prepared = 0;
    int announced_width = 0;
    int announced_height = 0;
    int area_prepared = 0;
    int area_updated = 0;
    bool updated_before_prepared = false;
    Area updated;  // the bounds of all updated areas
    size_t failed_after = 0;  // bytes written through the write that failed
};

void OnSizePrepared(GdkPixbufLoader*, int width, int height, gpointer data) {
    auto* run = static_cast<LoaderRun*>(data);
    ++run->size_prepared;
    run->announced_width = width;
    run->announced_height = height;
}
void OnAreaPrepared(GdkPixbufLoader*, gpointer data) { ++static_cast<LoaderRun*>(data)->area_prepared; }
void OnAreaUpdated(GdkPixbufLoader*, int x, int y, int width, int height, gpointer data) {
    auto* run = static_cast<LoaderRun*>(data);
    if (run->area_prepared == 0) run->updated_before_prepared = true;
    Area& u = run->updated;
    if (run->area_updated++ == 0) {
        u = Area{x, y, x + width, y + height};
    } else {
        u = Area{std::min(u.x0, x), std::min(u.y0, y), std::max(u.x1, x + width),
                 std::max(u.y1, y + height)};
    }
}

struct Feed {
    size_t chunk = 4096;
    const char* type = nullptr;  // null: GdkPixbuf finds the format itself
    int width = -1;              // gdk_pixbuf_loader_set_size, when set
    int height = -1;
};

LoaderRun FeedLoader(const std::vector<uint8_t>& bytes, const Feed& feed) {
    LoaderRun run;
    Ref<GdkPixbufLoader> loader(feed.type != nullptr
                                    ? gdk_pixbuf_loader_new_with_type(feed.type, run.error.out())
                                    : gdk_pixbuf_loader_new());
    if (loader.p == nullptr) return run;
    g_signal_connect(loader.p, "size-prepared", G_CALLBACK(OnSizePrepared), &run);
    g_signal_connect(loader.p, "area-prepared", G_CALLBACK(OnAreaPrepared), &run);
    g_signal_connect(loader.p, "area-updated", G_CALLBACK(OnAreaUpdated), &run);
    if (feed.width >= 0) gdk_pixbuf_loader_set_size(loader.p, feed.width, feed.height);
    bool written = true;
    for (size_t at = 0; written && at < bytes.size(); at += feed.chunk) {
        const size_t n = std::min(feed.chunk, bytes.size() - at);
        written = gdk_pixbuf_loader_write(loader.p, bytes.data() + at, n, run.error.out());
        if (!written) run.failed_after = at + n;
    }
    // A failed write has closed the loader already.
    if (written) run.closed = gdk_pixbuf_loader_close(loader.p, run.error.out());
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.p);
    if (pixbuf != nullptr) run.pixbuf.p = GDK_PIXBUF(g_object_ref(pixbuf));
    return run;
}

Ref<GdkPixbuf> LoadFile(const std::string& path, Error* error) {
    return Ref<GdkPixbuf>(gdk_pixbuf_new_from_file(path.c_str(), error->out()));
}

// The format GdkPixbuf picks for a file, by its own detection.
std::string FormatOf(const std::string& path, int* width, int* height) {
    GdkPixbufFormat* format = gdk_pixbuf_get_file_info(path.c_str(), width, height);
    if (format == nullptr) return "(none)";
    gchar* name = gdk_pixbuf_format_get_name(format);
    std::string result = name;
    g_free(name);
    return result;
}

R42Picture LeftRedRightBlue(int width, int height) {
    R42Picture p;
    p.palette = {{0, 0xFF, 0, 0}, {0, 0, 0, 0xFF}};
    p.width = width;
    p.height = height;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) p.pixels.push_back(x < width / 2 ? 0 : 1);
    }
    return p;
}

TEST(PixbufLoader, RegistersFormatTypeAndExtension) {
    GSList* formats = gdk_pixbuf_get_formats();
    GdkPixbufFormat* r42 = nullptr;
    for (GSList* f = formats; f != nullptr; f = f->next) {
        gchar* name = gdk_pixbuf_format_get_name(static_cast<GdkPixbufFormat*>(f->data));
        if (std::strcmp(name, "r42") == 0) r42 = static_cast<GdkPixbufFormat*>(f->data);
        g_free(name);
    }
    g_slist_free(formats);
    ASSERT_NE(r42, nullptr) << "no r42 format in " << g_getenv("GDK_PIXBUF_MODULE_FILE");
    gchar** mime_types = gdk_pixbuf_format_get_mime_types(r42);
    gchar** extensions = gdk_pixbuf_format_get_extensions(r42);
    EXPECT_EQ(g_strv_length(mime_types), 1u);
    EXPECT_STREQ(mime_types[0], "image/x-r42");
    EXPECT_EQ(g_strv_length(extensions), 1u);
    EXPECT_STREQ(extensions[0], "r42");
    g_strfreev(mime_types);
    g_strfreev(extensions);
    EXPECT_FALSE(gdk_pixbuf_format_is_writable(r42));
    EXPECT_FALSE(gdk_pixbuf_format_is_disabled(r42));
}

TEST(PixbufLoader, WholeFileGivesThePicturesPixels) {
    TempDir dir;
    for (const R42Picture& p : SamplePictures()) {
        SCOPED_TRACE(std::to_string(p.width) + "x" + std::to_string(p.height));
        Error error;
        Ref<GdkPixbuf> pixbuf = LoadFile(dir.Write("picture.r42", WriteR42(p)), &error);
        ASSERT_NE(pixbuf.p, nullptr) << error.message();
        ExpectPicture(pixbuf.p, p);
    }
}

// The bundled examples show as their PNGs do: the same size and every pixel
// the same colour, the PNG read by GdkPixbuf's own loader.
TEST(PixbufLoader, ExamplesShowAsTheirPngs) {
    for (const char* name : {"photo", "flat", "tiny", "comment"}) {
        SCOPED_TRACE(name);
        const std::string base = std::string(R42_TEST_EXAMPLES_DIR) + "/" + name;
        Error error;
        Ref<GdkPixbuf> r42 = LoadFile(base + ".r42", &error);
        ASSERT_NE(r42.p, nullptr) << error.message();
        Ref<GdkPixbuf> png = LoadFile(base + ".png", &error);
        ASSERT_NE(png.p, nullptr) << error.message();
        ASSERT_EQ(gdk_pixbuf_get_width(r42.p), gdk_pixbuf_get_width(png.p));
        ASSERT_EQ(gdk_pixbuf_get_height(r42.p), gdk_pixbuf_get_height(png.p));
        int wrong = 0;
        for (int y = 0; y < gdk_pixbuf_get_height(png.p); ++y) {
            for (int x = 0; x < gdk_pixbuf_get_width(png.p); ++x) {
                const Color got = PixelAt(r42.p, x, y);
                const Color want = PixelAt(png.p, x, y);
                if (!(got == want) && wrong++ < 5) {
                    ADD_FAILURE() << "pixel (" << x << "," << y << "): " << got << ", want "
                                  << want;
                }
            }
        }
        EXPECT_EQ(wrong, 0);
    }
}

TEST(PixbufLoader, LoaderFedInChunksGivesTheSamePixels) {
    for (const R42Picture& p : SamplePictures()) {
        const std::vector<uint8_t> bytes = WriteR42(p);
        for (size_t chunk : {size_t{1}, size_t{7}, size_t{64}, bytes.size()}) {
            SCOPED_TRACE(std::to_string(p.width) + "x" + std::to_string(p.height) +
                         " in chunks of " + std::to_string(chunk));
            Feed feed;
            feed.chunk = chunk;
            const LoaderRun run = FeedLoader(bytes, feed);
            ASSERT_TRUE(run.closed) << run.error.message();
            ExpectPicture(run.pixbuf.p, p);
            EXPECT_EQ(run.size_prepared, 1);
            EXPECT_EQ(run.announced_width, p.width);
            EXPECT_EQ(run.announced_height, p.height);
            EXPECT_EQ(run.area_prepared, 1);
            EXPECT_GE(run.area_updated, 1);
            EXPECT_FALSE(run.updated_before_prepared);
            EXPECT_EQ(run.updated.x0, 0);
            EXPECT_EQ(run.updated.y0, 0);
            EXPECT_EQ(run.updated.width(), p.width);
            EXPECT_EQ(run.updated.height(), p.height);
        }
    }
}

// Files of megabytes take the loader's mapped memory, and a stream far
// longer than its picture needs (padded with runs of no pixels) outgrows
// the room made for it when the header came: whole-file and in pieces,
// the pixels are still the picture's.
TEST(PixbufLoader, LargeAndPaddedStreamsGiveThePicturesPixels) {
    R42Picture large = r42_testing::RandomPicture(5, 1800, 1300, 256);
    std::mt19937 noise(5);
    for (uint8_t& index : large.pixels) index = static_cast<uint8_t>(noise());  // no runs
    R42Picture padded = r42_testing::RandomPicture(6, 1200, 900, 40);
    std::vector<uint8_t> stream = r42_testing::EncodePixelStream(padded.pixels);
    // Runs of 0 more pixels (values 0, 0, 2 bytes each) after the first
    // value: 8 MiB of them.
    stream.insert(stream.begin() + 1, size_t{8} << 20, 0x80);
    padded.stream = stream;
    TempDir dir;
    for (const R42Picture* p : {&large, &padded}) {
        const std::vector<uint8_t> bytes = WriteR42(*p);
        SCOPED_TRACE(std::to_string(p->width) + "x" + std::to_string(p->height) + ", " +
                     std::to_string(bytes.size()) + " bytes");
        ASSERT_GT(bytes.size(), size_t{2} << 20);
        Error error;
        Ref<GdkPixbuf> pixbuf = LoadFile(dir.Write("picture.r42", bytes), &error);
        ASSERT_NE(pixbuf.p, nullptr) << error.message();
        ExpectPicture(pixbuf.p, *p);
        for (size_t chunk : {size_t{65536} + 7, size_t{1} << 20}) {
            SCOPED_TRACE("in chunks of " + std::to_string(chunk));
            Feed feed;
            feed.chunk = chunk;
            const LoaderRun run = FeedLoader(bytes, feed);
            ASSERT_TRUE(run.closed) << run.error.message();
            ExpectPicture(run.pixbuf.p, *p);
        }
    }
}

TEST(PixbufLoader, SizeIsKnownOnceTheHeaderIsIn) {
    // Size queries stop reading early; the loader announces the size from
    // the header, before the pixels arrive.
    const R42Picture p = r42_testing::RandomPicture(4, 300, 200, 64);
    const std::vector<uint8_t> bytes = WriteR42(p);
    const size_t header = r42_testing::OffsetsOf(p).stream_length;
    TempDir dir;
    int width = 0;
    int height = 0;
    const std::vector<uint8_t> head(bytes.begin(), bytes.begin() + header);
    EXPECT_EQ(FormatOf(dir.Write("head.r42", head), &width, &height), "r42");
    EXPECT_EQ(width, 300);
    EXPECT_EQ(height, 200);
}

TEST(PixbufLoader, ScaledLoadsGiveTheAskedSize) {
    const R42Picture p = LeftRedRightBlue(80, 40);
    TempDir dir;
    const std::string path = dir.Write("halves.r42", WriteR42(p));
    struct Case {
        const char* how;
        int ask_width, ask_height;
        bool keep_aspect;
        int width, height;
    } cases[] = {
        {"at scale, aspect kept", 20, 20, true, 20, 10},
        {"at scale, stretched", 20, 20, false, 20, 20},
        {"up", 160, 80, false, 160, 80},
        {"odd", 13, 7, false, 13, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        Error error;
        Ref<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_file_at_scale(
            path.c_str(), c.ask_width, c.ask_height, c.keep_aspect, error.out()));
        ASSERT_NE(pixbuf.p, nullptr) << error.message();
        EXPECT_EQ(gdk_pixbuf_get_width(pixbuf.p), c.width);
        EXPECT_EQ(gdk_pixbuf_get_height(pixbuf.p), c.height);
        EXPECT_FALSE(gdk_pixbuf_get_has_alpha(pixbuf.p));
        // Far from the seam the colours are the picture's.
        EXPECT_EQ(PixelAt(pixbuf.p, 0, c.height / 2), (Color{0xFF, 0, 0}));
        EXPECT_EQ(PixelAt(pixbuf.p, c.width - 1, c.height / 2), (Color{0, 0, 0xFF}));

        Feed feed;
        feed.chunk = 5;
        feed.type = "r42";
        feed.width = c.width;
        feed.height = c.height;
        const LoaderRun run = FeedLoader(WriteR42(p), feed);
        ASSERT_TRUE(run.closed) << run.error.message();
        ASSERT_NE(run.pixbuf.p, nullptr);
        EXPECT_EQ(gdk_pixbuf_get_width(run.pixbuf.p), c.width);
        EXPECT_EQ(gdk_pixbuf_get_height(run.pixbuf.p), c.height);
        EXPECT_EQ(run.announced_width, p.width);  // the picture's own size comes first
        EXPECT_EQ(run.updated.width(), c.width);
        EXPECT_EQ(run.updated.height(), c.height);
    }
}

TEST(PixbufLoader, FoundBySignatureWhateverTheName) {
    const R42Picture p = r42_testing::RandomPicture(5, 9, 6, 12);
    const std::vector<uint8_t> bytes = WriteR42(p);
    TempDir dir;
    for (const char* name : {"picture.png", "picture.jpg", "picture"}) {
        SCOPED_TRACE(name);
        const std::string path = dir.Write(name, bytes);
        int width = 0;
        int height = 0;
        EXPECT_EQ(FormatOf(path, &width, &height), "r42");
        Error error;
        Ref<GdkPixbuf> pixbuf = LoadFile(path, &error);
        ASSERT_NE(pixbuf.p, nullptr) << error.message();
        ExpectPicture(pixbuf.p, p);
    }
    // A loader told nothing about the data sniffs it too.
    const LoaderRun run = FeedLoader(bytes, Feed{});
    ASSERT_TRUE(run.closed) << run.error.message();
    ExpectPicture(run.pixbuf.p, p);
}

TEST(PixbufLoader, BadFilesGiveAnErrorAndNoPicture) {
    const R42Picture p = r42_testing::RandomPicture(6, 12, 10, 8);
    const std::vector<uint8_t> good = WriteR42(p);
    const r42_testing::R42Offsets at = r42_testing::OffsetsOf(p);
    auto cut = [&](size_t n) { return std::vector<uint8_t>(good.begin(), good.begin() + n); };
    R42Picture near_miss = p;
    near_miss.signature = "MarrowLanternX";  // length 14: 0x00 0x0E, then the same text
    R42Picture empty;
    empty.width = 0;
    empty.height = 5;
    const std::string text = "this is a text file, not a picture\n";

    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        GdkPixbufError code;
        const char* message;
    } cases[] = {
        {"cut in the palette", cut(at.width - 3), GDK_PIXBUF_ERROR_CORRUPT_IMAGE, "broken data"},
        {"cut in the stream", cut(at.stream + 4), GDK_PIXBUF_ERROR_CORRUPT_IMAGE, "broken data"},
        {"one byte short", cut(at.end - 1), GDK_PIXBUF_ERROR_CORRUPT_IMAGE, "broken data"},
        {"text", std::vector<uint8_t>(text.begin(), text.end()), GDK_PIXBUF_ERROR_UNKNOWN_TYPE,
         "not an R42 picture"},
        {"other signature length", WriteR42(near_miss), GDK_PIXBUF_ERROR_UNKNOWN_TYPE,
         "not an R42 picture"},
        {"no pixels", WriteR42(empty), GDK_PIXBUF_ERROR_CORRUPT_IMAGE, "empty picture"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Error error;
        Ref<GdkPixbuf> pixbuf = LoadFile(dir.Write("bad.r42", c.bytes), &error);
        EXPECT_EQ(pixbuf.p, nullptr);
        ASSERT_NE(error.e, nullptr);
        EXPECT_EQ(error.e->domain, GDK_PIXBUF_ERROR);
        EXPECT_EQ(error.e->code, c.code);
        EXPECT_NE(error.message().find(c.message), std::string::npos) << error.message();

        Feed feed;
        feed.type = "r42";
        feed.chunk = 3;
        const LoaderRun run = FeedLoader(c.bytes, feed);
        EXPECT_FALSE(run.closed);
        EXPECT_EQ(run.pixbuf.p, nullptr);
        EXPECT_EQ(run.area_prepared, 0);
        ASSERT_NE(run.error.e, nullptr);
        EXPECT_EQ(run.error.e->code, c.code);
        EXPECT_NE(run.error.message().find(c.message), std::string::npos) << run.error.message();
    }
}

bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// What the loader says of a field the header walk refuses, and the byte
// that completes it: the one whose write must fail.
std::string ReasonFor(r42::ImpossibleField field, const R42Picture& p) {
    switch (field) {
        case r42::ImpossibleField::kPaletteCount:
            return "broken data: the palette count is negative";
        case r42::ImpossibleField::kDimensions:
            return "broken data: the width or height is negative or too large for any picture";
        case r42::ImpossibleField::kStreamLength:
            return "broken data: the pixel stream length is negative";
        case r42::ImpossibleField::kStreamTooShort:
            return "broken data: the pixel stream is too short for " + std::to_string(p.width) +
                   " x " + std::to_string(p.height) + " pixels";
        case r42::ImpossibleField::kNone:
            break;
    }
    return "";
}

size_t FieldLastByte(r42::ImpossibleField field, const R42Picture& p) {
    const r42_testing::R42Offsets at = r42_testing::OffsetsOf(p);
    switch (field) {
        case r42::ImpossibleField::kPaletteCount:
            return at.palette_count + 3;
        case r42::ImpossibleField::kDimensions:
            return at.width + 7;  // the height's last byte
        case r42::ImpossibleField::kStreamLength:
        case r42::ImpossibleField::kStreamTooShort:
            return at.stream_length + 3;
        case r42::ImpossibleField::kNone:
            break;
    }
    return 0;
}

// Every picture of the shared table fails, loaded from a file or fed in
// pieces: bytes not R42's as an unknown type, the rest as broken data, and
// never with a pixbuf made.
TEST(PixbufLoader, BadPicturesFail) {
    TempDir dir;
    for (const r42_testing::BadPicture& bad : r42_testing::BadPictures()) {
        SCOPED_TRACE(bad.name);
        const std::vector<uint8_t> bytes = WriteR42(bad.picture);
        const int code = bad.step == r42_testing::BadStep::kSignature
                             ? GDK_PIXBUF_ERROR_UNKNOWN_TYPE
                             : GDK_PIXBUF_ERROR_CORRUPT_IMAGE;
        Error error;
        Ref<GdkPixbuf> pixbuf = LoadFile(dir.Write("bad.r42", bytes), &error);
        EXPECT_EQ(pixbuf.p, nullptr);
        ASSERT_NE(error.e, nullptr);
        EXPECT_EQ(error.e->code, code) << error.message();
        Feed feed;
        feed.type = "r42";
        feed.chunk = 5;
        const LoaderRun run = FeedLoader(bytes, feed);
        ASSERT_NE(run.error.e, nullptr);
        EXPECT_EQ(run.error.e->code, code) << run.error.message();
        EXPECT_EQ(run.pixbuf.p, nullptr);
    }
}

// An impossible field fails the very write that brings its last byte, with
// the reason, however much of the file is still to come; nothing is ever
// decoded after that.
TEST(PixbufLoader, ImpossibleHeaderFailsTheWriteThatBroughtIt) {
    for (const r42_testing::BadPicture& bad : r42_testing::BadPictures()) {
        if (bad.error != r42::FormatError::kImpossibleField) continue;
        SCOPED_TRACE(bad.name);
        const std::vector<uint8_t> bytes = WriteR42(bad.picture);
        const std::string reason = ReasonFor(bad.field, bad.picture);
        const size_t failing_byte = FieldLastByte(bad.field, bad.picture);
        for (size_t chunk : {size_t{1}, size_t{5}}) {
            SCOPED_TRACE("chunks of " + std::to_string(chunk));
            Feed feed;
            feed.type = "r42";
            feed.chunk = chunk;
            const LoaderRun run = FeedLoader(bytes, feed);
            ASSERT_NE(run.error.e, nullptr);
            EXPECT_EQ(run.error.e->code, GDK_PIXBUF_ERROR_CORRUPT_IMAGE);
            EXPECT_EQ(run.error.message(), reason);
            // The write that failed is the one that held the field's last byte.
            ASSERT_GT(run.failed_after, failing_byte);
            EXPECT_LE(run.failed_after - chunk, failing_byte);
            EXPECT_FALSE(run.closed);
            EXPECT_EQ(run.area_prepared, 0);
            EXPECT_EQ(run.pixbuf.p, nullptr);
        }
        TempDir dir;
        Error error;
        Ref<GdkPixbuf> pixbuf = LoadFile(dir.Write("bad.r42", bytes), &error);
        EXPECT_EQ(pixbuf.p, nullptr);
        ASSERT_NE(error.e, nullptr);
        EXPECT_EQ(error.e->code, GDK_PIXBUF_ERROR_CORRUPT_IMAGE);
        // GdkPixbuf puts the file's name in front.
        EXPECT_TRUE(EndsWith(error.message(), ": " + reason)) << error.message();
    }
}

// A picture above the viewers' limit is refused at the write that brings
// its height, before any pixel memory is taken, with its size and the
// limit; its size is still known to a caller that asks only for that. The
// files hold the header and a little of the stream: a size that the limit
// lets through fails only because the file is cut.
TEST(PixbufLoader, PictureOverTheLimitIsRefusedBeforeItsPixels) {
    struct Case {
        int32_t width, height;
        bool refused;
    } cases[] = {
        {30000, 30000, true},
        {16385, 16384, true},
        {1 << 28, 1, false},
        {16384, 16384, false},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        R42Picture p;
        p.palette = {{0, 9, 9, 9}};
        p.width = c.width;
        p.height = c.height;
        p.stream = std::vector<uint8_t>(64, 0x80);  // runs of nothing
        p.stream_length = 0x7FFFFF00;               // claims enough for any of them
        const std::vector<uint8_t> bytes = WriteR42(p);
        const size_t height_end = r42_testing::OffsetsOf(p).width + 8;
        const std::string message = "the picture is " + std::to_string(c.width) + " x " +
                                    std::to_string(c.height) +
                                    " pixels; a viewer builds at most 268435456 (16384 x 16384)";

        Feed feed;
        feed.type = "r42";
        feed.chunk = 1;
        const LoaderRun run = FeedLoader(bytes, feed);
        EXPECT_EQ(run.size_prepared, 1);
        EXPECT_EQ(run.announced_width, c.width);
        EXPECT_EQ(run.area_prepared, 0);
        ASSERT_NE(run.error.e, nullptr);
        Error error;
        Ref<GdkPixbuf> pixbuf = LoadFile(dir.Write("big.r42", bytes), &error);
        EXPECT_EQ(pixbuf.p, nullptr);
        ASSERT_NE(error.e, nullptr);
        if (c.refused) {
            EXPECT_EQ(run.failed_after, height_end);
            EXPECT_EQ(run.error.e->code, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY);
            EXPECT_EQ(run.error.message(), message);
            EXPECT_EQ(error.e->code, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY);
            EXPECT_TRUE(EndsWith(error.message(), ": " + message)) << error.message();
        } else {
            EXPECT_EQ(run.failed_after, 0u);  // every write went in; close found it cut
            EXPECT_EQ(run.error.e->code, GDK_PIXBUF_ERROR_CORRUPT_IMAGE);
            EXPECT_EQ(error.e->code, GDK_PIXBUF_ERROR_CORRUPT_IMAGE);
        }
        int width = 0;
        int height = 0;
        EXPECT_EQ(FormatOf(dir.File("big.r42"), &width, &height), "r42");
        EXPECT_EQ(width, c.width);
        EXPECT_EQ(height, c.height);
    }
}

TEST(PixbufLoader, EveryTruncationFails) {
    const R42Picture p = r42_testing::RandomPicture(7, 6, 5, 4);
    const std::vector<uint8_t> good = WriteR42(p);
    TempDir dir;
    for (size_t n = 0; n < good.size(); ++n) {
        SCOPED_TRACE("first " + std::to_string(n) + " bytes");
        const std::vector<uint8_t> bytes(good.begin(), good.begin() + n);
        Feed feed;
        feed.type = "r42";
        const LoaderRun run = FeedLoader(bytes, feed);
        EXPECT_FALSE(run.closed);
        EXPECT_EQ(run.pixbuf.p, nullptr);
        EXPECT_NE(run.error.e, nullptr);

        Error error;
        Ref<GdkPixbuf> pixbuf = LoadFile(dir.Write("cut.r42", bytes), &error);
        EXPECT_EQ(pixbuf.p, nullptr);
        EXPECT_NE(error.e, nullptr);
    }
}

TEST(PixbufLoader, SizeZeroAsksForNoPixels) {
    // gdk_pixbuf_get_file_info's way of stopping a load once it knows the size.
    const R42Picture p = r42_testing::RandomPicture(8, 10, 10, 4);
    Feed feed;
    feed.type = "r42";
    feed.chunk = 2;
    feed.width = 0;
    feed.height = 0;
    const LoaderRun run = FeedLoader(WriteR42(p), feed);
    EXPECT_EQ(run.size_prepared, 1);
    EXPECT_EQ(run.area_prepared, 0);
    EXPECT_EQ(run.pixbuf.p, nullptr);
    EXPECT_FALSE(run.closed);
}

// The module's entry points as GdkPixbuf calls them, for the ways of calling
// them that no GdkPixbufLoader takes (it always passes every callback).
class LoaderModule {
public:
    LoaderModule() {
        handle_ = dlopen(R42_TEST_LOADER_MODULE, RTLD_NOW | RTLD_LOCAL);
        if (handle_ == nullptr) return;
        auto fill = reinterpret_cast<void (*)(GdkPixbufModule*)>(dlsym(handle_, "fill_vtable"));
        if (fill != nullptr) fill(&module_);
    }
    ~LoaderModule() {
        if (handle_ != nullptr) dlclose(handle_);
    }
    LoaderModule(const LoaderModule&) = delete;
    LoaderModule& operator=(const LoaderModule&) = delete;

    const GdkPixbufModule& operator*() const { return module_; }
    bool loaded() const {
        return module_.begin_load != nullptr && module_.load_increment != nullptr &&
               module_.stop_load != nullptr;
    }

private:
    void* handle_ = nullptr;
    GdkPixbufModule module_{};
};

// What the callbacks of one incremental load saw. The picture is watched
// through a weak pointer: it is cleared when the last reference goes.
struct ModuleRun {
    GdkPixbuf* seen = nullptr;
    int updates = 0;
};

void KeepAskedSize(int*, int*, gpointer) {}
void WatchUpdated(GdkPixbuf* pixbuf, int, int, int, int, gpointer data) {
    auto* run = static_cast<ModuleRun*>(data);
    if (run->updates++ == 0) {
        run->seen = pixbuf;
        g_object_add_weak_pointer(G_OBJECT(pixbuf), reinterpret_cast<gpointer*>(&run->seen));
    }
}

TEST(PixbufLoaderModule, IncrementalLoadWithoutPreparedCallbackReleasesThePicture) {
    const LoaderModule module;
    ASSERT_TRUE(module.loaded()) << dlerror();
    const std::vector<uint8_t> bytes = WriteR42(r42_testing::RandomPicture(5, 13, 7, 6));
    struct Case {
        const char* name;
        GdkPixbufModuleSizeFunc size_func;
        size_t chunk;
    };
    for (const Case& c : {Case{"no size callback, one write", nullptr, bytes.size()},
                          Case{"no size callback, small writes", nullptr, 3},
                          Case{"size callback, one write", KeepAskedSize, bytes.size()}}) {
        SCOPED_TRACE(c.name);
        ModuleRun run;
        Error error;
        gpointer context = (*module).begin_load(c.size_func, nullptr, WatchUpdated, &run,
                                                error.out());
        ASSERT_NE(context, nullptr) << error.message();
        bool written = true;
        for (size_t at = 0; written && at < bytes.size(); at += c.chunk) {
            written = (*module).load_increment(context, bytes.data() + at,
                                               static_cast<guint>(std::min(c.chunk, bytes.size() - at)),
                                               error.out());
        }
        EXPECT_TRUE(written) << error.message();
        EXPECT_TRUE((*module).stop_load(context, error.out())) << error.message();
        EXPECT_EQ(run.updates, 1);
        // Handed to no one, so gone once the load is over.
        EXPECT_EQ(run.seen, nullptr);
        if (run.seen != nullptr) {
            g_object_remove_weak_pointer(G_OBJECT(run.seen), reinterpret_cast<gpointer*>(&run.seen));
        }
    }
}

TEST(PixbufLoader, CommentBecomesAnOptionWhenItIsText) {
    struct Case {
        std::string comment;
        bool attached;
    } cases[] = {
        {"A lantern at dusk", true},
        {"two lines\nand a\ttab", true},
        {"gr\xC3\xBC\xC3\x9F" "e", true},  // UTF-8
        {"", false},
        {"bell\x07", false},
        {"latin-1 \xE9t\xE9", false},  // not UTF-8
        {"trailing \x7F", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.comment);
        R42Picture p = r42_testing::RandomPicture(9, 4, 3, 4);
        p.comment = c.comment;
        Feed feed;
        feed.type = "r42";
        const LoaderRun run = FeedLoader(WriteR42(p), feed);
        ASSERT_NE(run.pixbuf.p, nullptr) << run.error.message();
        const gchar* option = gdk_pixbuf_get_option(run.pixbuf.p, "comment");
        if (c.attached) {
            ASSERT_NE(option, nullptr);
            EXPECT_EQ(std::string(option), c.comment);
        } else {
            EXPECT_EQ(option, nullptr) << option;
        }
    }
}

// Runs a program with this process's environment plus `extra` (NAME=value),
// and the sanitizer runtime preloaded when this build is sanitized, so an
// uninstrumented program can load the instrumented module.
int RunProgram(const std::vector<std::string>& args, const std::vector<std::string>& extra,
        std::string* output) {
    gchar** env = g_get_environ();
    std::vector<std::string> all = extra;
    if (std::strlen(R42_TEST_PRELOAD) != 0) {
        all.push_back(std::string("LD_PRELOAD=") + R42_TEST_PRELOAD);
        // Leaks of the program itself are not ours to find; the tests in
        // this process find the module's.
        all.push_back("ASAN_OPTIONS=detect_leaks=0");
    }
    for (const std::string& kv : all) {
        const size_t eq = kv.find('=');
        env = g_environ_setenv(env, kv.substr(0, eq).c_str(), kv.substr(eq + 1).c_str(), TRUE);
    }
    std::vector<gchar*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<gchar*>(a.c_str()));
    argv.push_back(nullptr);
    gchar* out = nullptr;
    gchar* err = nullptr;
    gint status = -1;
    GError* error = nullptr;
    const gboolean spawned = g_spawn_sync(nullptr, argv.data(), env, G_SPAWN_DEFAULT, nullptr,
                                          nullptr, &out, &err, &status, &error);
    g_strfreev(env);
    if (!spawned) {
        *output = error->message;
        g_error_free(error);
        return -1;
    }
    *output = std::string(out) + err;
    g_free(out);
    g_free(err);
    return g_spawn_check_wait_status(status, nullptr) ? 0 : 1;
}

// Width and height of a PNG file, read back through GdkPixbuf.
bool PngSize(const std::string& path, int* width, int* height) {
    GdkPixbufFormat* format = gdk_pixbuf_get_file_info(path.c_str(), width, height);
    if (format == nullptr) return false;
    gchar* name = gdk_pixbuf_format_get_name(format);
    const bool png = std::strcmp(name, "png") == 0;
    g_free(name);
    return png;
}

TEST(PixbufThumbnailer, WritesAPngOfTheExpectedSize) {
    struct Case {
        int width, height, size;
        int thumb_width, thumb_height;
    } cases[] = {
        {300, 150, 100, 100, 50},
        {90, 270, 60, 20, 60},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " at " +
                     std::to_string(c.size));
        const std::string in = dir.Write("picture.r42", WriteR42(LeftRedRightBlue(c.width, c.height)));
        const std::string out = dir.File("thumb.png");
        std::remove(out.c_str());
        std::string output;
        ASSERT_EQ(RunProgram({R42_TEST_THUMBNAILER, "-s", std::to_string(c.size), in, out}, {}, &output),
                  0)
            << output;
        int width = 0;
        int height = 0;
        ASSERT_TRUE(PngSize(out, &width, &height)) << output;
        EXPECT_EQ(width, c.thumb_width);
        EXPECT_EQ(height, c.thumb_height);
        Error error;
        Ref<GdkPixbuf> thumb = LoadFile(out, &error);
        ASSERT_NE(thumb.p, nullptr) << error.message();
        EXPECT_EQ(PixelAt(thumb.p, 0, height / 2), (Color{0xFF, 0, 0}));
        EXPECT_EQ(PixelAt(thumb.p, width - 1, height / 2), (Color{0, 0, 0xFF}));
    }
}

bool Contains(const std::string& path, const std::string& text) {
    gchar* contents = nullptr;
    if (!g_file_get_contents(path.c_str(), &contents, nullptr, nullptr)) return false;
    const bool found = std::strstr(contents, text.c_str()) != nullptr;
    g_free(contents);
    return found;
}

// The command a desktop's thumbnail factory runs for `entry` (a
// .thumbnailer file), read as such a factory reads it: the entry's TryExec
// must be a program on PATH, its MimeType must list `type`, and its Exec
// (a program on PATH and its arguments) gets %s, %u and %o replaced. Empty, with the reason in `why`, otherwise.
std::vector<std::string> ThumbnailerCommand(const std::string& entry, const std::string& type,
        int size, const std::string& uri, const std::string& out, std::string* why) {
    std::vector<std::string> command;
    GKeyFile* keys = g_key_file_new();
    GError* error = nullptr;
    gchar* try_exec = nullptr;
    gchar* exec = nullptr;
    gchar** types = nullptr;
    gchar** argv = nullptr;
    gchar* program = nullptr;
    const char* group = "Thumbnailer Entry";
    if (!g_key_file_load_from_file(keys, entry.c_str(), G_KEY_FILE_NONE, &error) ||
            (try_exec = g_key_file_get_string(keys, group, "TryExec", &error)) == nullptr ||
            (exec = g_key_file_get_string(keys, group, "Exec", &error)) == nullptr ||
            (types = g_key_file_get_string_list(keys, group, "MimeType", nullptr, &error)) ==
                nullptr ||
            !g_shell_parse_argv(exec, nullptr, &argv, &error)) {
        *why = error->message;
    } else if ((program = g_find_program_in_path(try_exec)) == nullptr) {
        *why = std::string("TryExec names no program on PATH: ") + try_exec;
    } else if (!g_strv_contains(types, type.c_str())) {
        *why = "MimeType does not list " + type;
    } else {
        // The program is looked up on PATH, as the factories spawn it.
        gchar* exec_program = g_find_program_in_path(argv[0]);
        if (exec_program == nullptr) {
            *why = std::string("Exec names no program on PATH: ") + argv[0];
        } else {
            command.push_back(exec_program);
            for (gchar** arg = argv + 1; *arg != nullptr; ++arg) {
                const std::string a = *arg;
                command.push_back(a == "%s"   ? std::to_string(size)
                                  : a == "%u" ? uri
                                  : a == "%o" ? out
                                              : a);
            }
        }
        g_free(exec_program);
    }
    g_free(program);
    g_strfreev(argv);
    g_strfreev(types);
    g_free(exec);
    g_free(try_exec);
    if (error != nullptr) g_error_free(error);
    g_key_file_free(keys);
    return command;
}

TEST(PixbufInstall, IntoAPrefixAndOutAgain) {
    TempDir prefix_dir;
    const std::string prefix = prefix_dir.File("prefix");
    const std::string loaders = prefix + "/" R42_TEST_LOADERS_DIR;
    const std::string module = loaders + "/libpixbufloader-r42.so";
    const std::string cache = fs::path(loaders).parent_path().string() + "/loaders.cache";
    const std::string mime = prefix + "/share/mime";
    const std::string picture = prefix_dir.Write("picture.r42", WriteR42(LeftRedRightBlue(64, 32)));
    const std::string thumb = prefix_dir.File("thumb.png");
    // A viewer started the way the install step tells the user to.
    const std::vector<std::string> viewer_env = {
        "GDK_PIXBUF_MODULE_FILE=" + cache,
        "XDG_DATA_DIRS=" + prefix + "/share:/usr/share",
    };
    const std::vector<std::string> thumbnail = {R42_TEST_THUMBNAILER, "-s", "32", picture, thumb};
    const std::string thumbnailers = prefix + "/share/thumbnailers";
    const std::string entry = thumbnailers + "/r42.thumbnailer";
    // Someone else's thumbnailer entry in the same prefix, which must survive.
    const std::string other_entry = thumbnailers + "/unrelated.thumbnailer";
    fs::create_directories(thumbnailers);
    std::ofstream(other_entry) << "[Thumbnailer Entry]\nTryExec=true\nExec=true %u %o\n"
                                  "MimeType=application/x-unrelated;\n";

    // Someone else's file type in the same prefix, which must survive.
    const std::string other_type = mime + "/packages/unrelated.xml";
    fs::create_directories(mime + "/packages");
    std::ofstream(other_type)
        << "<?xml version=\"1.0\"?>\n"
           "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
           "  <mime-type type=\"application/x-unrelated\"><glob pattern=\"*.unrelated\"/>"
           "</mime-type>\n"
           "</mime-info>\n";

    std::string output;
    ASSERT_EQ(RunProgram({R42_TEST_CMAKE, "--install", R42_TEST_BUILD_DIR, "--component",
                   "pixbuf-loader", "--prefix", prefix},
                  {}, &output),
              0)
        << output;
    EXPECT_TRUE(fs::is_regular_file(module)) << output;
    EXPECT_TRUE(fs::is_regular_file(mime + "/packages/r42.xml"));
    EXPECT_TRUE(Contains(mime + "/globs2", "image/x-r42:*.r42"));
    EXPECT_TRUE(Contains(cache, "\"" + module + "\""));
    // The prefix's cache keeps the system's loaders usable.
    EXPECT_TRUE(Contains(cache, "libpixbufloader-bmp.so"));

    ASSERT_EQ(RunProgram(thumbnail, viewer_env, &output), 0) << output;
    int width = 0;
    int height = 0;
    ASSERT_TRUE(PngSize(thumb, &width, &height));
    EXPECT_EQ(width, 32);
    EXPECT_EQ(height, 16);

    // The installed entry, run as a thumbnail factory runs it: by URI.
    std::string why;
    gchar* uri = g_filename_to_uri(picture.c_str(), nullptr, nullptr);
    ASSERT_NE(uri, nullptr);
    const std::string entry_thumb = prefix_dir.File("entry-thumb.png");
    const std::vector<std::string> by_entry =
        ThumbnailerCommand(entry, "image/x-r42", 24, uri, entry_thumb, &why);
    g_free(uri);
    ASSERT_FALSE(by_entry.empty()) << why;
    ASSERT_EQ(RunProgram(by_entry, viewer_env, &output), 0) << output;
    ASSERT_TRUE(PngSize(entry_thumb, &width, &height)) << output;
    EXPECT_EQ(width, 24);
    EXPECT_EQ(height, 12);

    ASSERT_EQ(RunProgram({R42_TEST_CMAKE, "-DPREFIX=" + prefix, "-P", R42_TEST_CACHES_SCRIPT}, {},
                  &output),
              0)
        << output;
    EXPECT_FALSE(fs::exists(module));
    EXPECT_FALSE(fs::exists(mime + "/packages/r42.xml"));
    EXPECT_FALSE(fs::exists(cache));
    EXPECT_FALSE(fs::exists(loaders));  // left empty, so removed
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_TRUE(fs::is_regular_file(other_entry));
    EXPECT_FALSE(Contains(mime + "/globs2", "image/x-r42"));
    EXPECT_TRUE(fs::is_regular_file(other_type));
    EXPECT_TRUE(Contains(mime + "/globs2", "application/x-unrelated:*.unrelated"));
    std::remove(thumb.c_str());
    EXPECT_NE(RunProgram(thumbnail, viewer_env, &output), 0) << output;
    EXPECT_FALSE(fs::exists(thumb));
}

// The file type finds pictures by the same first bytes as every host: the
// magic of r42.xml, its octal escapes undone, is the signature.
TEST(MimeType, MagicIsTheSignature) {
    std::ifstream in(R42_TEST_MIME_XML);
    const std::string xml((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::smatch match;
    ASSERT_TRUE(std::regex_search(
        xml, match, std::regex(R"re(<match type="string" offset="0" value="([^"]*)")re")));
    const std::string value = match[1];
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 3 < value.size()) {
            bytes.push_back(static_cast<uint8_t>(std::stoi(value.substr(i + 1, 3), nullptr, 8)));
            i += 3;
        } else {
            bytes.push_back(static_cast<uint8_t>(value[i]));
        }
    }
    EXPECT_EQ(bytes, std::vector<uint8_t>(std::begin(r42::kSignature), std::end(r42::kSignature)));
}

// Installed alone into an empty prefix and uninstalled: the prefix is left
// as it was, the directories the install step made included.
TEST(PixbufInstall, UninstallLeavesAnEmptyPrefixEmpty) {
    TempDir prefix_dir;
    const std::string prefix = prefix_dir.File("prefix");
    fs::create_directories(prefix);
    std::string output;
    ASSERT_EQ(RunProgram({R42_TEST_CMAKE, "--install", R42_TEST_BUILD_DIR, "--component",
                   "pixbuf-loader", "--prefix", prefix},
                  {}, &output),
              0)
        << output;
    EXPECT_TRUE(fs::is_regular_file(prefix + "/share/thumbnailers/r42.thumbnailer")) << output;
    ASSERT_EQ(RunProgram({R42_TEST_CMAKE, "-DPREFIX=" + prefix, "-P", R42_TEST_CACHES_SCRIPT}, {},
                  &output),
              0)
        << output;
    std::vector<std::string> left;
    for (const auto& e : fs::recursive_directory_iterator(prefix)) left.push_back(e.path().string());
    EXPECT_TRUE(left.empty()) << "left behind: " << ::testing::PrintToString(left) << "\n" << output;
}

}  // namespace

int main(int argc, char** argv) {
    // Only the build tree's registrations, whatever is installed on this
    // machine or in the user's home.
    g_setenv("GDK_PIXBUF_MODULE_FILE", R42_TEST_LOADERS_CACHE, TRUE);
    g_setenv("XDG_DATA_DIRS", R42_TEST_DATA_DIR ":/usr/share", TRUE);
    g_setenv("XDG_DATA_HOME", R42_TEST_DATA_HOME, TRUE);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
