// Standard output with every failure kept: a write that failed there is an
// error of the run, reported when the run ends, as coreutils' close_stdout
// does it.
#pragma once

#include <string>

namespace r42conv {

class StandardOutput {
public:
    __attribute__((format(printf, 2, 3))) void Print(const char* format, ...);

    // Flushes and closes standard output; false, with the cause in *error,
    // if it or any earlier write to it failed.
    bool Close(std::string* error);

private:
    void Keep(int code);
    int failure_ = 0;  // the first failure's cause, taken where it happened
    bool written_ = false;
};

}  // namespace r42conv
