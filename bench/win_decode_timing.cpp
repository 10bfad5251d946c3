// The decode benchmark of the Windows build, run under Wine or on Windows:
// the same pictures and tables as bench/decode_bench, timed in one process
// with the product as users run it. GetPicture is called through the
// exports of ifr42.spi, loaded with LoadLibrary as a viewer loads it;
// DecodePixelStream and each decoder path are linked in. Beside them run a
// memcpy of the W x H indices and the design floor. Without Google
// Benchmark here, each timing is the median of a few rounds, each round the
// mean over enough calls to take a fifth of a second; a picture's timings
// take their rounds in turn.
//
//   win_decode_timing [--filter=TEXT] [--rounds=N]   time and print tables
//   win_decode_timing --check                        small pictures, every
//       path and the module against the generated indices; no timing
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "bench/pictures.h"
#include "bench/timing_tables.h"
#include "format/pixel_stream.h"
#include "format/pixel_stream_paths.h"
#include "plugin/exports.h"
#include "tests/support/r42_writer.h"

namespace {

using r42_bench::PictureCase;

using GetPictureFunction = decltype(&::GetPicture);

struct Fixture {
    std::vector<uint8_t> pixels;
    std::vector<uint8_t> r42;
    size_t stream_offset = 0;
    size_t stream_length = 0;
};

bool Build(const PictureCase& c, Fixture* f) {
    f->pixels = r42_bench::MakePicture(c.kind, c.width, c.height);
    if (f->pixels.size() != static_cast<size_t>(c.width) * static_cast<size_t>(c.height))
        return false;
    r42_testing::R42Picture picture;
    picture.comment = "timing " + c.name;
    for (const r42_bench::Rgb& rgb : r42_bench::GreyPalette())
        picture.palette.push_back({0, rgb.red, rgb.green, rgb.blue});
    picture.width = c.width;
    picture.height = c.height;
    picture.stream = r42_testing::EncodePixelStream(f->pixels);
    const r42_testing::R42Offsets offsets = r42_testing::OffsetsOf(picture);
    f->r42 = r42_testing::WriteR42(picture);
    if (offsets.end != f->r42.size()) return false;
    f->stream_offset = offsets.stream;
    f->stream_length = offsets.end - offsets.stream;
    return true;
}

// One GetPicture through the module; true if it gave back exactly `f`'s
// indices, bottom row first, when `check` is set.
bool CallGetPicture(GetPictureFunction get_picture, const PictureCase& c, const Fixture& f,
                    bool check) {
    HLOCAL info = nullptr;
    HLOCAL bits = nullptr;
    if (get_picture(reinterpret_cast<LPCSTR>(f.r42.data()), static_cast<LONG_PTR>(f.r42.size()),
                    1, &info, &bits, nullptr, 0) != 0) {
        return false;
    }
    bool ok = true;
    if (check) {
        const size_t width = static_cast<size_t>(c.width);
        const size_t height = static_cast<size_t>(c.height);
        const size_t stride = (width + 3) & ~size_t{3};
        const auto* rows = static_cast<const uint8_t*>(LocalLock(bits));
        ok = rows != nullptr && LocalSize(bits) >= stride * height;
        for (size_t y = 0; ok && y < height; ++y) {
            ok = std::memcmp(rows + (height - 1 - y) * stride, f.pixels.data() + y * width,
                             width) == 0;
        }
        if (rows != nullptr) LocalUnlock(bits);
    }
    LocalFree(info);
    LocalFree(bits);
    return ok;
}

// Every way of decoding `f` must give back its indices.
bool CheckAll(GetPictureFunction get_picture, const PictureCase& c, const Fixture& f) {
    bool ok = true;
    std::vector<uint8_t> out(f.pixels.size());
    const uint8_t* stream = f.r42.data() + f.stream_offset;
    if (r42::DecodePixelStream(stream, f.stream_length, c.width, c.height, out.data(),
                               out.size()) != r42::FormatError::kNone ||
        out != f.pixels) {
        std::printf("FAIL %s: DecodePixelStream\n", c.name.c_str());
        ok = false;
    }
    for (r42::DecodePath path : r42::kAllDecodePaths) {
        if (!r42::DecodePathAvailable(path)) continue;
        std::fill(out.begin(), out.end(), uint8_t{0});
        if (r42::DecodePixelStreamWith(path, stream, f.stream_length, c.width, c.height,
                                       out.data(), out.size()) != r42::FormatError::kNone ||
            out != f.pixels) {
            std::printf("FAIL %s: the %s path\n", c.name.c_str(), r42::DecodePathName(path));
            ok = false;
        }
    }
    if (!CallGetPicture(get_picture, c, f, true)) {
        std::printf("FAIL %s: GetPicture through ifr42.spi\n", c.name.c_str());
        ok = false;
    }
    return ok;
}

double Now() {
    static LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return static_cast<double>(t.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// The timings of one picture, each a call that returns false when it fails.
struct Timing {
    Timing(std::string timing_name, std::function<bool()> call)
        : name(std::move(timing_name)), run(std::move(call)) {}
    std::string name;
    std::function<bool()> run;
    std::vector<double> means;  // seconds per call, one per round
    bool failed = false;
};

// Seconds per call of `run` over enough calls to take 0.2 s (at least 2);
// negative if a call failed.
double MeanOfOneRound(const std::function<bool()>& run) {
    int calls = 0;
    const double start = Now();
    double elapsed = 0.0;
    do {
        if (!run()) return -1.0;
        ++calls;
        elapsed = Now() - start;
    } while (elapsed < 0.2 || calls < 2);
    return elapsed / calls;
}

// Times each of `timings` in `rounds` rounds that take the timings in turn,
// so that a slow spell of the machine falls on the baselines and the
// decoders alike, and records each timing's median round in `results`
// (negative if it failed).
void TimeInTurns(int rounds, std::vector<Timing>* timings, std::map<std::string, double>* results) {
    for (Timing& t : *timings) t.failed = !t.run();  // warm up, and check it works
    for (int r = 0; r < rounds; ++r) {
        for (Timing& t : *timings) {
            if (t.failed) continue;
            const double mean = MeanOfOneRound(t.run);
            if (mean < 0.0) {
                t.failed = true;
                continue;
            }
            t.means.push_back(mean);
        }
    }
    for (Timing& t : *timings) {
        std::sort(t.means.begin(), t.means.end());
        (*results)[t.name] = t.failed ? -1.0 : t.means[t.means.size() / 2];
    }
}

int Usage() {
    std::fprintf(stderr, "usage: win_decode_timing [--check] [--filter=TEXT] [--rounds=N]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    bool check_only = false;
    std::string filter;
    int rounds = 3;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--check") {
            check_only = true;
        } else if (arg.rfind("--filter=", 0) == 0) {
            filter = arg.substr(9);
        } else if (arg.rfind("--rounds=", 0) == 0) {
            rounds = std::atoi(arg.c_str() + 9);
            if (rounds < 1) return Usage();
        } else {
            return Usage();
        }
    }

    HMODULE module = LoadLibraryA("ifr42.spi");
    if (module == nullptr) {
        std::printf("FAIL: LoadLibrary(ifr42.spi), error %lu\n", GetLastError());
        return 1;
    }
    const auto get_picture =
        reinterpret_cast<GetPictureFunction>(reinterpret_cast<void*>(GetProcAddress(module, "GetPicture")));
    if (get_picture == nullptr) {
        std::printf("FAIL: ifr42.spi has no GetPicture\n");
        return 1;
    }
    std::printf("decoder paths this processor runs:");
    for (r42::DecodePath path : r42::kAllDecodePaths) {
        if (r42::DecodePathAvailable(path)) std::printf(" %s", r42::DecodePathName(path));
    }
    std::printf("; DecodePixelStream takes %s\n", r42::DecodePathName(r42::FastestDecodePath()));

    if (check_only) {
        // Odd sizes, so rows, blocks and the stream's end all fall apart.
        bool ok = true;
        for (r42_bench::PictureKind kind : r42_bench::kAllKinds) {
            const PictureCase c{kind, 257, 131, std::string(r42_bench::KindName(kind)) + "/257x131"};
            Fixture f;
            if (!Build(c, &f)) {
                std::printf("FAIL %s: the picture could not be built\n", c.name.c_str());
                ok = false;
                continue;
            }
            ok = CheckAll(get_picture, c, f) && ok;
        }
        FreeLibrary(module);
        std::printf(ok ? "all pictures decode the same on every path and through the module\n"
                       : "FAILED\n");
        return ok ? 0 : 1;
    }

    const std::vector<PictureCase> cases = r42_bench::TimedCases();
    std::map<std::string, double> timings;
    bool ok = true;
    for (const PictureCase& c : cases) {
        if (!filter.empty() && c.name.find(filter) == std::string::npos) continue;
        Fixture f;
        if (!Build(c, &f) || !CheckAll(get_picture, c, f)) {
            std::printf("FAIL %s: not timed\n", c.name.c_str());
            ok = false;
            continue;
        }
        std::vector<uint8_t> out(f.pixels.size());
        const uint8_t* stream = f.r42.data() + f.stream_offset;
        std::vector<Timing> turns;
        turns.emplace_back("Memcpy/" + c.name, [&] {
            std::memcpy(out.data(), f.pixels.data(), out.size());
            return out[out.size() / 2] == f.pixels[out.size() / 2];
        });
        turns.emplace_back("Floor/" + c.name, [&] {
            return r42_bench::RunDesignFloor(f.pixels.data(), c.width, c.height);
        });
        turns.emplace_back("DecodePixelStream/" + c.name, [&] {
            return r42::DecodePixelStream(stream, f.stream_length, c.width, c.height, out.data(),
                                          out.size()) == r42::FormatError::kNone;
        });
        for (r42::DecodePath path : r42::kAllDecodePaths) {
            if (!r42::DecodePathAvailable(path)) continue;
            const r42::detail::DecodeFunction decode = r42::detail::DecodeFunctionOf(path);
            turns.emplace_back(std::string("Decode/") + r42::DecodePathName(path) + "/" + c.name,
                               [&, decode] {
                                   return decode(stream, f.stream_length, out.data(), out.size()) ==
                                          r42::FormatError::kNone;
                               });
        }
        turns.emplace_back("GetPicture/" + c.name,
                           [&] { return CallGetPicture(get_picture, c, f, false); });
        TimeInTurns(rounds, &turns, &timings);
        std::printf("timed %s\n", c.name.c_str());
        std::fflush(stdout);
    }
    FreeLibrary(module);

    r42_bench::PrintTimingTables(cases, [&](const std::string& name) {
        const auto it = timings.find(name);
        return it == timings.end() ? -1.0 : it->second;
    });
    return ok ? 0 : 1;
}
