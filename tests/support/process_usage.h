// What a Windows test process holds, for the leak checks of the tests that
// run under Wine.
#pragma once

#ifdef _WIN32

namespace r42_testing {

// Measured without GetProcessHandleCount and GetProcessMemoryInfo, which
// Wine answers with constants: open handles are counted by asking each
// handle value, and private bytes are the sum of the committed private
// regions of the address space.
struct ProcessUsage {
    long handles;
    long long private_bytes;
};
ProcessUsage MeasureProcess();

}  // namespace r42_testing

#endif
