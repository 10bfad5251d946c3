// The decoder's choice of path: every branch of the decision through a table
// of made-up processor answers, this processor's answer against the
// compiler's own feature query, and the kept answer against a fresh one.
#include <gtest/gtest.h>

#include <atomic>
#include <iostream>
#include <thread>
#include <vector>

#include "format/pixel_stream.h"
#include "format/pixel_stream_paths.h"
#include "format/x86/processor.h"
#include "tests/support/r42_writer.h"

namespace {

using r42::DecodePath;
using r42::x86::ProcessorAnswers;
namespace x86 = r42::x86;

// A processor with everything the widest path needs, and an operating
// system that saves every register it uses (x87, SSE, AVX, opmask, ZMM).
constexpr ProcessorAnswers kEverything = {
    0x16,
    x86::kLeaf1EcxSsse3 | x86::kLeaf1EcxOsxsave | x86::kLeaf1EcxAvx | 0x1,  // and SSE3
    x86::kLeaf1EdxSse2 | (1u << 25),                                        // and SSE
    x86::kLeaf7EbxBmi1 | x86::kLeaf7EbxAvx2 | x86::kLeaf7EbxAvx512f | x86::kLeaf7EbxAvx512bw |
        x86::kLeaf7EbxAvx512vl | (1u << 8),  // and BMI2
    x86::kLeaf7EcxAvx512vbmi,
    0xE7,
};

struct Answers {
    ProcessorAnswers a = kEverything;
    Answers& Highest(uint32_t leaf) { a.highest_leaf = leaf; return *this; }
    Answers& Leaf1Ecx(uint32_t clear) { a.leaf1_ecx &= ~clear; return *this; }
    Answers& Leaf1Edx(uint32_t clear) { a.leaf1_edx &= ~clear; return *this; }
    Answers& Leaf7Ebx(uint32_t clear) { a.leaf7_ebx &= ~clear; return *this; }
    Answers& Leaf7Ecx(uint32_t clear) { a.leaf7_ecx &= ~clear; return *this; }
    Answers& Xcr0(uint64_t xcr0) { a.xcr0 = xcr0; return *this; }
};

struct Case {
    const char* what;
    ProcessorAnswers answers;
    DecodePath want;
};

constexpr uint32_t kAvx512Ebx =
    x86::kLeaf7EbxAvx512f | x86::kLeaf7EbxAvx512bw | x86::kLeaf7EbxAvx512vl;

TEST(DecodePathChoice, EveryBranchOfTheDecision) {
    const Case cases[] = {
        {"everything", Answers().a, DecodePath::kAvx512},
        {"AVX-512 without VBMI", Answers().Leaf7Ecx(x86::kLeaf7EcxAvx512vbmi).a, DecodePath::kAvx2},
        {"AVX-512 without F", Answers().Leaf7Ebx(x86::kLeaf7EbxAvx512f).a, DecodePath::kAvx2},
        {"AVX-512 without BW", Answers().Leaf7Ebx(x86::kLeaf7EbxAvx512bw).a, DecodePath::kAvx2},
        {"AVX-512 without VL", Answers().Leaf7Ebx(x86::kLeaf7EbxAvx512vl).a, DecodePath::kAvx2},
        {"no opmask state saved", Answers().Xcr0(0xC7).a, DecodePath::kAvx2},
        {"no upper ZMM0-15 state saved", Answers().Xcr0(0xA7).a, DecodePath::kAvx2},
        {"no ZMM16-31 state saved", Answers().Xcr0(0x67).a, DecodePath::kAvx2},
        {"AVX2 without any AVX-512", Answers().Leaf7Ebx(kAvx512Ebx).Leaf7Ecx(~0u).Xcr0(0x7).a,
         DecodePath::kAvx2},
        {"AVX2 without BMI1", Answers().Leaf7Ebx(x86::kLeaf7EbxBmi1).a, DecodePath::kSsse3},
        {"BMI1 without AVX2", Answers().Leaf7Ebx(x86::kLeaf7EbxAvx2).a, DecodePath::kSsse3},
        {"AVX2 without AVX", Answers().Leaf1Ecx(x86::kLeaf1EcxAvx).a, DecodePath::kSsse3},
        {"OSXSAVE clear, XCR0 as if set", Answers().Leaf1Ecx(x86::kLeaf1EcxOsxsave).a,
         DecodePath::kSsse3},
        {"OS saves no YMM state", Answers().Xcr0(0x3).a, DecodePath::kSsse3},
        {"OS saves no SSE state", Answers().Xcr0(0xE5).a, DecodePath::kSsse3},
        {"highest leaf 6, leaf 7 bits as if there", Answers().Highest(6).a, DecodePath::kSsse3},
        {"highest leaf 7", Answers().Highest(7).a, DecodePath::kAvx512},
        {"SSSE3 and SSE2 only", Answers().Leaf1Ecx(~x86::kLeaf1EcxSsse3).Leaf7Ebx(~0u)
                                      .Leaf7Ecx(~0u).Xcr0(0).Highest(1).a,
         DecodePath::kSsse3},
        {"SSE2 only", Answers().Leaf1Ecx(~0u).Leaf7Ebx(~0u).Leaf7Ecx(~0u).Xcr0(0).Highest(1).a,
         DecodePath::kSse2},
        {"everything but SSSE3", Answers().Leaf1Ecx(x86::kLeaf1EcxSsse3).a, DecodePath::kSse2},
        {"no SSE2", Answers().Leaf1Edx(x86::kLeaf1EdxSse2).a, DecodePath::kScalar},
        {"highest leaf 0, other leaves as if there", Answers().Highest(0).a, DecodePath::kScalar},
        {"nothing", ProcessorAnswers{}, DecodePath::kScalar},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(r42::DecodePathName(x86::ChooseDecodePath(c.answers)),
                  std::string(r42::DecodePathName(c.want)))
            << c.what;
    }
}

#if defined(__i386__) || defined(__x86_64__)
// This processor's answer against the compiler's own query, which checks
// the operating system's saved state (XCR0) for the AVX and AVX-512
// features itself.
TEST(DecodePathChoice, ThisProcessorAsTheCompilerSeesIt) {
    __builtin_cpu_init();
    DecodePath want = DecodePath::kScalar;
    if (__builtin_cpu_supports("sse2")) {
        want = DecodePath::kSse2;
        if (__builtin_cpu_supports("ssse3")) {
            want = DecodePath::kSsse3;
            if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi")) {
                want = DecodePath::kAvx2;
                if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                    __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi"))
                    want = DecodePath::kAvx512;
            }
        }
    }
    EXPECT_EQ(r42::DecodePathName(r42::FastestDecodePath()),
              std::string(r42::DecodePathName(want)));
    std::cout << "this processor takes the " << r42::DecodePathName(want) << " path\n";
}
#endif

// Threads decoding at once, in a process of their own (ctest runs each test
// alone), make the first calls together and race to keep the answer. Each
// gets the byte loop's pixels, and the answer kept is the fresh one.
TEST(DecodePathChoice, FirstCallsFromSeveralThreadsKeepTheFreshAnswer) {
    const r42_testing::R42Picture picture = r42_testing::RandomPicture(19, 97, 45, 256);
    const std::vector<uint8_t> stream = r42_testing::EncodePixelStream(picture.pixels);
    const size_t count = picture.pixels.size();
    constexpr int kThreads = 4;
    std::atomic<int> ready{0};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            std::vector<uint8_t> pixels(count);
            ++ready;
            while (ready.load() < kThreads) std::this_thread::yield();
            const r42::FormatError error =
                r42::DecodePixelStream(stream.data(), stream.size(), picture.width,
                                       picture.height, pixels.data(), pixels.size());
            if (error != r42::FormatError::kNone || pixels != picture.pixels) ++failures;
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);

    const DecodePath fresh = r42::FastestDecodePath();
    for (DecodePath path : r42::kAllDecodePaths) {
        EXPECT_EQ(r42::DecodePathAvailable(path),
                  static_cast<int>(path) <= static_cast<int>(fresh))
            << r42::DecodePathName(path);
    }
}

}  // namespace
