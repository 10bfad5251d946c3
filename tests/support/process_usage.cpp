#include "tests/support/process_usage.h"

#include <windows.h>

#include <cstdint>

namespace r42_testing {

ProcessUsage MeasureProcess() {
    ProcessUsage usage{0, 0};
    // Handle values are multiples of 4 handed out from the lowest free one,
    // so a leaked handle lands low; the scan goes well past what a test
    // process holds.
    for (uintptr_t value = 4; value < 0x4000; value += 4) {
        DWORD flags = 0;
        if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) ++usage.handles;
    }
    MEMORY_BASIC_INFORMATION region;
    const char* at = nullptr;
    while (VirtualQuery(at, &region, sizeof region) == sizeof region) {
        if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE) {
            usage.private_bytes += static_cast<long long>(region.RegionSize);
        }
        const char* next = static_cast<const char*>(region.BaseAddress) + region.RegionSize;
        if (next <= at) break;
        at = next;
    }
    return usage;
}

}  // namespace r42_testing
