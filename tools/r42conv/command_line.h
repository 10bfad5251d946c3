// r42conv's command line: the options it takes, their parsing, its help
// text and its exit statuses.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/host/host_picture.h"
#include "tools/r42conv/standard_output.h"

namespace r42conv {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

#ifdef R42CONV_HAVE_PNG
constexpr bool kHavePng = true;
#else
constexpr bool kHavePng = false;
#endif

enum class Format { kPng, kBmp };

struct Options {
    bool help = false;
    bool version = false;
    bool info = false;
    bool png_asked = false;
    Format format = kHavePng ? Format::kPng : Format::kBmp;
    r42host::PictureSource::Mode mode = r42host::PictureSource::Mode::kFile;
    uint32_t offset = 0;
    std::string output_dir;
    std::string plugin_path;
    bool plugin_given = false;
    std::vector<std::string> inputs;
};

// Fills *options; returns -1 to go on, or the exit status for a bad command
// line (the message already printed).
int ParseArguments(int argc, char** argv, Options* options);

// The text of --help, for this build (with or without a PNG writer).
void PrintHelp(StandardOutput* out);

}  // namespace r42conv
