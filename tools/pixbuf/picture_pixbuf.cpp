#include "tools/pixbuf/picture_pixbuf.h"

#include <array>
#include <cstring>

#include "format/pixel_stream.h"
#include "tools/host/host_picture.h"
#include "tools/host/plugin_module.h"
#include "tools/viewer_limit/viewer_limit.h"

namespace r42pixbuf {
namespace {

// The limit's side as a square, for the message.
constexpr int32_t kLimitSide = 1 << 14;
static_assert(uint64_t{kLimitSide} * kLimitSide == r42viewer::kMaxPixels,
              "the message names the limit as a square");

void SetBroken(GError** error, const char* reason) {
    g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_CORRUPT_IMAGE, "broken data: %s", reason);
}

void SetOutOfMemory(GError** error, int32_t width, int32_t height) {
    g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                "out of memory for a picture of %d x %d pixels", static_cast<int>(width),
                static_cast<int>(height));
}

Verdict Refuse(GError** error, r42::ImpossibleField field, const r42::PictureHeader& so_far) {
    switch (field) {
        case r42::ImpossibleField::kPaletteCount:
            SetBroken(error, "the palette count is negative");
            break;
        case r42::ImpossibleField::kDimensions:
            SetBroken(error, "the width or height is negative or too large for any picture");
            break;
        case r42::ImpossibleField::kStreamLength:
            SetBroken(error, "the pixel stream length is negative");
            break;
        case r42::ImpossibleField::kStreamTooShort:
            g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_CORRUPT_IMAGE,
                        "broken data: the pixel stream is too short for %d x %d pixels",
                        static_cast<int>(so_far.width), static_cast<int>(so_far.height));
            break;
        case r42::ImpossibleField::kNone:
            SetBroken(error, "the header is impossible");
            break;
    }
    return Verdict::kFailed;
}

// Frees a pixbuf on every way out unless it is handed on.
struct PixbufRef {
    GdkPixbuf* pixbuf;
    ~PixbufRef() {
        if (pixbuf != nullptr) g_object_unref(pixbuf);
    }
    GdkPixbuf* Release() {
        GdkPixbuf* p = pixbuf;
        pixbuf = nullptr;
        return p;
    }
};

}  // namespace

Verdict JudgeHeader(const uint8_t* bytes, size_t size, HeaderJudgement* judgement,
                    GError** error) {
    if (!judgement->is_r42) {
        if (size < kSignatureBytes) return Verdict::kGoOn;
        // Native builds have the exports linked in; the module "load" only
        // fills in their addresses.
        r42host::PluginModule plugin;
        std::string why;
        if (!plugin.Load(r42host::DefaultPluginPath(), &why)) {
            g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_FAILED, "%s", why.c_str());
            return Verdict::kFailed;
        }
        if (!r42host::LooksLikeR42(plugin.api(), bytes, size)) {
            g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_UNKNOWN_TYPE,
                                "not an R42 picture");
            return Verdict::kFailed;
        }
        judgement->is_r42 = true;
    }
    r42::ImpossibleField field = r42::ImpossibleField::kNone;
    r42::PictureHeader header;
    if (!judgement->size_known) {
        const r42::FormatError e = r42::ReadPictureHeader(
            bytes, size, r42::HeaderExtent::kThroughDimensions, &header, &field);
        if (e == r42::FormatError::kTruncated) return Verdict::kGoOn;
        if (e != r42::FormatError::kNone) return Refuse(error, field, header);
        // A valid R42 picture may have no pixels; a pixbuf cannot be empty.
        if (header.width == 0 || header.height == 0) {
            g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_CORRUPT_IMAGE,
                        "empty picture (%d x %d pixels)", static_cast<int>(header.width),
                        static_cast<int>(header.height));
            return Verdict::kFailed;
        }
        judgement->header = header;
        judgement->size_known = true;
    }
    if (!judgement->complete) {
        const r42::FormatError e = r42::ReadPictureHeader(
            bytes, size, r42::HeaderExtent::kThroughStreamLength, &header, &field);
        if (e == r42::FormatError::kTruncated) return Verdict::kGoOn;
        if (e != r42::FormatError::kNone) return Refuse(error, field, judgement->header);
        judgement->header = header;
        judgement->end = header.stream_offset + static_cast<uint32_t>(header.stream_length);
        judgement->complete = true;
    }
    return Verdict::kGoOn;
}

Verdict CheckPixelLimit(int32_t width, int32_t height, GError** error) {
    if (r42viewer::WithinPixelLimit(width, height)) return Verdict::kGoOn;
    g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                "the picture is %d x %d pixels; a viewer builds at most %llu (%d x %d)",
                static_cast<int>(width), static_cast<int>(height),
                static_cast<unsigned long long>(r42viewer::kMaxPixels), kLimitSide, kLimitSide);
    return Verdict::kFailed;
}

void SetCutShort(GError** error) { SetBroken(error, "the file ends before the picture does"); }

GdkPixbuf* DecodePixbuf(std::vector<uint8_t>* bytes, const HeaderJudgement& judgement, int width,
                        int height, GError** error) {
    const r42::PictureHeader& h = judgement.header;
    if (!judgement.complete || bytes->size() < judgement.end) {
        SetCutShort(error);
        return nullptr;
    }
    if (CheckPixelLimit(h.width, h.height, error) != Verdict::kGoOn) return nullptr;
    // Rows of three bytes per pixel must be addressable by GdkPixbuf's int
    // row stride.
    if (gdk_pixbuf_calculate_rowstride(GDK_COLORSPACE_RGB, FALSE, 8, h.width, h.height) <= 0) {
        SetOutOfMemory(error, h.width, h.height);
        return nullptr;
    }
    PixbufRef full{gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, h.width, h.height)};
    if (full.pixbuf == nullptr) {
        SetOutOfMemory(error, h.width, h.height);
        return nullptr;
    }

    // What the plug-in hands a viewer: the file's first 256 colours, black
    // after them; the comment up to its first zero byte.
    std::array<r42::PaletteColor, 256> colors{};
    const uint32_t palette_count = static_cast<uint32_t>(h.palette_count);
    for (uint32_t i = 0; i < colors.size() && i < palette_count; ++i) {
        colors[i] = r42::ReadPaletteColor(bytes->data(), h, i);
    }
    const char* comment = reinterpret_cast<const char*>(bytes->data() + h.comment_offset);
    const void* zero = std::memchr(comment, 0, h.comment_length);
    const std::string text(comment, zero != nullptr ? static_cast<const char*>(zero) - comment
                                                    : h.comment_length);

    // The indices go into the last width * height bytes of the pixbuf's own
    // memory, and each row is then widened to colours from the front. The
    // write for pixel i ends before index i + 1: with a stride s >= 3w the
    // gap is (s - w)(height - 1 - y) + 2(w - x) - 1 >= 1 bytes.
    guchar* pixels = gdk_pixbuf_get_pixels(full.pixbuf);
    const size_t length = gdk_pixbuf_get_byte_length(full.pixbuf);
    const size_t w = static_cast<uint32_t>(h.width);
    const size_t count = w * static_cast<uint32_t>(h.height);  // within kMaxPixels
    const size_t stride = static_cast<size_t>(gdk_pixbuf_get_rowstride(full.pixbuf));
    if (length < 3 * count || stride < 3 * w) {
        SetOutOfMemory(error, h.width, h.height);
        return nullptr;
    }
    uint8_t* indices = pixels + (length - count);
    const r42::FormatError decoded = r42::DecodePixelStream(
        bytes->data() + h.stream_offset, static_cast<uint32_t>(h.stream_length), h.width, h.height,
        indices, count);
    std::vector<uint8_t>().swap(*bytes);
    if (decoded != r42::FormatError::kNone) {
        SetBroken(error, decoded == r42::FormatError::kTruncated
                             ? "the pixel stream ends before the picture does"
                             : "the pixel stream does not fit the picture");
        return nullptr;
    }
    for (size_t y = 0; y < static_cast<uint32_t>(h.height); ++y) {
        const uint8_t* in = indices + y * w;
        guchar* out = pixels + y * stride;
        for (size_t x = 0; x < w; ++x, out += 3) {
            const r42::PaletteColor c = colors[in[x]];
            out[0] = c.red;
            out[1] = c.green;
            out[2] = c.blue;
        }
    }

    PixbufRef shown{nullptr};
    if (width == h.width && height == h.height) {
        shown.pixbuf = full.Release();
    } else {
        shown.pixbuf = gdk_pixbuf_scale_simple(full.pixbuf, width, height, GDK_INTERP_BILINEAR);
        if (shown.pixbuf == nullptr) {
            SetOutOfMemory(error, width, height);
            return nullptr;
        }
    }
    if (IsPrintableText(text)) gdk_pixbuf_set_option(shown.pixbuf, "comment", text.c_str());
    return shown.Release();
}

bool IsPrintableText(const std::string& text) {
    if (text.empty() || !g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
        return false;
    }
    for (const char* p = text.c_str(); *p != '\0'; p = g_utf8_next_char(p)) {
        const gunichar c = g_utf8_get_char(p);
        if (c != '\t' && c != '\n' && c != '\r' && g_unichar_iscntrl(c)) return false;
    }
    return true;
}

}  // namespace r42pixbuf
