// msi_registry: prints the installer's share of registry_table.h, for the
// package built on the build machine (scripts/release.sh), so that the
// installer writes exactly the keys regsvr32 writes.
//
//   msi_registry wxs WIDTH FILE_ID VERSION   the RegistryValue elements of the
//                                            component of the WIDTH-bit module
//   msi_registry sql WIDTH                   msibuild queries that make the
//                                            binary values binary
//
// WIDTH is 64 or 32. The 64-bit component also holds the rows one for both
// widths (the file type, Explorer's kind map), as the 64-bit module does when
// regsvr32 runs it. The package builder writes REG_BINARY values as text, so
// they are set again afterwards, in the Registry table's "#x" hex form.
//
// A row that only makes a key exist becomes a "*" entry (created with the
// product, removed with it, subkeys and all), which only keys wholly ours
// may have; a shared one is left out, as its rows below create it anyway.
// Built and run on the build machine, so it includes no Windows header.
#include <cstdio>
#include <cstring>
#include <string>

#include "tools/wic/registry_table.h"

namespace {

using r42wic::Data;
using r42wic::Entry;

std::string Xml(const char* text) {
    std::string out;
    for (const char* c = text; *c != '\0'; ++c) {
        switch (*c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += *c;
        }
    }
    return out;
}

std::string Hex(const uint8_t* bytes, uint32_t size) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (uint32_t i = 0; i < size; ++i) {
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 15];
    }
    return out;
}

bool Applies(const Entry& e, int width) { return e.views == r42wic::Views::kEach || width == 64; }

// Whether a later row's key lies under `key`, so that writing it makes `key`.
bool ParentOfALaterRow(size_t row) {
    const char* key = r42wic::kRegistryTable[row].key;
    const size_t n = std::strlen(key);
    for (size_t i = row + 1; i < r42wic::kRegistryRows; ++i) {
        const char* other = r42wic::kRegistryTable[i].key;
        if (std::strncmp(other, key, n) == 0 && other[n] == '\\') return true;
    }
    return false;
}

int PrintWxs(int width, const char* file_id, const char* version) {
    for (size_t i = 0; i < r42wic::kRegistryRows; ++i) {
        const Entry& e = r42wic::kRegistryTable[i];
        if (!Applies(e, width)) continue;
        std::string type = "string";
        // No Name: the key's default value.
        std::string name = e.name == nullptr ? "" : " Name=\"" + Xml(e.name) + "\"";
        std::string value;
        switch (e.data) {
            case Data::kNone:
                if (e.owner != r42wic::Owner::kUs) {
                    if (!ParentOfALaterRow(i)) {
                        std::fprintf(stderr, "msi_registry: the shared key %s would not be made\n",
                                     e.key);
                        return 1;
                    }
                    continue;
                }
                name = " Name=\"*\"";
                break;
            case Data::kText: value = Xml(e.text); break;
            case Data::kModulePath: value = "[#" + std::string(file_id) + "]"; break;
            case Data::kVersion: value = Xml(version); break;
            case Data::kNumber:
                type = "integer";
                value = std::to_string(e.number);
                break;
            case Data::kBytes:
                type = "binary";
                value = Hex(e.bytes, e.size);
                break;
        }
        std::printf("<RegistryValue Id=\"reg%d_%zu\" Root=\"HKLM\" Key=\"%s\"%s Type=\"%s\" "
                    "Value=\"%s\"/>\n",
                    width, i, Xml(e.key).c_str(), name.c_str(), type.c_str(), value.c_str());
    }
    return 0;
}

int PrintSql(int width) {
    for (size_t i = 0; i < r42wic::kRegistryRows; ++i) {
        const Entry& e = r42wic::kRegistryTable[i];
        if (!Applies(e, width) || e.data != Data::kBytes) continue;
        std::printf("UPDATE `Registry` SET `Value`='#x%s' WHERE `Registry`='reg%d_%zu'\n",
                    Hex(e.bytes, e.size).c_str(), width, i);
    }
    return 0;
}

int Usage() {
    std::fprintf(stderr,
                 "usage: msi_registry wxs 64|32 FILE_ID VERSION\n"
                 "       msi_registry sql 64|32\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return Usage();
    const std::string mode = argv[1];
    const std::string width_text = argv[2];
    if (width_text != "64" && width_text != "32") return Usage();
    const int width = width_text == "64" ? 64 : 32;
    if (mode == "wxs" && argc == 5) return PrintWxs(width, argv[3], argv[4]);
    if (mode == "sql" && argc == 3) return PrintSql(width);
    return Usage();
}
