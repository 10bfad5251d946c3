/*
 * Encodes palette indices into an 8-bit palette PNG held in a vector, and decodes such a PNG from
 * memory back into indices, both through libpng with I/O callbacks of its own. Each public entry
 * point checks its arguments, creates the libpng structures, packs its inputs into a job and hands
 * the job to a guarded function. That function's setjmp catches libpng's error jump. The worker it
 * calls makes the libpng calls and owns no C++ objects, so the jump skips no destructors. The
 * entry point destroys the libpng structures after the guarded call, whether the call succeeded or
 * jumped back.
 */
#include "bench/png_codec.h"

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <limits>
#include <new>

namespace r42_bench {
namespace {

// Width and height as libpng accepts them, and a buffer that holds exactly
// their product.
bool SizesAgree(uint32_t width, uint32_t height, size_t pixels_size) {
    if (width == 0 || height == 0) return false;
    if (width > PNG_UINT_31_MAX || height > PNG_UINT_31_MAX) return false;
    // Dividing rather than multiplying keeps the check itself from overflowing. For example, 1920
    // x 1080 passes only with pixels_size exactly 2073600.
    if (height > std::numeric_limits<size_t>::max() / width) return false;
    return pixels_size == size_t{width} * height;
}

// Write callback: the io pointer is the vector given to png_set_write_fn, and each block libpng
// emits is appended after the previous one.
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

// AppendToVector keeps nothing buffered, so a flush has no work to do.
void IgnoreFlush(png_structp) {}

// Inputs to WritePng in one struct; palette points at the caller's stack array, which outlives the
// write.
struct EncodeJob {
    const uint8_t* pixels;
    uint32_t width;
    uint32_t height;
    const png_color* palette;
    int palette_size;
    std::vector<uint8_t>* out;
};

// May leave by longjmp, so it holds nothing that needs destroying.
void WritePng(png_structp png, png_infop info, const EncodeJob& job) {
    // Header and palette must be on info before png_write_info writes them; each row is then the
    // width bytes at y * width, top row first.
    png_set_write_fn(png, job.out, AppendToVector, IgnoreFlush);
    png_set_IHDR(png, info, job.width, job.height, 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_PLTE(png, info, job.palette, job.palette_size);
    png_write_info(png, info);
    for (uint32_t y = 0; y < job.height; ++y)
        png_write_row(png, job.pixels + size_t{y} * job.width);
    png_write_end(png, nullptr);
}

// Returns false when libpng jumps back here after an error, and true once WritePng has run to the
// end.
bool WritePngGuarded(png_structp png, png_infop info, const EncodeJob& job) {
    if (setjmp(png_jmpbuf(png)) != 0) return false;
    WritePng(png, info, job);
    return true;
}

struct MemoryReader {
    const uint8_t* data;
    size_t size;
    size_t offset;  // never above size
};

void ReadFromMemory(png_structp png, png_bytep dest, size_t length) {
    auto* reader = static_cast<MemoryReader*>(png_get_io_ptr(png));
    // Comparing with the remaining count, size - offset, cannot underflow while offset stays at
    // most size; a read past the end jumps out through png_error instead of copying beyond the
    // buffer.
    if (length > reader->size - reader->offset) png_error(png, "PNG data end early");
    std::memcpy(dest, reader->data + reader->offset, length);
    reader->offset += length;
}

struct DecodeJob {
    MemoryReader* reader;
    uint32_t width;
    uint32_t height;
    uint8_t* pixels;
};

// May leave by longjmp, so it holds nothing that needs destroying.
bool ReadPng(png_structp png, png_infop info, const DecodeJob& job) {
    png_set_read_fn(png, job.reader, ReadFromMemory);
    png_read_info(png, info);
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int bit_depth = 0;
    int color_type = 0;
    int interlace = 0;
    if (png_get_IHDR(png, info, &width, &height, &bit_depth, &color_type, &interlace, nullptr,
                     nullptr) == 0) {
        return false;
    }
    // Refusing anything else means each decoded row is exactly width index bytes, which is what
    // the caller's buffer was sized for.
    if (width != job.width || height != job.height || bit_depth != 8 ||
        color_type != PNG_COLOR_TYPE_PALETTE || interlace != PNG_INTERLACE_NONE) {
        return false;
    }
    // No transformations are set: rows come out as one index per byte.
    png_read_update_info(png, info);
    // Rechecked after png_read_update_info, so a row can never be longer than the width bytes each
    // png_read_row writes into pixels.
    if (png_get_rowbytes(png, info) != job.width) return false;
    for (uint32_t y = 0; y < job.height; ++y) {
        png_read_row(png, job.pixels + size_t{y} * job.width, nullptr);
    }
    png_read_end(png, nullptr);
    return true;
}

bool ReadPngGuarded(png_structp png, png_infop info, const DecodeJob& job) {
    if (setjmp(png_jmpbuf(png)) != 0) return false;
    return ReadPng(png, info, job);
}

}  // namespace

bool EncodePalettePng(const uint8_t* pixels, size_t pixels_size, uint32_t width, uint32_t height,
                      const Rgb* palette, size_t palette_size, std::vector<uint8_t>* out) {
    if (pixels == nullptr || palette == nullptr || out == nullptr) return false;
    if (!SizesAgree(width, height, pixels_size)) return false;
    // The colours are copied into a stack array of PNG_MAX_PALETTE_LENGTH entries, so a larger
    // palette would overrun it.
    if (palette_size == 0 || palette_size > PNG_MAX_PALETTE_LENGTH) return false;
    png_color colors[PNG_MAX_PALETTE_LENGTH];
    for (size_t i = 0; i < palette_size; ++i) {
        colors[i] = png_color{palette[i].red, palette[i].green, palette[i].blue};
    }
    out->clear();

    // No error functions are given, so libpng's default error handling jumps to the setjmp in
    // WritePngGuarded.
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (png == nullptr) return false;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    const EncodeJob job{pixels, width, height, colors, static_cast<int>(palette_size), out};
    const bool written = WritePngGuarded(png, info, job);
    png_destroy_write_struct(&png, &info);
    return written;
}

bool DecodePalettePng(const uint8_t* png_bytes, size_t png_size, uint32_t width, uint32_t height,
                      uint8_t* pixels, size_t pixels_size) {
    if (png_bytes == nullptr || pixels == nullptr) return false;
    if (!SizesAgree(width, height, pixels_size)) return false;
    constexpr size_t kSignatureSize = 8;
    // The signature is checked before any libpng structure exists, so short or non-PNG input fails
    // without allocating.
    if (png_size < kSignatureSize || png_sig_cmp(png_bytes, 0, kSignatureSize) != 0) return false;

    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (png == nullptr) return false;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return false;
    }
    // The reader lives on this frame; ReadFromMemory advances its offset as libpng pulls bytes.
    MemoryReader reader{png_bytes, png_size, 0};
    const DecodeJob job{&reader, width, height, pixels};
    const bool decoded = ReadPngGuarded(png, info, job);
    png_destroy_read_struct(&png, &info, nullptr);
    return decoded;
}

}  // namespace r42_bench
