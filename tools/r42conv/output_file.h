// How r42conv puts a file in place: never over one of its own inputs (files
// are compared by identity, not by name), and atomically. The bytes go to
// a new temporary file beside the target, every write and the close are
// checked, and only then is it renamed over the target; any failure, or an
// interrupt, removes the temporary file and leaves the old one as it was.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace r42conv {

// What makes a file the same file whatever name reaches it (./, .., a
// symbolic or a hard link): device and inode, or on Windows the volume
// serial number and the file index.
struct FileId {
    uint64_t volume = 0;
    uint64_t index = 0;
    bool operator==(const FileId& other) const {
        return volume == other.volume && index == other.index;
    }
};

// The identity of the file `path` names, following symbolic links; false if
// there is no such file or it cannot be asked.
bool IdentifyFile(const std::string& path, FileId* id);

// Replaces (or creates) `path` with a file holding `bytes`. On success sets
// *id to the new file's identity. On failure leaves any old file untouched,
// removes the temporary file and sets *error to "cannot write PATH: " and
// the cause the failing call gave.
bool WriteOutputFile(const std::string& path, const std::vector<uint8_t>& bytes, FileId* id,
                 std::string* error);

// From now on an interrupt (SIGINT, SIGTERM or SIGHUP; Ctrl+C or Ctrl+Break
// on Windows) removes the temporary file being written, if any, and then
// ends the program as it would have without this.
void RemoveTemporaryOnInterrupt();

}  // namespace r42conv
