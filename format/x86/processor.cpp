#include "format/x86/processor.h"

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

namespace r42 {
namespace x86 {

// Each path's instruction set includes the narrower ones', so the question
// is how far up the list the answers go.
DecodePath ChooseDecodePath(const ProcessorAnswers& answers) {
    if (answers.highest_leaf < 1 || (answers.leaf1_edx & kLeaf1EdxSse2) == 0)
        return DecodePath::kScalar;
    if ((answers.leaf1_ecx & kLeaf1EcxSsse3) == 0) return DecodePath::kSse2;
    // The wide paths need the processor's AVX and an operating system that
    // saves the wide registers on a thread switch. XCR0 means nothing
    // without OSXSAVE.
    if ((answers.leaf1_ecx & kLeaf1EcxOsxsave) == 0 || (answers.leaf1_ecx & kLeaf1EcxAvx) == 0 ||
        (answers.xcr0 & kXcr0SseAndAvxState) != kXcr0SseAndAvxState || answers.highest_leaf < 7)
        return DecodePath::kSsse3;
    // The 32-byte path also counts on tzcnt's answer for an empty word,
    // which the older bsf leaves undefined: BMI1.
    const uint32_t ebx = answers.leaf7_ebx;
    if ((ebx & kLeaf7EbxAvx2) == 0 || (ebx & kLeaf7EbxBmi1) == 0) return DecodePath::kSsse3;
    // The spread works on bytes in 32- and 64-byte registers with masks
    // (F, BW, VL) and permutes bytes (VBMI); the operating system must save
    // the mask registers and the 512-bit ones.
    constexpr uint32_t kAvx512Ebx = kLeaf7EbxAvx512f | kLeaf7EbxAvx512bw | kLeaf7EbxAvx512vl;
    if ((ebx & kAvx512Ebx) == kAvx512Ebx && (answers.leaf7_ecx & kLeaf7EcxAvx512vbmi) != 0 &&
        (answers.xcr0 & kXcr0Avx512State) == kXcr0Avx512State)
        return DecodePath::kAvx512;
    return DecodePath::kAvx2;
}

#if defined(__i386__) || defined(__x86_64__)

namespace {

uint64_t ReadXcr0() {
    unsigned lo = 0;
    unsigned hi = 0;
    // xgetbv, spelled out for assemblers that do not know the mnemonic.
    __asm__ volatile(".byte 0x0f, 0x01, 0xd0" : "=a"(lo), "=d"(hi) : "c"(0));
    return (static_cast<uint64_t>(hi) << 32) | lo;
}

}  // namespace

ProcessorAnswers AskProcessor() {
    ProcessorAnswers answers{};
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    __cpuid(0, eax, ebx, ecx, edx);
    answers.highest_leaf = eax;
    if (answers.highest_leaf < 1) return answers;
    __cpuid(1, eax, ebx, ecx, edx);
    answers.leaf1_ecx = ecx;
    answers.leaf1_edx = edx;
    // xgetbv faults where the operating system has not turned XSAVE on.
    if ((ecx & kLeaf1EcxOsxsave) != 0) answers.xcr0 = ReadXcr0();
    if (answers.highest_leaf >= 7) {
        __cpuid_count(7, 0, eax, ebx, ecx, edx);
        answers.leaf7_ebx = ebx;
        answers.leaf7_ecx = ecx;
    }
    return answers;
}

#endif

}  // namespace x86
}  // namespace r42
