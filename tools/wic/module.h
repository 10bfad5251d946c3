// What COM asks of an in-process server beside its objects: the count of
// live objects and of LockServer locks (the module's only global state,
// read by DllCanUnloadNow), and the heap that holds every object. The
// module is linked without the C++ runtime, so objects are placed in heap
// blocks by hand rather than with operator new.
#pragma once

#include <windows.h>

#include <new>

namespace r42wic {

void ObjectCreated();
void ObjectDestroyed();
void LockModule(bool lock);

// A new T in a block of the process heap, counted as a live object; null
// when the heap says no.
template <class T>
T* NewObject() {
    void* block = HeapAlloc(GetProcessHeap(), 0, sizeof(T));
    if (block == nullptr) return nullptr;
    ObjectCreated();
    return ::new (block) T();
}

template <class T>
void DeleteObject(T* object) {
    object->~T();
    HeapFree(GetProcessHeap(), 0, object);
    ObjectDestroyed();
}

// IUnknown for the module's objects, each made by NewObject: it answers for
// IUnknown, `Interface` and the interfaces `Interface` derives from
// (`Bases`), counts references, and the last Release deletes the object.
template <class Derived, class Interface, class... Bases>
class ComObject : public Interface {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        if (iid == __uuidof(IUnknown) || iid == __uuidof(Interface) ||
            ((iid == __uuidof(Bases)) || ...)) {
            *out = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return InterlockedIncrement(&refs_); }
    ULONG STDMETHODCALLTYPE Release() override {
        const LONG refs = InterlockedDecrement(&refs_);
        if (refs == 0) DeleteObject(static_cast<Derived*>(this));
        return refs;
    }

private:
    LONG refs_ = 1;
};

// A new decoder object, asked for interface `iid` (bitmap_decoder.cpp).
HRESULT CreateDecoder(REFIID iid, void** out);

}  // namespace r42wic
