#include "tools/r42conv/standard_output.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace r42conv {

void StandardOutput::Print(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    errno = 0;
    const int printed = std::vfprintf(stdout, format, args);
    // The Windows runtime writes a line at once and may still count it
    // as printed: its error flag tells.
    if (printed < 0 || std::ferror(stdout) != 0) Keep(errno);
    va_end(args);
    written_ = true;
}

bool StandardOutput::Close(std::string* error) {
    if (std::fflush(stdout) != 0) Keep(errno);
    if (std::ferror(stdout) != 0) Keep(EIO);
    // Nothing written to a closed standard output is no failure.
    if (std::fclose(stdout) != 0 && (written_ || errno != EBADF)) Keep(errno);
    if (failure_ == 0) return true;
    *error = std::string("write error on standard output: ") + std::strerror(failure_);
    return false;
}

void StandardOutput::Keep(int code) {
    if (failure_ == 0) failure_ = code != 0 ? code : EIO;
}

}  // namespace r42conv
