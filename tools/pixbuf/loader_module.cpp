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
//
// The module needs no C++ runtime (no exceptions, nothing of libstdc++),
// so loading it into a process that has none, as a thumbnailer is, loads
// nothing but the module itself.
#include <sys/stat.h>

#include <array>
#include <cstddef>
#include <cstdio>
#include <new>

#include "format/limits.h"
#include "format/signature.h"
#include "tools/pixbuf/picture_pixbuf.h"

namespace {

using r42pixbuf::Verdict;

// What a whole-file load reads at first: the header is judged on it
// before the rest of the file is read in one go.
constexpr size_t kFirstRead = size_t{64} * 1024;

struct LoadContext {
    GdkPixbufModuleSizeFunc size_func = nullptr;
    GdkPixbufModulePreparedFunc prepared_func = nullptr;
    GdkPixbufModuleUpdatedFunc updated_func = nullptr;
    gpointer user_data = nullptr;

    r42pixbuf::MappedBytes bytes;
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
        context->bytes.Release();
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

// Takes in the `added` bytes just put at the end of context->bytes: only
// those up to the stream's end are kept once it is known. The header is
// judged as far as they go, the picture decoded once they hold all of it.
bool TakeIn(LoadContext* context, size_t added, GError** error) {
    r42pixbuf::MappedBytes& bytes = context->bytes;
    const r42pixbuf::HeaderJudgement& judgement = context->judgement;
    if (judgement.complete) bytes.Cut(judgement.end);
    if (!judgement.complete) {
        const bool size_was_known = judgement.size_known;
        if (r42pixbuf::JudgeHeader(bytes.data(), bytes.size(), &context->judgement, error) !=
            Verdict::kGoOn) {
            return false;
        }
        if (judgement.complete) bytes.Cut(judgement.end);
        if (!size_was_known && judgement.size_known) {
            AnnounceSize(context, judgement.header.width, judgement.header.height);
            if (context->no_pixels_wanted) return true;
            // The limit is on the picture, whatever size was asked for: a
            // thumbnail of a larger one is refused as every viewer host
            // refuses it.
            if (r42pixbuf::CheckPixelLimit(judgement.header.width, judgement.header.height,
                                           error) != Verdict::kGoOn) {
                bytes.Release();
                return false;
            }
        }
    }
    if (judgement.complete && bytes.size() >= judgement.end) return Decode(context, error);
    // Once the picture's end is known, room for all of it at once, as far
    // as the stream is likely to go.
    if (added != 0 && judgement.complete && !bytes.Reserve(r42pixbuf::LikelyRoom(judgement))) {
        SetOutOfMemory(error);
        return false;
    }
    return true;
}

bool AddBytes(LoadContext* context, const guchar* buf, size_t size, GError** error) {
    if (context->done || context->no_pixels_wanted) return true;
    const r42pixbuf::HeaderJudgement& judgement = context->judgement;
    const size_t had = context->bytes.size();
    if (judgement.complete && size > judgement.end - had) size = judgement.end - had;
    if (size > r42::kMaxFileBytes - had) {
        g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_CORRUPT_IMAGE,
                            "broken data: the file is too large for an R42 picture");
        return false;
    }
    if (!context->bytes.Append(buf, size)) {
        SetOutOfMemory(error);
        return false;
    }
    return TakeIn(context, size, error);
}

// The end of the bytes: the picture must be complete by now.
bool FinishLoad(LoadContext* context, GError** error) {
    if (context->done) return true;
    if (context->no_pixels_wanted) {
        SetNoPixelsWanted(error);
        return false;
    }
    if (!context->judgement.is_r42 && context->bytes.size() != 0 &&
        context->bytes.size() < r42::kSignatureSize) {
        g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_CORRUPT_IMAGE,
                            "broken data: the file ends within the signature");
        return false;
    }
    r42pixbuf::SetCutShort(error);
    return false;
}

// Runs one step of a load: false, with *error set and the load marked as
// failed, if it failed.
template <typename Step>
bool Guarded(LoadContext* context, GError** error, Step step) {
    if (context->failed) {
        g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_FAILED,
                            "the picture already failed to load");
        return false;
    }
    const bool ok = step();
    if (!ok) {
        context->failed = true;
        context->bytes.Release();
    }
    return ok;
}

// Reads the file straight into the picture's bytes: a first block for the
// header, then, once the header tells where the picture ends, the rest in
// one read (as far as LikelyRoom goes, then in growing blocks).
bool ReadWhole(LoadContext* context, FILE* file, GError** error) {
    r42pixbuf::MappedBytes& bytes = context->bytes;
    // The file's size, when it has one, so its bytes are kept in one
    // block of that size rather than a growing one.
    struct stat info;
    if (fstat(fileno(file), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0 &&
        static_cast<uint64_t>(info.st_size) <= r42::kMaxFileBytes &&
        !bytes.Reserve(static_cast<size_t>(info.st_size))) {
        SetOutOfMemory(error);
        return false;
    }
    while (!context->done && !context->no_pixels_wanted) {
        const r42pixbuf::HeaderJudgement& judgement = context->judgement;
        size_t want = kFirstRead;
        if (judgement.complete) {
            const size_t room = r42pixbuf::LikelyRoom(judgement);
            if (room > bytes.size() + want) want = room - bytes.size();
            if (want > judgement.end - bytes.size()) want = judgement.end - bytes.size();
        }
        // At most one byte past the largest file: if it comes, the file is
        // too large.
        if (want > r42::kMaxFileBytes - bytes.size()) want = r42::kMaxFileBytes - bytes.size() + 1;
        uint8_t* room = bytes.Room(want);
        if (room == nullptr) {
            SetOutOfMemory(error);
            return false;
        }
        const size_t got = std::fread(room, 1, want, file);
        if (got == 0) break;
        if (got > r42::kMaxFileBytes - bytes.size()) {
            g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_CORRUPT_IMAGE,
                                "broken data: the file is too large for an R42 picture");
            return false;
        }
        bytes.Grow(got);
        if (!TakeIn(context, got, error)) return false;
    }
    if (context->done) return true;
    if (std::ferror(file) != 0) {
        g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_FAILED,
                            "the file cannot be read");
        return false;
    }
    return FinishLoad(context, error);
}

// Module entry points.

GdkPixbuf* LoadWhole(FILE* file, GError** error) {
    LoadContext context;
    if (!Guarded(&context, error, [&] { return ReadWhole(&context, file, error); })) {
        return nullptr;
    }
    return context.pixbuf;
}

gpointer BeginLoad(GdkPixbufModuleSizeFunc size_func, GdkPixbufModulePreparedFunc prepared_func,
                   GdkPixbufModuleUpdatedFunc updated_func, gpointer user_data, GError** error) {
    void* memory = g_try_malloc(sizeof(LoadContext));
    if (memory == nullptr) {
        SetOutOfMemory(error);
        return nullptr;
    }
    auto* context = new (memory) LoadContext;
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
    auto* context = static_cast<LoadContext*>(data);
    const gboolean ok = Guarded(context, error, [&] { return FinishLoad(context, error); });
    // A caller that gave no prepared callback never took the picture:
    // nobody else holds it.
    if (context->pixbuf != nullptr) g_object_unref(context->pixbuf);
    context->~LoadContext();
    g_free(context);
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
