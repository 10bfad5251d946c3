// What the WIC codec's tests share: COM on the test's thread, references
// that release themselves, temporary files, the codec beside the test
// program, the registry, regsvr32, and pictures decoded through WIC alone.
#pragma once

#include <windows.h>
#include <wincodec.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/process_usage.h"
#include "tests/support/r42_writer.h"

namespace wic_testing {

// A COM reference released when it goes.
template <class T>
class Ref {
public:
    Ref() = default;
    ~Ref() { Reset(); }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    T** out() {
        Reset();
        return &p_;
    }
    void** out_void() { return reinterpret_cast<void**>(out()); }
    void Reset() {
        if (p_ != nullptr) p_->Release();
        p_ = nullptr;
    }

private:
    T* p_ = nullptr;
};

// COM for the calling thread, from construction to destruction.
class ComScope {
public:
    ComScope();
    ~ComScope();
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;
    HRESULT result() const { return result_; }

private:
    HRESULT result_;
};

// A file in the temporary directory with the given bytes, removed when it
// goes. The name carries the process id, so tests run side by side.
class TempFile {
public:
    TempFile(const std::wstring& name, const std::vector<uint8_t>& bytes);
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    const std::wstring& path() const { return path_; }

private:
    std::wstring path_;
};

// r42wic.dll beside the test program; or, when the environment variable
// R42WIC_INSTALLED names one, that codec, registered already by an installer
// (the tests other than Registration.Register and .Unregister then check
// the installed codec).
std::wstring CodecPath();

bool IsWow64();

// Runs the system's regsvr32 (the 32-bit one under WOW64) silently on the
// codec, with "/u" when `unregister`; its exit code, or -1 if it could not
// be run.
int RunRegsvr32(bool unregister);

// Registry reads under HKEY_LOCAL_MACHINE.
bool KeyExists(const std::wstring& path);
bool ReadText(const std::wstring& path, const wchar_t* name, std::wstring* text);
bool ReadNumber(const std::wstring& path, const wchar_t* name, DWORD* number);
bool ReadBytes(const std::wstring& path, const wchar_t* name, std::vector<uint8_t>* bytes);

std::wstring GuidText(const GUID& guid);

IWICImagingFactory* NewFactory();  // a reference the caller releases

// A memory stream over a copy of `bytes`.
HRESULT MemoryStream(const std::vector<uint8_t>& bytes, IStream** stream);

// Everything WIC tells of a picture's one frame.
struct Decoded {
    GUID container{};
    UINT frames = 0;
    UINT width = 0;
    UINT height = 0;
    WICPixelFormatGUID format{};
    double dpi_x = 0;
    double dpi_y = 0;
    std::vector<WICColor> palette;
    std::vector<uint8_t> pixels;  // width * height, rows from the top
};

// Decodes through the imaging factory: the first failing call's result.
HRESULT DecodeWith(IWICImagingFactory* factory, IWICBitmapDecoder* decoder, Decoded* out);
HRESULT DecodeFile(IWICImagingFactory* factory, const std::wstring& path, Decoded* out);
HRESULT DecodeMemory(IWICImagingFactory* factory, const std::vector<uint8_t>& bytes,
                     Decoded* out);

// The palette an R42 picture must show: its first 256 colours, opaque, and
// opaque black after them.
std::vector<WICColor> ExpectedPalette(const r42_testing::R42Picture& picture);

using r42_testing::MeasureProcess;
using r42_testing::ProcessUsage;

}  // namespace wic_testing
