// The GdkPixbuf loader module for R42 pictures. GdkPixbuf finds it through
// its loaders cache and calls the two entry points at the bottom; every
// other name in the module stays inside it (see loader.map).
//
// Whole-file loads decode at once. Incremental loads collect the bytes and
// decode when the caller closes the loader, because the pixel stream is
// only decodable as a whole. The size is announced as soon as the header
// is in, so a caller can ask for a scaled picture (or, with a size of 0,
// for no pixels at all) before the decode.
#include <cstddef>
#include <cstdio>
#include <memory>
#include <new>
#include <vector>

#include "tools/pixbuf/picture_pixbuf.h"

namespace {

using r42pixbuf::Peek;

// Size answers are tried again only once the collected bytes have doubled,
// so a picture fed in tiny pieces costs no more than twice its header.
constexpr size_t kFirstPeek = 32;

struct LoadContext {
    GdkPixbufModuleSizeFunc size_func = nullptr;
    GdkPixbufModulePreparedFunc prepared_func = nullptr;
    GdkPixbufModuleUpdatedFunc updated_func = nullptr;
    gpointer user_data = nullptr;

    std::vector<uint8_t> bytes;
    size_t next_peek = kFirstPeek;
    bool size_announced = false;
    bool no_pixels_wanted = false;  // the caller answered the size with 0
    int width = 0;                  // what the caller wants
    int height = 0;
};

void SetOutOfMemory(GError** error) {
    g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                        "out of memory");
}

// Tells the caller the picture's size and keeps the size it asks for.
void AnnounceSize(LoadContext* context, int width, int height) {
    context->size_announced = true;
    context->width = width;
    context->height = height;
    if (context->size_func != nullptr) {
        context->size_func(&context->width, &context->height, context->user_data);
    }
    if (context->width <= 0 || context->height <= 0) {
        context->no_pixels_wanted = true;
        std::vector<uint8_t>().swap(context->bytes);
    }
}

bool AddBytes(LoadContext* context, const guchar* buf, guint size, GError** error) {
    if (size > r42pixbuf::kMaxPictureFileBytes - context->bytes.size()) {
        g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_CORRUPT_IMAGE,
                            "the file is too large for an R42 picture");
        return false;
    }
    context->bytes.insert(context->bytes.end(), buf, buf + size);

    if (context->size_announced || context->bytes.size() < context->next_peek) return true;
    int width = 0;
    int height = 0;
    switch (r42pixbuf::PeekPicture(context->bytes.data(), context->bytes.size(), &width, &height)) {
        case Peek::kNotR42:
            g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_UNKNOWN_TYPE,
                                "not an R42 picture");
            return false;
        case Peek::kSize:
            AnnounceSize(context, width, height);
            break;
        case Peek::kNeedMore:
            context->next_peek = context->bytes.size() * 2;
            break;
    }
    return true;
}

void SetNoPixelsWanted(GError** error) {
    g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_FAILED,
                        "no pixels were asked for");
}

// Decodes the collected picture and hands it to the caller: prepared once
// it is complete, then one update for all of it.
bool FinishLoad(LoadContext* context, GError** error) {
    if (context->no_pixels_wanted) {
        SetNoPixelsWanted(error);
        return false;
    }
    r42host::HostPicture picture;
    const bool read =
        r42pixbuf::ReadPicture(context->bytes.data(), context->bytes.size(), &picture, error);
    std::vector<uint8_t>().swap(context->bytes);
    if (!read) return false;
    if (!context->size_announced) {
        AnnounceSize(context, picture.width, picture.height);
        if (context->no_pixels_wanted) {
            SetNoPixelsWanted(error);
            return false;
        }
    }

    GdkPixbuf* pixbuf = r42pixbuf::PixbufOf(picture, context->width, context->height, error);
    if (pixbuf == nullptr) return false;
    if (context->prepared_func != nullptr) {
        context->prepared_func(pixbuf, nullptr, context->user_data);
    }
    if (context->updated_func != nullptr) {
        context->updated_func(pixbuf, 0, 0, gdk_pixbuf_get_width(pixbuf),
                              gdk_pixbuf_get_height(pixbuf), context->user_data);
    }
    g_object_unref(pixbuf);
    return true;
}

// Module entry points. C++ allocation failures end here as GErrors; nothing
// is thrown into GdkPixbuf.

GdkPixbuf* LoadWhole(FILE* file, GError** error) {
    try {
        std::vector<uint8_t> bytes;
        std::vector<uint8_t> chunk(1 << 16);
        size_t got;
        while ((got = std::fread(chunk.data(), 1, chunk.size(), file)) > 0) {
            if (got > r42pixbuf::kMaxPictureFileBytes - bytes.size()) {
                g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_CORRUPT_IMAGE,
                                    "the file is too large for an R42 picture");
                return nullptr;
            }
            bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(got));
        }
        if (std::ferror(file) != 0) {
            g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_FAILED,
                                "the file cannot be read");
            return nullptr;
        }
        r42host::HostPicture picture;
        if (!r42pixbuf::ReadPicture(bytes.data(), bytes.size(), &picture, error)) return nullptr;
        std::vector<uint8_t>().swap(bytes);
        return r42pixbuf::PixbufOf(picture, picture.width, picture.height, error);
    } catch (const std::bad_alloc&) {
        SetOutOfMemory(error);
        return nullptr;
    }
}

gpointer BeginLoad(GdkPixbufModuleSizeFunc size_func, GdkPixbufModulePreparedFunc prepared_func,
                   GdkPixbufModuleUpdatedFunc updated_func, gpointer user_data, GError** error) {
    auto* context = new (std::nothrow) LoadContext;
    if (context == nullptr) {
        SetOutOfMemory(error);
        return nullptr;
    }
    context->size_func = size_func;
    context->prepared_func = prepared_func;
    context->updated_func = updated_func;
    context->user_data = user_data;
    return context;
}

gboolean LoadIncrement(gpointer data, const guchar* buf, guint size, GError** error) {
    auto* context = static_cast<LoadContext*>(data);
    // Once the caller has said it wants no pixels, the rest is not kept.
    if (context->no_pixels_wanted) return TRUE;
    try {
        return AddBytes(context, buf, size, error);
    } catch (const std::bad_alloc&) {
        SetOutOfMemory(error);
        return FALSE;
    }
}

gboolean StopLoad(gpointer data, GError** error) {
    std::unique_ptr<LoadContext> context(static_cast<LoadContext*>(data));
    try {
        return FinishLoad(context.get(), error);
    } catch (const std::bad_alloc&) {
        SetOutOfMemory(error);
        return FALSE;
    }
}

// GdkPixbuf keeps pointers to these for as long as the module is loaded.
char kFormatName[] = "r42";
// The description is the one place of the module's info with room for the
// release it came from (IFR42_VERSION, the project's version).
char kDescription[] = "R42 picture (ifr42 " IFR42_VERSION ")";
char kLicense[] = "MIT";
char kMimeType[] = "image/x-r42";
char kExtension[] = "r42";
gchar* kMimeTypes[] = {kMimeType, nullptr};
gchar* kExtensions[] = {kExtension, nullptr};
// 0x00 0x0D "MarrowLantern" at offset 0. A zero byte cannot stand in a C
// string, so the pattern has a placeholder there and the mask's 'z' asks
// for the zero.
char kSignaturePrefix[] = "x\rMarrowLantern";
char kSignatureMask[] = "z              ";
static_assert(sizeof(kSignaturePrefix) == r42pixbuf::kSignatureBytes + 1, "15 signature bytes");
static_assert(sizeof(kSignatureMask) == sizeof(kSignaturePrefix), "one mask byte per byte");
GdkPixbufModulePattern kSignature[] = {
    {kSignaturePrefix, kSignatureMask, 100},
    {nullptr, nullptr, 0},
};

}  // namespace

extern "C" {

G_MODULE_EXPORT void fill_vtable(GdkPixbufModule* module) {
    module->load = LoadWhole;
    module->begin_load = BeginLoad;
    module->load_increment = LoadIncrement;
    module->stop_load = StopLoad;
}

G_MODULE_EXPORT void fill_info(GdkPixbufFormat* info) {
    info->name = kFormatName;
    info->signature = kSignature;
    info->description = kDescription;
    info->mime_types = kMimeTypes;
    info->extensions = kExtensions;
    info->license = kLicense;
    // No state is shared between loads.
    info->flags = GDK_PIXBUF_FORMAT_THREADSAFE;
}

}  // extern "C"
