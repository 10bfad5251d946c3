/*
 * Reads an 8-bit, non-interlaced palette PNG into an IndexedPng so tests can compare its indices,
 * palette and "Comment" text. ReadIndexedPng opens the file and creates the libpng structs with an
 * error handler that copies libpng's message into a local buffer and then longjmps. The header and
 * the rows are each read under their own setjmp guard. Indices are sized only after the header is
 * accepted, and the palette and text are copied only after every row is read. After a successful
 * open, the file is always closed, and any failure message is joined to the path.
 */
#include "tests/r42conv/png_read.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>

namespace r42conv_testing {
namespace {

// Libpng error functions must not return. This one copies the message into the 128-byte buffer
// passed as the error pointer, truncating it if needed, then jumps to whichever guard's setjmp is
// current.
void KeepError(png_structp png, png_const_charp message) {
    auto* error = static_cast<char*>(png_get_error_ptr(png));
    std::snprintf(error, 128, "%s", message);
    png_longjmp(png, 1);
}

void IgnoreWarning(png_structp, png_const_charp) {}

struct ReadJob {
    std::FILE* file;
    IndexedPng* out;  // its vectors are sized before any libpng call that may jump
};

// The header and palette; may leave by longjmp.
bool ReadHeader(png_structp png, png_infop info, const ReadJob& job) {
    png_init_io(png, job.file);
    png_read_info(png, info);
    int interlace = 0;
    png_uint_32 width = 0, height = 0;
    png_get_IHDR(png, info, &width, &height, &job.out->bit_depth, &job.out->color_type, &interlace,
                 nullptr, nullptr);
    job.out->width = width;
    job.out->height = height;
    // A row byte count equal to the width confirms one byte per pixel, so rows can sit width bytes
    // apart in indices. For example, width 5 gives 5 row bytes. The size fields in out are filled
    // even when the header is rejected.
    return job.out->bit_depth == 8 && job.out->color_type == PNG_COLOR_TYPE_PALETTE &&
           interlace == PNG_INTERLACE_NONE && png_get_rowbytes(png, info) == width;
}

// The rows and the text chunks after them; may leave by longjmp.
void ReadRows(png_structp png, png_infop info, const ReadJob& job, uint8_t* pixels) {
    for (png_uint_32 y = 0; y < job.out->height; ++y) {
        // The size_t conversion widens y before the multiply, so row 3 of a 5-wide image lands at
        // offset 15 without 32-bit overflow.
        png_read_row(png, pixels + size_t{y} * job.out->width, nullptr);
    }
    // This reads the chunks that follow the image data, so text placed after the pixels is also
    // seen by png_get_text.
    png_read_end(png, info);
}

bool HeaderGuarded(png_structp png, png_infop info, const ReadJob& job) {
    // The setjmp sits in a small function of its own, so a jump only unwinds the libpng calls.
    // Locals of ReadIndexedPng are never changed between setjmp and longjmp, so they do not become
    // indeterminate.
    if (setjmp(png_jmpbuf(png)) != 0) return false;
    return ReadHeader(png, info, job);
}

bool RowsGuarded(png_structp png, png_infop info, const ReadJob& job, uint8_t* pixels) {
    if (setjmp(png_jmpbuf(png)) != 0) return false;
    ReadRows(png, info, job, pixels);
    return true;
}

}  // namespace

bool ReadIndexedPng(const std::string& path, IndexedPng* out, std::string* error) {
    *out = IndexedPng();
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        *error = "cannot open " + path;
        return false;
    }
    // This default stays as the message when ReadHeader rejects the format without libpng raising
    // an error.
    char message[128] = "not an 8-bit palette PNG";
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, message, KeepError,
                                             IgnoreWarning);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    ReadJob job{file, out};
    bool ok = info != nullptr && HeaderGuarded(png, info, job);
    if (ok) {
        out->indices.resize(size_t{out->width} * out->height);
        ok = RowsGuarded(png, info, job, out->indices.data());
    }
    if (ok) {
        png_colorp colors = nullptr;
        int count = 0;
        if (png_get_PLTE(png, info, &colors, &count) != 0) {
            for (int i = 0; i < count; ++i) {
                out->palette.push_back({colors[i].red, colors[i].green, colors[i].blue});
            }
        }
        png_textp texts = nullptr;
        int text_count = 0;
        png_get_text(png, info, &texts, &text_count);
        for (int i = 0; i < text_count; ++i) {
            // If several Comment chunks exist, the last one read wins.
            if (std::strcmp(texts[i].key, "Comment") == 0) {
                out->comment.assign(texts[i].text, texts[i].text_length);
                out->has_comment = true;
            }
        }
    }
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    if (!ok) *error = path + ": " + message;
    return ok;
}

}  // namespace r42conv_testing
