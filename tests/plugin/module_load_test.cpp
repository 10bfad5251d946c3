// Loading and unloading the module, over and over, as a viewer does when it
// scans its plug-in folder: each load finds the five exports, answers a
// call, and each unload really takes the module out of the process, leaving
// no handle or memory behind.
#include <gtest/gtest.h>

#include <cstdio>

#include "tests/plugin/host.h"

namespace {

constexpr int kLoads = 300;

TEST(ModuleLoadTest, LoadsAndUnloadsCleanly) {
    ASSERT_EQ(GetModuleHandleA("ifr42.spi"), nullptr) << "module already loaded";
    // One round first, so what the loader itself keeps is not counted.
    HMODULE first = LoadLibraryA("ifr42.spi");
    ASSERT_NE(first, nullptr) << "LoadLibrary failed: " << GetLastError();
    ASSERT_TRUE(FreeLibrary(first));
    const host::ProcessUsage before = host::MeasureProcess();

    for (int i = 0; i < kLoads; ++i) {
        HMODULE module = LoadLibraryA("ifr42.spi");
        ASSERT_NE(module, nullptr) << "load " << i << ": " << GetLastError();
        for (const char* name :
             {"GetPluginInfo", "IsSupported", "GetPictureInfo", "GetPicture", "GetPreview"}) {
            ASSERT_NE(GetProcAddress(module, name), nullptr) << name;
        }
        const auto get_plugin_info = reinterpret_cast<decltype(&::GetPluginInfo)>(
            reinterpret_cast<void*>(GetProcAddress(module, "GetPluginInfo")));
        char text[32] = {};
        ASSERT_EQ(get_plugin_info(0, text, sizeof text), 4);
        ASSERT_STREQ(text, "00IN");
        ASSERT_TRUE(FreeLibrary(module));
        ASSERT_EQ(GetModuleHandleA("ifr42.spi"), nullptr) << "still loaded after unload " << i;
    }

    const host::ProcessUsage after = host::MeasureProcess();
    std::printf("%d loads: handles %ld -> %ld, private bytes %lld -> %lld\n", kLoads,
                before.handles, after.handles, before.private_bytes, after.private_bytes);
    EXPECT_EQ(after.handles, before.handles);
    EXPECT_LE(after.private_bytes - before.private_bytes, host::kPrivateBytesSlack);
}

}  // namespace
