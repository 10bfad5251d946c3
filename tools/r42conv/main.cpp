// r42conv: R42 pictures to PNG or BMP files, or a line of information each,
// read through the plug-in's five exports the way a viewer reads them.
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "tools/host/host_picture.h"
#include "tools/host/plugin_module.h"
#include "tools/r42conv/output_file.h"
#include "tools/r42conv/picture_files.h"

namespace {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

#ifdef _WIN32
constexpr bool kHavePng = false;
constexpr const char* kSeparators = "\\/";
#else
constexpr bool kHavePng = true;
constexpr const char* kSeparators = "/";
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

// Standard output with every failure kept: a write that failed there is an
// error of the run, reported when the run ends, as coreutils' close_stdout
// does it.
class StandardOutput {
public:
    __attribute__((format(printf, 2, 3))) void Print(const char* format, ...) {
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

    // Flushes and closes standard output; false, with the cause in *error,
    // if it or any earlier write to it failed.
    bool Close(std::string* error) {
        if (std::fflush(stdout) != 0) Keep(errno);
        if (std::ferror(stdout) != 0) Keep(EIO);
        // Nothing written to a closed standard output is no failure.
        if (std::fclose(stdout) != 0 && (written_ || errno != EBADF)) Keep(errno);
        if (failure_ == 0) return true;
        *error = std::string("write error on standard output: ") + std::strerror(failure_);
        return false;
    }

private:
    void Keep(int code) {
        if (failure_ == 0) failure_ = code != 0 ? code : EIO;
    }
    int failure_ = 0;  // the first failure's cause, taken where it happened
    bool written_ = false;
};

// The exit status once standard output is closed: a failure to write it
// turns success into failure.
int CloseOutput(int status, StandardOutput* out) {
    std::string error;
    if (out->Close(&error)) return status;
    std::fprintf(stderr, "r42conv: %s\n", error.c_str());
    return kExitFailed;
}

void PrintHelp(StandardOutput* out) {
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
    out->Print(
        "      --plugin PATH  load this plug-in module instead of ifr42.spi beside\n"
        "                     r42conv.exe\n");
#endif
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

// A bad command line: what is wrong, and where to look.
int UsageError(const std::string& message) {
    std::fprintf(stderr, "r42conv: %s\nTry 'r42conv --help'.\n", message.c_str());
    return kExitUsage;
}

// Decimal, or hexadecimal after 0x, up to the largest offset the plug-in
// can be handed (a signed 32-bit value).
bool ParseOffset(const std::string& text, uint32_t* offset) {
    if (text.empty()) return false;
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
        if (value > 0x7FFFFFFF) return false;
    }
    *offset = static_cast<uint32_t>(value);
    return true;
}

// Fills *options; returns -1 to go on, or the exit status for a bad command
// line (the message already printed).
int ParseArguments(int argc, char** argv, Options* options) {
    bool only_files = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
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
            if (i + 1 >= argc) return false;
            *out = argv[++i];
            return true;
        };
        const bool takes_value =
            arg == "-o" || arg == "--output" || arg == "--format" || arg == "--offset" ||
            arg == "--plugin";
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
                    options->format = kHavePng ? Format::kPng : Format::kBmp;
                } else if (text == "bmp") {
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
    if (!options->help && !options->version && options->inputs.empty()) {
        return UsageError("no pictures given");
    }
    return -1;
}

// Comment bytes as one printable line: backslash escapes for the quote, the
// backslash and every byte outside printable ASCII.
std::string Escape(const std::string& text) {
    std::string out;
    for (const char c : text) {
        const unsigned char b = static_cast<unsigned char>(c);
        if (b == '"' || b == '\\') {
            out += '\\';
            out += c;
        } else if (b == '\n') {
            out += "\\n";
        } else if (b == '\t') {
            out += "\\t";
        } else if (b < 0x20 || b >= 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof(hex), "\\x%02X", b);
            out += hex;
        } else {
            out += c;
        }
    }
    return out;
}

// PICTURE.r42 (any case) becomes PICTURE.ext; other names keep theirs and
// get .ext added. Whether that names a file this run must not replace is
// decided by the files' identities when it is written.
std::string OutputPath(const std::string& input, const std::string& output_dir,
                       const char* extension) {
    const size_t slash = input.find_last_of(kSeparators);
    std::string name = slash == std::string::npos ? input : input.substr(slash + 1);
    if (name.size() > 4) {
        std::string tail = name.substr(name.size() - 4);
        for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (tail == ".r42") name.resize(name.size() - 4);
    }
    name += '.';
    name += extension;
    if (!output_dir.empty()) {
        const char last = output_dir.back();
        const bool ends_in_separator = std::strchr(kSeparators, last) != nullptr;
        return output_dir + (ends_in_separator ? "" : "/") + name;
    }
    return slash == std::string::npos ? name : input.substr(0, slash + 1) + name;
}

bool IsTerminal(std::FILE* stream) {
#ifdef _WIN32
    return _isatty(_fileno(stream)) != 0;
#else
    return isatty(fileno(stream)) != 0;
#endif
}

// One line on stderr, rewritten in place, while pictures are converted on
// a terminal. Cleared before any other line is printed there.
class Progress {
public:
    explicit Progress(bool shown) : shown_(shown) {}
    void Show(size_t k, size_t n, const std::string& name) {
        if (!shown_) return;
        std::string line = std::to_string(k) + "/" + std::to_string(n) + " " + name;
        const size_t length = line.size();
        if (line.size() < width_) line.append(width_ - line.size(), ' ');
        std::fprintf(stderr, "\r%s", line.c_str());
        std::fflush(stderr);
        width_ = length;
    }
    void Clear() {
        if (!shown_ || width_ == 0) return;
        std::fprintf(stderr, "\r%s\r", std::string(width_, ' ').c_str());
        std::fflush(stderr);
        width_ = 0;
    }

private:
    bool shown_;
    size_t width_ = 0;
};

void ReportFailure(Progress* progress, const std::string& input, const std::string& what) {
    progress->Clear();
    std::fprintf(stderr, "r42conv: %s: %s\n", input.c_str(), what.c_str());
}

// The plug-in's result code beside its words, for a failure the plug-in
// itself reported.
std::string Describe(const r42host::ReadStatus& status) {
    std::string words = r42host::DescribeStatus(status);
    if (status.kind == r42host::ReadStatus::Kind::kPluginError) {
        words += " (plug-in result " + std::to_string(status.code) + ")";
    }
    return words;
}

class Converter {
public:
    // Every input that exists is known by its identity from the start, so
    // that no output of the run replaces one, whatever name reaches it.
    Converter(const Options& options, const r42host::PluginApi& api, StandardOutput* out)
        : options_(options), api_(api), out_(out) {
        for (const std::string& input : options.inputs) {
            r42conv::FileId id;
            if (r42conv::IdentifyFile(input, &id)) inputs_.push_back(Named{id, input});
        }
    }

    // Information or conversion of one file; false, with one line on stderr,
    // if it failed.
    bool Run(const std::string& input, Progress* progress) {
        r42host::PictureSource source;
        source.mode = options_.mode;
        source.path = input;
        source.offset = options_.offset;
        r42host::HostPicture picture;

        if (options_.info) {
            const r42host::ReadStatus status = r42host::ReadPictureInfo(api_, source, &picture);
            if (!status.ok()) {
                ReportFailure(progress, input, Describe(status));
                return false;
            }
            out_->Print("%s: %d x %d, %d bits per pixel, comment \"%s\"\n", input.c_str(),
                        picture.width, picture.height, picture.color_depth,
                        Escape(picture.comment).c_str());
            return true;
        }

        const r42host::ReadStatus status = r42host::ReadPicture(api_, source, &picture);
        if (!status.ok()) {
            ReportFailure(progress, input, Describe(status));
            return false;
        }
        const bool png = options_.format == Format::kPng;
        const std::string output =
            OutputPath(input, options_.output_dir, png ? "png" : "bmp");
        std::string refusal;
        if (WouldReplaceOwnFile(output, &refusal)) {
            ReportFailure(progress, input, refusal);
            return false;
        }
        std::vector<uint8_t> bytes;
        std::string error;
        bool encoded;
#ifdef R42CONV_HAVE_PNG
        encoded = png ? r42conv::EncodeIndexedPng(picture, &bytes, &error)
                      : r42conv::EncodeBmp(picture, &bytes, &error);
#else
        encoded = r42conv::EncodeBmp(picture, &bytes, &error);
#endif
        r42conv::FileId written;
        if (!encoded || !r42conv::WriteOutputFile(output, bytes, &written, &error)) {
            ReportFailure(progress, input, error);
            return false;
        }
        written_.push_back(Named{written, input});
        return true;
    }

private:
    struct Named {
        r42conv::FileId id;
        std::string path;  // an input as given; for an output, the input it came from
    };

    // Whether `output` is an input of this run or an output it wrote (two
    // inputs of one name from different folders, or folders reached by two
    // names); if so, says which in *refusal.
    bool WouldReplaceOwnFile(const std::string& output, std::string* refusal) const {
        r42conv::FileId id;
        if (!r42conv::IdentifyFile(output, &id)) return false;
        for (const Named& input : inputs_) {
            if (input.id == id) {
                *refusal = "would overwrite " + output + ", which is the input " + input.path +
                           " of this run";
                return true;
            }
        }
        for (const Named& earlier : written_) {
            if (earlier.id == id) {
                *refusal = "would overwrite " + output + ", written from " + earlier.path +
                           " in this run";
                return true;
            }
        }
        return false;
    }

    const Options& options_;
    const r42host::PluginApi& api_;
    StandardOutput* out_;
    std::vector<Named> inputs_;
    std::vector<Named> written_;
};

void PrintVersion(const r42host::PluginApi& api, const std::string& module,
                  StandardOutput* out) {
    char name[64] = "";
    api.GetPluginInfo(1, name, sizeof(name));
    out->Print("r42conv %s\nplug-in: %s%s%s\n", R42CONV_VERSION, name,
                module.empty() ? " (linked in)" : ", ", module.c_str());
}

int Main(int argc, char** argv) {
    Options options;
    const int usage = ParseArguments(argc, argv, &options);
    if (usage >= 0) return usage;
    StandardOutput out;
    if (options.help) {
        PrintHelp(&out);
        return CloseOutput(0, &out);
    }

    std::string module = options.plugin_given ? options.plugin_path : r42host::DefaultPluginPath();
    r42host::PluginModule plugin;
    std::string error;
    if (!plugin.Load(module, &error)) {
        std::fprintf(stderr, "r42conv: %s\n", error.c_str());
        return kExitFailed;
    }
    if (options.version) {
        PrintVersion(plugin.api(), module, &out);
        return CloseOutput(0, &out);
    }

    if (options.png_asked && !kHavePng) {
        std::fprintf(stderr,
                     "r42conv: this Windows build has no PNG writer; writing BMP files instead\n");
    }
    if (!options.info && !options.output_dir.empty()) {
        std::error_code code;
        std::filesystem::create_directories(options.output_dir, code);
        if (code) {
            std::fprintf(stderr, "r42conv: cannot make the folder %s: %s\n",
                         options.output_dir.c_str(), code.message().c_str());
            return kExitFailed;
        }
    }

    // --info lines are their own progress; a progress line would only
    // interleave with them.
    Progress progress(!options.info && IsTerminal(stderr));
    r42conv::RemoveTemporaryOnInterrupt();
    Converter converter(options, plugin.api(), &out);
    const size_t count = options.inputs.size();
    size_t failed = 0;
    for (size_t k = 0; k < count; ++k) {
        const std::string& input = options.inputs[k];
        progress.Show(k + 1, count, input);
        bool ok = false;
        try {
            ok = converter.Run(input, &progress);
        } catch (const std::bad_alloc&) {
            ReportFailure(&progress, input, "out of memory");
        }
        if (!ok) ++failed;
    }
    progress.Clear();
    if (!options.info && IsTerminal(stderr)) {
        std::fprintf(stderr, "r42conv: %s of %s converted\n", std::to_string(count - failed).c_str(),
                     std::to_string(count).c_str());
    }
    return CloseOutput(failed == 0 ? 0 : kExitFailed, &out);
}

}  // namespace

int main(int argc, char** argv) { return Main(argc, argv); }
