// What r42conv shows on standard error while it works: a progress line
// rewritten in place on a terminal, and one line for each picture that
// failed, printed after the progress line is cleared.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace r42conv {

bool IsTerminal(std::FILE* stream);

// One line on stderr, rewritten in place, while pictures are converted on
// a terminal. Cleared before any other line is printed there.
class Progress {
public:
    explicit Progress(bool shown) : shown_(shown) {}
    void Show(size_t k, size_t n, const std::string& name);
    void Clear();

private:
    bool shown_;
    size_t width_ = 0;
};

// "r42conv: INPUT: WHAT" on its own line.
void ReportFailure(Progress* progress, const std::string& input, const std::string& what);

}  // namespace r42conv
