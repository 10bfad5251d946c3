// Who the codec is to WIC and to the shell: its class, its container
// format, its vendor, and the bytes every R42 picture starts with. The
// registry entries (registration.cpp) and the decoder (bitmap_decoder.cpp)
// both take them from here, and the signature from format/, so the pattern
// WIC matches and the test the decoder makes cannot drift apart.
#pragma once

#include <windows.h>

#include <cstdint>

#include "tools/wic/registry_table.h"  // kSignature

namespace r42wic {

// The decoder's class: {16CA096B-2590-43D2-8537-E570E5F4D283}.
constexpr CLSID kDecoderClsid = {
    0x16ca096b, 0x2590, 0x43d2, {0x85, 0x37, 0xe5, 0x70, 0xe5, 0xf4, 0xd2, 0x83}};

// The R42 container format: {5ACEC55F-21BE-483A-B4D0-F11E294E53AB}.
constexpr GUID kContainerFormat = {
    0x5acec55f, 0x21be, 0x483a, {0xb4, 0xd0, 0xf1, 0x1e, 0x29, 0x4e, 0x53, 0xab}};

// The codec's vendor: {B1EDC78E-A828-4930-9E47-9E27DEA34E17}.
constexpr GUID kVendor = {
    0xb1edc78e, 0xa828, 0x4930, {0x9e, 0x47, 0x9e, 0x27, 0xde, 0xa3, 0x4e, 0x17}};

constexpr wchar_t kFileExtension[] = L".r42";
constexpr wchar_t kMimeType[] = L"image/x-r42";
constexpr wchar_t kFriendlyName[] = L"R42 Decoder";

}  // namespace r42wic
