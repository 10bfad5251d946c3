/*
 * Implements the helpers the WIC tests share, each a thin wrapper over one Win32, COM or WIC call
 * that reports failure through its result instead of throwing. The registry readers all query
 * HKEY_LOCAL_MACHINE through one two-step ReadValue that rejects a value of the wrong type.
 * DecodeFile and DecodeMemory each build a decoder through the imaging factory, then hand it to
 * DecodeWith. DecodeWith calls the decoder and the first frame in a fixed order and fills a
 * Decoded until the first call fails. ExpectedPalette builds the colours that decoded palette is
 * compared against.
 */
#include "tests/wic/wic_support.h"

#include <shlwapi.h>

namespace wic_testing {

// result_ remembers whether initialisation worked, so the destructor balances only a successful
// CoInitializeEx; S_FALSE (already initialised on this thread) also counts as success and still
// needs its CoUninitialize.
ComScope::ComScope() : result_(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
ComScope::~ComScope() {
    if (SUCCEEDED(result_)) CoUninitialize();
}

// Failures are swallowed: path_ is set before anything can fail, so a test sees a missing or short
// file only when it reads it, and the destructor's delete simply fails if nothing was made.
TempFile::TempFile(const std::wstring& name, const std::vector<uint8_t>& bytes) {
    wchar_t dir[MAX_PATH + 1];
    // The returned length excludes the terminator and the path ends in a backslash, so the name is
    // appended directly.
    const DWORD n = GetTempPathW(MAX_PATH + 1, dir);
    path_ = std::wstring(dir, n) + L"r42wic-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
            name;
    HANDLE file = CreateFileW(path_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    // CREATE_ALWAYS has already made an empty file, so an empty vector still leaves a zero-length
    // file at path_.
    if (!bytes.empty()) {
        WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    }
    CloseHandle(file);
}

TempFile::~TempFile() { DeleteFileW(path_.c_str()); }

std::wstring CodecPath() {
    wchar_t installed[MAX_PATH];
    // The call returns the length without the terminator when the value fits, or the needed size
    // when it does not; 0 means unset or empty, so only a value that fitted is used.
    const DWORD length = GetEnvironmentVariableW(L"R42WIC_INSTALLED", installed, MAX_PATH);
    if (length > 0 && length < MAX_PATH) return std::wstring(installed, length);
    wchar_t exe[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, exe, MAX_PATH);
    std::wstring path(exe, n);
    // With no separator, find_last_of gives npos and npos + 1 wraps to 0, leaving just the DLL
    // name; "C:\build\tests.exe" gives "C:\build\r42wic.dll".
    return path.substr(0, path.find_last_of(L"\\/") + 1) + L"r42wic.dll";
}

bool IsWow64() {
    BOOL wow64 = FALSE;
    // A failing IsWow64Process call counts as not WOW64.
    return IsWow64Process(GetCurrentProcess(), &wow64) && wow64;
}

int RunRegsvr32(bool unregister) {
    wchar_t system[MAX_PATH];
    const UINT n = GetSystemDirectoryW(system, MAX_PATH);
    // Both paths are quoted so spaces in them survive; /s keeps regsvr32 from showing a message
    // box that would block the wait below.
    std::wstring command = L"\"" + std::wstring(system, n) + L"\\regsvr32.exe\" /s " +
                           (unregister ? L"/u " : L"") + L"\"" + CodecPath() + L"\"";
    // CreateProcessW may write into its command line, so it gets a writable, terminated copy, not
    // the string's own buffer.
    std::vector<wchar_t> line(command.begin(), command.end());
    line.push_back(L'\0');
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
        return -1;
    }
    // Waits without a timeout; the exit code is what the registration tests compare with 0.
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return static_cast<int>(code);
}

bool KeyExists(const std::wstring& path) {
    HKEY key = nullptr;
    // Opening with KEY_READ only tests existence; the key is closed straight away.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return false;
    }
    RegCloseKey(key);
    return true;
}

namespace {
// The first call asks only for type and size, so a value of another type is rejected before any
// buffer is made; RRF_NOEXPAND stops expandable strings from being turned into plain ones.
bool ReadValue(const std::wstring& path, const wchar_t* name, DWORD want_type,
               std::vector<uint8_t>* bytes) {
    DWORD type = 0;
    DWORD size = 0;
    if (RegGetValueW(HKEY_LOCAL_MACHINE, path.c_str(), name, RRF_RT_ANY | RRF_NOEXPAND, &type,
                     nullptr, &size) != ERROR_SUCCESS ||
        type != want_type) {
        return false;
    }
    // A zero-size value is read with a null buffer, which the second call accepts.
    bytes->assign(size, 0);
    return RegGetValueW(HKEY_LOCAL_MACHINE, path.c_str(), name, RRF_RT_ANY | RRF_NOEXPAND,
                        &type, size == 0 ? nullptr : bytes->data(), &size) == ERROR_SUCCESS;
}
}  // namespace

bool ReadText(const std::wstring& path, const wchar_t* name, std::wstring* text) {
    std::vector<uint8_t> bytes;
    if (!ReadValue(path, name, REG_SZ, &bytes)) return false;
    // The byte count is halved into characters; the stored terminator (or several) lands in the
    // string and is stripped off by the loop after.
    text->assign(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / sizeof(wchar_t));
    while (!text->empty() && text->back() == L'\0') text->pop_back();
    return true;
}

bool ReadNumber(const std::wstring& path, const wchar_t* name, DWORD* number) {
    std::vector<uint8_t> bytes;
    // Anything but exactly four bytes is refused, so the cast below never reads past the buffer.
    if (!ReadValue(path, name, REG_DWORD, &bytes) || bytes.size() != sizeof(DWORD)) return false;
    *number = *reinterpret_cast<const DWORD*>(bytes.data());
    return true;
}

bool ReadBytes(const std::wstring& path, const wchar_t* name, std::vector<uint8_t>* bytes) {
    return ReadValue(path, name, REG_BINARY, bytes);
}

std::wstring GuidText(const GUID& guid) {
    wchar_t text[40];
    // A success returns the character count with the terminator, so n - 1 drops it; 0 means
    // failure and gives an empty string.
    const int n = StringFromGUID2(guid, text, 40);
    return n > 0 ? std::wstring(text, static_cast<size_t>(n - 1)) : std::wstring();
}

IWICImagingFactory* NewFactory() {
    IWICImagingFactory* factory = nullptr;
    // The HRESULT is dropped; failure shows only as the null pointer returned.
    CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                     IID_IWICImagingFactory, reinterpret_cast<void**>(&factory));
    return factory;
}

HRESULT MemoryStream(const std::vector<uint8_t>& bytes, IStream** stream) {
    *stream = SHCreateMemStream(bytes.empty() ? nullptr : bytes.data(),
                                static_cast<UINT>(bytes.size()));
    // SHCreateMemStream reports failure only as null, which is turned into E_OUTOFMEMORY here.
    return *stream != nullptr ? S_OK : E_OUTOFMEMORY;
}

// Each step runs only while every earlier one succeeded, so on failure `out` holds whatever was
// filled before it.
HRESULT DecodeWith(IWICImagingFactory* factory, IWICBitmapDecoder* decoder, Decoded* out) {
    HRESULT hr = decoder->GetContainerFormat(&out->container);
    if (SUCCEEDED(hr)) hr = decoder->GetFrameCount(&out->frames);
    Ref<IWICBitmapFrameDecode> frame;
    if (SUCCEEDED(hr)) hr = decoder->GetFrame(0, frame.out());
    if (SUCCEEDED(hr)) hr = frame->GetSize(&out->width, &out->height);
    if (SUCCEEDED(hr)) hr = frame->GetPixelFormat(&out->format);
    if (SUCCEEDED(hr)) hr = frame->GetResolution(&out->dpi_x, &out->dpi_y);
    Ref<IWICPalette> palette;
    if (SUCCEEDED(hr)) hr = factory->CreatePalette(palette.out());
    if (SUCCEEDED(hr)) hr = frame->CopyPalette(palette.get());
    UINT colors = 0;
    if (SUCCEEDED(hr)) hr = palette->GetColorCount(&colors);
    if (SUCCEEDED(hr)) {
        // The buffer is sized from the count, then trimmed to the number GetColors says it
        // actually wrote.
        out->palette.assign(colors, 0);
        hr = palette->GetColors(colors, out->palette.data(), &colors);
        out->palette.resize(colors);
    }
    if (SUCCEEDED(hr)) {
        // The product is taken in size_t so large sizes do not wrap in UINT; the stride equals the
        // width, one byte per pixel, so a 9 by 4 frame needs 36 bytes with a stride of 9.
        out->pixels.assign(size_t{out->width} * out->height, 0);
        hr = frame->CopyPixels(nullptr, out->width, static_cast<UINT>(out->pixels.size()),
                               out->pixels.data());
    }
    return hr;
}

HRESULT DecodeFile(IWICImagingFactory* factory, const std::wstring& path, Decoded* out) {
    Ref<IWICBitmapDecoder> decoder;
    const HRESULT hr = factory->CreateDecoderFromFilename(
        path.c_str(), nullptr, GENERIC_READ, WICDecodeMetadataCacheOnDemand, decoder.out());
    return FAILED(hr) ? hr : DecodeWith(factory, decoder.get(), out);
}

HRESULT DecodeMemory(IWICImagingFactory* factory, const std::vector<uint8_t>& bytes,
                     Decoded* out) {
    Ref<IStream> stream;
    HRESULT hr = MemoryStream(bytes, stream.out());
    if (FAILED(hr)) return hr;
    Ref<IWICBitmapDecoder> decoder;
    hr = factory->CreateDecoderFromStream(stream.get(), nullptr, WICDecodeMetadataCacheOnDemand,
                                          decoder.out());
    return FAILED(hr) ? hr : DecodeWith(factory, decoder.get(), out);
}

std::vector<WICColor> ExpectedPalette(const r42_testing::R42Picture& picture) {
    // Every entry starts as opaque black, so colours past the picture's own palette stay black,
    // and the loop never writes past index 255.
    std::vector<WICColor> colors(256, 0xFF000000u);
    for (size_t i = 0; i < picture.palette.size() && i < colors.size(); ++i) {
        const auto& e = picture.palette[i];  // [unused, red, green, blue]
        // The colour is packed as 0xAARRGGBB with full alpha: red 0x12, green 0x34, blue 0x56
        // gives 0xFF123456.
        colors[i] = 0xFF000000u | (WICColor{e[1]} << 16) | (WICColor{e[2]} << 8) | e[3];
    }
    return colors;
}

}  // namespace wic_testing
