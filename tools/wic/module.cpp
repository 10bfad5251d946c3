// The module's entry points for COM: DllMain, DllGetClassObject and
// DllCanUnloadNow. The DLL is linked without the C runtime's start-up code,
// so loading it runs nothing but DllMain, and DllMain does nothing: every
// object is made when COM asks for one.
#include <windows.h>
#include <objbase.h>

#include "tools/wic/codec_identity.h"
#include "tools/wic/module.h"

namespace r42wic {
namespace {

// Zero-initialised: nothing runs at load to set them up.
LONG g_objects;
LONG g_locks;

// Makes decoders. One per DllGetClassObject call, counted as a live object
// like the decoders, so the module stays loaded while anyone holds one.
class ClassFactory final : public ComObject<ClassFactory, IClassFactory> {
public:
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        if (outer != nullptr) return CLASS_E_NOAGGREGATION;
        return CreateDecoder(iid, out);
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
        LockModule(lock != FALSE);
        return S_OK;
    }
};

}  // namespace

void ObjectCreated() { InterlockedIncrement(&g_objects); }
void ObjectDestroyed() { InterlockedDecrement(&g_objects); }
void LockModule(bool lock) {
    if (lock) {
        InterlockedIncrement(&g_locks);
    } else {
        InterlockedDecrement(&g_locks);
    }
}

}  // namespace r42wic

extern "C" BOOL WINAPI DllMain(HINSTANCE /*module*/, DWORD /*reason*/, LPVOID /*reserved*/) {
    return TRUE;
}

STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID* out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (clsid != r42wic::kDecoderClsid) return CLASS_E_CLASSNOTAVAILABLE;
    r42wic::ClassFactory* factory = r42wic::NewObject<r42wic::ClassFactory>();
    if (factory == nullptr) return E_OUTOFMEMORY;
    const HRESULT hr = factory->QueryInterface(iid, out);
    factory->Release();
    return hr;
}

STDAPI DllCanUnloadNow() {
    using r42wic::g_locks;
    using r42wic::g_objects;
    return InterlockedCompareExchange(&g_objects, 0, 0) == 0 &&
                   InterlockedCompareExchange(&g_locks, 0, 0) == 0
               ? S_OK
               : S_FALSE;
}
