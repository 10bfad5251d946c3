#include "tools/shrink/shrink.h"

#include <cstdint>
#include <cstring>

#include "format/colors.h"
#include "format/pixel_stream.h"

namespace r42shrink {
namespace {

// The picture is taken in pieces of this many pixels.
constexpr size_t kPiece = size_t{64} * 1024;

// A colour as three 21-bit lanes of one word, so that summing a run of
// pixels takes one addition each; a lane holds 8224 values of 255, so
// sums are moved into wider ones at least that often.
constexpr uint64_t Packed(const r42::PaletteColor& c) {
    return uint64_t{c.red} | (uint64_t{c.green} << 21) | (uint64_t{c.blue} << 42);
}
constexpr size_t kMostInLanes = (size_t{1} << 21) / 255;
constexpr uint64_t kLane = (uint64_t{1} << 21) - 1;
// Where the processor sums colours 64 at a time, a row no wider than the
// lanes hold is added to per-place sums of each channel, and those are
// taken into the columns' sums once per output row: the per-place sums of
// a row this wide.
constexpr size_t kPlaceSums = 3 * kMostInLanes * sizeof(uint16_t);

struct Sum {
    uint64_t red, green, blue;
};
static_assert(alignof(Sum) == alignof(uint64_t) && alignof(size_t) <= alignof(uint64_t),
              "the working memory's parts share one alignment");

// The first source index of output cell `i` of `cells` over `length`: the
// cells split the picture as evenly as whole pixels allow.
size_t CellStart(size_t i, size_t cells, size_t length) {
    return static_cast<size_t>((uint64_t{i} * length + cells - 1) / cells);
}

}  // namespace

size_t ShrinkWorkSize(int32_t to_width) {
    if (to_width <= 0) return 0;
    const size_t columns = static_cast<uint32_t>(to_width);
    // Within SIZE_MAX for any int32_t width, also with a 32-bit size_t.
    constexpr size_t kPerColumn = sizeof(size_t) + sizeof(Sum) + sizeof(uint64_t);
    constexpr size_t kFixed = kPlaceSums + kPiece;
    if (columns >= (SIZE_MAX - kFixed) / kPerColumn - 1) return 0;
    return (columns + 1) * sizeof(size_t) + columns * (sizeof(Sum) + sizeof(uint64_t)) + kFixed;
}

bool CanShrink(int32_t width, int32_t height, int32_t to_width, int32_t to_height) {
    return to_width > 0 && to_height > 0 && to_width <= width && to_height <= height;
}

r42::FormatError ShrinkPicture(const uint8_t* data, const r42::PictureHeader& header,
                               const r42::Palette& palette, const ShrinkTarget& target,
                               void* work, size_t work_size) {
    return detail::ShrinkPictureWith(r42::ColumnSumsAreFast(), data, header, palette, target, work,
                                     work_size);
}

namespace detail {

r42::FormatError ShrinkPictureWith(bool place_sums, const uint8_t* data,
                                   const r42::PictureHeader& header, const r42::Palette& palette,
                                   const ShrinkTarget& target, void* work, size_t work_size) {
    const PixelLayout& layout = target.layout;
    if (!CanShrink(header.width, header.height, target.width, target.height) ||
        target.pixels == nullptr || layout.bytes == 0) {
        return r42::FormatError::kBadArgument;
    }
    const size_t needed = ShrinkWorkSize(target.width);
    if (work == nullptr || needed == 0 || work_size < needed ||
        reinterpret_cast<uintptr_t>(work) % alignof(uint64_t) != 0) {
        return r42::FormatError::kBadArgument;
    }
    const size_t width = static_cast<uint32_t>(header.width);
    const size_t height = static_cast<uint32_t>(header.height);
    const size_t out_width = static_cast<uint32_t>(target.width);
    const size_t out_height = static_cast<uint32_t>(target.height);
    // Every output row inside the target, the last one without padding.
    if (out_width > SIZE_MAX / layout.bytes) return r42::FormatError::kBadArgument;
    const size_t row_bytes = layout.bytes * out_width;
    if (target.stride < row_bytes || target.size < row_bytes ||
        out_height - 1 > (target.size - row_bytes) / target.stride) {
        return r42::FormatError::kBadArgument;
    }

    uint64_t colors[r42::kPaletteEntries];
    for (uint32_t i = 0; i < r42::kPaletteEntries; ++i) colors[i] = Packed(palette.colors[i]);
    // Where each output column starts, and one past the last.
    size_t* const columns = static_cast<size_t*>(work);
    for (size_t i = 0; i <= out_width; ++i) columns[i] = CellStart(i, out_width, width);
    Sum* const sums = reinterpret_cast<Sum*>(columns + out_width + 1);
    for (size_t i = 0; i < out_width; ++i) sums[i] = Sum{0, 0, 0};
    // Each column's sums are kept in lanes too, one addition a run, and
    // moved into the wide sums before a lane can fill: after as many rows
    // as the widest column's runs fit. A column wider than the lanes hold
    // at all (rows_in_lanes 0) adds each run to the wide sums at once.
    uint64_t* const lanes_of = reinterpret_cast<uint64_t*>(sums + out_width);
    for (size_t i = 0; i < out_width; ++i) lanes_of[i] = 0;
    const size_t widest = (width + out_width - 1) / out_width;
    const size_t rows_in_lanes = widest > kMostInLanes ? 0 : kMostInLanes / widest;
    size_t rows_held = 0;  // source rows in lanes_of since they were moved
    const auto move_lanes = [&] {
        for (size_t i = 0; i < out_width; ++i) {
            sums[i].red += lanes_of[i] & kLane;
            sums[i].green += (lanes_of[i] >> 21) & kLane;
            sums[i].blue += lanes_of[i] >> 42;
            lanes_of[i] = 0;
        }
        rows_held = 0;
    };
    // A row no wider than the lanes hold is taken whole, pieces being whole
    // rows, and summed a column at a time: each column is q or q + 1
    // pixels wide, so the loop over it always runs q times, a count the
    // processor predicts, and the one more pixel of a wider column is
    // added through a mask. A run at a time, the end of each column's few
    // pixels was a branch mispredicted every few pixels.
    const bool narrow = width <= kMostInLanes;
    const size_t q = width / out_width;
    uint16_t* const red = reinterpret_cast<uint16_t*>(lanes_of + out_width);
    uint16_t* const green = red + kMostInLanes;
    uint16_t* const blue = green + kMostInLanes;
    r42::RgbTable table;
    uint32_t rows_in_places = 0;  // rows added to the per-place sums
    if (narrow && place_sums) {
        r42::PrepareRgbTable(palette, &table);
        std::memset(red, 0, kPlaceSums);  // all three
    }
    // Takes the per-place sums into the columns' sums.
    const auto take_places = [&] {
        for (size_t i = 0; i < out_width; ++i) {
            uint64_t r = 0, g = 0, b = 0;
            for (size_t x = columns[i]; x < columns[i + 1]; ++x) {
                r += red[x];
                g += green[x];
                b += blue[x];
            }
            sums[i].red += r;
            sums[i].green += g;
            sums[i].blue += b;
        }
        std::memset(red, 0, width * sizeof(uint16_t));
        std::memset(green, 0, width * sizeof(uint16_t));
        std::memset(blue, 0, width * sizeof(uint16_t));
        rows_in_places = 0;
    };
    uint8_t* const piece = reinterpret_cast<uint8_t*>(red) + kPlaceSums;
    const size_t piece_pixels = narrow ? kPiece / width * width : kPiece;
    const size_t piece_size = piece_pixels < width * height ? piece_pixels : width * height;

    r42::RowDecoder decoder;
    r42::FormatError error = r42::StartRowDecoder(data + header.stream_offset,
                                                  static_cast<uint32_t>(header.stream_length),
                                                  header.width, header.height, &decoder);
    size_t x = 0, y = 0;  // the next pixel's place
    size_t column = 0;    // the output column of x
    size_t out_y = 0;
    size_t row_end = CellStart(1, out_height, height);  // the first source row of out_y + 1
    // A row ends; the output row with it, when it was its last.
    const auto end_row = [&] {
        ++y;
        if (rows_in_lanes != 0 && (++rows_held == rows_in_lanes || y == row_end)) move_lanes();
        if (y != row_end) return;
        const uint64_t rows = row_end - CellStart(out_y, out_height, height);
        uint8_t* out = target.pixels + out_y * target.stride;
        for (size_t i = 0; i < out_width; ++i, out += layout.bytes) {
            const uint64_t n = rows * (columns[i + 1] - columns[i]);
            out[layout.red] = static_cast<uint8_t>((sums[i].red + n / 2) / n);
            out[layout.green] = static_cast<uint8_t>((sums[i].green + n / 2) / n);
            out[layout.blue] = static_cast<uint8_t>((sums[i].blue + n / 2) / n);
            if (layout.alpha >= 0) out[layout.alpha] = 0xFF;
            sums[i] = Sum{0, 0, 0};
        }
        ++out_y;
        row_end = CellStart(out_y + 1, out_height, height);
    };
    for (uint64_t left = uint64_t{width} * height; left != 0 && error == r42::FormatError::kNone;) {
        const size_t count = left < piece_size ? static_cast<size_t>(left) : piece_size;
        error = r42::DecodePixels(&decoder, piece, count);
        if (error != r42::FormatError::kNone) break;
        left -= count;
        if (narrow && place_sums) {
            for (const uint8_t* row = piece; row != piece + count; row += width) {
                r42::AddToColumnSums(row, width, table, red, green, blue);
                if (++rows_in_places == r42::kMostSummedRows || y + 1 == row_end) take_places();
                end_row();
            }
            continue;
        }
        if (narrow) {
            // Whole rows: a piece and the picture are whole rows.
            for (const uint8_t* row = piece; row != piece + count; row += width) {
                for (size_t i = 0; i < out_width; ++i) {
                    const uint8_t* in = row + columns[i];
                    uint64_t lanes = 0;
                    for (size_t k = 0; k < q; ++k) lanes += colors[in[k]];
                    // Its last pixel once more where the column is q + 1 wide.
                    const size_t wide = columns[i + 1] - columns[i] - q;
                    lanes += colors[in[q + wide - 1]] & (uint64_t{0} - wide);
                    lanes_of[i] += lanes;
                }
                end_row();
            }
            continue;
        }
        for (size_t p = 0; p < count;) {
            // The pixels up to the end of the column, the row or the piece.
            size_t run = columns[column + 1] - x;
            if (run > count - p) run = count - p;
            if (run > kMostInLanes) run = kMostInLanes;
            uint64_t lanes = 0;
            for (const uint8_t* in = piece + p; in != piece + p + run; ++in) {
                lanes += colors[*in];
            }
            if (rows_in_lanes != 0) {
                lanes_of[column] += lanes;
            } else {
                Sum& sum = sums[column];
                sum.red += lanes & kLane;
                sum.green += (lanes >> 21) & kLane;
                sum.blue += lanes >> 42;
            }
            p += run;
            x += run;
            if (x == columns[column + 1]) ++column;
            if (x < width) continue;
            x = 0;
            column = 0;
            end_row();
        }
    }
    return error;
}

}  // namespace detail

}  // namespace r42shrink
