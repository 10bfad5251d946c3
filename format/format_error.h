// Outcome of reading R42 bytes. Running out of data is kept apart from a
// field that says something impossible, so callers and tests can tell a cut
// file from a corrupt one even where the host sees the same code; and both
// are kept apart from a caller's own mistake (a buffer of the wrong size),
// which no file can cause and a host must not show as a broken file.
#pragma once

namespace r42 {

enum class FormatError {
    kNone = 0,
    kTruncated,        // the data end before a field or the bytes it promises
    kImpossibleField,  // a field holds a value no picture can have
    kBadArgument,      // the caller's buffer, stride or dimensions do not fit the call
};

}  // namespace r42
