/*
 * Derives an output path from an input path: the last component loses a trailing .r42 in any case,
 * gains a dot and the extension, and goes into the output folder or into the input's own folder.
 */
#include "tools/r42conv/output_name.h"

#include <cctype>
#include <cstring>

namespace r42conv {
namespace {

#ifdef _WIN32
constexpr const char* kSeparators = "\\/";
#else
constexpr const char* kSeparators = "/";
#endif

}  // namespace

std::string OutputPath(const std::string& input, const std::string& output_dir,
                       const char* extension) {
    const size_t slash = input.find_last_of(kSeparators);
    std::string name = slash == std::string::npos ? input : input.substr(slash + 1);
    // Only a name longer than the suffix is trimmed, so a file called just .r42 becomes .r42.png
    // rather than .png.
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

}  // namespace r42conv
