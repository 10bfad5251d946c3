/*
 * Encodes 8-bit palette pictures as PNG in memory through libpng. EncodeIndexedPng checks the
 * sizes, copies the palette and runs WritePng under a setjmp guard. libpng's output reaches the
 * vector through AppendToVector. Any libpng error goes to KeepError, which stores the message in a
 * 128-byte buffer and jumps back, so the guard returns false. The HostPicture overload first
 * gathers top-down row pointers and all 256 palette colours.
 */
#include <png.h>

#include <csetjmp>
#include <new>

#include "tools/r42conv/picture_files.h"

namespace r42conv {
namespace {

// Output callback: appends each block libpng produces to the vector that WritePng registered as
// the io pointer.
void AppendToVector(png_structp png, png_bytep data, size_t length) {
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    bool stored = true;
    try {
        out->insert(out->end(), data, data + length);
    } catch (const std::bad_alloc&) {
        stored = false;
    }
    // Raised outside the handler: png_error leaves by longjmp.
    if (!stored) png_error(png, "out of memory");
}

void IgnoreFlush(png_structp) {}

// libpng's own messages end up here; the last one is kept for the report.
void KeepError(png_structp png, png_const_charp message) {
    auto* error = static_cast<char*>(png_get_error_ptr(png));
    size_t i = 0;
    // Copies at most 127 characters, so the terminator always fits in the 128-byte buffer made in
    // EncodeIndexedPng.
    for (; message[i] != '\0' && i + 1 < 128; ++i) error[i] = message[i];
    error[i] = '\0';
    // The handler must not return: this jumps back to the setjmp in WritePngGuarded.
    png_longjmp(png, 1);
}

void IgnoreWarning(png_structp, png_const_charp) {}

struct PngJob {
    uint32_t width;
    uint32_t height;
    const uint8_t* const* rows;
    const png_color* palette;
    int palette_size;
    const char* comment;  // null for none
    size_t comment_length;
    std::vector<uint8_t>* out;
};

// May leave by longjmp, so it holds nothing that needs destroying.
void WritePng(png_structp png, png_infop info, const PngJob& job) {
    png_set_write_fn(png, job.out, AppendToVector, IgnoreFlush);
    png_set_IHDR(png, info, job.width, job.height, 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_PLTE(png, info, job.palette, job.palette_size);
    png_text text{};
    if (job.comment != nullptr) {
        text.compression = PNG_TEXT_COMPRESSION_NONE;
        text.key = const_cast<png_charp>("Comment");
        text.text = const_cast<png_charp>(job.comment);
        text.text_length = job.comment_length;
        png_set_text(png, info, &text, 1);
    }
    png_write_info(png, info);
    for (uint32_t y = 0; y < job.height; ++y) png_write_row(png, job.rows[y]);
    png_write_end(png, info);
}

bool WritePngGuarded(png_structp png, png_infop info, const PngJob& job) {
    // A longjmp from libpng lands here with a nonzero value, and WritePng's remaining work is
    // abandoned.
    if (setjmp(png_jmpbuf(png)) != 0) return false;
    WritePng(png, info, job);
    return true;
}

}  // namespace

bool EncodeIndexedPng(uint32_t width, uint32_t height, const uint8_t* const* rows,
                      const r42host::Rgb* palette, size_t palette_size, const std::string& comment,
                      std::vector<uint8_t>* out, std::string* error) {
    out->clear();
    // PNG limits each dimension to 2^31 - 1 and a palette to 256 entries, and none of them may be
    // zero.
    if (width == 0 || height == 0 || width > PNG_UINT_31_MAX || height > PNG_UINT_31_MAX || palette_size == 0 ||
        palette_size > PNG_MAX_PALETTE_LENGTH) {
        *error = "cannot be stored as a PNG";
        return false;
    }
    png_color colors[PNG_MAX_PALETTE_LENGTH];
    for (size_t i = 0; i < palette_size; ++i) {
        colors[i] = png_color{palette[i].red, palette[i].green, palette[i].blue};
    }
    // A tEXt chunk ends at a zero byte, which the comment cannot hold anyway
    // (the plug-in's text block ends at its first one).
    const bool has_comment = !comment.empty();
    PngJob job{width,  height, rows, colors, static_cast<int>(palette_size),
               has_comment ? comment.c_str() : nullptr, comment.size(), out};

    // Starts with a default, so a failure that libpng never describes still gives a message;
    // KeepError overwrites it.
    char message[128] = "libpng failed";
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, message, KeepError,
                                              IgnoreWarning);
    if (png == nullptr) {
        *error = "out of memory";
        return false;
    }
    png_infop info = png_create_info_struct(png);
    const bool ok = info != nullptr && WritePngGuarded(png, info, job);
    // Runs after success and failure alike, once the write struct exists.
    png_destroy_write_struct(&png, &info);
    if (!ok) {
        *error = std::string("PNG encoding failed: ") + message;
        // Drops any partial output that was appended before the failure.
        out->clear();
    }
    return ok;
}

bool EncodeIndexedPng(const r42host::HostPicture& picture, std::vector<uint8_t>* out,
                      std::string* error) {
    if (picture.width <= 0 || picture.height <= 0) {
        *error = "an empty picture (" + std::to_string(picture.width) + " x " +
                 std::to_string(picture.height) + ") has no PNG form; --format bmp writes it";
        return false;
    }
    const uint32_t height = static_cast<uint32_t>(picture.height);
    // TopDownRow is asked for rows counting from 0, so rows[0] is the top row, which PNG expects
    // first.
    std::vector<const uint8_t*> rows(height);
    for (uint32_t y = 0; y < height; ++y) rows[y] = picture.TopDownRow(static_cast<int32_t>(y));
    r42host::Rgb palette[256];
    for (int i = 0; i < 256; ++i) palette[i] = picture.PaletteColor(static_cast<uint8_t>(i));
    return EncodeIndexedPng(static_cast<uint32_t>(picture.width), height, rows.data(), palette, 256,
                            picture.comment, out, error);
}

}  // namespace r42conv
