// Every registry entry through which WIC finds the decoder and Explorer
// shows thumbnails of .r42 files, as one plain table. regsvr32's route
// (registration.cpp) writes it, and the installer's registry part is
// printed from it (msi_registry.cpp, a program of the build machine), so
// the two routes cannot hold different keys. Plain data only: no Windows
// header, so the build machine's compiler reads it too.
//
// Rows of one key follow each other, a key after its parent; a row without
// data only makes its key exist (WIC reads the pixel format from a key's
// name). Paths are under HKEY_LOCAL_MACHINE.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "format/signature.h"

namespace r42wic {

// The first bytes of every R42 picture, as format/ detects them: the
// pattern WIC matches, every byte of it.
using r42::kSignature;
constexpr uint8_t kSignatureMask[sizeof(kSignature)] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

enum class Owner : uint8_t {
    kUs,      // a key of our class: every value in the table is ours
    kShared,  // a key others may use too: remove our values only as written
    kSystem,  // as kShared, and the key itself is never removed
};

enum class Views : uint8_t {
    kEach,    // written by each module into the registry view of its width
    kNative,  // one for both widths: written by the module of the system's
              // own width, whose decoder Explorer's thumbnails use
};

enum class Data : uint8_t {
    kNone,        // the key alone
    kText,        // REG_SZ `text`
    kModulePath,  // REG_SZ, the registered module's own path
    kVersion,     // REG_SZ, the codec's version
    kNumber,      // REG_DWORD `number`
    kBytes,       // REG_BINARY, `size` bytes at `bytes`
};

struct Entry {
    Owner owner;
    Views views;
    const char* key;
    const char* name;  // null: the key's default value
    Data data;
    const char* text;
    uint32_t number;
    const uint8_t* bytes;
    uint32_t size;
};

#define R42WIC_CLASS_KEY "Software\\Classes\\CLSID\\{16CA096B-2590-43D2-8537-E570E5F4D283}"
#define R42WIC_CLSID "{16CA096B-2590-43D2-8537-E570E5F4D283}"
// WIC's decoder category, and its 8-bit indexed pixel format.
#define R42WIC_INSTANCE_KEY                                                           \
    "Software\\Classes\\CLSID\\{7ED96837-96F0-4812-B211-F13C24117ED3}\\Instance\\" \
    "{16CA096B-2590-43D2-8537-E570E5F4D283}"
#define R42WIC_FORMAT_KEY R42WIC_CLASS_KEY "\\Formats\\{6FDDC324-4E03-4BFE-B185-3D77768DC904}"
// The system's thumbnail handler category, and its provider for every WIC
// format. The file type's own ShellEx holds it while .r42 is ours; the one
// under SystemFileAssociations holds whatever program takes the file type
// over later.
#define R42WIC_THUMBNAIL_CATEGORY "\\ShellEx\\{e357fccd-a995-4576-b01f-234630154e96}"
#define R42WIC_THUMBNAIL_PROVIDER "{C7657C4A-9F68-40fa-A4DF-96BC08EB3551}"

constexpr Entry Text(Owner o, Views v, const char* key, const char* name, const char* text) {
    return Entry{o, v, key, name, Data::kText, text, 0, nullptr, 0};
}
constexpr Entry Number(const char* key, const char* name, uint32_t number) {
    return Entry{Owner::kUs, Views::kEach, key, name, Data::kNumber, nullptr, number, nullptr, 0};
}
constexpr Entry Ours(const char* key, const char* name, const char* text) {
    return Text(Owner::kUs, Views::kEach, key, name, text);
}
constexpr Entry Shell(Owner o, const char* key, const char* name, const char* text) {
    return Text(o, Views::kNative, key, name, text);
}
constexpr Entry Made(Data data, const char* key, const char* name) {
    return Entry{Owner::kUs, Views::kEach, key, name, data, nullptr, 0, nullptr, 0};
}
constexpr Entry Bytes(const char* key, const char* name, const uint8_t* bytes, uint32_t size) {
    return Entry{Owner::kUs, Views::kEach, key, name, Data::kBytes, nullptr, 0, bytes, size};
}
constexpr Entry KeyOnly(Owner o, Views v, const char* key) {
    return Entry{o, v, key, nullptr, Data::kNone, nullptr, 0, nullptr, 0};
}

constexpr const char kClassKey[] = R42WIC_CLASS_KEY;
constexpr const char kInprocKey[] = R42WIC_CLASS_KEY "\\InprocServer32";
constexpr const char kPatternKey[] = R42WIC_CLASS_KEY "\\Patterns\\0";
constexpr const char kFileTypeKey[] = "Software\\Classes\\.r42";
constexpr const char kKindMapKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\KindMap";

constexpr Entry kRegistryTable[] = {
    Ours(kClassKey, "FriendlyName", "R42 Decoder"),
    Ours(kClassKey, "Author", "ifr42"),
    Ours(kClassKey, "Vendor", "{B1EDC78E-A828-4930-9E47-9E27DEA34E17}"),
    Made(Data::kVersion, kClassKey, "Version"),
    Ours(kClassKey, "SpecVersion", "1.0.0.0"),
    Ours(kClassKey, "ColorManagementVersion", "1.0.0.0"),
    Ours(kClassKey, "ContainerFormat", "{5ACEC55F-21BE-483A-B4D0-F11E294E53AB}"),
    Ours(kClassKey, "MimeTypes", "image/x-r42"),
    Ours(kClassKey, "FileExtensions", ".r42"),
    Number(kClassKey, "SupportAnimation", 0),
    Number(kClassKey, "SupportChromakey", 0),
    Number(kClassKey, "SupportLossless", 1),
    Number(kClassKey, "SupportMultiframe", 0),
    Made(Data::kModulePath, kInprocKey, nullptr),
    Ours(kInprocKey, "ThreadingModel", "Both"),
    KeyOnly(Owner::kUs, Views::kEach, R42WIC_CLASS_KEY "\\Formats"),
    KeyOnly(Owner::kUs, Views::kEach, R42WIC_FORMAT_KEY),
    KeyOnly(Owner::kUs, Views::kEach, R42WIC_CLASS_KEY "\\Patterns"),
    Number(kPatternKey, "Position", 0),
    Number(kPatternKey, "Length", sizeof(kSignature)),
    Bytes(kPatternKey, "Pattern", kSignature, sizeof(kSignature)),
    Bytes(kPatternKey, "Mask", kSignatureMask, sizeof(kSignatureMask)),
    Ours(R42WIC_INSTANCE_KEY, "CLSID", R42WIC_CLSID),
    Ours(R42WIC_INSTANCE_KEY, "FriendlyName", "R42 Decoder"),

    Shell(Owner::kShared, kFileTypeKey, "Content Type", "image/x-r42"),
    Shell(Owner::kShared, kFileTypeKey, "PerceivedType", "image"),
    KeyOnly(Owner::kShared, Views::kNative, "Software\\Classes\\.r42\\ShellEx"),
    Shell(Owner::kShared, "Software\\Classes\\.r42" R42WIC_THUMBNAIL_CATEGORY, nullptr,
          R42WIC_THUMBNAIL_PROVIDER),
    KeyOnly(Owner::kShared, Views::kNative, "Software\\Classes\\SystemFileAssociations"),
    KeyOnly(Owner::kShared, Views::kNative, "Software\\Classes\\SystemFileAssociations\\.r42"),
    KeyOnly(Owner::kShared, Views::kNative,
            "Software\\Classes\\SystemFileAssociations\\.r42\\ShellEx"),
    Shell(Owner::kShared,
          "Software\\Classes\\SystemFileAssociations\\.r42" R42WIC_THUMBNAIL_CATEGORY, nullptr,
          R42WIC_THUMBNAIL_PROVIDER),
    Shell(Owner::kSystem, kKindMapKey, ".r42", "picture"),
};

constexpr size_t kRegistryRows = sizeof(kRegistryTable) / sizeof(kRegistryTable[0]);

// The longest key path and text, for the buffers that turn them into
// UTF-16.
constexpr size_t kLongestText = 128;
constexpr bool AllFit() {
    for (const Entry& e : kRegistryTable) {
        for (const char* s : {e.key, e.name, e.text}) {
            size_t n = 0;
            while (s != nullptr && s[n] != '\0') ++n;
            if (n >= kLongestText) return false;
        }
    }
    return true;
}
static_assert(AllFit(), "a path or text of the table is longer than its buffer");

}  // namespace r42wic
