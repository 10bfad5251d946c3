// The GdkPixbuf loader module for R42 pictures. GdkPixbuf finds it through
// its loaders cache and calls the two entry points at the bottom; every
// other name in the module stays inside it (see loader.map).
//
// The header is judged at every write until it is complete, so an
// impossible field fails the write that brought it, and a picture over the
// viewers' size limit is refused before any pixel memory is taken. The
// size is announced as soon as the dimensions are in, so a caller can ask
// for a scaled picture (or, with a size of 0, for no pixels at all). The
// pixel stream is only decodable as a whole: the bytes are collected and
// decoded by the write that brings the stream's last byte; whatever
// follows the stream is not kept.
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <new>
#include <vector>

#include "format/limits.h"
#include "format/signature.h"
#include "tools/pixbuf/picture_pixbuf.h"

namespace {

using r42pixbuf::Verdict;

// What a stream may take beyond a byte and an eighth a pixel before the
// room reserved for it runs out.
constexpr uint64_t kReserveSlack = uint64_t{64} * 1024;

struct LoadContext {
    GdkPixbufModuleSizeFunc size_func = nullptr;
    GdkPixbufModulePreparedFunc prepared_func = nullptr;
    GdkPixbufModuleUpdatedFunc updated_func = nullptr;
    gpointer user_data = nullptr;

    std::vector<uint8_t> bytes;
    r42pixbuf::HeaderJudgement judgement;
    bool size_announced = false;
    bool no_pixels_wanted = false;  // the caller answered the size with 0
    bool failed = false;            // an error was reported: never decode
    bool done = false;              // the picture was handed over
    int width = 0;                  // what the caller wants
    int height = 0;
    GdkPixbuf* pixbuf = nullptr;    // a whole-file load's result
};

void SetOutOfMemory(GError** error) {
    g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                        "out of memory");
}

void SetNoPixelsWanted(GError** error) {
    g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_FAILED,
                        "no pixels were asked for");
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

// Decodes the complete picture and hands it over: to prepared once it is
// complete, then one update for all of it; or kept for a whole-file load.
bool Decode(LoadContext* context, GError** error) {
    GdkPixbuf* pixbuf = r42pixbuf::DecodePixbuf(&context->bytes, context->judgement,
                                                context->width, context->height, error);
    if (pixbuf == nullptr) return false;
    context->done = true;
    if (context->prepared_func != nullptr) {
        context->prepared_func(pixbuf, nullptr, context->user_data);
    }
    if (context->updated_func != nullptr) {
        context->updated_func(pixbuf, 0, 0, gdk_pixbuf_get_width(pixbuf),
                              gdk_pixbuf_get_height(pixbuf), context->user_data);
    }
    if (context->prepared_func == nullptr) {
        context->pixbuf = pixbuf;
    } else {
        g_object_unref(pixbuf);
    }
    return true;
}

bool AddBytes(LoadContext* context, const guchar* buf, size_t size, GError** error) {
    if (context->done || context->no_pixels_wanted) return true;
    // Only the bytes up to the stream's end are kept once it is known.
    const r42pixbuf::HeaderJudgement& judgement = context->judgement;
    if (judgement.complete && size > judgement.end - context->bytes.size()) {
        size = judgement.end - context->bytes.size();
    }
    if (size > r42::kMaxFileBytes - context->bytes.size()) {
        g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_CORRUPT_IMAGE,
                            "broken data: the file is too large for an R42 picture");
        return false;
    }
    context->bytes.insert(context->bytes.end(), buf, buf + size);

    if (!judgement.complete) {
        const bool size_was_known = judgement.size_known;
        if (r42pixbuf::JudgeHeader(context->bytes.data(), context->bytes.size(),
                                   &context->judgement, error) != Verdict::kGoOn) {
            return false;
        }
        if (!size_was_known && judgement.size_known) {
            AnnounceSize(context, judgement.header.width, judgement.header.height);
            if (context->no_pixels_wanted) return true;
            // The limit is on the picture, whatever size was asked for: a
            // thumbnail of a larger one is refused as every viewer host
            // refuses it.
            if (r42pixbuf::CheckPixelLimit(judgement.header.width, judgement.header.height,
                                           error) != Verdict::kGoOn) {
                std::vector<uint8_t>().swap(context->bytes);
                return false;
            }
        }
    }
    if (judgement.complete && context->bytes.size() >= judgement.end) return Decode(context, error);
    // Once the picture's end is known, room for all of it at once: growing
    // by doubling would hold the old block and its copy together at each
    // step. But a stream length is only a claim: room is made for no more
    // than a stream that takes little more than a byte a pixel (every kind
    // of picture but one padded with runs of nothing), and past that the
    // bytes grow as they come.
    if (judgement.complete && context->bytes.capacity() < judgement.end) {
        const uint64_t pixels = uint64_t{static_cast<uint32_t>(judgement.header.width)} *
                                static_cast<uint32_t>(judgement.header.height);
        const uint64_t likely = judgement.header.stream_offset + pixels + pixels / 8 + kReserveSlack;
        context->bytes.reserve(static_cast<size_t>(std::min<uint64_t>(judgement.end, likely)));
    }
    return true;
}

// The end of the bytes: the picture must be complete by now.
bool FinishLoad(LoadContext* context, GError** error) {
    if (context->done) return true;
    if (context->no_pixels_wanted) {
        SetNoPixelsWanted(error);
        return false;
    }
    if (!context->judgement.is_r42 && !context->bytes.empty() &&
        context->bytes.size() < r42::kSignatureSize) {
        g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_CORRUPT_IMAGE,
                            "broken data: the file ends within the signature");
        return false;
    }
    r42pixbuf::SetCutShort(error);
    return false;
}

// Runs one step of a load: false, with *error set and the load marked as
// failed, if it failed. C++ allocation failures end here as GErrors;
// nothing is thrown into GdkPixbuf.
template <typename Step>
bool Guarded(LoadContext* context, GError** error, Step step) {
    if (context->failed) {
        g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_FAILED,
                            "the picture already failed to load");
        return false;
    }
    bool ok = false;
    try {
        ok = step();
    } catch (const std::bad_alloc&) {
        SetOutOfMemory(error);
    }
    if (!ok) {
        context->failed = true;
        std::vector<uint8_t>().swap(context->bytes);
    }
    return ok;
}

// Module entry points.

GdkPixbuf* LoadWhole(FILE* file, GError** error) {
    LoadContext context;
    const bool ok = Guarded(&context, error, [&] {
        // The file's size, when it has one, so its bytes are kept in one
        // block of that size rather than a growing one.
        struct stat info;
        if (fstat(fileno(file), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0 &&
            static_cast<uint64_t>(info.st_size) <= r42::kMaxFileBytes) {
            context.bytes.reserve(static_cast<size_t>(info.st_size));
        }
        std::vector<uint8_t> chunk(1 << 16);
        size_t got;
        while (!context.done && (got = std::fread(chunk.data(), 1, chunk.size(), file)) > 0) {
            if (!AddBytes(&context, chunk.data(), got, error)) return false;
        }
        if (context.done) return true;
        if (std::ferror(file) != 0) {
            g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_FAILED,
                                "the file cannot be read");
            return false;
        }
        return FinishLoad(&context, error);
    });
    if (!ok) return nullptr;
    return context.pixbuf;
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
    return Guarded(context, error, [&] { return AddBytes(context, buf, size, error); });
}

gboolean StopLoad(gpointer data, GError** error) {
    std::unique_ptr<LoadContext> context(static_cast<LoadContext*>(data));
    const gboolean ok =
        Guarded(context.get(), error, [&] { return FinishLoad(context.get(), error); });
    // A caller that gave no prepared callback never took the picture:
    // nobody else holds it.
    if (context->pixbuf != nullptr) g_object_unref(context->pixbuf);
    return ok;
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
// The signature at offset 0, as GdkPixbuf's C-string patterns: a zero byte
// cannot stand in one, so the prefix has a placeholder there and the mask's
// 'z' asks for the zero; ' ' asks for the prefix's byte.
using SignaturePattern = std::array<char, r42::kSignatureSize + 1>;
constexpr SignaturePattern SignaturePrefix() {
    SignaturePattern prefix{};
    for (size_t i = 0; i < r42::kSignatureSize; ++i) {
        prefix[i] = r42::kSignature[i] == 0 ? 'x' : static_cast<char>(r42::kSignature[i]);
    }
    return prefix;
}
constexpr SignaturePattern SignatureMask() {
    SignaturePattern mask{};
    for (size_t i = 0; i < r42::kSignatureSize; ++i) mask[i] = r42::kSignature[i] == 0 ? 'z' : ' ';
    return mask;
}
SignaturePattern kSignaturePrefix = SignaturePrefix();
SignaturePattern kSignatureMask = SignatureMask();
GdkPixbufModulePattern kSignature[] = {
    {kSignaturePrefix.data(), kSignatureMask.data(), 100},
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
