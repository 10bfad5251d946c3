// r42conv: R42 pictures to PNG or BMP files, or a line of information each,
// read through the plug-in's five exports the way a viewer reads them.
// This unit runs the whole: the command line, the plug-in, each picture in
// turn, and the exit status.
#include <cstdio>
#include <filesystem>
#include <new>
#include <string>
#include <system_error>

#include "tools/host/plugin_module.h"
#include "tools/r42conv/command_line.h"
#include "tools/r42conv/converter.h"
#include "tools/r42conv/output_file.h"
#include "tools/r42conv/progress.h"
#include "tools/r42conv/standard_output.h"

namespace r42conv {
namespace {

// The exit status once standard output is closed: a failure to write it
// turns success into failure.
int CloseOutput(int status, StandardOutput* out) {
    std::string error;
    if (out->Close(&error)) return status;
    std::fprintf(stderr, "r42conv: %s\n", error.c_str());
    return kExitFailed;
}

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
    RemoveTemporaryOnInterrupt();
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
}  // namespace r42conv

int main(int argc, char** argv) { return r42conv::Main(argc, argv); }
