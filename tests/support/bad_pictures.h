// One table of pictures that no host may show, for every host's tests: each
// with what format/ says of it and at which step of a read it says so. A
// host's test maps that to its own way of failing (a plug-in result code, a
// GError, a failed QImageReader::read, an HRESULT); the format tests check
// the table itself against format/.
#pragma once

#include <vector>

#include "format/format_error.h"
#include "format/picture_header.h"
#include "tests/support/r42_writer.h"

namespace r42_testing {

// Where a reader meets the fault, in the order a read takes the steps.
enum class BadStep {
    kSignature,   // not R42's signature: nothing of the layout is walked
    kDimensions,  // the walk through the width and height fails
    kStream,      // the dimensions are fine; the walk through the stream fails
    kPixels,      // the whole header is fine; decoding the pixels fails
};

struct BadPicture {
    const char* name;
    R42Picture picture;
    BadStep step;
    r42::FormatError error;        // kNone for kSignature
    r42::ImpossibleField field;    // the field refused, for kImpossibleField
};

// Every picture of the table: variations of one small picture (9 x 7
// pixels), each wrong in one way. None is too large for a viewer, none is
// empty: those are the hosts' own limits, not faults of the bytes.
std::vector<BadPicture> BadPictures();

}  // namespace r42_testing
