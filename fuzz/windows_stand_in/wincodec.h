// The WIC names of the codec's picture code (see windows.h here).
#pragma once

#include <cstdint>

#include "windows.h"

using WICColor = uint32_t;

// Origin plus extent, all signed INT, so nothing here keeps Width or Height from being negative.
struct WICRect {
    INT X;
    INT Y;
    INT Width;
    INT Height;
};

// Each code below has its top bit set, so it is a negative HRESULT and FAILED from windows.h is
// true for it.
constexpr HRESULT WINCODEC_ERR_WRONGSTATE = static_cast<HRESULT>(0x88982F04u);
constexpr HRESULT WINCODEC_ERR_UNKNOWNIMAGEFORMAT = static_cast<HRESULT>(0x88982F07u);
constexpr HRESULT WINCODEC_ERR_IMAGESIZEOUTOFRANGE = static_cast<HRESULT>(0x88982F51u);
constexpr HRESULT WINCODEC_ERR_BADIMAGE = static_cast<HRESULT>(0x88982F60u);
constexpr HRESULT WINCODEC_ERR_BADHEADER = static_cast<HRESULT>(0x88982F61u);
constexpr HRESULT WINCODEC_ERR_STREAMREAD = static_cast<HRESULT>(0x88982F72u);
constexpr HRESULT WINCODEC_ERR_INSUFFICIENTBUFFER = static_cast<HRESULT>(0x88982F8Cu);
