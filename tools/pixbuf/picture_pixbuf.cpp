#include "tools/pixbuf/picture_pixbuf.h"

#include <sys/mman.h>
#include <unistd.h>

#include "format/colors.h"
#include "format/comment.h"
#include "format/limits.h"
#include "format/palette.h"
#include "format/pixel_stream.h"
#include "format/signature.h"
#include "tools/shrink/shrink.h"

namespace r42pixbuf {
namespace {

// The limit's side as a square, for the message.
constexpr int32_t kLimitSide = 1 << 14;

// Rows are decoded and widened to colours a few at a time: about this many
// bytes of the pixbuf, so that a batch's indices are still in the cache
// when they are widened.
constexpr size_t kRowsBatchBytes = size_t{32} * 1024;
// What a stream may take beyond a byte and an eighth a pixel before the
// room reserved for it runs out.
constexpr uint64_t kReserveSlack = uint64_t{64} * 1024;
static_assert(uint64_t{kLimitSide} * kLimitSide == r42::kMaxViewerPixels,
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

// Gives the whole pages of `*bytes` before `read` back to the system, once
// a step's worth more has been read since `released` (where what an
// earlier call gave back ends); returns where what is given back ends. The stream is read
// once, front to back, and the header's palette and comment are copied out
// before it: the pages are never read again, and the pixbuf's pages, each
// touched as its rows are decoded, take their place instead of adding to
// them.
size_t ReleaseRead(MappedBytes* bytes, size_t read, size_t released) {
    constexpr size_t kStep = size_t{1} << 20;
    // Bytes on the heap are few, and the heap keeps its pages for the next
    // picture.
    if (!bytes->mapped() || read < released + kStep) return released;
    const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t start = reinterpret_cast<uintptr_t>(bytes->data());
    const uintptr_t from = (start + released + page - 1) & ~(page - 1);
    const uintptr_t to = (start + read) & ~(page - 1);
    if (to <= from) return released;
    madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
    return static_cast<size_t>(to - start);
}

// Sets the error for a failed decode of the pixels; false when it did not
// fail.
bool SetDecodeError(r42::FormatError decoded, GError** error) {
    switch (decoded) {
        case r42::FormatError::kNone:
            return false;
        case r42::FormatError::kTruncated:
            SetBroken(error, "the pixel stream ends before the picture does");
            return true;
        case r42::FormatError::kImpossibleField:
            SetBroken(error, "the pixel stream does not fit the picture");
            return true;
        case r42::FormatError::kBadArgument:
            break;
    }
    g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_FAILED,
                        "the pixbuf's memory does not fit the picture");
    return true;
}

// The comment's text, when it is showable, freed on every way out.
struct CommentCopy {
    gchar* text = nullptr;
    ~CommentCopy() { g_free(text); }
    void SetOn(GdkPixbuf* pixbuf) const {
        if (text != nullptr) gdk_pixbuf_set_option(pixbuf, "comment", text);
    }
};

// A new RGB pixbuf; a large one in mapped memory (see mapped_bytes.h).
GdkPixbuf* NewPixbuf(int width, int height) {
    const int stride = gdk_pixbuf_calculate_rowstride(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
    if (stride <= 0) return nullptr;
    const uint64_t size = uint64_t{static_cast<uint32_t>(stride)} * static_cast<uint32_t>(height);
    if (size < kMappedPixelsFrom || size > SIZE_MAX) {
        return gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
    }
    size_t mapped = 0;
    guchar* pixels = MapPixels(static_cast<size_t>(size), &mapped);
    if (pixels == nullptr) return nullptr;
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(pixels, GDK_COLORSPACE_RGB, FALSE, 8, width,
                                                 height, stride, FreePixels,
                                                 GSIZE_TO_POINTER(mapped));
    if (pixbuf == nullptr) FreePixels(pixels, GSIZE_TO_POINTER(mapped));
    return pixbuf;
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
        if (size < r42::kSignatureSize) return Verdict::kGoOn;
        if (!r42::HasR42Signature(bytes, size)) {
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
    if (r42::WithinPixelLimit(width, height)) return Verdict::kGoOn;
    g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                "the picture is %d x %d pixels; a viewer builds at most %llu (%d x %d)",
                static_cast<int>(width), static_cast<int>(height),
                static_cast<unsigned long long>(r42::kMaxViewerPixels), kLimitSide, kLimitSide);
    return Verdict::kFailed;
}

void SetCutShort(GError** error) { SetBroken(error, "the file ends before the picture does"); }

size_t LikelyRoom(const HeaderJudgement& judgement) {
    const uint64_t pixels = uint64_t{static_cast<uint32_t>(judgement.header.width)} *
                            static_cast<uint32_t>(judgement.header.height);
    const uint64_t likely = judgement.header.stream_offset + pixels + pixels / 8 + kReserveSlack;
    return likely < judgement.end ? static_cast<size_t>(likely) : judgement.end;
}

GdkPixbuf* DecodePixbuf(MappedBytes* bytes, const HeaderJudgement& judgement, int width,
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
    r42::Palette palette;
    r42::ReadPalette(bytes->data(), h, &palette);
    const r42::CommentText comment = r42::ReadCommentText(bytes->data(), h);
    CommentCopy text;
    if (r42::IsShowableText(comment.bytes, comment.size)) {
        text.text = g_strndup(reinterpret_cast<const char*>(comment.bytes), comment.size);
    }

    // A thumbnail is made at its size while the pixels are decoded; only a
    // picture shown at its own size, or larger, is decoded whole.
    if ((width != h.width || height != h.height) &&
        r42shrink::CanShrink(h.width, h.height, width, height)) {
        PixbufRef small{gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height)};
        if (small.pixbuf == nullptr) {
            SetOutOfMemory(error, width, height);
            return nullptr;
        }
        const r42shrink::ShrinkTarget target{
            gdk_pixbuf_get_pixels(small.pixbuf), gdk_pixbuf_get_byte_length(small.pixbuf),
            static_cast<size_t>(gdk_pixbuf_get_rowstride(small.pixbuf)), width, height,
            r42shrink::PixelLayout{3, 0, 1, 2, -1}};
        const size_t work_size = r42shrink::ShrinkWorkSize(width);
        void* work = work_size == 0 ? nullptr : g_try_malloc(work_size);
        if (work == nullptr) {
            SetOutOfMemory(error, width, height);
            return nullptr;
        }
        const r42::FormatError shrunk =
            r42shrink::ShrinkPicture(bytes->data(), h, palette, target, work, work_size);
        g_free(work);
        bytes->Release();
        if (SetDecodeError(shrunk, error)) return nullptr;
        text.SetOn(small.pixbuf);
        return small.Release();
    }
    PixbufRef full{NewPixbuf(h.width, h.height)};
    if (full.pixbuf == nullptr) {
        SetOutOfMemory(error, h.width, h.height);
        return nullptr;
    }

    // Each row's indices are decoded into the last `width` bytes of the
    // row's own colours, and widened to colours from the row's front while
    // they are still in the cache: one pass over the pixbuf. WidenToRgb
    // reads each index before its bytes are written over.
    guchar* pixels = gdk_pixbuf_get_pixels(full.pixbuf);
    const size_t length = gdk_pixbuf_get_byte_length(full.pixbuf);
    const size_t w = static_cast<uint32_t>(h.width);
    const uint32_t rows = static_cast<uint32_t>(h.height);
    const size_t stride = static_cast<size_t>(gdk_pixbuf_get_rowstride(full.pixbuf));
    // The last row ends the pixbuf's memory: length = (rows - 1) * stride + 3w.
    if (stride < 3 * w || length != (rows - 1) * stride + 3 * w) {
        SetOutOfMemory(error, h.width, h.height);
        return nullptr;
    }
    const uint32_t batch = stride < kRowsBatchBytes ? static_cast<uint32_t>(kRowsBatchBytes / stride) : 1;
    r42::RgbTable colors;
    r42::PrepareRgbTable(palette, &colors);
    r42::RowDecoder decoder;
    r42::FormatError decoded = r42::StartRowDecoder(bytes->data() + h.stream_offset,
                                                    static_cast<uint32_t>(h.stream_length),
                                                    h.width, h.height, &decoder);
    size_t released = 0;
    for (uint32_t y = 0; y < rows && decoded == r42::FormatError::kNone;) {
        const uint32_t part = rows - y < batch ? rows - y : batch;
        guchar* first = pixels + y * stride;
        const size_t offset = y * stride + 2 * w;
        decoded = r42::DecodeRows(&decoder, first + 2 * w, length - offset,
                                  static_cast<ptrdiff_t>(stride), part);
        for (uint32_t j = 0; j < part && decoded == r42::FormatError::kNone; ++j) {
            guchar* out = first + j * stride;
            r42::WidenToRgb(out + 2 * w, w, colors, out);
        }
        y += part;
        released = ReleaseRead(bytes, h.stream_offset + decoder.next_byte, released);
    }
    bytes->Release();
    if (SetDecodeError(decoded, error)) return nullptr;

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
    text.SetOn(shown.pixbuf);
    return shown.Release();
}

}  // namespace r42pixbuf
