/*
 * Draws the progress line with carriage returns. Show pads each line with spaces to the previous
 * line's length, Clear blanks it, and ReportFailure clears it before printing.
 */
#include "tools/r42conv/progress.h"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace r42conv {

bool IsTerminal(std::FILE* stream) {
#ifdef _WIN32
    return _isatty(_fileno(stream)) != 0;
#else
    return isatty(fileno(stream)) != 0;
#endif
}

void Progress::Show(size_t k, size_t n, const std::string& name) {
    if (!shown_) return;
    std::string line = std::to_string(k) + "/" + std::to_string(n) + " " + name;
    const size_t length = line.size();
    // For example, after "10/12 long_name.r42", the shorter "11/12 a.r42" is padded to the same
    // width; width_ then keeps the unpadded length.
    if (line.size() < width_) line.append(width_ - line.size(), ' ');
    std::fprintf(stderr, "\r%s", line.c_str());
    std::fflush(stderr);
    width_ = length;
}

void Progress::Clear() {
    if (!shown_ || width_ == 0) return;
    std::fprintf(stderr, "\r%s\r", std::string(width_, ' ').c_str());
    std::fflush(stderr);
    width_ = 0;
}

void ReportFailure(Progress* progress, const std::string& input, const std::string& what) {
    progress->Clear();
    std::fprintf(stderr, "r42conv: %s: %s\n", input.c_str(), what.c_str());
}

}  // namespace r42conv
