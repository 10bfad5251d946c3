/*
 * Builds the table of faulty pictures that every host's tests share. Each row of kChanges pairs a
 * name with a function that spoils one part of an R42Picture, and gives the step, error and
 * refused field a reader should report. BadPictures applies each function to its own fresh copy of
 * the same seeded 9 x 7 picture, so each row differs from that base only by its one change, and
 * the rows keep the table's order.
 */
#include "tests/support/bad_pictures.h"

#include <cstdint>

namespace r42_testing {
namespace {

using r42::FormatError;
using r42::ImpossibleField;

// One row of the table. `change` edits the picture in place before it is written. `error` and
// `field` stay kNone where the step or the error leaves nothing to name, as for a signature fault.
struct Change {
    const char* name;
    void (*change)(R42Picture*);
    BadStep step;
    FormatError error;
    ImpossibleField field;
};

// Rows are grouped by the step of the read that meets the fault, in the same order as BadStep
// lists the steps.
const Change kChanges[] = {
    {"another signature text", [](R42Picture* p) { p->signature = "MarrowLanterm"; },
     BadStep::kSignature, FormatError::kNone, ImpossibleField::kNone},
    {"a shorter signature", [](R42Picture* p) { p->signature = "MarrowLanter"; },
     BadStep::kSignature, FormatError::kNone, ImpossibleField::kNone},

    {"negative palette count", [](R42Picture* p) { p->palette_count = -2; }, BadStep::kDimensions,
     FormatError::kImpossibleField, ImpossibleField::kPaletteCount},
    {"palette count past the data", [](R42Picture* p) { p->palette_count = 1 << 20; },
     BadStep::kDimensions, FormatError::kTruncated, ImpossibleField::kNone},
    {"negative width", [](R42Picture* p) { p->width = -9; }, BadStep::kDimensions,
     FormatError::kImpossibleField, ImpossibleField::kDimensions},
    {"negative height", [](R42Picture* p) { p->height = INT32_MIN; }, BadStep::kDimensions,
     FormatError::kImpossibleField, ImpossibleField::kDimensions},
    {"rows past 2 GiB", [](R42Picture* p) { p->width = p->height = 46341; }, BadStep::kDimensions,
     FormatError::kImpossibleField, ImpossibleField::kDimensions},
    {"product past 31 bits", [](R42Picture* p) { p->width = p->height = 0x10000; },
     BadStep::kDimensions, FormatError::kImpossibleField, ImpossibleField::kDimensions},
    {"padded rows past 31 bits",
     [](R42Picture* p) {
         p->width = 0x3FFFFFFF;
         p->height = 2;
     },
     BadStep::kDimensions, FormatError::kImpossibleField, ImpossibleField::kDimensions},
    {"one row past 31 bits",
     [](R42Picture* p) {
         p->width = 0x7FFFFFFD;
         p->height = 1;
     },
     BadStep::kDimensions, FormatError::kImpossibleField, ImpossibleField::kDimensions},

    {"negative stream length", [](R42Picture* p) { p->stream_length = -1; }, BadStep::kStream,
     FormatError::kImpossibleField, ImpossibleField::kStreamLength},
    {"stream length past the data", [](R42Picture* p) { p->stream_length = 1 << 20; },
     BadStep::kStream, FormatError::kTruncated, ImpossibleField::kNone},
    // Two bytes give at most two pixels.
    {"stream too short for the picture",
     [](R42Picture* p) { p->stream = std::vector<uint8_t>{0x80, 0x81}; }, BadStep::kStream,
     FormatError::kImpossibleField, ImpossibleField::kStreamTooShort},

    // Streams whose length could fill the 63 pixels, but whose bytes do not.
    {"a stream that ends early",
     [](R42Picture* p) {
         p->stream = std::vector<uint8_t>{0x85, 0x81, 0x81, 0x81, 0x81, 0x81, 0x81, 0x81, 0x81};
     },
     BadStep::kPixels, FormatError::kTruncated, ImpossibleField::kNone},
    {"an escape without its length",
     [](R42Picture* p) {
         p->stream = std::vector<uint8_t>{0x85, 0x81, 0x81, 0x80};
         p->trailing = {0x8F, 0x8F};  // in the file, but past the stream
     },
     BadStep::kPixels, FormatError::kTruncated, ImpossibleField::kNone},
    {"runs of nothing",
     [](R42Picture* p) { p->stream = std::vector<uint8_t>{0x81, 0x80, 0x80, 0x80, 0x80}; },
     BadStep::kPixels, FormatError::kTruncated, ImpossibleField::kNone},
};

}  // namespace

std::vector<BadPicture> BadPictures() {
    std::vector<BadPicture> pictures;
    for (const Change& c : kChanges) {
        // Every row starts from seed 21 with a six-entry palette, so the pictures differ from one
        // another only by their change. The comment is set before the change, so a change may
        // still replace it.
        R42Picture p = RandomPicture(21, 9, 7, 6);
        p.comment = "bad";
        // The change runs after the base picture is built and before any encoding. Optional fields
        // it sets, such as palette_count, stream_length or stream, are then written as set rather
        // than derived from the pixels.
        c.change(&p);
        pictures.push_back(BadPicture{c.name, p, c.step, c.error, c.field});
    }
    return pictures;
}

}  // namespace r42_testing
