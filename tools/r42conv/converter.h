// One run's work on each picture r42conv is given: read it through the
// plug-in's exports and print its information line or write its PNG or
// BMP file, never over a file of the run's own.
#pragma once

#include <string>
#include <vector>

#include "tools/host/host_picture.h"
#include "tools/host/plugin_module.h"
#include "tools/r42conv/command_line.h"
#include "tools/r42conv/output_file.h"
#include "tools/r42conv/progress.h"
#include "tools/r42conv/standard_output.h"

namespace r42conv {

class Converter {
public:
    // Every input that exists is known by its identity from the start, so
    // that no output of the run replaces one, whatever name reaches it.
    Converter(const Options& options, const r42host::PluginApi& api, StandardOutput* out);

    // Information or conversion of one file; false, with one line on stderr,
    // if it failed.
    bool Run(const std::string& input, Progress* progress);

private:
    struct Named {
        FileId id;
        std::string path;  // an input as given; for an output, the input it came from
    };

    // Whether `output` is an input of this run or an output it wrote (two
    // inputs of one name from different folders, or folders reached by two
    // names); if so, says which in *refusal.
    bool WouldReplaceOwnFile(const std::string& output, std::string* refusal) const;

    const Options& options_;
    const r42host::PluginApi& api_;
    StandardOutput* out_;
    std::vector<Named> inputs_;
    std::vector<Named> written_;
};

}  // namespace r42conv
