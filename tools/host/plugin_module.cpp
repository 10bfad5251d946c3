/*
 * Puts the plug-in's five exports into a PluginApi. On Windows, Load opens the module by path and
 * looks up each export by name. Only when all five are found does it replace any module already
 * held, and the destructor later frees that module. Natively the linked-in functions are taken
 * directly, and a non-empty path is refused.
 */
#include "tools/host/plugin_module.h"

namespace r42host {

#ifdef _WIN32

namespace {

// Looks up one export; when it is missing, writes its name into *error so that Load can put the
// path in front.
template <typename Fn>
bool Find(HMODULE module, const char* name, Fn* fn, std::string* error) {
    *fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    if (*fn == nullptr) *error = std::string("the module has no export named ") + name;
    return *fn != nullptr;
}

}  // namespace

PluginModule::~PluginModule() {
    if (module_ != nullptr) FreeLibrary(static_cast<HMODULE>(module_));
}

bool PluginModule::Load(const std::string& path, std::string* error) {
    HMODULE module = LoadLibraryA(path.c_str());
    if (module == nullptr) {
        *error = "cannot load " + path + " (Windows error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    PluginApi api;
    // The chain stops at the first missing export, so *error names only that one.
    if (!Find(module, "GetPluginInfo", &api.GetPluginInfo, error) ||
        !Find(module, "IsSupported", &api.IsSupported, error) ||
        !Find(module, "GetPictureInfo", &api.GetPictureInfo, error) ||
        !Find(module, "GetPicture", &api.GetPicture, error) ||
        !Find(module, "GetPreview", &api.GetPreview, error)) {
        FreeLibrary(module);
        *error = path + ": " + *error;
        return false;
    }
    // The old module is freed only after the new one is complete, so a failed Load leaves the
    // previous api_ usable.
    if (module_ != nullptr) FreeLibrary(static_cast<HMODULE>(module_));
    module_ = module;
    api_ = api;
    return true;
}

std::string DefaultPluginPath() {
    char self[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, self, MAX_PATH);
    // A length of 0 means failure, and MAX_PATH means the path was truncated; in either case the
    // bare name is returned.
    if (length == 0 || length >= MAX_PATH) return "ifr42.spi";
    std::string path(self, length);
    const size_t slash = path.find_last_of("\\/");
    // For example, "C:\tools\view.exe" gives "C:\tools\ifr42.spi".
    return (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + "ifr42.spi";
}

#else

PluginModule::~PluginModule() = default;

bool PluginModule::Load(const std::string& path, std::string* error) {
    if (!path.empty()) {
        *error = "this build has the plug-in linked in; it loads no module (" + path + ")";
        return false;
    }
    api_ = PluginApi{&::GetPluginInfo, &::IsSupported, &::GetPictureInfo, &::GetPicture,
                     &::GetPreview};
    return true;
}

std::string DefaultPluginPath() { return std::string(); }

#endif

}  // namespace r42host
