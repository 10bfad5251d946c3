// The five functions a host of the "00IN" import-filter interface calls, and
// the record it reads back. Every argument and result is 32 bits wide in the
// Windows module; the names are exported undecorated (see ifr42.def).
#pragma once

#include <cstdint>

#include "plugin/platform.h"

extern "C" {

#pragma pack(push, 1)
// Filled in the host's memory by GetPictureInfo: 26 bytes in the Windows
// module, with no gaps.
struct PictureInfo {
    int32_t left;
    int32_t top;
    int32_t width;
    int32_t height;
    uint16_t x_density;
    uint16_t y_density;
    int16_t colorDepth;
    HLOCAL hInfo;  // comment text, zero-terminated; the host frees it
};
#pragma pack(pop)
static_assert(sizeof(PictureInfo) == 22 + sizeof(HLOCAL), "PictureInfo must have no gaps");

// The host's progress callback. It is accepted and never called.
typedef int(CALLBACK* ProgressCallback)(int numerator, int denominator, LONG_PTR data);

// Copies information string `infono` (0 to 3) into `buf`, never writing more
// than `buflen` bytes, and returns the characters copied before the zero.
int WINAPI GetPluginInfo(int infono, LPSTR buf, int buflen);

// 1 if the file starts with the R42 signature. `dw` is an open file handle
// when its bits above the low 16 are all zero, else the address of the
// file's first bytes.
int WINAPI IsSupported(LPCSTR filename, DWORD_PTR dw);

// Size, depth and comment of the picture named by (buf, len, flag).
int WINAPI GetPictureInfo(LPCSTR buf, LONG_PTR len, unsigned int flag, PictureInfo* lpInfo);

// Decodes the picture into an 8-bit DIB: a BITMAPINFOHEADER with 256
// palette entries in *pHBInfo, bottom-up rows padded to 4 bytes in *pHBm.
int WINAPI GetPicture(LPCSTR buf, LONG_PTR len, unsigned int flag, HLOCAL* pHBInfo, HLOCAL* pHBm,
                      ProgressCallback progress, LONG_PTR data);

// Not implemented: always -1.
int WINAPI GetPreview(LPCSTR buf, LONG_PTR len, unsigned int flag, HLOCAL* pHBInfo, HLOCAL* pHBm,
                      ProgressCallback progress, LONG_PTR data);

}  // extern "C"

namespace ifr42 {

// The picture calls' `flag`: its three low bits name the kind of source.
// File: `buf` is a path and `len` the picture's offset within the file.
// Memory: `buf` is the picture and `len` the bytes there.
constexpr unsigned kSourceKindMask = 7;
constexpr unsigned kSourceFile = 0;
constexpr unsigned kSourceMemory = 1;

}  // namespace ifr42
