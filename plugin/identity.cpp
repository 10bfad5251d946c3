// GetPluginInfo and IsSupported: what the plug-in is, and whether a file is
// an R42 picture by its first 15 bytes.
#include <cstring>

#include "format/signature.h"
#include "plugin/exports.h"

namespace ifr42 {
namespace {

const char* const kPluginInfoTable[] = {
    "00IN",                       // interface version: an import filter
    "R42 to DIB filter ver0.01",  // name shown to the user
    "*.r42",                      // file pattern of the one format
    "R42(8bit)",                  // that format's display name
};
constexpr int kPluginInfoCount = sizeof(kPluginInfoTable) / sizeof(kPluginInfoTable[0]);

// Hosts expect a 16-byte read of a lent handle; the 16th byte is not compared.
constexpr UINT kHandleReadSize = 16;
static_assert(kHandleReadSize > r42::kSignatureSize, "the read holds the signature");

// Values with any bit above the low 16 set are addresses; the rest are
// handles. This holds for 64-bit addresses too.
constexpr DWORD_PTR kHandleBits = 0xFFFF;

bool HandleStartsWithSignature(HFILE file) {
    if (_llseek(file, 0, FILE_BEGIN) == HFILE_ERROR) return false;
    uint8_t head[kHandleReadSize];
    const UINT got = _lread(file, head, kHandleReadSize);
    if (got == static_cast<UINT>(HFILE_ERROR)) return false;
    return r42::HasR42Signature(head, got);
}

}  // namespace
}  // namespace ifr42

extern "C" int WINAPI GetPluginInfo(int infono, LPSTR buf, int buflen) {
    using ifr42::kPluginInfoTable;
    if (infono < 0 || infono >= ifr42::kPluginInfoCount || buf == nullptr || buflen <= 0) {
        return 0;
    }
    // Copy what fits and always end with a zero byte.
    const char* text = kPluginInfoTable[infono];
    size_t count = std::strlen(text);
    if (count > static_cast<size_t>(buflen) - 1) count = static_cast<size_t>(buflen) - 1;
    std::memcpy(buf, text, count);
    buf[count] = '\0';
    return static_cast<int>(count);
}

extern "C" int WINAPI IsSupported(LPCSTR /*filename*/, DWORD_PTR dw) {
    if ((dw & ~ifr42::kHandleBits) == 0) {
        return ifr42::HandleStartsWithSignature(static_cast<HFILE>(dw)) ? 1 : 0;
    }
    // The host's buffer holds the file's first bytes; the comparison stops
    // at the first difference, so it is not read past that.
    return r42::HasR42Signature(reinterpret_cast<const uint8_t*>(dw), r42::kSignatureSize) ? 1
                                                                                           : 0;
}
