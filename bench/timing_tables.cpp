/*
 * Lists the timed picture cases, runs the design floor of GetPicture, and prints three Markdown
 * tables from timings looked up by name through a SecondsOf callback. A negative time marks a
 * timing that did not run. Ratio turns it into -1, Milliseconds and Shown print it as "-", and
 * Summarize gives no summary at all when any ratio in its list is missing. A picture's row is left
 * out of the first table only when all five of its timings are missing, and out of the second when
 * no decoder path has a time.
 */
#include "bench/timing_tables.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "format/picture_header.h"
#include "format/pixel_stream_paths.h"
#include "plugin/platform.h"

namespace r42_bench {
namespace {

std::string Milliseconds(double seconds) {
    if (seconds < 0.0) return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", seconds * 1e3);
    return text;
}

// -1 marks a ratio that cannot be taken: a missing numerator, or a denominator that is missing or
// zero. For example, Ratio(0.006, 0.002) is 3.
double Ratio(double numerator, double denominator) {
    if (numerator < 0.0 || denominator <= 0.0) return -1.0;
    return numerator / denominator;
}

// Two decimals, e.g. 3 gives "3.00"; -1 from Ratio gives "-".
std::string Shown(double ratio) {
    if (ratio < 0.0) return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", ratio);
    return text;
}

bool IsContentKind(PictureKind kind) {
    for (PictureKind k : kContentKinds) {
        if (k == kind) return true;
    }
    return false;
}

// Geometric mean and largest value of the ratios that could be taken.
struct Summary {
    double geomean = -1.0;
    double worst = -1.0;
};

// Summing logarithms avoids multiplying all the ratios together. For example, ratios 2 and 8 give
// a log sum of ln 16, a geomean of exp(ln 16 / 2) = 4, and a worst of 8.
Summary Summarize(const std::vector<double>& ratios) {
    double log_sum = 0.0;
    size_t n = 0;
    Summary s;
    for (double r : ratios) {
        if (r <= 0.0) return Summary{};  // one missing: no summary
        log_sum += std::log(r);
        if (r > s.worst) s.worst = r;
        ++n;
    }
    // An empty list keeps both fields at -1, which Shown prints as "-".
    if (n == 0) return Summary{};
    s.geomean = std::exp(log_sum / static_cast<double>(n));
    return s;
}

// Grouping key for the summary table, e.g. "1920x1080".
std::string SizeOf(const PictureCase& c) {
    return std::to_string(c.width) + "x" + std::to_string(c.height);
}

}  // namespace

// Ten cases, with size as the outer loop, so each size's five kinds sit together; names such as
// "flat/4096x4096" match the <case> part of the timing names.
std::vector<PictureCase> TimedCases() {
    const int32_t sizes[][2] = {{1920, 1080}, {4096, 4096}};
    std::vector<PictureCase> cases;
    for (const auto& size : sizes) {
        for (PictureKind kind : kAllKinds) {
            cases.push_back(PictureCase{kind, size[0], size[1],
                                        std::string(KindName(kind)) + "/" +
                                            std::to_string(size[0]) + "x" +
                                            std::to_string(size[1])});
        }
    }
    return cases;
}

bool RunDesignFloor(const uint8_t* pixels, int32_t width, int32_t height) {
    if (width < 0 || height < 0) return false;
    const size_t row_bytes = static_cast<uint32_t>(width);
    const size_t rows = static_cast<uint32_t>(height);
    const size_t stride = r42::PaddedRowLength(width);
    // Pictures larger than kMaxPictureBytes are refused; the division keeps stride * rows from
    // overflowing, and zero rows skip the check.
    if (rows != 0 && stride > r42::kMaxPictureBytes / rows) return false;

    auto* scratch = static_cast<uint8_t*>(HeapAlloc(GetProcessHeap(), 0, row_bytes * rows));
    if (scratch == nullptr) return false;
    // The scratch is freshly allocated and filled on every call, so its cost is part of the floor.
    std::memcpy(scratch, pixels, row_bytes * rows);
    bool ok = false;
    HLOCAL block = LocalAlloc(LMEM_MOVEABLE, stride * rows);
    if (block != nullptr) {
        auto* out = static_cast<uint8_t*>(LocalLock(block));
        if (out != nullptr) {
            for (size_t r = 0; r < rows; ++r, out += stride) {
                // Output row r takes input row rows - 1 - r, so the top input row is written last;
                // padding past width is zeroed on every row.
                std::memcpy(out, scratch + (rows - 1 - r) * row_bytes, row_bytes);
                if (stride != row_bytes) std::memset(out + row_bytes, 0, stride - row_bytes);
            }
            LocalUnlock(block);
            ok = true;
        }
        // The block is freed whether or not the lock succeeded, and ok is set only after all rows
        // have been copied.
        LocalFree(block);
    }
    HeapFree(GetProcessHeap(), 0, scratch);
    return ok;
}

void PrintTimingTables(const std::vector<PictureCase>& cases, const SecondsOf& seconds) {
    std::printf("\nReal time per picture in ms, and ratios\n\n");
    std::printf(
        "| picture | memcpy | floor | DecodePixelStream | GetPicture | PNG decode "
        "| DecodePixelStream / memcpy | GetPicture / floor | PNG / DecodePixelStream |\n");
    std::printf("|---|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    for (const PictureCase& c : cases) {
        const double copy = seconds("Memcpy/" + c.name);
        const double floor = seconds("Floor/" + c.name);
        const double stream = seconds("DecodePixelStream/" + c.name);
        const double picture = seconds("GetPicture/" + c.name);
        const double png = seconds("PngDecode/" + c.name);
        // A picture is left out only when none of its five timings exists; any single missing one
        // shows as "-".
        if (copy < 0.0 && floor < 0.0 && stream < 0.0 && picture < 0.0 && png < 0.0) continue;
        std::printf("| %s | %s | %s | %s | %s | %s | %s | %s | %s |\n", c.name.c_str(),
                    Milliseconds(copy).c_str(), Milliseconds(floor).c_str(),
                    Milliseconds(stream).c_str(), Milliseconds(picture).c_str(),
                    Milliseconds(png).c_str(), Shown(Ratio(stream, copy)).c_str(),
                    Shown(Ratio(picture, floor)).c_str(), Shown(Ratio(png, stream)).c_str());
    }

    std::printf("\nDecoder paths, chosen explicitly: ms per picture (path / memcpy)\n\n");
    std::printf("| picture |");
    for (r42::DecodePath path : r42::kAllDecodePaths)
        std::printf(" %s |", r42::DecodePathName(path));
    std::printf(" fastest / scalar |\n|---|");
    // One right-aligned column per decoder path, plus one for fastest / scalar.
    for (size_t i = 0; i < sizeof r42::kAllDecodePaths / sizeof r42::kAllDecodePaths[0]; ++i)
        std::printf("---:|");
    std::printf("---:|\n");
    for (const PictureCase& c : cases) {
        const double copy = seconds("Memcpy/" + c.name);
        // fastest keeps the smallest time that ran; if the scalar path did not run, scalar stays
        // -1 and the last column prints "-".
        double scalar = -1.0;
        double fastest = -1.0;
        std::string cells;
        for (r42::DecodePath path : r42::kAllDecodePaths) {
            const double t = seconds(std::string("Decode/") + r42::DecodePathName(path) + "/" +
                                     c.name);
            if (path == r42::DecodePath::kScalar) scalar = t;
            if (t >= 0.0 && (fastest < 0.0 || t < fastest)) fastest = t;
            cells += " " + Milliseconds(t) + (t >= 0.0 ? " (" + Shown(Ratio(t, copy)) + ")" : "") +
                     " |";
        }
        if (fastest < 0.0) continue;
        std::printf("| %s |%s %s |\n", c.name.c_str(), cells.c_str(),
                    Shown(Ratio(fastest, scalar)).c_str());
    }

    // The goals, per size: over the four content kinds unless named.
    std::printf("\nSummary per size (geometric means over dithered, mixed, flat, noise)\n\n");
    std::printf(
        "| size | DecodePixelStream / memcpy: geomean | worst | flat | escapes: scalar / "
        "DecodePixelStream | PNG / DecodePixelStream: geomean | GetPicture / floor: geomean |\n");
    std::printf("|---|---:|---:|---:|---:|---:|---:|\n");
    std::vector<std::string> sizes;
    // Sizes in the order the cases first show them, each once.
    for (const PictureCase& c : cases) {
        const std::string size = SizeOf(c);
        bool seen = false;
        for (const std::string& s : sizes) seen = seen || s == size;
        if (!seen) sizes.push_back(size);
    }
    for (const std::string& size : sizes) {
        std::vector<double> decode, png, picture;
        double flat = -1.0;
        double escapes = -1.0;
        for (const PictureCase& c : cases) {
            if (SizeOf(c) != size) continue;
            const double stream = seconds("DecodePixelStream/" + c.name);
            // Escapes is not in kContentKinds, so its scalar / DecodePixelStream ratio is taken
            // before the content filter below.
            if (c.kind == PictureKind::kEscapes) {
                escapes = Ratio(seconds("Decode/scalar/" + c.name), stream);
            }
            if (!IsContentKind(c.kind)) continue;
            // Each content kind adds one ratio to each of the three lists, so a single missing
            // time voids that column's summary for the size.
            const double d = Ratio(stream, seconds("Memcpy/" + c.name));
            if (c.kind == PictureKind::kFlat) flat = d;
            decode.push_back(d);
            png.push_back(Ratio(seconds("PngDecode/" + c.name), stream));
            picture.push_back(Ratio(seconds("GetPicture/" + c.name), seconds("Floor/" + c.name)));
        }
        const Summary d = Summarize(decode);
        std::printf("| %s | %s | %s | %s | %s | %s | %s |\n", size.c_str(), Shown(d.geomean).c_str(),
                    Shown(d.worst).c_str(), Shown(flat).c_str(), Shown(escapes).c_str(),
                    Shown(Summarize(png).geomean).c_str(),
                    Shown(Summarize(picture).geomean).c_str());
    }
}

}  // namespace r42_bench
