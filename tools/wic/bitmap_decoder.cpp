// The decoder objects WIC creates for an R42 picture: IWICBitmapDecoder for
// the file and IWICBitmapFrameDecode for its one frame.
//
// Initialize reads the whole stream and walks the header; a file cut short
// or impossible fails there with a WIC error. The pixels are decoded once,
// by the first CopyPixels, into a buffer the frame copies rectangles from.
// The registry declares the class free-threaded ("Both"), so the decoder's
// state is guarded by its own lock; a frame keeps its decoder alive and
// reaches the picture only through it.
#include <windows.h>
#include <wincodec.h>

#include "tools/wic/codec_identity.h"
#include "tools/wic/module.h"
#include "tools/wic/wic_picture.h"

namespace r42wic {
namespace {

constexpr double kDotsPerInch = 96.0;

// Holds a critical section for one scope.
class Locked {
public:
    explicit Locked(CRITICAL_SECTION* section) : section_(section) {
        EnterCriticalSection(section_);
    }
    ~Locked() { LeaveCriticalSection(section_); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

private:
    CRITICAL_SECTION* section_;
};

// Reads up to `size` bytes from the stream's start into `bytes`, the
// stream's position put back afterwards. *got says how many arrived.
HRESULT PeekStart(IStream* stream, uint8_t* bytes, ULONG size, ULONG* got) {
    LARGE_INTEGER zero;
    zero.QuadPart = 0;
    ULARGE_INTEGER position;
    HRESULT hr = stream->Seek(zero, STREAM_SEEK_CUR, &position);
    if (FAILED(hr)) return hr;
    hr = stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    *got = 0;
    while (SUCCEEDED(hr) && *got < size) {
        ULONG piece = 0;
        hr = stream->Read(bytes + *got, size - *got, &piece);
        if (FAILED(hr) || piece == 0 || piece > size - *got) break;
        *got += piece;
    }
    LARGE_INTEGER back;
    back.QuadPart = static_cast<LONGLONG>(position.QuadPart);
    const HRESULT restored = stream->Seek(back, STREAM_SEEK_SET, nullptr);
    return FAILED(hr) ? hr : restored;
}

// A call R42 has no answer for: `why`, with its out-parameter cleared.
template <class T>
HRESULT NoAnswer(T* out, HRESULT why) {
    if (out == nullptr) return E_INVALIDARG;
    *out = T{};
    return why;
}

class Frame;

class Decoder final : public ComObject<Decoder, IWICBitmapDecoder> {
public:
    Decoder() { InitializeCriticalSection(&lock_); }
    ~Decoder() { DeleteCriticalSection(&lock_); }
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    // IWICBitmapDecoder
    HRESULT STDMETHODCALLTYPE QueryCapability(IStream* stream, DWORD* capability) override {
        if (stream == nullptr || capability == nullptr) return E_INVALIDARG;
        *capability = 0;
        {
            Locked locked(&lock_);
            if (initialized_) return WINCODEC_ERR_WRONGSTATE;
        }
        uint8_t head[r42::kSignatureSize];
        ULONG got = 0;
        const HRESULT hr = PeekStart(stream, head, sizeof(head), &got);
        if (FAILED(hr)) return hr;
        if (r42::HasR42Signature(head, got)) *capability = WICBitmapDecoderCapabilityCanDecodeAllImages;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE Initialize(IStream* stream, WICDecodeOptions /*options*/) override {
        if (stream == nullptr) return E_INVALIDARG;
        Locked locked(&lock_);
        if (initialized_) return WINCODEC_ERR_WRONGSTATE;
        // WIC hands the stream over where its pattern match stopped reading.
        HRESULT hr = ReadWholeStream(stream, &picture_);
        if (SUCCEEDED(hr)) hr = OpenPicture(&picture_);
        if (FAILED(hr)) {
            picture_.file.Free();
            return hr;
        }
        initialized_ = true;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetContainerFormat(GUID* format) override {
        if (format == nullptr) return E_INVALIDARG;
        *format = kContainerFormat;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetDecoderInfo(IWICBitmapDecoderInfo** info) override {
        if (info == nullptr) return E_INVALIDARG;
        *info = nullptr;
        // What the registry says of this class, as WIC's component factory
        // reads it.
        IWICImagingFactory* factory = nullptr;
        HRESULT hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                      __uuidof(IWICImagingFactory),
                                      reinterpret_cast<void**>(&factory));
        if (FAILED(hr)) return hr;
        IWICComponentInfo* component = nullptr;
        hr = factory->CreateComponentInfo(kDecoderClsid, &component);
        factory->Release();
        if (FAILED(hr)) return hr;
        hr = component->QueryInterface(__uuidof(IWICBitmapDecoderInfo),
                                       reinterpret_cast<void**>(info));
        component->Release();
        return hr;
    }

    HRESULT STDMETHODCALLTYPE CopyPalette(IWICPalette* palette) override {
        if (palette == nullptr) return E_INVALIDARG;
        if (!IsInitialized()) return WINCODEC_ERR_NOTINITIALIZED;
        // The palette belongs to the frame.
        return WINCODEC_ERR_PALETTEUNAVAILABLE;
    }

    HRESULT STDMETHODCALLTYPE GetMetadataQueryReader(IWICMetadataQueryReader** reader) override {
        return NoAnswer(reader, WINCODEC_ERR_UNSUPPORTEDOPERATION);
    }

    HRESULT STDMETHODCALLTYPE GetPreview(IWICBitmapSource** preview) override {
        return NoAnswer(preview, WINCODEC_ERR_UNSUPPORTEDOPERATION);
    }

    HRESULT STDMETHODCALLTYPE GetColorContexts(UINT /*count*/, IWICColorContext** /*contexts*/,
                                               UINT* actual) override {
        return NoAnswer(actual, WINCODEC_ERR_UNSUPPORTEDOPERATION);
    }

    HRESULT STDMETHODCALLTYPE GetThumbnail(IWICBitmapSource** thumbnail) override {
        return NoAnswer(thumbnail, WINCODEC_ERR_CODECNOTHUMBNAIL);
    }

    HRESULT STDMETHODCALLTYPE GetFrameCount(UINT* count) override {
        if (count == nullptr) return E_INVALIDARG;
        *count = 0;
        if (!IsInitialized()) return WINCODEC_ERR_NOTINITIALIZED;
        *count = 1;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetFrame(UINT index, IWICBitmapFrameDecode** frame) override;

    // For the frame. The size and palette are fixed once initialised.
    void Size(UINT* width, UINT* height) const {
        *width = static_cast<UINT>(picture_.header.width);
        *height = static_cast<UINT>(picture_.header.height);
    }
    const WICColor* Palette() const { return picture_.palette; }

    HRESULT CopyPixels(const WICRect* rect, UINT stride, UINT buffer_size, BYTE* buffer) {
        WICRect area;
        HRESULT hr = CheckCopyArguments(picture_.header.width, picture_.header.height, rect,
                                        stride, buffer_size, buffer, &area);
        if (FAILED(hr)) return hr;
        Locked locked(&lock_);
        // Decoded once into the frame's own pixels, not straight into the
        // caller's rows: a stream that fails part-way must leave the
        // caller's buffer as it was.
        hr = DecodeOnce(&picture_);
        if (FAILED(hr)) return hr;
        CopyArea(picture_, area, stride, buffer);
        return S_OK;
    }

private:
    bool IsInitialized() {
        Locked locked(&lock_);
        return initialized_;
    }

    CRITICAL_SECTION lock_;
    bool initialized_ = false;
    WicPicture picture_;
};

class Frame final : public ComObject<Frame, IWICBitmapFrameDecode, IWICBitmapSource> {
public:
    Frame() = default;
    ~Frame() {
        if (decoder_ != nullptr) decoder_->Release();
    }
    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;

    void Attach(Decoder* decoder) {
        decoder->AddRef();
        decoder_ = decoder;
    }

    // IWICBitmapSource
    HRESULT STDMETHODCALLTYPE GetSize(UINT* width, UINT* height) override {
        if (width == nullptr || height == nullptr) return E_INVALIDARG;
        decoder_->Size(width, height);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetPixelFormat(WICPixelFormatGUID* format) override {
        if (format == nullptr) return E_INVALIDARG;
        *format = GUID_WICPixelFormat8bppIndexed;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetResolution(double* dpi_x, double* dpi_y) override {
        if (dpi_x == nullptr || dpi_y == nullptr) return E_INVALIDARG;
        *dpi_x = kDotsPerInch;
        *dpi_y = kDotsPerInch;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CopyPalette(IWICPalette* palette) override {
        if (palette == nullptr) return E_INVALIDARG;
        return palette->InitializeCustom(const_cast<WICColor*>(decoder_->Palette()),
                                         kPaletteEntries);
    }
    HRESULT STDMETHODCALLTYPE CopyPixels(const WICRect* rect, UINT stride, UINT buffer_size,
                                         BYTE* buffer) override {
        return decoder_->CopyPixels(rect, stride, buffer_size, buffer);
    }

    // IWICBitmapFrameDecode
    HRESULT STDMETHODCALLTYPE GetMetadataQueryReader(IWICMetadataQueryReader** reader) override {
        return NoAnswer(reader, WINCODEC_ERR_UNSUPPORTEDOPERATION);
    }
    HRESULT STDMETHODCALLTYPE GetColorContexts(UINT /*count*/, IWICColorContext** /*contexts*/,
                                               UINT* actual) override {
        return NoAnswer(actual, WINCODEC_ERR_UNSUPPORTEDOPERATION);
    }
    HRESULT STDMETHODCALLTYPE GetThumbnail(IWICBitmapSource** thumbnail) override {
        return NoAnswer(thumbnail, WINCODEC_ERR_CODECNOTHUMBNAIL);
    }

private:
    Decoder* decoder_ = nullptr;
};

HRESULT STDMETHODCALLTYPE Decoder::GetFrame(UINT index, IWICBitmapFrameDecode** frame) {
    if (frame == nullptr) return E_INVALIDARG;
    *frame = nullptr;
    if (!IsInitialized()) return WINCODEC_ERR_NOTINITIALIZED;
    if (index != 0) return WINCODEC_ERR_FRAMEMISSING;
    Frame* made = NewObject<Frame>();
    if (made == nullptr) return E_OUTOFMEMORY;
    made->Attach(this);
    *frame = made;
    return S_OK;
}

}  // namespace

HRESULT CreateDecoder(REFIID iid, void** out) {
    Decoder* decoder = NewObject<Decoder>();
    if (decoder == nullptr) return E_OUTOFMEMORY;
    const HRESULT hr = decoder->QueryInterface(iid, out);
    decoder->Release();
    return hr;
}

}  // namespace r42wic
