// Decode speed of R42 pictures, against yardsticks measured in the same
// run: a plain memcpy of the W x H index bytes (the least any decoder must
// spend writing them), the design floor of GetPicture (its two buffers with
// a decoder that costs nothing) and libpng decoding the same picture stored
// as an 8-bit palette PNG. For every picture these run side by side:
//
//   Memcpy/<kind>/<size>             copy of the W x H indices
//   Floor/<kind>/<size>              the design floor (bench/timing_tables.h)
//   DecodePixelStream/<kind>/<size>  the stream decoder alone, into one buffer
//   Decode/<path>/<kind>/<size>      each decoder path the processor has
//   GetPicture/<kind>/<size>         the export in memory mode, both blocks freed
//   PngDecode/<kind>/<size>          libpng, palette indices without expansion
//
// Each runs three times by default and counts by its median. After the usual
// output the tables of bench/timing_tables.h and one of file sizes follow.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/pictures.h"
#include "bench/png_codec.h"
#include "bench/timing_tables.h"
#include "format/picture_header.h"
#include "format/pixel_stream.h"
#include "format/pixel_stream_paths.h"
#include "plugin/exports.h"
#include "plugin/platform.h"
#include "tests/support/r42_writer.h"

namespace r42_bench {
namespace {

const std::vector<PictureCase>& Cases() {
    static const std::vector<PictureCase> cases = TimedCases();
    return cases;
}

// One picture in every form the benchmarks read, checked once: each decoder
// must give back exactly the generated indices before it is timed.
struct Fixture {
    std::vector<uint8_t> pixels;  // top-down indices, width * height
    std::vector<uint8_t> r42;     // the whole R42 file
    size_t stream_offset = 0;     // the pixel stream within `r42`
    size_t stream_length = 0;
    std::vector<uint8_t> png;
    std::string error;  // why the fixture is unusable; empty when it is fine
};

std::string CheckGetPicture(const std::vector<uint8_t>& file, const PictureCase& c,
                            const std::vector<uint8_t>& pixels) {
    HLOCAL info = nullptr;
    HLOCAL bits = nullptr;
    const int rc = GetPicture(reinterpret_cast<LPCSTR>(file.data()),
                              static_cast<LONG_PTR>(file.size()), 1, &info, &bits, nullptr, 0);
    if (rc != 0) return "GetPicture returned " + std::to_string(rc);
    std::string error;
    const size_t width = static_cast<size_t>(c.width);
    const size_t height = static_cast<size_t>(c.height);
    const size_t stride = r42::PaddedRowLength(c.width);
    const auto* rows = static_cast<const uint8_t*>(LocalLock(bits));
    if (rows == nullptr) {
        error = "the pixel block could not be locked";
    } else if (LocalSize(bits) < stride * height) {
        error = "the pixel block is too small";
    } else {
        // DIB rows run from the bottom.
        for (size_t y = 0; y < height && error.empty(); ++y) {
            if (std::memcmp(rows + (height - 1 - y) * stride, pixels.data() + y * width, width) !=
                0) {
                error = "GetPicture row " + std::to_string(y) + " differs";
            }
        }
    }
    if (rows != nullptr) LocalUnlock(bits);
    if (LocalFree(info) != nullptr || LocalFree(bits) != nullptr) error = "LocalFree failed";
    return error;
}

std::string Build(const PictureCase& c, Fixture* f) {
    f->pixels = MakePicture(c.kind, c.width, c.height);
    const size_t count = static_cast<size_t>(c.width) * static_cast<size_t>(c.height);
    if (f->pixels.size() != count) return "the picture could not be generated";

    r42_testing::R42Picture picture;
    picture.comment = "benchmark " + c.name;
    for (const Rgb& rgb : GreyPalette())
        picture.palette.push_back({0, rgb.red, rgb.green, rgb.blue});
    picture.width = c.width;
    picture.height = c.height;
    picture.stream = r42_testing::EncodePixelStream(f->pixels);
    if (picture.stream->size() > static_cast<size_t>(INT32_MAX)) return "the stream is too long";
    const r42_testing::R42Offsets offsets = r42_testing::OffsetsOf(picture);
    f->r42 = r42_testing::WriteR42(picture);
    if (offsets.end != f->r42.size() || offsets.stream > offsets.end)
        return "the file layout is off";
    f->stream_offset = offsets.stream;
    f->stream_length = offsets.end - offsets.stream;

    std::vector<uint8_t> decoded(count);
    if (r42::DecodePixelStream(f->r42.data() + f->stream_offset, f->stream_length, c.width,
                               c.height, decoded.data(),
                               decoded.size()) != r42::FormatError::kNone ||
        decoded != f->pixels) {
        return "DecodePixelStream does not give back the picture";
    }
    std::string error = CheckGetPicture(f->r42, c, f->pixels);
    if (!error.empty()) return error;

    const std::array<Rgb, 256> palette = GreyPalette();
    const uint32_t width = static_cast<uint32_t>(c.width);
    const uint32_t height = static_cast<uint32_t>(c.height);
    if (!EncodePalettePng(f->pixels.data(), f->pixels.size(), width, height, palette.data(),
                          palette.size(), &f->png)) {
        return "the PNG could not be encoded";
    }
    std::fill(decoded.begin(), decoded.end(), uint8_t{0});
    if (!DecodePalettePng(f->png.data(), f->png.size(), width, height, decoded.data(),
                          decoded.size()) ||
        decoded != f->pixels) {
        return "libpng does not give back the picture";
    }
    return "";
}

// Built on first use and kept: a benchmark function runs several times.
std::vector<std::unique_ptr<Fixture>> g_fixtures(Cases().size());

const Fixture& FixtureFor(size_t case_index) {
    std::unique_ptr<Fixture>& slot = g_fixtures[case_index];
    if (!slot) {
        slot = std::make_unique<Fixture>();
        slot->error = Build(Cases()[case_index], slot.get());
    }
    return *slot;
}

// Every benchmark counts the W x H index bytes it produces.
void CountPixels(benchmark::State& state, const Fixture& f) {
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(f.pixels.size()));
}

void BM_Memcpy(benchmark::State& state, size_t case_index) {
    const Fixture& f = FixtureFor(case_index);
    if (!f.error.empty()) return state.SkipWithError(f.error.c_str());
    std::vector<uint8_t> copy(f.pixels.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), f.pixels.data(), f.pixels.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    CountPixels(state, f);
}

void BM_DecodePixelStream(benchmark::State& state, size_t case_index) {
    const Fixture& f = FixtureFor(case_index);
    if (!f.error.empty()) return state.SkipWithError(f.error.c_str());
    const PictureCase& c = Cases()[case_index];
    std::vector<uint8_t> pixels(f.pixels.size());
    for (auto _ : state) {
        const r42::FormatError error =
            r42::DecodePixelStream(f.r42.data() + f.stream_offset, f.stream_length, c.width,
                                   c.height, pixels.data(), pixels.size());
        if (error != r42::FormatError::kNone) {
            state.SkipWithError("DecodePixelStream failed");
            break;
        }
        benchmark::DoNotOptimize(pixels.data());
        benchmark::ClobberMemory();
    }
    CountPixels(state, f);
}

// One path's own function: the processor was asked once, at registration.
void BM_DecodePath(benchmark::State& state, size_t case_index, r42::DecodePath path) {
    const Fixture& f = FixtureFor(case_index);
    if (!f.error.empty()) return state.SkipWithError(f.error.c_str());
    const r42::detail::DecodeFunction decode = r42::detail::DecodeFunctionOf(path);
    std::vector<uint8_t> pixels(f.pixels.size());
    if (decode(f.r42.data() + f.stream_offset, f.stream_length, pixels.data(), pixels.size()) !=
            r42::FormatError::kNone ||
        pixels != f.pixels) {
        return state.SkipWithError("the path does not give back the picture");
    }
    for (auto _ : state) {
        decode(f.r42.data() + f.stream_offset, f.stream_length, pixels.data(), pixels.size());
        benchmark::DoNotOptimize(pixels.data());
        benchmark::ClobberMemory();
    }
    CountPixels(state, f);
}

void BM_Floor(benchmark::State& state, size_t case_index) {
    const Fixture& f = FixtureFor(case_index);
    if (!f.error.empty()) return state.SkipWithError(f.error.c_str());
    const PictureCase& c = Cases()[case_index];
    for (auto _ : state) {
        if (!RunDesignFloor(f.pixels.data(), c.width, c.height)) {
            state.SkipWithError("the design floor could not allocate");
            break;
        }
        benchmark::ClobberMemory();
    }
    CountPixels(state, f);
}

void BM_GetPicture(benchmark::State& state, size_t case_index) {
    const Fixture& f = FixtureFor(case_index);
    if (!f.error.empty()) return state.SkipWithError(f.error.c_str());
    const auto* buf = reinterpret_cast<LPCSTR>(f.r42.data());
    const auto len = static_cast<LONG_PTR>(f.r42.size());
    for (auto _ : state) {
        HLOCAL info = nullptr;
        HLOCAL bits = nullptr;
        const int rc = GetPicture(buf, len, 1, &info, &bits, nullptr, 0);
        if (rc != 0) {
            state.SkipWithError("GetPicture failed");
            break;
        }
        benchmark::DoNotOptimize(bits);
        if (LocalFree(info) != nullptr || LocalFree(bits) != nullptr) {
            state.SkipWithError("LocalFree failed");
            break;
        }
    }
    CountPixels(state, f);
}

void BM_PngDecode(benchmark::State& state, size_t case_index) {
    const Fixture& f = FixtureFor(case_index);
    if (!f.error.empty()) return state.SkipWithError(f.error.c_str());
    const PictureCase& c = Cases()[case_index];
    std::vector<uint8_t> pixels(f.pixels.size());
    for (auto _ : state) {
        if (!DecodePalettePng(f.png.data(), f.png.size(), static_cast<uint32_t>(c.width),
                              static_cast<uint32_t>(c.height), pixels.data(), pixels.size())) {
            state.SkipWithError("libpng failed");
            break;
        }
        benchmark::DoNotOptimize(pixels.data());
        benchmark::ClobberMemory();
    }
    CountPixels(state, f);
}

// The console output as usual, plus the real time per iteration of every
// benchmark that ran, for the tables at the end: the median when the run was
// repeated, else the mean over its iterations.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    using benchmark::ConsoleReporter::ConsoleReporter;

    void ReportRuns(const std::vector<Run>& runs) override {
        benchmark::ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred || run.iterations <= 0) continue;
            // An aggregate's accumulated time is also over `iterations`.
            const double per_iteration =
                run.real_accumulated_time / static_cast<double>(run.iterations);
            Timing& timing = timings_[run.run_name.function_name];
            if (run.run_type == Run::RT_Iteration) {
                timing.iteration_seconds += run.real_accumulated_time;
                timing.iterations += run.iterations;
            } else if (run.aggregate_name == "median") {
                timing.median = per_iteration;
            }
        }
    }

    // Seconds per iteration, or a negative value if `name` did not run.
    double Seconds(const std::string& name) const {
        const auto it = timings_.find(name);
        if (it == timings_.end()) return -1.0;
        const Timing& timing = it->second;
        if (timing.median >= 0.0) return timing.median;
        if (timing.iterations <= 0) return -1.0;
        return timing.iteration_seconds / static_cast<double>(timing.iterations);
    }

private:
    struct Timing {
        double median = -1.0;
        double iteration_seconds = 0.0;
        int64_t iterations = 0;
    };
    std::map<std::string, Timing> timings_;
};

std::string Ratio(double numerator, double denominator) {
    if (numerator < 0.0 || denominator <= 0.0) return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", numerator / denominator);
    return text;
}

void PrintTables(const RatioReporter& reporter) {
    PrintTimingTables(Cases(), [&](const std::string& name) { return reporter.Seconds(name); });

    std::printf("\nFile sizes in bytes\n\n");
    std::printf("| picture | W x H | R42 file | PNG file | R42 / PNG |\n");
    std::printf("|---|---:|---:|---:|---:|\n");
    for (size_t i = 0; i < Cases().size(); ++i) {
        const Fixture* f = g_fixtures[i].get();
        if (f == nullptr || !f->error.empty()) continue;
        std::printf(
            "| %s | %zu | %zu | %zu | %s |\n", Cases()[i].name.c_str(), f->pixels.size(),
            f->r42.size(), f->png.size(),
            Ratio(static_cast<double>(f->r42.size()), static_cast<double>(f->png.size())).c_str());
    }
}

// True when a picture that was built failed its check; its benchmarks were
// then reported as errors.
bool AnyFixtureFailed() {
    for (const std::unique_ptr<Fixture>& f : g_fixtures) {
        if (f && !f->error.empty()) return true;
    }
    return false;
}

void RegisterAll() {
    for (size_t i = 0; i < Cases().size(); ++i) {
        const std::string& name = Cases()[i].name;
        benchmark::RegisterBenchmark(("Memcpy/" + name).c_str(), BM_Memcpy, i)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("Floor/" + name).c_str(), BM_Floor, i)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("DecodePixelStream/" + name).c_str(), BM_DecodePixelStream, i)
            ->Unit(benchmark::kMillisecond);
        for (r42::DecodePath path : r42::kAllDecodePaths) {
            if (!r42::DecodePathAvailable(path)) continue;
            benchmark::RegisterBenchmark(
                (std::string("Decode/") + r42::DecodePathName(path) + "/" + name).c_str(),
                BM_DecodePath, i, path)
                ->Unit(benchmark::kMillisecond);
        }
        benchmark::RegisterBenchmark(("GetPicture/" + name).c_str(), BM_GetPicture, i)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("PngDecode/" + name).c_str(), BM_PngDecode, i)
            ->Unit(benchmark::kMillisecond);
    }
}

}  // namespace
}  // namespace r42_bench

int main(int argc, char** argv) {
    // Three repetitions by default, shown and tabled by their median, so one
    // slow moment of the machine does not skew a ratio; and the repetitions
    // of all benchmarks interleaved in random order, so that a slow spell
    // falls on the baselines and the decoders alike. Flags given on the
    // command line come after these and win.
    char repetitions[] = "--benchmark_repetitions=3";
    char aggregates_only[] = "--benchmark_display_aggregates_only=true";
    char interleaved[] = "--benchmark_enable_random_interleaving=true";
    std::vector<char*> args(argv, argv + argc);
    if (!args.empty()) args.insert(args.begin() + 1, {repetitions, aggregates_only, interleaved});
    int arg_count = static_cast<int>(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&arg_count, args.data());
    if (benchmark::ReportUnrecognizedArguments(arg_count, args.data())) return 1;
    r42_bench::RegisterAll();
    r42_bench::RatioReporter reporter(isatty(STDOUT_FILENO) != 0
                                          ? benchmark::ConsoleReporter::OO_ColorTabular
                                          : benchmark::ConsoleReporter::OO_Tabular);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::fflush(stdout);
    r42_bench::PrintTables(reporter);
    benchmark::Shutdown();
    return r42_bench::AnyFixtureFailed() ? 1 : 0;
}
