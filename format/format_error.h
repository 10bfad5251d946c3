// Outcome of reading R42 bytes. Running out of data is kept apart from a
// field that says something impossible, so callers and tests can tell a cut
// file from a corrupt one even where the host sees the same code.
#pragma once

namespace r42 {

enum class FormatError {
    kNone = 0,
    kTruncated,        // the data end before a field or the bytes it promises
    kImpossibleField,  // a field holds a value no picture can have
};

}  // namespace r42
