/*
 * Does the per-picture work of one run. Run reads a picture through the host layer, in file or
 * memory mode and at the given offset, then either prints an information line or encodes a PNG or
 * BMP and writes it. Before anything is written, the output's file identity is compared with the
 * identities of the identifiable inputs, taken in the constructor, and of every output written so
 * far. This keeps a run from overwriting its own files. Each failure goes through ReportFailure,
 * and Run then returns false.
 */
#include "tools/r42conv/converter.h"

#include <cstdint>
#include <cstdio>

#include "tools/r42conv/output_name.h"
#include "tools/r42conv/picture_files.h"

namespace r42conv {
namespace {

// Comment bytes as one printable line: backslash escapes for the quote, the
// backslash and every byte outside printable ASCII.
std::string Escape(const std::string& text) {
    std::string out;
    for (const char c : text) {
        const unsigned char b = static_cast<unsigned char>(c);
        // The line wraps the comment in double quotes, so a quote or backslash inside it gets a
        // backslash in front.
        if (b == '"' || b == '\\') {
            out += '\\';
            out += c;
        } else if (b == '\n') {
            out += "\\n";
        } else if (b == '\t') {
            out += "\\t";
        } else if (b < 0x20 || b >= 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof(hex), "\\x%02X", b);
            out += hex;
        } else {
            out += c;
        }
    }
    return out;
}

// The plug-in's result code beside its words, for a failure the plug-in
// itself reported.
std::string Describe(const r42host::ReadStatus& status) {
    std::string words = r42host::DescribeStatus(status);
    if (status.kind == r42host::ReadStatus::Kind::kPluginError) {
        words += " (plug-in result " + std::to_string(status.code) + ")";
    }
    return words;
}

}  // namespace

Converter::Converter(const Options& options, const r42host::PluginApi& api, StandardOutput* out)
    : options_(options), api_(api), out_(out) {
    for (const std::string& input : options.inputs) {
        FileId id;
        // An input that IdentifyFile cannot find is left out of the list.
        if (IdentifyFile(input, &id)) inputs_.push_back(Named{id, input});
    }
}

bool Converter::Run(const std::string& input, Progress* progress) {
    r42host::PictureSource source;
    source.mode = options_.mode;
    source.path = input;
    source.offset = options_.offset;
    r42host::HostPicture picture;

    if (options_.info) {
        const r42host::ReadStatus status = r42host::ReadPictureInfo(api_, source, &picture);
        if (!status.ok()) {
            ReportFailure(progress, input, Describe(status));
            return false;
        }
        out_->Print("%s: %d x %d, %d bits per pixel, comment \"%s\"\n", input.c_str(),
                    picture.width, picture.height, picture.color_depth,
                    Escape(picture.comment).c_str());
        return true;
    }

    const r42host::ReadStatus status = r42host::ReadPicture(api_, source, &picture);
    if (!status.ok()) {
        ReportFailure(progress, input, Describe(status));
        return false;
    }
    const bool png = options_.format == Format::kPng;
    const std::string output =
        OutputPath(input, options_.output_dir, png ? "png" : "bmp");
    std::string refusal;
    // Checked before encoding, so a refused output costs no encoding work.
    if (WouldReplaceOwnFile(output, &refusal)) {
        ReportFailure(progress, input, refusal);
        return false;
    }
    std::vector<uint8_t> bytes;
    std::string error;
    bool encoded;
#ifdef R42CONV_HAVE_PNG
    encoded = png ? EncodeIndexedPng(picture, &bytes, &error)
                  : EncodeBmp(picture, &bytes, &error);
#else
    encoded = EncodeBmp(picture, &bytes, &error);
#endif
    FileId written;
    if (!encoded || !WriteOutputFile(output, bytes, &written, &error)) {
        ReportFailure(progress, input, error);
        return false;
    }
    // Only a successful write is recorded, under the identity the new file got, so a later output
    // that reaches it by any name is refused.
    written_.push_back(Named{written, input});
    return true;
}

bool Converter::WouldReplaceOwnFile(const std::string& output, std::string* refusal) const {
    FileId id;
    // An output that does not exist yet replaces nothing.
    if (!IdentifyFile(output, &id)) return false;
    for (const Named& input : inputs_) {
        if (input.id == id) {
            *refusal = "would overwrite " + output + ", which is the input " + input.path +
                       " of this run";
            return true;
        }
    }
    for (const Named& earlier : written_) {
        // Identities are compared, not names: with -o out, the inputs a/x.r42 and b/x.r42 both
        // become out/x.png, and the second is refused as written from a/x.r42.
        if (earlier.id == id) {
            *refusal = "would overwrite " + output + ", written from " + earlier.path +
                       " in this run";
            return true;
        }
    }
    return false;
}

}  // namespace r42conv
