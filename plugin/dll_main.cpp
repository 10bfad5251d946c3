// The module's entry point. The DLL is linked without the C runtime's
// start-up code: loading it into a viewer runs nothing but this, and this
// does nothing. No TLS callbacks, no constructors, no atexit table, no
// libraries looked up under the loader lock. Every export works on what its
// caller hands it, so there is nothing to set up or tear down.
#include "plugin/platform.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE /*module*/, DWORD /*reason*/, LPVOID /*reserved*/) {
    return TRUE;
}
