// The result codes the plug-in returns to its host, and the one place where
// a format error becomes one of them.
#pragma once

#include "format/format_error.h"

namespace ifr42 {

enum class Result : int {
    kSuccess = 0,
    kBrokenData = 3,         // truncated data or an impossible field
    kOutOfMemory = 4,        // a result block or scratch buffer could not be had,
                             // or the file is too large to hold (4 GiB or more)
    kLockFailed = 5,         // a result block could not be locked
    kFileError = 6,          // the file could not be opened, sized or read
    kUnsupportedSource = 8,  // the source kind is neither a file nor memory
    kNotImplemented = -1,
};

inline Result ResultFromFormat(r42::FormatError error) {
    switch (error) {
        case r42::FormatError::kNone:
            return Result::kSuccess;
        case r42::FormatError::kTruncated:
        case r42::FormatError::kImpossibleField:
            return Result::kBrokenData;
        case r42::FormatError::kBadArgument:
            // The plug-in sizes every buffer it decodes into from the header
            // it decodes, so this is its own scratch buffer not fitting:
            // reported as that buffer failing, never as a broken file.
            return Result::kOutOfMemory;
    }
    return Result::kBrokenData;
}

// What an export hands back across the boundary.
inline int HostCode(Result result) { return static_cast<int>(result); }

}  // namespace ifr42
