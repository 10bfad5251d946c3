// The name r42conv gives a picture's output file: PICTURE.r42 (any case)
// becomes PICTURE.ext beside the input or in the output folder; other names
// keep theirs and get .ext added.
#pragma once

#include <string>

namespace r42conv {

// Whether that names a file this run must not replace is decided by the
// files' identities when it is written, not here.
std::string OutputPath(const std::string& input, const std::string& output_dir,
                       const char* extension);

}  // namespace r42conv
