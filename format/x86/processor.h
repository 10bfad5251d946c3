// What this x86 processor and its operating system let the decoder run, and
// the path that follows from it. The question (cpuid and xgetbv) and the
// decision are apart: the decision is a pure function of the raw answers,
// so a table of made-up answers can take it down every branch.
#pragma once

#include <cstdint>

#include "format/pixel_stream_paths.h"

namespace r42 {
namespace x86 {

// The raw answers the decision reads. A leaf not asked reads as zero.
struct ProcessorAnswers {
    uint32_t highest_leaf;  // cpuid leaf 0, EAX: the highest leaf there is
    uint32_t leaf1_ecx;
    uint32_t leaf1_edx;
    uint32_t leaf7_ebx;  // leaf 7, subleaf 0; asked only when leaf 7 is there
    uint32_t leaf7_ecx;
    uint64_t xcr0;  // the state the operating system saves; read only under OSXSAVE
};

// The feature bits the decision reads.
constexpr uint32_t kLeaf1EdxSse2 = 1u << 26;
constexpr uint32_t kLeaf1EcxSsse3 = 1u << 9;
constexpr uint32_t kLeaf1EcxOsxsave = 1u << 27;
constexpr uint32_t kLeaf1EcxAvx = 1u << 28;
constexpr uint32_t kLeaf7EbxBmi1 = 1u << 3;
constexpr uint32_t kLeaf7EbxAvx2 = 1u << 5;
constexpr uint32_t kLeaf7EbxAvx512f = 1u << 16;
constexpr uint32_t kLeaf7EbxAvx512bw = 1u << 30;
constexpr uint32_t kLeaf7EbxAvx512vl = 1u << 31;
constexpr uint32_t kLeaf7EcxAvx512vbmi = 1u << 1;
// XCR0: the SSE and AVX registers' state; the mask registers, the upper
// halves of zmm0-15 and zmm16-31.
constexpr uint64_t kXcr0SseAndAvxState = 0x6;
constexpr uint64_t kXcr0Avx512State = 0xE0;

// The widest path the answers allow. Pure: reads nothing but `answers`.
DecodePath ChooseDecodePath(const ProcessorAnswers& answers);

#if defined(__i386__) || defined(__x86_64__)
// Asks this processor: leaf 0, leaf 1, xgetbv when the operating system has
// turned XSAVE on, and leaf 7 when the processor has it.
ProcessorAnswers AskProcessor();
#endif

}  // namespace x86
}  // namespace r42
