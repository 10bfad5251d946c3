// R42 pictures through WIC alone, with the codec registered by regsvr32:
// the imaging factory finds the decoder by the file's first bytes and every
// answer is checked against the indices and palette the picture was made
// from.
#include <gtest/gtest.h>

#include <thread>

#include "tests/support/bad_pictures.h"
#include "tests/wic/wic_support.h"
#include "tools/wic/codec_identity.h"

namespace {

using r42_testing::R42Picture;
using r42_testing::RandomPicture;
using r42_testing::WriteR42;
using wic_testing::Decoded;
using wic_testing::Ref;

// Each test gets its own COM scope and imaging factory; gtest runs TearDown before the fixture's
// members are destroyed, so the factory is released while com_ is still alive.
class WicTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A failed COM start is a fatal failure inside SetUp, so gtest skips the test body and no
        // factory is made.
        ASSERT_HRESULT_SUCCEEDED(com_.result());
        factory_ = wic_testing::NewFactory();
        ASSERT_NE(factory_, nullptr);
    }
    void TearDown() override {
        // The check covers a SetUp that stopped before assigning the factory, or a NewFactory that
        // returned null.
        if (factory_ != nullptr) factory_->Release();
    }

    // The decoder WIC picks for `bytes` from a memory stream.
    HRESULT OpenMemory(const std::vector<uint8_t>& bytes, IWICBitmapDecoder** decoder) {
        Ref<IStream> stream;
        const HRESULT hr = wic_testing::MemoryStream(bytes, stream.out());
        if (FAILED(hr)) return hr;
        // Passing no vendor GUID lets WIC try every registered decoder's pattern against the
        // stream, so this reaches the R42 decoder only through its byte pattern.
        return factory_->CreateDecoderFromStream(stream.get(), nullptr,
                                                 WICDecodeMetadataCacheOnDemand, decoder);
    }

    wic_testing::ComScope com_;
    IWICImagingFactory* factory_ = nullptr;
};

// Compares everything a decode reports with the picture it came from: one frame, the R42
// container, 8bpp indexed at a fixed 96 dpi, the expected palette and every index.
void ExpectPicture(const Decoded& got, const R42Picture& want) {
    EXPECT_EQ(got.container, r42wic::kContainerFormat);
    EXPECT_EQ(got.frames, 1u);
    EXPECT_EQ(got.width, static_cast<UINT>(want.width));
    EXPECT_EQ(got.height, static_cast<UINT>(want.height));
    EXPECT_EQ(got.format, GUID_WICPixelFormat8bppIndexed);
    EXPECT_EQ(got.dpi_x, 96.0);
    EXPECT_EQ(got.dpi_y, 96.0);
    EXPECT_EQ(got.palette, wic_testing::ExpectedPalette(want));
    // Being an ASSERT, a size mismatch returns from this helper before the pixel comparisons, so
    // back() is only reached on vectors of equal length.
    ASSERT_EQ(got.pixels.size(), want.pixels.size());
    // Compared with == so that a mismatch prints one short message instead of both whole vectors.
    EXPECT_TRUE(got.pixels == want.pixels) << "pixels differ";
    // Names a mismatch in the final pixel on its own, where a decode that stopped short would
    // show.
    EXPECT_EQ(got.pixels.back(), want.pixels.back()) << "the last pixel";
}

// One generated picture: seed, size and palette length all go straight to RandomPicture.
struct PictureCase {
    const char* name;
    uint32_t seed;
    int32_t width;
    int32_t height;
    size_t palette_size;
};

// Widths with and without row padding, one row and one column, a palette
// of one colour, of all 256, and of more than a palette can hold.
const PictureCase kPictures[] = {
    {"one pixel", 1, 1, 1, 1},        {"odd width", 2, 37, 23, 256},
    {"16 colours", 3, 300, 200, 16},  {"palette of 300", 4, 5, 3, 300},
    {"one long row", 5, 1000, 1, 2},  {"one tall column", 6, 1, 700, 40},
    {"empty palette", 7, 64, 64, 0},
};

// Each case is decoded twice, once through a temporary file and once from memory, and both results
// must match the source picture.
TEST_F(WicTest, DecodesFromFileAndMemory) {
    for (const PictureCase& c : kPictures) {
        SCOPED_TRACE(c.name);
        const R42Picture picture = RandomPicture(c.seed, c.width, c.height, c.palette_size);
        const std::vector<uint8_t> bytes = WriteR42(picture);
        const wic_testing::TempFile file(L"picture.r42", bytes);

        Decoded from_file;
        ASSERT_HRESULT_SUCCEEDED(wic_testing::DecodeFile(factory_, file.path(), &from_file));
        ExpectPicture(from_file, picture);

        Decoded from_memory;
        ASSERT_HRESULT_SUCCEEDED(wic_testing::DecodeMemory(factory_, bytes, &from_memory));
        ExpectPicture(from_memory, picture);
    }
}

// The .dat name carries no R42 extension, so WIC can only choose the decoder from the file's
// bytes.
TEST_F(WicTest, FindsThePictureByItsBytesUnderAnotherName) {
    const R42Picture picture = RandomPicture(11, 19, 7, 12);
    const wic_testing::TempFile file(L"holiday.dat", WriteR42(picture));
    Decoded got;
    ASSERT_HRESULT_SUCCEEDED(wic_testing::DecodeFile(factory_, file.path(), &got));
    ExpectPicture(got, picture);
}

// Converts the indexed frame to 32bpp BGRA through WIC's own converter and checks every pixel
// against its palette colour.
TEST_F(WicTest, ConvertsToBgra) {
    const R42Picture picture = RandomPicture(12, 29, 17, 100);
    Ref<IWICBitmapDecoder> decoder;
    ASSERT_HRESULT_SUCCEEDED(OpenMemory(WriteR42(picture), decoder.out()));
    Ref<IWICBitmapFrameDecode> frame;
    ASSERT_HRESULT_SUCCEEDED(decoder->GetFrame(0, frame.out()));
    Ref<IWICBitmapSource> bgra;
    ASSERT_HRESULT_SUCCEEDED(
        WICConvertBitmapSource(GUID_WICPixelFormat32bppBGRA, frame.get(), bgra.out()));
    WICPixelFormatGUID format;
    ASSERT_HRESULT_SUCCEEDED(bgra->GetPixelFormat(&format));
    EXPECT_EQ(format, GUID_WICPixelFormat32bppBGRA);

    // Rows are packed with no padding: 29 * 4 = 116 bytes a row, 116 * 17 = 1972 bytes in all.
    const UINT stride = static_cast<UINT>(picture.width) * 4;
    std::vector<uint8_t> pixels(size_t{stride} * static_cast<size_t>(picture.height));
    ASSERT_HRESULT_SUCCEEDED(
        bgra->CopyPixels(nullptr, stride, static_cast<UINT>(pixels.size()), pixels.data()));
    const std::vector<WICColor> palette = wic_testing::ExpectedPalette(picture);
    int wrong = 0;
    for (size_t i = 0; i < picture.pixels.size(); ++i) {
        // WICColor holds 0xAARRGGBB, so in memory its low byte is blue: 0xFF102030 must appear as
        // bytes 30 20 10 FF.
        const WICColor c = palette[picture.pixels[i]];
        const uint8_t* p = &pixels[i * 4];
        // Alpha must be 0xFF whatever the palette entry holds.
        const bool same = p[0] == static_cast<uint8_t>(c) && p[1] == static_cast<uint8_t>(c >> 8) &&
                          p[2] == static_cast<uint8_t>(c >> 16) && p[3] == 0xFF;
        // Only the first three wrong pixels are reported one by one; the total is checked below.
        if (!same && ++wrong <= 3) ADD_FAILURE() << "pixel " << i;
    }
    EXPECT_EQ(wrong, 0);
}

// Copies rectangles of the 23 x 11 frame with strides equal to and wider than the rectangle, and
// checks both the copied pixels and the padding between rows.
TEST_F(WicTest, CopiesRectanglesAtAnyStride) {
    const R42Picture picture = RandomPicture(13, 23, 11, 256);
    Ref<IWICBitmapDecoder> decoder;
    ASSERT_HRESULT_SUCCEEDED(OpenMemory(WriteR42(picture), decoder.out()));
    Ref<IWICBitmapFrameDecode> frame;
    ASSERT_HRESULT_SUCCEEDED(decoder->GetFrame(0, frame.out()));

    struct Case {
        WICRect rect;
        UINT stride;
    };
    // Cases cover the whole frame, its bottom-right pixel, a single column with stride 3, and a
    // zero-width rectangle with stride 0.
    const Case cases[] = {
        {{0, 0, 23, 11}, 23},  {{0, 0, 23, 11}, 31},  {{1, 2, 5, 3}, 7},
        {{22, 10, 1, 1}, 1},   {{3, 0, 20, 11}, 33},  {{0, 5, 23, 1}, 23},
        {{7, 0, 1, 11}, 3},    {{4, 4, 0, 3}, 0},     {{2, 9, 17, 2}, 18},
    };
    // The fill marks bytes the copy must leave alone: row padding, and everything when the
    // rectangle is empty.
    constexpr uint8_t kUntouched = 0xCD;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "rect " << c.rect.X << "," << c.rect.Y << " "
                                        << c.rect.Width << "x" << c.rect.Height << " stride "
                                        << c.stride);
        // Exactly the bytes the rows need: the last row without padding.
        const size_t size =
            c.rect.Width == 0 || c.rect.Height == 0
                ? 1
                : size_t{c.stride} * static_cast<size_t>(c.rect.Height - 1) +
                      static_cast<size_t>(c.rect.Width);
        // For rect 1,2 5x3 at stride 7 the buffer is 7 * 2 + 5 = 19 bytes; an empty rectangle
        // still gets one byte, so data() has something to point at and that byte must stay
        // untouched.
        std::vector<uint8_t> buffer(size, kUntouched);
        ASSERT_HRESULT_SUCCEEDED(frame->CopyPixels(&c.rect, c.stride,
                                                   static_cast<UINT>(buffer.size()),
                                                   buffer.data()));
        for (size_t at = 0; at < buffer.size(); ++at) {
            // Stride 0 occurs only with the zero-width rectangle; the guard avoids dividing by
            // zero, and with width 0 every byte then counts as untouched.
            const size_t row = at / (c.stride == 0 ? 1 : c.stride);
            const size_t column = at - row * c.stride;
            uint8_t want = kUntouched;
            // Bytes at or past the rectangle's width are padding. At stride 7 and width 5, byte 12
            // is row 1 column 5, padding, while byte 14 is row 2 column 0, picture index (2 + 2) *
            // 23 + 1.
            if (c.rect.Height > 0 && column < static_cast<size_t>(c.rect.Width)) {
                want = picture.pixels[(static_cast<size_t>(c.rect.Y) + row) *
                                          static_cast<size_t>(picture.width) +
                                      static_cast<size_t>(c.rect.X) + column];
            }
            ASSERT_EQ(buffer[at], want) << "byte " << at;
        }
    }
}

// Each bad CopyPixels call must fail with the listed code and write nothing into the 100-byte
// buffer, even when the size it claims is smaller than that.
TEST_F(WicTest, RejectsBadCopyArguments) {
    const R42Picture picture = RandomPicture(14, 10, 6, 20);
    Ref<IWICBitmapDecoder> decoder;
    ASSERT_HRESULT_SUCCEEDED(OpenMemory(WriteR42(picture), decoder.out()));
    Ref<IWICBitmapFrameDecode> frame;
    ASSERT_HRESULT_SUCCEEDED(decoder->GetFrame(0, frame.out()));

    struct Case {
        const char* name;
        WICRect rect;
        UINT stride;
        UINT size;
        HRESULT want;
    };
    // The rectangle is checked against the 10 x 6 frame. X 1 plus width 0x7FFFFFFF overflows a
    // 32-bit int, and 3 rows of stride 16 plus a last row of 3 need 51 bytes, one more than given.
    const Case cases[] = {
        {"left of the picture", {-1, 0, 2, 2}, 10, 100, E_INVALIDARG},
        {"above the picture", {0, -1, 2, 2}, 10, 100, E_INVALIDARG},
        {"past the right edge", {9, 0, 2, 1}, 10, 100, E_INVALIDARG},
        {"past the bottom", {0, 5, 1, 2}, 10, 100, E_INVALIDARG},
        {"negative width", {2, 2, -1, 1}, 10, 100, E_INVALIDARG},
        {"negative height", {2, 2, 1, -1}, 10, 100, E_INVALIDARG},
        {"wrapping width", {1, 0, 0x7FFFFFFF, 1}, 10, 100, E_INVALIDARG},
        {"stride under a row", {0, 0, 10, 6}, 9, 100, E_INVALIDARG},
        {"buffer one byte short", {0, 0, 10, 6}, 10, 59, WINCODEC_ERR_INSUFFICIENTBUFFER},
        {"padded rows one byte short", {1, 1, 3, 4}, 16, 50, WINCODEC_ERR_INSUFFICIENTBUFFER},
        {"stride times rows past 4 GiB", {0, 0, 10, 6}, 0x40000000, 100,
         WINCODEC_ERR_INSUFFICIENTBUFFER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> buffer(100, 0xCD);
        // The whole 100-byte buffer is compared, so a write past the claimed size would also be
        // caught.
        EXPECT_EQ(frame->CopyPixels(&c.rect, c.stride, c.size, buffer.data()), c.want);
        EXPECT_EQ(buffer, std::vector<uint8_t>(100, 0xCD)) << "the buffer was written";
    }
    const WICRect all{0, 0, 10, 6};
    // Valid rectangle, stride and size with a null buffer must still be refused.
    EXPECT_EQ(frame->CopyPixels(&all, 10, 60, nullptr), E_INVALIDARG);
}

// Thumbnails, previews, colour contexts, metadata, a container palette and a second frame are all
// absent, and the failures must clear or zero the out parameters.
TEST_F(WicTest, AnswersWhatItDoesNotHave) {
    const R42Picture picture = RandomPicture(15, 4, 4, 4);
    Ref<IWICBitmapDecoder> decoder;
    ASSERT_HRESULT_SUCCEEDED(OpenMemory(WriteR42(picture), decoder.out()));
    Ref<IWICBitmapFrameDecode> frame;
    ASSERT_HRESULT_SUCCEEDED(decoder->GetFrame(0, frame.out()));

    Ref<IWICBitmapSource> source;
    EXPECT_EQ(decoder->GetThumbnail(source.out()), WINCODEC_ERR_CODECNOTHUMBNAIL);
    EXPECT_EQ(source.get(), nullptr);
    EXPECT_EQ(frame->GetThumbnail(source.out()), WINCODEC_ERR_CODECNOTHUMBNAIL);
    EXPECT_EQ(decoder->GetPreview(source.out()), WINCODEC_ERR_UNSUPPORTEDOPERATION);
    EXPECT_EQ(source.get(), nullptr);
    // The count starts at 7 so the test can see the call set it to zero.
    UINT count = 7;
    EXPECT_EQ(decoder->GetColorContexts(0, nullptr, &count), WINCODEC_ERR_UNSUPPORTEDOPERATION);
    EXPECT_EQ(count, 0u);
    count = 7;
    EXPECT_EQ(frame->GetColorContexts(0, nullptr, &count), WINCODEC_ERR_UNSUPPORTEDOPERATION);
    EXPECT_EQ(count, 0u);
    Ref<IWICMetadataQueryReader> reader;
    EXPECT_EQ(decoder->GetMetadataQueryReader(reader.out()), WINCODEC_ERR_UNSUPPORTEDOPERATION);
    EXPECT_EQ(frame->GetMetadataQueryReader(reader.out()), WINCODEC_ERR_UNSUPPORTEDOPERATION);
    EXPECT_EQ(reader.get(), nullptr);
    Ref<IWICPalette> palette;
    ASSERT_HRESULT_SUCCEEDED(factory_->CreatePalette(palette.out()));
    // The decoder as a whole has no palette, even though the frame does, as ExpectPicture checks.
    EXPECT_EQ(decoder->CopyPalette(palette.get()), WINCODEC_ERR_PALETTEUNAVAILABLE);

    Ref<IWICBitmapFrameDecode> second;
    // Index 1 is past the single frame.
    EXPECT_EQ(decoder->GetFrame(1, second.out()), WINCODEC_ERR_FRAMEMISSING);
    EXPECT_EQ(second.get(), nullptr);

    // Null pointers.
    EXPECT_EQ(decoder->GetFrame(0, nullptr), E_INVALIDARG);
    EXPECT_EQ(decoder->GetFrameCount(nullptr), E_INVALIDARG);
    EXPECT_EQ(decoder->GetContainerFormat(nullptr), E_INVALIDARG);
    EXPECT_EQ(decoder->GetDecoderInfo(nullptr), E_INVALIDARG);
    EXPECT_EQ(decoder->QueryCapability(nullptr, nullptr), E_INVALIDARG);
    UINT width = 0;
    EXPECT_EQ(frame->GetSize(&width, nullptr), E_INVALIDARG);
    EXPECT_EQ(frame->GetSize(nullptr, &width), E_INVALIDARG);
    EXPECT_EQ(frame->GetPixelFormat(nullptr), E_INVALIDARG);
    double dpi = 0;
    EXPECT_EQ(frame->GetResolution(&dpi, nullptr), E_INVALIDARG);
    EXPECT_EQ(frame->CopyPalette(nullptr), E_INVALIDARG);
    // With a null count pointer the answer is E_INVALIDARG, not the unsupported-operation code
    // returned above, so the pointer check comes first.
    EXPECT_EQ(frame->GetColorContexts(0, nullptr, nullptr), E_INVALIDARG);

    // An initialised decoder stays with its picture.
    Ref<IStream> stream;
    ASSERT_HRESULT_SUCCEEDED(wic_testing::MemoryStream(WriteR42(picture), stream.out()));
    // A decoder already bound to a stream refuses a second Initialize.
    EXPECT_EQ(decoder->Initialize(stream.get(), WICDecodeMetadataCacheOnDemand),
              WINCODEC_ERR_WRONGSTATE);
}

// Reads back what the codec registered: its CLSID, container, extension, MIME type, friendly name
// and its one pixel format, using 64-character buffers.
TEST_F(WicTest, DescribesItselfThroughTheRegistry) {
    Ref<IWICBitmapDecoder> decoder;
    ASSERT_HRESULT_SUCCEEDED(OpenMemory(WriteR42(RandomPicture(16, 3, 3, 3)), decoder.out()));
    Ref<IWICBitmapDecoderInfo> info;
    ASSERT_HRESULT_SUCCEEDED(decoder->GetDecoderInfo(info.out()));
    CLSID clsid{};
    ASSERT_HRESULT_SUCCEEDED(info->GetCLSID(&clsid));
    EXPECT_EQ(clsid, r42wic::kDecoderClsid);
    GUID container{};
    ASSERT_HRESULT_SUCCEEDED(info->GetContainerFormat(&container));
    EXPECT_EQ(container, r42wic::kContainerFormat);
    wchar_t text[64];
    UINT length = 0;
    ASSERT_HRESULT_SUCCEEDED(info->GetFileExtensions(64, text, &length));
    EXPECT_STREQ(text, r42wic::kFileExtension);
    ASSERT_HRESULT_SUCCEEDED(info->GetMimeTypes(64, text, &length));
    EXPECT_STREQ(text, r42wic::kMimeType);
    ASSERT_HRESULT_SUCCEEDED(info->GetFriendlyName(64, text, &length));
    EXPECT_STREQ(text, r42wic::kFriendlyName);
    GUID formats[4];
    UINT format_count = 0;
    ASSERT_HRESULT_SUCCEEDED(info->GetPixelFormats(4, formats, &format_count));
    ASSERT_EQ(format_count, 1u);
    EXPECT_EQ(formats[0], GUID_WICPixelFormat8bppIndexed);

    // The registered pattern finds an R42 stream, and only that.
    Ref<IStream> stream;
    ASSERT_HRESULT_SUCCEEDED(
        wic_testing::MemoryStream(WriteR42(RandomPicture(17, 2, 2, 2)), stream.out()));
    BOOL matches = FALSE;
    // MatchesPattern reads the stream through the registered byte pattern alone, without creating
    // a decoder.
    ASSERT_HRESULT_SUCCEEDED(info->MatchesPattern(stream.get(), &matches));
    EXPECT_TRUE(matches);
    std::vector<uint8_t> other = WriteR42(RandomPicture(17, 2, 2, 2));
    other[5] ^= 0x20;  // "Marrow" -> "MarRow"
    ASSERT_HRESULT_SUCCEEDED(wic_testing::MemoryStream(other, stream.out()));
    ASSERT_HRESULT_SUCCEEDED(info->MatchesPattern(stream.get(), &matches));
    // One flipped bit in the sixth byte is enough for the pattern not to match.
    EXPECT_FALSE(matches);
}

// Cut at every length short of the whole file, and pictures no decode can
// give: WIC fails and hands back no decoder, or the decoder refuses to copy
// pixels it cannot have; never a picture.
TEST_F(WicTest, BadAndCutFilesFailCleanly) {
    const R42Picture good = RandomPicture(18, 13, 9, 30);
    const std::vector<uint8_t> bytes = WriteR42(good);
    // Every proper prefix of a valid file, from zero bytes up to one byte short, must fail and
    // return no decoder.
    for (size_t length = 0; length < bytes.size(); ++length) {
        SCOPED_TRACE(testing::Message() << "cut at " << length << " of " << bytes.size());
        Ref<IWICBitmapDecoder> decoder;
        const HRESULT hr = OpenMemory(
            std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<long>(length)),
            decoder.out());
        EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
        EXPECT_EQ(decoder.get(), nullptr);
        // Past the signature the decoder was chosen: its own error arrives.
        if (length >= sizeof(r42wic::kSignature)) {
            EXPECT_TRUE(hr == WINCODEC_ERR_BADHEADER || hr == WINCODEC_ERR_BADIMAGE)
                << std::hex << hr;
        }
    }

    // The shared table: a picture not R42's finds no decoder; one whose
    // header fails finds ours, which refuses it (the header through the
    // height, then the stream); one whose pixels fail opens, and refuses to
    // copy them, writing nothing.
    for (const r42_testing::BadPicture& bad : r42_testing::BadPictures()) {
        SCOPED_TRACE(bad.name);
        Ref<IWICBitmapDecoder> decoder;
        const HRESULT hr = OpenMemory(WriteR42(bad.picture), decoder.out());
        switch (bad.step) {
            case r42_testing::BadStep::kSignature:
                // Not R42 at all: no registered decoder matches, so WIC itself reports that none
                // was found.
                EXPECT_EQ(hr, WINCODEC_ERR_COMPONENTNOTFOUND);
                break;
            case r42_testing::BadStep::kDimensions:
                EXPECT_EQ(hr, WINCODEC_ERR_BADHEADER);
                break;
            case r42_testing::BadStep::kStream:
                EXPECT_EQ(hr, WINCODEC_ERR_BADIMAGE);
                break;
            case r42_testing::BadStep::kPixels: {
                ASSERT_HRESULT_SUCCEEDED(hr);
                Ref<IWICBitmapFrameDecode> frame;
                ASSERT_HRESULT_SUCCEEDED(decoder->GetFrame(0, frame.out()));
                // The whole frame is requested with stride 9 into 63 bytes; the copy must fail and
                // the fill must survive.
                std::vector<uint8_t> buffer(63, 0xCD);
                EXPECT_EQ(frame->CopyPixels(nullptr, 9, 63, buffer.data()), WINCODEC_ERR_BADIMAGE);
                EXPECT_EQ(buffer, std::vector<uint8_t>(63, 0xCD));
                // Skips the no-decoder check below, because this case is expected to open.
                continue;
            }
        }
        // Every case that fails while opening must also hand back no decoder.
        EXPECT_EQ(decoder.get(), nullptr);
    }

    // Valid R42, but no bitmap WIC can hold or that a viewer builds.
    struct Case {
        const char* name;
        R42Picture picture;
        HRESULT want;
    };
    std::vector<Case> cases;
    // Each case starts from the same 6 x 5 picture with 8 colours and changes only what its lambda
    // sets.
    auto add = [&](const char* name, HRESULT want, auto change) {
        R42Picture p = RandomPicture(19, 6, 5, 8);
        change(p);
        cases.push_back({name, p, want});
    };
    // Zero width gives a picture of no pixels, which WIC cannot hold as a bitmap.
    add("empty picture", WINCODEC_ERR_IMAGESIZEOUTOFRANGE, [](R42Picture& p) {
        p.width = 0;
        p.pixels.clear();
    });
    add("above the size limit", WINCODEC_ERR_IMAGESIZEOUTOFRANGE, [](R42Picture& p) {
        // 16385 * 16384 = 268,451,840 pixels, 16,384 more than 16384 * 16384; the one-byte stream
        // could never fill it, so the size check must come first.
        p.width = 16385;
        p.height = 16384;
        p.stream = std::vector<uint8_t>{0x80};  // refused before the stream is looked at
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ref<IWICBitmapDecoder> decoder;
        EXPECT_EQ(OpenMemory(WriteR42(c.picture), decoder.out()), c.want);
        EXPECT_EQ(decoder.get(), nullptr);
    }

    // A stream whose bytes could fill the picture but do not: the decode,
    // on first need, fails, and stays failed, with nothing written.
    R42Picture short_stream = RandomPicture(20, 10, 10, 8);
    // Each 0x81 byte gives one pixel, so the 50 bytes yield half of the 100 the 10 x 10 frame
    // needs; opening still succeeds.
    short_stream.stream = std::vector<uint8_t>(50, 0x81);  // 50 single steps
    Ref<IWICBitmapDecoder> decoder;
    ASSERT_HRESULT_SUCCEEDED(OpenMemory(WriteR42(short_stream), decoder.out()));
    Ref<IWICBitmapFrameDecode> frame;
    ASSERT_HRESULT_SUCCEEDED(decoder->GetFrame(0, frame.out()));
    // A second attempt must fail the same way, so the failure is kept rather than the decode being
    // retried into another result.
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::vector<uint8_t> buffer(100, 0xCD);
        EXPECT_EQ(frame->CopyPixels(nullptr, 10, 100, buffer.data()), WINCODEC_ERR_BADIMAGE);
        EXPECT_EQ(buffer, std::vector<uint8_t>(100, 0xCD));
    }
}

// The class is registered free-threaded: one frame, copied from by several
// threads at once while the first of them decodes.
TEST_F(WicTest, OneFrameManyThreads) {
    // Each thread copies the whole 640 x 480 frame, 307,200 bytes, at stride 640 into its own
    // buffer.
    const R42Picture picture = RandomPicture(21, 640, 480, 256);
    Ref<IWICBitmapDecoder> decoder;
    ASSERT_HRESULT_SUCCEEDED(OpenMemory(WriteR42(picture), decoder.out()));
    Ref<IWICBitmapFrameDecode> frame;
    ASSERT_HRESULT_SUCCEEDED(decoder->GetFrame(0, frame.out()));
    constexpr int kThreads = 4;
    std::vector<std::vector<uint8_t>> copies(kThreads,
                                             std::vector<uint8_t>(picture.pixels.size()));
    HRESULT results[kThreads];
    std::vector<std::thread> threads;
    // The raw pointer is shared because frame outlives every thread: all are joined before it goes
    // out of scope.
    IWICBitmapFrameDecode* shared = frame.get();
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Each thread writes only its own slot in results, and join makes those writes visible
            // to the checks below.
            results[t] = shared->CopyPixels(nullptr, 640, static_cast<UINT>(copies[t].size()),
                                            copies[t].data());
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_HRESULT_SUCCEEDED(results[t]);
        EXPECT_TRUE(copies[t] == picture.pixels) << "thread " << t;
    }
}

// Repeated decodes, good and bad, from memory and from a file: the
// process's handles and committed private memory stay where they were.
TEST_F(WicTest, RepeatedDecodesHoldNothing) {
    const R42Picture first = RandomPicture(22, 37, 23, 256);
    const R42Picture second = RandomPicture(23, 300, 200, 16);
    const std::vector<uint8_t> good = WriteR42(first);
    const std::vector<uint8_t> large = WriteR42(second);
    std::vector<uint8_t> cut = good;
    // Half a valid file, which must fail to decode.
    cut.resize(cut.size() / 2);
    R42Picture short_stream = RandomPicture(24, 10, 10, 8);
    short_stream.stream = std::vector<uint8_t>(50, 0x81);
    const std::vector<uint8_t> undecodable = WriteR42(short_stream);
    const wic_testing::TempFile file(L"leak.r42", large);

    // Runs every decode path once. The good memory decode, the large memory decode, the file
    // decode and the BGRA copy succeed; the cut and undecodable ones fail.
    auto round = [&] {
        int ok = 0;
        Decoded d;
        ok += SUCCEEDED(wic_testing::DecodeMemory(factory_, good, &d));
        ok += SUCCEEDED(wic_testing::DecodeMemory(factory_, large, &d));
        ok += SUCCEEDED(wic_testing::DecodeFile(factory_, file.path(), &d));
        ok += SUCCEEDED(wic_testing::DecodeMemory(factory_, cut, &d));
        ok += SUCCEEDED(wic_testing::DecodeMemory(factory_, undecodable, &d));
        Ref<IWICBitmapDecoder> decoder;
        if (SUCCEEDED(OpenMemory(good, decoder.out()))) {
            Ref<IWICBitmapFrameDecode> frame;
            Ref<IWICBitmapSource> bgra;
            if (SUCCEEDED(decoder->GetFrame(0, frame.out())) &&
                SUCCEEDED(WICConvertBitmapSource(GUID_WICPixelFormat32bppBGRA, frame.get(),
                                                 bgra.out()))) {
                // 37 * 23 pixels of 4 bytes each, copied at a stride of 37 * 4 = 148.
                std::vector<uint8_t> pixels(size_t{37} * 23 * 4);
                ok += SUCCEEDED(bgra->CopyPixels(nullptr, 37 * 4,
                                                 static_cast<UINT>(pixels.size()),
                                                 pixels.data()));
            }
        }
        return ok;
    };
    constexpr int kSuccessesPerRound = 4;
    // One round runs before the first measurement, so memory WIC allocates once and keeps is not
    // counted.
    ASSERT_EQ(round(), kSuccessesPerRound);  // warms up WIC's own caches

    constexpr int kRounds = 300;
    const wic_testing::ProcessUsage before = wic_testing::MeasureProcess();
    for (int i = 0; i < kRounds; ++i) ASSERT_EQ(round(), kSuccessesPerRound) << "round " << i;
    const wic_testing::ProcessUsage after = wic_testing::MeasureProcess();
    std::printf("%d rounds: handles %ld -> %ld, private bytes %lld -> %lld\n", kRounds,
                before.handles, after.handles, before.private_bytes, after.private_bytes);
    // Handles must match exactly: every round closes the file and every stream it opened.
    EXPECT_EQ(after.handles, before.handles);
    // Each round decodes 115 KB of pixels; a leak of them, or of a file's
    // bytes, would pass this many times over.
    constexpr long long kSlack = 1 << 20;
    // 1 MiB of growth over 300 rounds is allowed for allocator noise.
    EXPECT_LE(after.private_bytes - before.private_bytes, kSlack);
}

}  // namespace
