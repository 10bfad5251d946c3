#include "tools/pixbuf/picture_pixbuf.h"

#include <array>

#include "tools/host/plugin_module.h"

namespace r42pixbuf {
namespace {

// Native builds have the exports linked in; the module "load" only fills in
// their addresses, so each call can take its own.
bool LoadPlugin(r42host::PluginModule* plugin, GError** error) {
    std::string why;
    if (plugin->Load(r42host::DefaultPluginPath(), &why)) return true;
    g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_FAILED, "%s", why.c_str());
    return false;
}

void SetReadError(const r42host::ReadStatus& status, GError** error) {
    GdkPixbufError code = GDK_PIXBUF_ERROR_FAILED;
    if (status.kind == r42host::ReadStatus::Kind::kNotR42) {
        code = GDK_PIXBUF_ERROR_UNKNOWN_TYPE;
    } else if (status.kind == r42host::ReadStatus::Kind::kPluginError) {
        // The plug-in's codes for broken data and for memory it could not get.
        if (status.code == 3) code = GDK_PIXBUF_ERROR_CORRUPT_IMAGE;
        if (status.code == 4) code = GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY;
    }
    g_set_error(error, GDK_PIXBUF_ERROR, code, "%s", r42host::DescribeStatus(status).c_str());
}

void SetOutOfMemory(GError** error) {
    g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                        "out of memory");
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

Peek PeekPicture(const uint8_t* bytes, size_t size, int* width, int* height) {
    r42host::PluginModule plugin;
    if (size > kMaxPictureFileBytes || !LoadPlugin(&plugin, nullptr)) return Peek::kNeedMore;
    if (size >= kSignatureBytes && !r42host::LooksLikeR42(plugin.api(), bytes, size)) {
        return Peek::kNotR42;
    }
    r42host::HostPicture picture;
    if (!r42host::ReadPictureInfoFromBytes(plugin.api(), bytes, size, &picture).ok() ||
        picture.width <= 0 || picture.height <= 0) {
        return Peek::kNeedMore;
    }
    *width = picture.width;
    *height = picture.height;
    return Peek::kSize;
}

bool ReadPicture(const uint8_t* bytes, size_t size, r42host::HostPicture* picture,
                 GError** error) {
    if (size > kMaxPictureFileBytes) {
        g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_CORRUPT_IMAGE,
                            "the file is too large for an R42 picture");
        return false;
    }
    r42host::PluginModule plugin;
    if (!LoadPlugin(&plugin, error)) return false;
    const r42host::ReadStatus status =
        r42host::ReadPictureFromBytes(plugin.api(), bytes, size, picture);
    if (!status.ok()) {
        SetReadError(status, error);
        return false;
    }
    // A valid R42 picture may have no pixels; a pixbuf cannot be empty.
    if (picture->width <= 0 || picture->height <= 0) {
        g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_CORRUPT_IMAGE,
                    "empty picture (%d x %d pixels)", static_cast<int>(picture->width),
                    static_cast<int>(picture->height));
        return false;
    }
    return true;
}

GdkPixbuf* PixbufOf(const r42host::HostPicture& picture, int width, int height, GError** error) {
    // Rows of three bytes per pixel must be addressable by GdkPixbuf's int
    // row stride.
    if (gdk_pixbuf_calculate_rowstride(GDK_COLORSPACE_RGB, FALSE, 8, picture.width,
                                       picture.height) <= 0) {
        g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                    "the picture is too large to show (%d x %d pixels)",
                    static_cast<int>(picture.width), static_cast<int>(picture.height));
        return nullptr;
    }
    PixbufRef full{gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, picture.width, picture.height)};
    if (full.pixbuf == nullptr) {
        SetOutOfMemory(error);
        return nullptr;
    }

    std::array<r42host::Rgb, 256> colors;
    for (size_t i = 0; i < colors.size(); ++i) {
        colors[i] = picture.PaletteColor(static_cast<uint8_t>(i));
    }
    const size_t stride = static_cast<size_t>(gdk_pixbuf_get_rowstride(full.pixbuf));
    guchar* out_row = gdk_pixbuf_get_pixels(full.pixbuf);
    for (int32_t y = 0; y < picture.height; ++y, out_row += stride) {
        const uint8_t* in = picture.TopDownRow(y);
        guchar* out = out_row;
        for (int32_t x = 0; x < picture.width; ++x, out += 3) {
            const r42host::Rgb c = colors[in[x]];
            out[0] = c.red;
            out[1] = c.green;
            out[2] = c.blue;
        }
    }

    PixbufRef shown{nullptr};
    if (width == picture.width && height == picture.height) {
        shown.pixbuf = full.Release();
    } else {
        shown.pixbuf = gdk_pixbuf_scale_simple(full.pixbuf, width, height, GDK_INTERP_BILINEAR);
        if (shown.pixbuf == nullptr) {
            SetOutOfMemory(error);
            return nullptr;
        }
    }
    if (IsPrintableText(picture.comment)) {
        gdk_pixbuf_set_option(shown.pixbuf, "comment", picture.comment.c_str());
    }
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
