// DllRegisterServer and DllUnregisterServer, run by regsvr32: the registry
// entries through which WIC finds the decoder and Explorer shows thumbnails
// of .r42 files, written per machine (HKLM\Software\Classes, so an
// administrator's prompt is needed). The entries are registry_table.h's,
// the same the installer writes.
//
// Registering writes the table in order; unregistering walks it backwards
// and removes only what the table holds: our class's keys whole, and in
// keys others may share (the file type, Explorer's kind map) only values
// still as we wrote them, each key only once it is empty. A registration
// that fails half-way is taken back the same way. Either way Explorer is
// told afterwards that file associations changed, so thumbnails come (or
// go) without logging off.
//
// Under WOW64 the 32-bit module writes only its class, which lands in the
// 32-bit registry view. The file type and kind map are one for both widths
// and belong to the 64-bit module, whose decoder Explorer's thumbnails use;
// so unregistering the 32-bit module leaves them to it.
#include <windows.h>
#include <olectl.h>
#include <shlobj.h>

#include <cstdint>

#include "tools/wic/registry_table.h"

extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace r42wic {
namespace {

constexpr size_t kMaxPath = 32768;  // the longest path Windows has

// One row turned into what the registry calls take.
struct Row {
    wchar_t key[kLongestText];
    wchar_t name[kLongestText];
    wchar_t text[kLongestText];
    const wchar_t* value_name;  // null: the key's default value, or no value
    DWORD type;
    const void* data;
    DWORD size;
};

// What the rows point into beyond the table: the module's own path.
struct Registration {
    wchar_t module_path[kMaxPath];
    Row row;
};

// ASCII to UTF-16; the table's static_assert makes every string fit.
void Widen(const char* from, wchar_t* to) {
    size_t n = 0;
    if (from != nullptr) {
        for (; from[n] != '\0' && n + 1 < kLongestText; ++n) to[n] = static_cast<wchar_t>(from[n]);
    }
    to[n] = L'\0';
}

DWORD TextBytes(const wchar_t* text) {
    return static_cast<DWORD>((static_cast<size_t>(lstrlenW(text)) + 1) * sizeof(wchar_t));
}

bool IsWow64() {
#ifdef _WIN64
    return false;
#else
    BOOL wow64 = FALSE;
    return IsWow64Process(GetCurrentProcess(), &wow64) && wow64;
#endif
}

bool Applies(const Entry& e) { return e.views == Views::kEach || !IsWow64(); }

void MakeRow(const Entry& e, Registration* r) {
    Row& row = r->row;
    Widen(e.key, row.key);
    Widen(e.name, row.name);
    row.value_name = e.name == nullptr ? nullptr : row.name;
    row.type = REG_SZ;
    row.data = row.text;
    switch (e.data) {
        case Data::kNone:
            row.type = REG_NONE;
            row.data = nullptr;
            row.size = 0;
            return;
        case Data::kText:
            Widen(e.text, row.text);
            break;
        case Data::kModulePath:
            row.data = r->module_path;
            row.size = TextBytes(r->module_path);
            return;
        case Data::kVersion:
            row.data = R42WIC_VERSION;
            row.size = TextBytes(R42WIC_VERSION);
            return;
        case Data::kNumber:
            row.type = REG_DWORD;
            row.data = &e.number;
            row.size = sizeof(DWORD);
            return;
        case Data::kBytes:
            row.type = REG_BINARY;
            row.data = e.bytes;
            row.size = e.size;
            return;
    }
    row.size = TextBytes(row.text);
}

// Whether the key's value holds exactly what the row says.
bool HoldsOurs(HKEY key, const Row& row) {
    uint8_t held[512];  // more than any value of ours; a longer one is not ours
    DWORD type = 0;
    DWORD size = sizeof(held);
    if (RegQueryValueExW(key, row.value_name, nullptr, &type, held, &size) != ERROR_SUCCESS) {
        return false;
    }
    if (type != row.type || size != row.size) return false;
    const uint8_t* ours = static_cast<const uint8_t*>(row.data);
    for (DWORD i = 0; i < size; ++i) {
        if (held[i] != ours[i]) return false;
    }
    return true;
}

// Rows of one key follow each other, so a key is done with at its first
// row when walking backwards.
bool FirstOfItsKey(size_t i) {
    return i == 0 || lstrcmpA(kRegistryTable[i - 1].key, kRegistryTable[i].key) != 0;
}

LONG Remove(Registration* r, size_t rows) {
    LONG failure = ERROR_SUCCESS;
    for (size_t i = rows; i-- > 0;) {
        const Entry& e = kRegistryTable[i];
        if (!Applies(e)) continue;
        MakeRow(e, r);
        const Row& row = r->row;
        HKEY key = nullptr;
        LONG err = RegOpenKeyExW(HKEY_LOCAL_MACHINE, row.key, 0, KEY_QUERY_VALUE | KEY_SET_VALUE,
                                 &key);
        if (err == ERROR_FILE_NOT_FOUND) continue;
        if (err != ERROR_SUCCESS) {
            failure = err;
            continue;
        }
        if (e.data != Data::kNone && (e.owner == Owner::kUs || HoldsOurs(key, row))) {
            err = RegDeleteValueW(key, row.value_name);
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
        if (FirstOfItsKey(i) && e.owner != Owner::kSystem && subkeys == 0 && values == 0) {
            err = RegDeleteKeyW(HKEY_LOCAL_MACHINE, row.key);
            if (err != ERROR_SUCCESS && err != ERROR_FILE_NOT_FOUND) failure = err;
        }
    }
    return failure;
}

// Writes the rows in order; on failure, how many were (or may have been)
// written.
LONG Write(Registration* r, size_t* written) {
    for (size_t i = 0; i < kRegistryRows; ++i) {
        *written = i + 1;
        const Entry& e = kRegistryTable[i];
        if (!Applies(e)) continue;
        MakeRow(e, r);
        const Row& row = r->row;
        HKEY key = nullptr;
        LONG err = RegCreateKeyExW(HKEY_LOCAL_MACHINE, row.key, 0, nullptr, 0, KEY_SET_VALUE,
                                   nullptr, &key, nullptr);
        if (err != ERROR_SUCCESS) return err;
        if (e.data != Data::kNone) {
            err = RegSetValueExW(key, row.value_name, 0, row.type,
                                 static_cast<const BYTE*>(row.data), row.size);
        }
        RegCloseKey(key);
        if (err != ERROR_SUCCESS) return err;
    }
    return ERROR_SUCCESS;
}

// Explorer caches which handlers a file type has. shell32 is loaded for
// this call alone: the module itself is loaded into every program that
// reads pictures through WIC, most of which never register anything.
void TellExplorer() {
    HMODULE shell = LoadLibraryW(L"shell32.dll");
    if (shell == nullptr) return;
    using Notify = void(WINAPI*)(LONG, UINT, LPCVOID, LPCVOID);
    FARPROC found = GetProcAddress(shell, "SHChangeNotify");
    if (found != nullptr) {
        Notify notify;
        static_assert(sizeof notify == sizeof found, "function pointers of one size");
        CopyMemory(&notify, &found, sizeof notify);
        notify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
    }
    FreeLibrary(shell);
}

// The module's path is long for a stack (up to 32768 characters), so it
// and the row live in one heap block for the call.
HRESULT WithTable(bool install) {
    void* block = HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(Registration));
    if (block == nullptr) return E_OUTOFMEMORY;
    Registration* r = static_cast<Registration*>(block);
    HRESULT hr = SELFREG_E_CLASS;
    const DWORD length = GetModuleFileNameW(reinterpret_cast<HMODULE>(&__ImageBase),
                                            r->module_path, kMaxPath);
    if (length > 0 && length < kMaxPath) {  // kMaxPath means cut short
        LONG err = ERROR_SUCCESS;
        if (install) {
            size_t written = 0;
            err = Write(r, &written);
            if (err != ERROR_SUCCESS) Remove(r, written);
        } else {
            err = Remove(r, kRegistryRows);
        }
        hr = HRESULT_FROM_WIN32(err);
        TellExplorer();
    }
    HeapFree(GetProcessHeap(), 0, block);
    return hr;
}

}  // namespace
}  // namespace r42wic

STDAPI DllRegisterServer() { return r42wic::WithTable(true); }

STDAPI DllUnregisterServer() { return r42wic::WithTable(false); }
