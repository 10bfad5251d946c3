// Runs a program of the build the way a user runs it from a shell, with
// its standard output and error caught in files. In the Windows build the
// program is started with CreateProcess, inside the same Wine (or Windows)
// as the test.
#pragma once

#include <string>
#include <vector>

namespace r42conv_testing {

struct ProgramRun {
    int exit_status = -1;  // 128 + the signal if it was killed
    std::string out;       // line ends as "\n" in both builds
    std::string err;
};

struct RunOptions {
    // Standard output goes here instead of the capture file (then `out` is
    // empty), e.g. /dev/full.
    std::string stdout_path;
    // POSIX only: the child's RLIMIT_FSIZE in bytes (0: unchanged), with
    // SIGXFSZ ignored, so a write past it fails with EFBIG.
    unsigned long file_size_limit = 0;
};

// `args[0]` is the program's path. Standard output and error go to
// `capture_prefix` + ".out" / ".err".
ProgramRun RunProgram(const std::vector<std::string>& args, const std::string& capture_prefix,
                      const RunOptions& options = RunOptions());

// An absolute path of the build machine as the program under test sees it:
// unchanged natively, on Wine's drive Z: in the Windows build.
std::string HostPath(const std::string& path);

}  // namespace r42conv_testing
