// regsvr32 on the codec, as a user runs it: the keys WIC and Explorer read,
// and, on unregistering, every key of ours gone, WIC no longer finding the
// decoder and a value someone else keeps in the shared file type left alone.
// ctest runs Registration.Register before the other tests and
// Registration.Unregister after them all.
#include <gtest/gtest.h>

#include "tests/wic/wic_support.h"
#include "tools/wic/codec_identity.h"

namespace {

using wic_testing::GuidText;
using wic_testing::ReadText;

const std::wstring kClasses = L"Software\\Classes\\";
const std::wstring kFileType = kClasses + r42wic::kFileExtension;
const std::wstring kKindMap = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\KindMap";
const std::wstring kThumbnailCategory = L"\\ShellEx\\{e357fccd-a995-4576-b01f-234630154e96}";
const std::wstring kThumbnailKey = kFileType + kThumbnailCategory;
// Where the thumbnail provider stays when another program takes the file
// type over.
const std::wstring kSystemFileType = kClasses + L"SystemFileAssociations\\" + r42wic::kFileExtension;
const std::wstring kSystemThumbnailKey = kSystemFileType + kThumbnailCategory;
const wchar_t kForeignName[] = L"KeptByAnotherProgram";
const wchar_t kForeignText[] = L"still here";

std::wstring ClassKey() { return kClasses + L"CLSID\\" + GuidText(r42wic::kDecoderClsid); }
std::wstring InstanceKey() {
    return kClasses + L"CLSID\\" + GuidText(CATID_WICBitmapDecoders) + L"\\Instance\\" +
           GuidText(r42wic::kDecoderClsid);
}

// The file type and kind map are written by the module of the system's own
// width; a 32-bit module under WOW64 leaves them to the 64-bit one.
bool WritesShellKeys() { return !wic_testing::IsWow64(); }

// Every key WIC and Explorer read, as registering this codec writes them.
void ExpectRegistered() {
    std::wstring text;
    ASSERT_TRUE(ReadText(ClassKey() + L"\\InprocServer32", nullptr, &text));
    EXPECT_EQ(lstrcmpiW(text.c_str(), wic_testing::CodecPath().c_str()), 0);
    ASSERT_TRUE(ReadText(ClassKey() + L"\\InprocServer32", L"ThreadingModel", &text));
    EXPECT_EQ(text, L"Both");
    ASSERT_TRUE(ReadText(ClassKey(), L"ContainerFormat", &text));
    EXPECT_EQ(text, GuidText(r42wic::kContainerFormat));
    ASSERT_TRUE(ReadText(ClassKey(), L"FileExtensions", &text));
    EXPECT_EQ(text, r42wic::kFileExtension);
    ASSERT_TRUE(ReadText(ClassKey(), L"MimeTypes", &text));
    EXPECT_EQ(text, r42wic::kMimeType);
    EXPECT_TRUE(wic_testing::KeyExists(ClassKey() + L"\\Formats\\" +
                                       GuidText(GUID_WICPixelFormat8bppIndexed)));

    const std::wstring pattern = ClassKey() + L"\\Patterns\\0";
    DWORD number = 99;
    ASSERT_TRUE(wic_testing::ReadNumber(pattern, L"Position", &number));
    EXPECT_EQ(number, 0u);
    ASSERT_TRUE(wic_testing::ReadNumber(pattern, L"Length", &number));
    EXPECT_EQ(number, sizeof(r42wic::kSignature));
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(wic_testing::ReadBytes(pattern, L"Pattern", &bytes));
    EXPECT_EQ(bytes, std::vector<uint8_t>(std::begin(r42wic::kSignature),
                                          std::end(r42wic::kSignature)));
    ASSERT_TRUE(wic_testing::ReadBytes(pattern, L"Mask", &bytes));
    EXPECT_EQ(bytes, std::vector<uint8_t>(sizeof(r42wic::kSignature), 0xFF));

    // The names WIC reads for IWICBitmapCodecInfo's answers, without an "s".
    struct Flag {
        const wchar_t* name;
        DWORD value;
    };
    for (const Flag& flag : {Flag{L"SupportAnimation", 0}, Flag{L"SupportChromakey", 0},
                             Flag{L"SupportLossless", 1}, Flag{L"SupportMultiframe", 0}}) {
        ASSERT_TRUE(wic_testing::ReadNumber(ClassKey(), flag.name, &number)) << flag.name;
        EXPECT_EQ(number, flag.value) << flag.name;
        std::wstring misspelt = flag.name;
        misspelt.insert(7, L"s");
        EXPECT_FALSE(wic_testing::ReadNumber(ClassKey(), misspelt.c_str(), &number)) << misspelt;
    }
    ASSERT_TRUE(ReadText(InstanceKey(), L"CLSID", &text));
    EXPECT_EQ(text, GuidText(r42wic::kDecoderClsid));

    if (WritesShellKeys()) {
        ASSERT_TRUE(ReadText(kFileType, L"Content Type", &text));
        EXPECT_EQ(text, r42wic::kMimeType);
        ASSERT_TRUE(ReadText(kFileType, L"PerceivedType", &text));
        EXPECT_EQ(text, L"image");
        ASSERT_TRUE(ReadText(kThumbnailKey, nullptr, &text));
        EXPECT_EQ(text, L"{C7657C4A-9F68-40fa-A4DF-96BC08EB3551}");
        ASSERT_TRUE(ReadText(kSystemThumbnailKey, nullptr, &text));
        EXPECT_EQ(text, L"{C7657C4A-9F68-40fa-A4DF-96BC08EB3551}");
        ASSERT_TRUE(ReadText(kKindMap, r42wic::kFileExtension, &text));
        EXPECT_EQ(text, L"picture");
    }
}

TEST(Registration, Register) {
    if (WritesShellKeys()) {
        // A value of another program's in the file type we share.
        ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, kFileType.c_str(), kForeignName, REG_SZ,
                                  kForeignText, sizeof kForeignText),
                  ERROR_SUCCESS);
    }
    ASSERT_EQ(wic_testing::RunRegsvr32(false), 0);
    ASSERT_EQ(wic_testing::RunRegsvr32(false), 0) << "registering again";
    ExpectRegistered();
}

// Run by scripts/test.sh for the 64-bit codec after the 32-bit one was
// registered and unregistered beside it under WOW64.
TEST(Registration, StillRegistered) { ExpectRegistered(); }

// Nothing of ours left: no key of ours, and WIC finds no decoder for an R42
// picture.
void ExpectGone() {
    EXPECT_FALSE(wic_testing::KeyExists(ClassKey()));
    EXPECT_FALSE(wic_testing::KeyExists(InstanceKey()));
    EXPECT_TRUE(wic_testing::KeyExists(kClasses + L"CLSID\\" + GuidText(CATID_WICBitmapDecoders)))
        << "the system's decoder category went too";

    {
        wic_testing::ComScope com;
        ASSERT_HRESULT_SUCCEEDED(com.result());
        wic_testing::Ref<IWICImagingFactory> factory;
        *factory.out() = wic_testing::NewFactory();
        ASSERT_NE(factory.get(), nullptr);
        wic_testing::Ref<IStream> stream;
        ASSERT_HRESULT_SUCCEEDED(wic_testing::MemoryStream(
            r42_testing::WriteR42(r42_testing::RandomPicture(41, 5, 5, 5)), stream.out()));
        wic_testing::Ref<IWICBitmapDecoder> decoder;
        EXPECT_EQ(factory->CreateDecoderFromStream(stream.get(), nullptr,
                                                   WICDecodeMetadataCacheOnDemand, decoder.out()),
                  WINCODEC_ERR_COMPONENTNOTFOUND);
        EXPECT_EQ(decoder.get(), nullptr);
    }

    if (WritesShellKeys()) {
        std::wstring text;
        EXPECT_FALSE(ReadText(kFileType, L"Content Type", &text));
        EXPECT_FALSE(ReadText(kFileType, L"PerceivedType", &text));
        EXPECT_FALSE(wic_testing::KeyExists(kFileType + L"\\ShellEx"));
        EXPECT_FALSE(wic_testing::KeyExists(kSystemFileType));
        EXPECT_FALSE(ReadText(kKindMap, r42wic::kFileExtension, &text));
    }
}

TEST(Registration, Unregister) {
    ASSERT_EQ(wic_testing::RunRegsvr32(true), 0);
    ExpectGone();
    if (WritesShellKeys()) {
        std::wstring text;
        EXPECT_TRUE(wic_testing::KeyExists(kKindMap));
        ASSERT_TRUE(ReadText(kFileType, kForeignName, &text)) << "another program's value went";
        EXPECT_EQ(text, kForeignText);
        // Leave the prefix as it was before Register.
        RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, kFileType.c_str(), kForeignName);
        RegDeleteKeyW(HKEY_LOCAL_MACHINE, kFileType.c_str());
    }
    EXPECT_EQ(wic_testing::RunRegsvr32(true), 0) << "unregistering again";
}

// Run by scripts/check-msi.sh once the installer has removed the codecs.
TEST(Registration, Gone) { ExpectGone(); }

}  // namespace
