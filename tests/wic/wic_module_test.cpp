// The module as COM sees it, loaded by hand: the class factory, the object
// and lock counts DllCanUnloadNow reads, and a decoder handed a stream that
// is not at its start (WIC leaves it after the bytes it matched).
#include <gtest/gtest.h>

#include "tests/wic/wic_support.h"
#include "tools/wic/codec_identity.h"

namespace {

using wic_testing::Ref;

// Each test loads the codec DLL by hand and calls its exported entry points directly, so nothing
// here depends on registration; COM is started for the test's thread first.
class ModuleTest : public ::testing::Test {
protected:
    void SetUp() override {
        // An ASSERT in SetUp ends the test before its body runs, so later steps never use a
        // missing entry point.
        ASSERT_HRESULT_SUCCEEDED(com_.result());
        module_ = LoadLibraryW(wic_testing::CodecPath().c_str());
        ASSERT_NE(module_, nullptr) << "error " << GetLastError();
        // FARPROC becomes the typed pointer through void*, since the two function types are
        // unrelated.
        get_class_object_ = reinterpret_cast<GetClassObject>(
            reinterpret_cast<void*>(GetProcAddress(module_, "DllGetClassObject")));
        can_unload_now_ = reinterpret_cast<CanUnloadNow>(
            reinterpret_cast<void*>(GetProcAddress(module_, "DllCanUnloadNow")));
        ASSERT_NE(get_class_object_, nullptr);
        ASSERT_NE(can_unload_now_, nullptr);
    }
    void TearDown() override {
        // Every Ref is a local of a test body and is released before this runs, so no object of
        // the module outlives FreeLibrary; com_ is destroyed after TearDown.
        if (module_ != nullptr) FreeLibrary(module_);
    }

    using GetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
    using CanUnloadNow = HRESULT(STDAPICALLTYPE*)();

    wic_testing::ComScope com_;
    HMODULE module_ = nullptr;
    GetClassObject get_class_object_ = nullptr;
    CanUnloadNow can_unload_now_ = nullptr;
};

TEST_F(ModuleTest, StaysLoadedWhileAnythingIsHeld) {
    // Right after loading nothing is held, so the module reports it may go.
    EXPECT_EQ(can_unload_now_(), S_OK);
    Ref<IClassFactory> factory;
    // An unknown class id is refused and leaves the out pointer null.
    EXPECT_EQ(get_class_object_(CLSID_WICPngDecoder, IID_IClassFactory, factory.out_void()),
              CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(factory.get(), nullptr);
    // A null out pointer is refused before any object is made.
    EXPECT_EQ(get_class_object_(r42wic::kDecoderClsid, IID_IClassFactory, nullptr), E_POINTER);
    ASSERT_HRESULT_SUCCEEDED(
        get_class_object_(r42wic::kDecoderClsid, IID_IClassFactory, factory.out_void()));
    // Holding the class factory alone keeps the module loaded.
    EXPECT_EQ(can_unload_now_(), S_FALSE);

    Ref<IWICBitmapDecoder> decoder;
    ASSERT_HRESULT_SUCCEEDED(
        factory->CreateInstance(nullptr, IID_IWICBitmapDecoder, decoder.out_void()));
    Ref<IWICBitmapEncoder> not_ours;
    // The factory makes only the decoder; asking for the encoder interface fails and hands back
    // nothing.
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IWICBitmapEncoder, not_ours.out_void()),
              E_NOINTERFACE);
    EXPECT_EQ(not_ours.get(), nullptr);
    // LockServer adds a count of its own that outlives the factory reference released next.
    EXPECT_HRESULT_SUCCEEDED(factory->LockServer(TRUE));
    factory.Reset();
    EXPECT_EQ(can_unload_now_(), S_FALSE);  // the decoder and the lock
    decoder.Reset();
    EXPECT_EQ(can_unload_now_(), S_FALSE);  // the lock
    // A fresh factory is fetched only to undo the lock; FALSE balances the earlier TRUE.
    ASSERT_HRESULT_SUCCEEDED(
        get_class_object_(r42wic::kDecoderClsid, IID_IClassFactory, factory.out_void()));
    EXPECT_HRESULT_SUCCEEDED(factory->LockServer(FALSE));
    factory.Reset();
    // Factory, decoder and lock are all gone, so unloading is allowed again.
    EXPECT_EQ(can_unload_now_(), S_OK);
}

// Checks that the decoder recognises the picture without moving the stream, then reads it from
// byte 0 even though Initialize gets the stream at 15.
TEST_F(ModuleTest, DecoderReadsFromTheStreamsStart) {
    Ref<IClassFactory> factory;
    ASSERT_HRESULT_SUCCEEDED(
        get_class_object_(r42wic::kDecoderClsid, IID_IClassFactory, factory.out_void()));
    Ref<IWICBitmapDecoder> decoder;
    ASSERT_HRESULT_SUCCEEDED(
        factory->CreateInstance(nullptr, IID_IWICBitmapDecoder, decoder.out_void()));

    const r42_testing::R42Picture picture = r42_testing::RandomPicture(31, 9, 4, 9);
    Ref<IStream> stream;
    ASSERT_HRESULT_SUCCEEDED(wic_testing::MemoryStream(WriteR42(picture), stream.out()));
    LARGE_INTEGER at;
    // The stream is left mid-file, where WIC leaves it after matching the signature.
    at.QuadPart = 15;
    ASSERT_HRESULT_SUCCEEDED(stream->Seek(at, STREAM_SEEK_SET, nullptr));

    // The capability test reads the signature and puts the position back.
    DWORD capability = 0;
    ASSERT_HRESULT_SUCCEEDED(decoder->QueryCapability(stream.get(), &capability));
    EXPECT_EQ(capability, static_cast<DWORD>(WICBitmapDecoderCapabilityCanDecodeAllImages));
    ULARGE_INTEGER position;
    at.QuadPart = 0;
    ASSERT_HRESULT_SUCCEEDED(stream->Seek(at, STREAM_SEEK_CUR, &position));
    // QueryCapability must put the position back where it found it.
    EXPECT_EQ(position.QuadPart, 15u);

    UINT frames = 9;
    // Before Initialize, frame queries fail with not-initialised.
    EXPECT_EQ(decoder->GetFrameCount(&frames), WINCODEC_ERR_NOTINITIALIZED);
    Ref<IWICBitmapFrameDecode> frame;
    EXPECT_EQ(decoder->GetFrame(0, frame.out()), WINCODEC_ERR_NOTINITIALIZED);
    // A null stream is refused and leaves the decoder uninitialised, so the Initialize below still
    // succeeds.
    EXPECT_EQ(decoder->Initialize(nullptr, WICDecodeMetadataCacheOnDemand), E_INVALIDARG);

    // The stream is still at 15 here, so the pixels matching below shows the decoder seeks to the
    // start itself.
    ASSERT_HRESULT_SUCCEEDED(decoder->Initialize(stream.get(), WICDecodeMetadataCacheOnDemand));
    // Once initialised, the decoder no longer answers capability queries.
    EXPECT_EQ(decoder->QueryCapability(stream.get(), &capability), WINCODEC_ERR_WRONGSTATE);
    ASSERT_HRESULT_SUCCEEDED(decoder->GetFrame(0, frame.out()));
    std::vector<uint8_t> pixels(picture.pixels.size());
    ASSERT_HRESULT_SUCCEEDED(
        frame->CopyPixels(nullptr, 9, static_cast<UINT>(pixels.size()), pixels.data()));
    EXPECT_EQ(pixels, picture.pixels);

    // Another format's bytes: no capability, and no picture.
    std::vector<uint8_t> other = WriteR42(picture);
    // Overwriting a header byte breaks the signature, so the bytes are no longer R42.
    other[1] = 0x0C;
    // A new decoder is needed because the first one is already initialised.
    Ref<IWICBitmapDecoder> second;
    ASSERT_HRESULT_SUCCEEDED(
        factory->CreateInstance(nullptr, IID_IWICBitmapDecoder, second.out_void()));
    // out() releases the first stream before the new one is stored.
    ASSERT_HRESULT_SUCCEEDED(wic_testing::MemoryStream(other, stream.out()));
    ASSERT_HRESULT_SUCCEEDED(second->QueryCapability(stream.get(), &capability));
    // Unrecognised bytes are a successful query with no capability, not a failure.
    EXPECT_EQ(capability, 0u);
    EXPECT_EQ(second->Initialize(stream.get(), WICDecodeMetadataCacheOnDemand),
              WINCODEC_ERR_UNKNOWNIMAGEFORMAT);
}

}  // namespace
