// The plug-in as a host of ours sees it: the five exports and nothing else.
// On Windows the module is loaded from a path at run time and each export
// is found by name, as a viewer does; natively the same exports are linked
// into the program and run over the native runtime.
#pragma once

#include <string>

#include "plugin/exports.h"

namespace r42host {

struct PluginApi {
    decltype(&::GetPluginInfo) GetPluginInfo = nullptr;
    decltype(&::IsSupported) IsSupported = nullptr;
    decltype(&::GetPictureInfo) GetPictureInfo = nullptr;
    decltype(&::GetPicture) GetPicture = nullptr;
    decltype(&::GetPreview) GetPreview = nullptr;
};

// Owns a loaded plug-in module (Windows) or stands for the linked exports
// (native). The module stays loaded as long as this object lives.
class PluginModule {
public:
    PluginModule() = default;
    ~PluginModule();
    PluginModule(const PluginModule&) = delete;
    PluginModule& operator=(const PluginModule&) = delete;

    // Windows: loads `path` and finds the five exports; on failure says why
    // in *error. Natively `path` must be empty: the exports are linked in.
    bool Load(const std::string& path, std::string* error);

    const PluginApi& api() const { return api_; }

private:
    PluginApi api_;
#ifdef _WIN32
    void* module_ = nullptr;  // the loaded HMODULE
#endif
};

// The module a viewer would find: ifr42.spi beside this program (Windows);
// empty natively, where the exports are linked in.
std::string DefaultPluginPath();

}  // namespace r42host
