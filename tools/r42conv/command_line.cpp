/*
 * Turns argv into Options and prints the help text for this build. Arguments are taken left to
 * right, and a later occurrence of an option replaces an earlier one. Every argument that is not
 * an option or an option's value becomes an input picture. Any bad usage prints one message and
 * yields exit status 2; ParseArguments returns -1 when the caller should go on.
 */
#include "tools/r42conv/command_line.h"

#include <cstdio>

namespace r42conv {
namespace {

// A bad command line: what is wrong, and where to look.
int UsageError(const std::string& message) {
    // The message goes to standard error, not to the standard output that carries the tool's
    // results.
    std::fprintf(stderr, "r42conv: %s\nTry 'r42conv --help'.\n", message.c_str());
    return kExitUsage;
}

// Decimal, or hexadecimal after 0x, up to the largest offset the plug-in
// can be handed (a signed 32-bit value).
bool ParseOffset(const std::string& text, uint32_t* offset) {
    // An empty value is refused here rather than read as 0.
    if (text.empty()) return false;
    // Hex needs at least one digit after the prefix: "0x" alone is read as decimal and fails on
    // the 'x'.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const int base = hex ? 16 : 10;
    uint64_t value = 0;
    for (size_t i = hex ? 2 : 0; i < text.size(); ++i) {
        const char c = text[i];
        int digit;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (hex && c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (hex && c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else {
            return false;
        }
        value = value * base + digit;
        // Checked after every digit, so the value never exceeds 0x7FFFFFFF times 16 plus 15 and
        // cannot wrap. "0x80000000" fails at its last digit, while "0x7FFFFFFF" passes.
        if (value > 0x7FFFFFFF) return false;
    }
    *offset = static_cast<uint32_t>(value);
    return true;
}

}  // namespace

int ParseArguments(int argc, char** argv, Options* options) {
    bool only_files = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // A lone "-" and everything after "--" are inputs, as is any argument that does not start
        // with '-'.
        if (only_files || arg.empty() || arg[0] != '-' || arg == "-") {
            options->inputs.push_back(arg);
            continue;
        }
        if (arg == "--") {
            only_files = true;
            continue;
        }
        // --name=value is the same as --name value.
        std::string value;
        bool has_value = false;
        const size_t equals = arg.find('=');
        // Only long options split at '=': "--offset=0x20" becomes "--offset" with the value
        // "0x20", while "-o=dir" stays whole and is refused as an unknown option.
        if (arg.compare(0, 2, "--") == 0 && equals != std::string::npos) {
            value = arg.substr(equals + 1);
            arg.resize(equals);
            has_value = true;
        }
        auto take_value = [&](std::string* out) {
            if (has_value) {
                *out = value;
                return true;
            }
            // Otherwise the next argument is the value, whatever it looks like, and i moves past
            // it so the loop does not also take it as an input.
            if (i + 1 >= argc) return false;
            *out = argv[++i];
            return true;
        };
        const bool takes_value =
            arg == "-o" || arg == "--output" || arg == "--format" || arg == "--offset" ||
            arg == "--plugin";
        // Catches "--info=1" and the like before any flag is set.
        if (has_value && !takes_value) return UsageError(arg + " takes no value");

        if (arg == "-h" || arg == "--help") {
            options->help = true;
        } else if (arg == "--version") {
            options->version = true;
        } else if (arg == "--info") {
            options->info = true;
        } else if (arg == "--memory") {
            options->mode = r42host::PictureSource::Mode::kMemory;
        } else if (takes_value) {
            std::string text;
            if (!take_value(&text)) return UsageError(arg + " needs a value");
            if (arg == "-o" || arg == "--output") {
                if (text.empty()) return UsageError(arg + " needs a directory");
                options->output_dir = text;
            } else if (arg == "--format") {
                if (text == "png") {
                    options->png_asked = true;
                    // Without a PNG writer this falls back to BMP, while png_asked keeps the
                    // request so Main can warn about it.
                    options->format = kHavePng ? Format::kPng : Format::kBmp;
                } else if (text == "bmp") {
                    // Cleared so that "--format png --format bmp" raises no warning.
                    options->png_asked = false;
                    options->format = Format::kBmp;
                } else {
                    return UsageError("--format: '" + text + "' is neither png nor bmp");
                }
            } else if (arg == "--offset") {
                if (!ParseOffset(text, &options->offset)) {
                    return UsageError("--offset: '" + text +
                                      "' is not a byte offset from 0 to 2147483647");
                }
            } else {
#ifdef _WIN32
                options->plugin_path = text;
                options->plugin_given = true;
#else
                return UsageError(
                    "--plugin: this build has the plug-in linked in and loads no module");
#endif
            }
        } else {
            return UsageError("unknown option " + arg);
        }
    }
    // Help and version need no pictures; any other run does.
    if (!options->help && !options->version && options->inputs.empty()) {
        return UsageError("no pictures given");
    }
    // -1 marks success because 0 is itself a real exit status.
    return -1;
}

void PrintHelp(StandardOutput* out) {
    // The %s is filled with the default format this build writes.
    out->Print(
        "Usage: r42conv [OPTION]... PICTURE.r42...\n"
        "Converts R42 pictures through the ifr42 plug-in, the way an image viewer\n"
        "reads them: IsSupported, GetPictureInfo, then GetPicture.\n"
        "\n"
        "  -o, --output DIR   write into DIR (made if missing), not beside each input\n"
        "      --format FMT   png: 8-bit indexed PNG, the palette and every index\n"
        "                     exactly as decoded, the comment as a text chunk;\n"
        "                     bmp: the plug-in's bitmap as a .bmp file\n"
        "                     (default: %s)\n"
        "      --info         print each picture's width, height, colour depth and\n"
        "                     comment on one line instead of converting it\n"
        "      --offset N     the picture starts N bytes into each file (decimal,\n"
        "                     or hexadecimal after 0x)\n"
        "      --memory       read each file here and hand the plug-in its bytes\n"
        "                     (memory mode) instead of its path (file mode)\n",
        kHavePng ? "png" : "bmp; this build has no PNG writer");
#ifdef _WIN32
    // Shown only on Windows, the one build that accepts --plugin.
    out->Print(
        "      --plugin PATH  load this plug-in module instead of ifr42.spi beside\n"
        "                     r42conv.exe\n");
#endif
    // Both %s are filled with the output extension, png or bmp, matching what this build writes by
    // default.
    out->Print(
        "  -h, --help         show this help and exit\n"
        "      --version      show the version and the plug-in's name and exit\n"
        "\n"
        "PICTURE.r42 becomes PICTURE.%s; other names get .%s added. An output never\n"
        "replaces an input or another output of the same run; it is written to a\n"
        "temporary file beside it and renamed into place, so a failed or interrupted\n"
        "write leaves the old file as it was. On a terminal a progress line shows k/n\n"
        "and the picture's name.\n"
        "Exit status: 0 if every picture was converted (or read, with --info), 1 if\n"
        "any failed (one line each on standard error; the others are still\n"
        "converted), 2 for bad usage.\n",
        kHavePng ? "png" : "bmp", kHavePng ? "png" : "bmp");
}

}  // namespace r42conv
