// Turns the host's (buf, len, flag) triple into bytes to parse: the host's
// own memory, or a whole file read into scratch memory.
#pragma once

#include <cstddef>
#include <cstdint>

#include "format/picture_header.h"
#include "plugin/call_memory.h"
#include "plugin/exports.h"
#include "plugin/platform.h"
#include "plugin/result_code.h"

namespace ifr42 {

struct SourceBytes {
    const uint8_t* data = nullptr;  // the picture's first byte
    size_t size = 0;                // bytes readable from `data`
    ScratchBuffer file_copy;        // holds the whole file in file mode
};

// File mode: `buf` is a path and `len` the picture's offset within the file.
// Memory mode: `buf` is the picture and `len` the bytes there. Fails with
// kUnsupportedSource before touching anything, or with kFileError or
// kOutOfMemory (also for a file of 4 GiB or more, which is not read)
// holding nothing.
Result LoadSource(LPCSTR buf, LONG_PTR len, unsigned flag, SourceBytes* source);

// LoadSource, then the header walk as far as `extent`; a picture the walk
// refuses is broken data, and the source is released again.
Result LoadPicture(LPCSTR buf, LONG_PTR len, unsigned flag, r42::HeaderExtent extent,
                   SourceBytes* source, r42::PictureHeader* header);

// Frees the file copy, if any. Also done when `source` goes out of scope.
void ReleaseSource(SourceBytes* source);

}  // namespace ifr42
