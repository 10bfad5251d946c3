// DllRegisterServer and DllUnregisterServer, run by regsvr32: the registry
// entries through which WIC finds the decoder and Explorer shows thumbnails
// of .r42 files, written per machine (HKLM\Software\Classes, so an
// administrator's prompt is needed).
//
// The entries are one table. Registering writes it in order; unregistering
// walks it backwards and removes only what the table holds: our class's
// keys whole, and in keys others may share (the file type, Explorer's kind
// map) only values still as we wrote them, each key only once it is empty.
// A registration that fails half-way is taken back the same way.
//
// Under WOW64 the 32-bit module writes only its class, which lands in the
// 32-bit registry view. The file type and kind map are one for both widths
// and belong to the 64-bit module, whose decoder Explorer's thumbnails use;
// so unregistering the 32-bit module leaves them to it.
#include <windows.h>
#include <objbase.h>
#include <olectl.h>
#include <wincodec.h>

#include <cstdint>
#include <initializer_list>

#include "tools/wic/codec_identity.h"

extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace r42wic {
namespace {

constexpr size_t kMaxPath = 32768;  // the longest path Windows has
constexpr size_t kKeyChars = 256;
constexpr size_t kGuidChars = 39;  // "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" and a zero
constexpr size_t kMaxValues = 13;
constexpr size_t kMaxKeys = 12;

// The system's thumbnail handler category, and its provider for every WIC
// format.
constexpr wchar_t kThumbnailHandlerCategory[] = L"{e357fccd-a995-4576-b01f-234630154e96}";
constexpr wchar_t kWicThumbnailProvider[] = L"{C7657C4A-9F68-40fa-A4DF-96BC08EB3551}";

constexpr DWORD kZero = 0;
constexpr DWORD kOne = 1;
constexpr DWORD kPatternLength = sizeof(kSignature);
constexpr uint8_t kPatternMask[sizeof(kSignature)] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

enum class Owner {
    kUs,      // a key of our class: every value in the table is ours
    kShared,  // a key others may use too: remove our values only as written
    kSystem,  // as kShared, and the key itself is never removed
};

struct Value {
    const wchar_t* name;  // null: the key's default value
    DWORD type;
    const void* data;
    DWORD size;
};

struct Key {
    wchar_t path[kKeyChars];  // under HKEY_LOCAL_MACHINE
    Owner owner;
    Value values[kMaxValues];
    size_t value_count;
};

DWORD TextBytes(const wchar_t* text) {
    return static_cast<DWORD>((static_cast<size_t>(lstrlenW(text)) + 1) * sizeof(wchar_t));
}

Value Text(const wchar_t* name, const wchar_t* text) {
    return Value{name, REG_SZ, text, TextBytes(text)};
}

Value Number(const wchar_t* name, const DWORD* number) {
    return Value{name, REG_DWORD, number, sizeof(DWORD)};
}

Value Bytes(const wchar_t* name, const uint8_t* bytes, DWORD size) {
    return Value{name, REG_BINARY, bytes, size};
}

// Everything the table points into, filled before the table is made.
struct Texts {
    wchar_t clsid[kGuidChars];
    wchar_t container[kGuidChars];
    wchar_t vendor[kGuidChars];
    wchar_t pixel_format[kGuidChars];
    wchar_t category[kGuidChars];
    wchar_t module_path[kMaxPath];
};

bool FillTexts(Texts* t) {
    if (StringFromGUID2(kDecoderClsid, t->clsid, kGuidChars) == 0 ||
        StringFromGUID2(kContainerFormat, t->container, kGuidChars) == 0 ||
        StringFromGUID2(kVendor, t->vendor, kGuidChars) == 0 ||
        StringFromGUID2(GUID_WICPixelFormat8bppIndexed, t->pixel_format, kGuidChars) == 0 ||
        StringFromGUID2(CATID_WICBitmapDecoders, t->category, kGuidChars) == 0) {
        return false;
    }
    const DWORD length = GetModuleFileNameW(reinterpret_cast<HMODULE>(&__ImageBase),
                                            t->module_path, kMaxPath);
    return length > 0 && length < kMaxPath;  // kMaxPath means cut short
}

// Joins `parts` into `out`; false if they do not fit.
bool Join(wchar_t* out, std::initializer_list<const wchar_t*> parts) {
    size_t n = 0;
    for (const wchar_t* part : parts) {
        for (const wchar_t* c = part; *c != L'\0'; ++c) {
            if (n + 1 >= kKeyChars) return false;
            out[n++] = *c;
        }
    }
    out[n] = L'\0';
    return true;
}

bool IsWow64() {
#ifdef _WIN64
    return false;
#else
    BOOL wow64 = FALSE;
    return IsWow64Process(GetCurrentProcess(), &wow64) && wow64;
#endif
}

// The table. False only if a path does not fit, which the fixed names
// cannot make happen; checked all the same.
bool MakeTable(const Texts& t, Key* keys, size_t* count) {
    static const wchar_t kClasses[] = L"Software\\Classes\\";
    static const wchar_t kClsidKey[] = L"Software\\Classes\\CLSID\\";
    size_t n = 0;
    auto add = [&](Owner owner, std::initializer_list<const wchar_t*> path,
                   std::initializer_list<Value> values) {
        if (n >= kMaxKeys || values.size() > kMaxValues || !Join(keys[n].path, path)) {
            return false;
        }
        keys[n].owner = owner;
        keys[n].value_count = 0;
        for (const Value& v : values) keys[n].values[keys[n].value_count++] = v;
        ++n;
        return true;
    };
    bool ok =
        add(Owner::kUs, {kClsidKey, t.clsid},
            {Text(L"FriendlyName", kFriendlyName), Text(L"Author", L"ifr42"),
             Text(L"Vendor", t.vendor), Text(L"Version", R42WIC_VERSION),
             Text(L"SpecVersion", L"1.0.0.0"), Text(L"ColorManagementVersion", L"1.0.0.0"),
             Text(L"ContainerFormat", t.container), Text(L"MimeTypes", kMimeType),
             Text(L"FileExtensions", kFileExtension), Number(L"SupportsAnimation", &kZero),
             Number(L"SupportsChromakey", &kZero), Number(L"SupportsLossless", &kOne),
             Number(L"SupportsMultiframe", &kZero)}) &&
        add(Owner::kUs, {kClsidKey, t.clsid, L"\\InprocServer32"},
            {Text(nullptr, t.module_path), Text(L"ThreadingModel", L"Both")}) &&
        add(Owner::kUs, {kClsidKey, t.clsid, L"\\Formats"}, {}) &&
        add(Owner::kUs, {kClsidKey, t.clsid, L"\\Formats\\", t.pixel_format}, {}) &&
        add(Owner::kUs, {kClsidKey, t.clsid, L"\\Patterns"}, {}) &&
        add(Owner::kUs, {kClsidKey, t.clsid, L"\\Patterns\\0"},
            {Number(L"Position", &kZero), Number(L"Length", &kPatternLength),
             Bytes(L"Pattern", kSignature, kPatternLength),
             Bytes(L"Mask", kPatternMask, kPatternLength)}) &&
        add(Owner::kUs, {kClsidKey, t.category, L"\\Instance\\", t.clsid},
            {Text(L"CLSID", t.clsid), Text(L"FriendlyName", kFriendlyName)});
    if (ok && !IsWow64()) {
        ok = add(Owner::kShared, {kClasses, kFileExtension},
                 {Text(L"Content Type", kMimeType), Text(L"PerceivedType", L"image")}) &&
             add(Owner::kShared, {kClasses, kFileExtension, L"\\ShellEx"}, {}) &&
             add(Owner::kShared,
                 {kClasses, kFileExtension, L"\\ShellEx\\", kThumbnailHandlerCategory},
                 {Text(nullptr, kWicThumbnailProvider)}) &&
             add(Owner::kSystem,
                 {L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\KindMap"},
                 {Text(kFileExtension, L"picture")});
    }
    *count = n;
    return ok;
}

// Whether the key's value `v.name` holds exactly what the table says.
bool HoldsOurs(HKEY key, const Value& v) {
    uint8_t held[512];  // more than any value of ours; a longer one is not ours
    DWORD type = 0;
    DWORD size = sizeof(held);
    if (RegQueryValueExW(key, v.name, nullptr, &type, held, &size) != ERROR_SUCCESS) return false;
    if (type != v.type || size != v.size) return false;
    const uint8_t* ours = static_cast<const uint8_t*>(v.data);
    for (DWORD i = 0; i < size; ++i) {
        if (held[i] != ours[i]) return false;
    }
    return true;
}

LONG Remove(const Key* keys, size_t count) {
    LONG failure = ERROR_SUCCESS;
    for (size_t i = count; i-- > 0;) {
        const Key& k = keys[i];
        HKEY key = nullptr;
        LONG err = RegOpenKeyExW(HKEY_LOCAL_MACHINE, k.path, 0, KEY_QUERY_VALUE | KEY_SET_VALUE,
                                 &key);
        if (err == ERROR_FILE_NOT_FOUND) continue;
        if (err != ERROR_SUCCESS) {
            failure = err;
            continue;
        }
        for (size_t j = 0; j < k.value_count; ++j) {
            const Value& v = k.values[j];
            if (k.owner != Owner::kUs && !HoldsOurs(key, v)) continue;
            err = RegDeleteValueW(key, v.name);
            if (err != ERROR_SUCCESS && err != ERROR_FILE_NOT_FOUND) failure = err;
        }
        DWORD subkeys = 0;
        DWORD values = 0;
        err = RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values,
                               nullptr, nullptr, nullptr, nullptr);
        RegCloseKey(key);
        if (err != ERROR_SUCCESS) {
            failure = err;
            continue;
        }
        if (k.owner != Owner::kSystem && subkeys == 0 && values == 0) {
            err = RegDeleteKeyW(HKEY_LOCAL_MACHINE, k.path);
            if (err != ERROR_SUCCESS && err != ERROR_FILE_NOT_FOUND) failure = err;
        }
    }
    return failure;
}

LONG Write(const Key* keys, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const Key& k = keys[i];
        HKEY key = nullptr;
        LONG err = RegCreateKeyExW(HKEY_LOCAL_MACHINE, k.path, 0, nullptr, 0, KEY_SET_VALUE,
                                   nullptr, &key, nullptr);
        if (err != ERROR_SUCCESS) return err;
        for (size_t j = 0; j < k.value_count && err == ERROR_SUCCESS; ++j) {
            const Value& v = k.values[j];
            err = RegSetValueExW(key, v.name, 0, v.type, static_cast<const BYTE*>(v.data), v.size);
        }
        RegCloseKey(key);
        if (err != ERROR_SUCCESS) return err;
    }
    return ERROR_SUCCESS;
}

// The texts and table are large for a stack (a path of 32768 characters),
// so they live in one heap block for the call.
struct Registration {
    Texts texts;
    Key keys[kMaxKeys];
    size_t count;
};

HRESULT WithTable(bool install) {
    void* block = HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(Registration));
    if (block == nullptr) return E_OUTOFMEMORY;
    Registration* r = static_cast<Registration*>(block);
    HRESULT hr = SELFREG_E_CLASS;
    if (FillTexts(&r->texts) && MakeTable(r->texts, r->keys, &r->count)) {
        LONG err = ERROR_SUCCESS;
        if (install) {
            err = Write(r->keys, r->count);
            if (err != ERROR_SUCCESS) Remove(r->keys, r->count);
        } else {
            err = Remove(r->keys, r->count);
        }
        hr = HRESULT_FROM_WIN32(err);
    }
    HeapFree(GetProcessHeap(), 0, block);
    return hr;
}

}  // namespace
}  // namespace r42wic

STDAPI DllRegisterServer() { return r42wic::WithTable(true); }

STDAPI DllUnregisterServer() { return r42wic::WithTable(false); }
