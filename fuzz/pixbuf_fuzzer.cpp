// Fuzzes the GdkPixbuf loader module through the vtable fill_vtable gives
// GdkPixbuf: a whole-file load, and an incremental one (begin_load, writes
// of the sizes the input asks for, stop_load) whose callbacks are there or
// not and whose size callback keeps, shrinks or refuses the size.
//
// The input is four control bytes and then the file:
//   [0] bits 0-3: the largest write is 2^n bytes; bits 4-7: the seed of
//       the write sizes;
//   [1] bit 0: a size callback; bits 1-2: it keeps the size (0), shrinks it
//       (1), answers 0 x 0 (2) or -1 x -1 (3); bit 3: a prepared callback;
//       bit 4: an updated callback;
//   [2], [3] how far a shrink goes across and down.
//
// Beyond the sanitizers' findings it checks what the loader promises:
//   - a picture is made exactly when the plug-in decodes the file to a
//     picture with pixels within the viewers' limit, and the caller did not
//     refuse it; at full size it holds the plug-in's colours pixel for
//     pixel, and its comment option is the plug-in's comment;
//   - a shrunk picture has the size asked for, and updates cover it;
//   - the size is announced at most once, as the header has it;
//   - every failure sets an error of GdkPixbuf's domain, no success does,
//     and a failed load stays failed;
//   - when the caller lets go of the picture, it is freed.
#include <sys/mman.h>
#include <unistd.h>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "format/picture_header.h"
#include "fuzz/host_reference.h"

extern "C" void fill_vtable(GdkPixbufModule* module);

namespace {

using ifr42_fuzz::Reference;

enum class SizeAnswer { kKeep, kShrink, kZero, kNegative };

struct Control {
    size_t largest_write = 1;
    uint32_t seed = 1;
    bool size_func = false;
    SizeAnswer answer = SizeAnswer::kKeep;
    bool prepared_func = false;
    bool updated_func = false;
    uint8_t shrink_x = 0;
    uint8_t shrink_y = 0;
};

constexpr size_t kControlBytes = 4;

Control ReadControl(const uint8_t* c) {
    Control control;
    control.largest_write = size_t{1} << (c[0] & 15);
    control.seed = (c[0] >> 4) * 2654435761u + 1;
    control.size_func = (c[1] & 1) != 0;
    control.answer = static_cast<SizeAnswer>((c[1] >> 1) & 3);
    control.prepared_func = (c[1] & 8) != 0;
    control.updated_func = (c[1] & 16) != 0;
    control.shrink_x = c[2];
    control.shrink_y = c[3];
    return control;
}

const GdkPixbufModule& Module() {
    static const GdkPixbufModule module = [] {
        GdkPixbufModule m{};
        fill_vtable(&m);
        return m;
    }();
    return module;
}

void CheckError(bool ok, GError** error) {
    if (ok) {
        REQUIRE(*error == nullptr);
    } else {
        REQUIRE(*error != nullptr && (*error)->domain == GDK_PIXBUF_ERROR);
        REQUIRE((*error)->message != nullptr && (*error)->message[0] != '\0');
    }
    g_clear_error(error);
}

// A full-size picture must be the plug-in's, colour for colour.
void CheckFullSize(GdkPixbuf* pixbuf, const Reference& r) {
    REQUIRE(gdk_pixbuf_get_colorspace(pixbuf) == GDK_COLORSPACE_RGB);
    REQUIRE(gdk_pixbuf_get_bits_per_sample(pixbuf) == 8);
    REQUIRE(gdk_pixbuf_get_n_channels(pixbuf) == 3 && !gdk_pixbuf_get_has_alpha(pixbuf));
    REQUIRE(gdk_pixbuf_get_width(pixbuf) == r.width && gdk_pixbuf_get_height(pixbuf) == r.height);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    REQUIRE(stride >= 3 * r.width);
    const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
    for (int32_t y = 0; y < r.height; ++y) {
        const guchar* row = pixels + static_cast<size_t>(y) * static_cast<size_t>(stride);
        for (int32_t x = 0; x < r.width; ++x) {
            const guchar* p = row + 3 * static_cast<size_t>(x);
            const uint32_t rgb = (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
            REQUIRE(rgb == r.ColorAt(x, y));
        }
    }
    const gchar* comment = gdk_pixbuf_get_option(pixbuf, "comment");
    if (comment != nullptr) REQUIRE(r.comment == comment);
    if (ifr42_fuzz::PlainText(r.comment)) REQUIRE(comment != nullptr);
}

// Drops the last reference the harness holds and checks the picture went.
void Release(GdkPixbuf* pixbuf) {
    GdkPixbuf* watched = pixbuf;
    g_object_add_weak_pointer(G_OBJECT(pixbuf), reinterpret_cast<gpointer*>(&watched));
    g_object_unref(pixbuf);
    REQUIRE(watched == nullptr);
}

void CheckWholeFile(const uint8_t* data, size_t size, const Reference& r) {
    // A real file, as GdkPixbuf hands over: the module may ask its size.
    const int fd = memfd_create("r42-fuzz", 0);
    REQUIRE(fd >= 0);
    REQUIRE(size == 0 || write(fd, data, size) == static_cast<ssize_t>(size));
    REQUIRE(lseek(fd, 0, SEEK_SET) == 0);
    std::FILE* file = fdopen(fd, "rb");
    REQUIRE(file != nullptr);
    GError* error = nullptr;
    GdkPixbuf* pixbuf = Module().load(file, &error);
    std::fclose(file);
    CheckError(pixbuf != nullptr, &error);
    REQUIRE((pixbuf != nullptr) == ifr42_fuzz::ViewerShows(r));
    if (pixbuf == nullptr) return;
    CheckFullSize(pixbuf, r);
    Release(pixbuf);
}

struct Run {
    const Control* control = nullptr;
    const uint8_t* file = nullptr;
    size_t file_size = 0;
    int announced = 0;
    int asked_width = 0;
    int asked_height = 0;
    int prepared = 0;
    GdkPixbuf* pixbuf = nullptr;  // the reference the caller keeps
    int updates = 0;
    std::vector<bool> rows_updated;
};

void OnSize(int* width, int* height, gpointer data) {
    auto* run = static_cast<Run*>(data);
    REQUIRE(++run->announced == 1);
    // The size is the header's, which is in by now.
    r42::PictureHeader h;
    REQUIRE(r42::ReadPictureHeader(run->file, run->file_size, r42::HeaderExtent::kThroughDimensions,
                                   &h) == r42::FormatError::kNone);
    REQUIRE(*width == h.width && *height == h.height);
    switch (run->control->answer) {
        case SizeAnswer::kKeep:
            break;
        case SizeAnswer::kShrink:
            *width = std::max(1, static_cast<int>((int64_t{*width} * run->control->shrink_x) / 255));
            *height = std::max(1, static_cast<int>((int64_t{*height} * run->control->shrink_y) / 255));
            break;
        case SizeAnswer::kZero:
            *width = 0;
            *height = 0;
            break;
        case SizeAnswer::kNegative:
            *width = -1;
            *height = -1;
            break;
    }
    run->asked_width = *width;
    run->asked_height = *height;
}

// What GdkPixbufLoader does with the picture: keeps a reference.
void Take(Run* run, GdkPixbuf* pixbuf) {
    REQUIRE(pixbuf != nullptr);
    run->pixbuf = GDK_PIXBUF(g_object_ref(pixbuf));
    run->rows_updated.assign(static_cast<size_t>(gdk_pixbuf_get_height(pixbuf)), false);
}

void OnPrepared(GdkPixbuf* pixbuf, GdkPixbufAnimation* animation, gpointer data) {
    auto* run = static_cast<Run*>(data);
    REQUIRE(++run->prepared == 1);
    REQUIRE(animation == nullptr);
    Take(run, pixbuf);
}

void OnUpdated(GdkPixbuf* pixbuf, int x, int y, int width, int height, gpointer data) {
    auto* run = static_cast<Run*>(data);
    ++run->updates;
    if (run->control->prepared_func) {
        REQUIRE(run->prepared == 1 && pixbuf == run->pixbuf);
    } else if (run->pixbuf == nullptr) {
        Take(run, pixbuf);
    } else {
        REQUIRE(pixbuf == run->pixbuf);
    }
    REQUIRE(x >= 0 && y >= 0 && width > 0 && height > 0);
    REQUIRE(x <= gdk_pixbuf_get_width(pixbuf) - width);
    REQUIRE(y <= gdk_pixbuf_get_height(pixbuf) - height);
    if (x == 0 && width == gdk_pixbuf_get_width(pixbuf)) {
        for (int row = y; row < y + height; ++row) run->rows_updated[static_cast<size_t>(row)] = true;
    }
}

void CheckIncremental(const Control& control, const uint8_t* data, size_t size,
                      const Reference& r) {
    Run run;
    run.control = &control;
    run.file = data;
    run.file_size = size;
    const GdkPixbufModule& module = Module();
    GError* error = nullptr;
    gpointer context = module.begin_load(control.size_func ? OnSize : nullptr,
                                         control.prepared_func ? OnPrepared : nullptr,
                                         control.updated_func ? OnUpdated : nullptr, &run, &error);
    REQUIRE(context != nullptr);
    CheckError(true, &error);

    uint32_t state = control.seed;
    bool written = true;
    for (size_t at = 0; written && at < size;) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        const size_t n = std::min(size - at, 1 + state % control.largest_write);
        // Each write from its own block, so a read past it is seen.
        const std::vector<guchar> piece(data + at, data + at + n);
        written = module.load_increment(context, piece.data(), static_cast<guint>(n), &error);
        CheckError(written, &error);
        at += n;
    }
    if (!written) {
        // A failed load stays failed.
        const guchar more = 0;
        REQUIRE(!module.load_increment(context, &more, 1, &error));
        CheckError(false, &error);
    }
    const bool stopped = module.stop_load(context, &error);
    CheckError(stopped, &error);

    const bool refused = control.size_func &&
                         (control.answer == SizeAnswer::kZero || control.answer == SizeAnswer::kNegative);
    const bool made = ifr42_fuzz::ViewerShows(r) && !refused;
    // A refused picture takes the rest of the file without complaint.
    if (made || (refused && run.announced == 1)) REQUIRE(written);
    REQUIRE(stopped == made);
    if (made && control.size_func) REQUIRE(run.announced == 1);
    if (control.prepared_func) REQUIRE(run.prepared == (made ? 1 : 0));
    if (control.updated_func) REQUIRE((run.updates > 0) == made);
    if (run.pixbuf == nullptr) return;
    REQUIRE(made);

    if (control.size_func && control.answer == SizeAnswer::kShrink) {
        REQUIRE(gdk_pixbuf_get_width(run.pixbuf) == run.asked_width);
        REQUIRE(gdk_pixbuf_get_height(run.pixbuf) == run.asked_height);
    } else {
        CheckFullSize(run.pixbuf, r);
    }
    if (control.updated_func) {
        for (const bool row : run.rows_updated) REQUIRE(row);
    }
    Release(run.pixbuf);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kControlBytes) return 0;
    const Control control = ReadControl(data);
    data += kControlBytes;
    size -= kControlBytes;
    const Reference reference = ifr42_fuzz::DecodeWithPlugin(data, size);
    CheckWholeFile(data, size, reference);
    CheckIncremental(control, data, size, reference);
    return 0;
}
