// r42conv end to end: the built program run on files, its output files
// read back and compared with the pictures they came from.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "examples/example_pictures.h"
#include "tests/r42conv/run_program.h"
#include "tests/support/r42_writer.h"

#ifndef _WIN32
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/r42conv/png_read.h"
#endif

namespace {

namespace fs = std::filesystem;
using r42_examples::Example;
using r42_testing::R42Picture;
using r42conv_testing::HostPath;
using r42conv_testing::ProgramRun;

std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << path;
}

std::string ExamplePath(const std::string& name) { return R42CONV_EXAMPLES_DIR "/" + name; }

Example FindExample(const std::string& name) {
    for (const Example& example : r42_examples::ExamplePictures()) {
        if (example.name == name) return example;
    }
    ADD_FAILURE() << "no example " << name;
    return Example();
}

// The palette a viewer is handed: the file's colours, black after them.
std::array<uint8_t, 3> ExpectedColor(const R42Picture& picture, size_t index) {
    if (index >= picture.palette.size()) return {0, 0, 0};
    const auto& entry = picture.palette[index];
    return {entry[1], entry[2], entry[3]};
}

uint32_t LE32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 |
           uint32_t{b[at + 3]} << 24;
}
uint16_t LE16(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}

// A BMP file read field by field against the picture it must hold.
void ExpectBmpHolds(const std::string& path, const R42Picture& picture) {
    SCOPED_TRACE(path);
    const std::vector<uint8_t> bmp = ReadBytes(path);
    const size_t stride = (static_cast<size_t>(picture.width) + 3) & ~size_t{3};
    const size_t rows_size = stride * static_cast<size_t>(picture.height);
    const size_t header_size = 14 + 40 + 256 * 4;
    ASSERT_EQ(bmp.size(), header_size + rows_size);
    // BITMAPFILEHEADER
    EXPECT_EQ(bmp[0], 'B');
    EXPECT_EQ(bmp[1], 'M');
    EXPECT_EQ(LE32(bmp, 2), bmp.size());  // bfSize
    EXPECT_EQ(LE16(bmp, 6), 0);           // bfReserved1
    EXPECT_EQ(LE16(bmp, 8), 0);           // bfReserved2
    EXPECT_EQ(LE32(bmp, 10), header_size);  // bfOffBits
    // BITMAPINFOHEADER
    EXPECT_EQ(LE32(bmp, 14), 40u);                                      // biSize
    EXPECT_EQ(LE32(bmp, 18), static_cast<uint32_t>(picture.width));     // biWidth
    EXPECT_EQ(LE32(bmp, 22), static_cast<uint32_t>(picture.height));    // biHeight: bottom-up
    EXPECT_EQ(LE16(bmp, 26), 1);                                        // biPlanes
    EXPECT_EQ(LE16(bmp, 28), 8);                                        // biBitCount
    EXPECT_EQ(LE32(bmp, 30), 0u);                                       // biCompression
    EXPECT_EQ(LE32(bmp, 34), 0u);                                       // biSizeImage
    EXPECT_EQ(LE32(bmp, 38), 1u);                                       // biXPelsPerMeter
    EXPECT_EQ(LE32(bmp, 42), 1u);                                       // biYPelsPerMeter
    EXPECT_EQ(LE32(bmp, 46), 0u);                                       // biClrUsed
    EXPECT_EQ(LE32(bmp, 50), 0u);                                       // biClrImportant
    for (size_t i = 0; i < 256; ++i) {
        const std::array<uint8_t, 3> rgb = ExpectedColor(picture, i);
        const size_t quad = 54 + i * 4;
        EXPECT_EQ(bmp[quad], rgb[2]) << "blue of entry " << i;
        EXPECT_EQ(bmp[quad + 1], rgb[1]) << "green of entry " << i;
        EXPECT_EQ(bmp[quad + 2], rgb[0]) << "red of entry " << i;
        EXPECT_EQ(bmp[quad + 3], 0) << "reserved of entry " << i;
    }
    for (int32_t y = 0; y < picture.height; ++y) {
        // File row r holds picture row height - 1 - r.
        const size_t row = header_size + static_cast<size_t>(picture.height - 1 - y) * stride;
        const auto first = picture.pixels.begin() + static_cast<ptrdiff_t>(y) * picture.width;
        EXPECT_TRUE(std::equal(first, first + picture.width, bmp.begin() + static_cast<ptrdiff_t>(row)))
            << "picture row " << y;
    }
}

#ifndef _WIN32
void ExpectPngHolds(const std::string& path, const R42Picture& picture) {
    SCOPED_TRACE(path);
    r42conv_testing::IndexedPng png;
    std::string error;
    ASSERT_TRUE(r42conv_testing::ReadIndexedPng(path, &png, &error)) << error;
    EXPECT_EQ(png.width, static_cast<uint32_t>(picture.width));
    EXPECT_EQ(png.height, static_cast<uint32_t>(picture.height));
    EXPECT_EQ(png.indices, picture.pixels);
    ASSERT_EQ(png.palette.size(), 256u);
    for (size_t i = 0; i < 256; ++i) EXPECT_EQ(png.palette[i], ExpectedColor(picture, i)) << i;
    EXPECT_EQ(png.has_comment, !picture.comment.empty());
    EXPECT_EQ(png.comment, picture.comment);
}
#endif

// Each test works in a folder of its own under the test's working folder,
// with relative names, so the converter's messages name files as a user
// would type them.
class ConverterTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        work_ = fs::absolute(fs::path("r42conv_work") / name);
        fs::remove_all(work_);
        fs::create_directories(work_);
        previous_ = fs::current_path();
        fs::current_path(work_);
    }
    void TearDown() override { fs::current_path(previous_); }

    ProgramRun Convert(std::vector<std::string> args,
                       const r42conv_testing::RunOptions& options = r42conv_testing::RunOptions()) {
        args.insert(args.begin(), HostPath(R42CONV_PROGRAM));
        return r42conv_testing::RunProgram(args, "run" + std::to_string(runs_++), options);
    }

    // The examples copied in as NAME.r42.
    void CopyExamples() {
        for (const Example& example : r42_examples::ExamplePictures()) {
            fs::copy_file(ExamplePath(example.name + ".r42"), example.name + ".r42");
        }
    }

    fs::path work_;
    fs::path previous_;
    int runs_ = 0;
};

TEST(ExamplesTest, FilesAreWhatTheirGeneratorWrites) {
    for (const Example& example : r42_examples::ExamplePictures()) {
        EXPECT_EQ(ReadBytes(ExamplePath(example.name + ".r42")), r42_testing::WriteR42(example.picture))
            << example.name << ".r42 is stale: run make_examples examples";
    }
}

#ifndef _WIN32
TEST(ExamplesTest, ExpectedPngsHoldTheirPictures) {
    for (const Example& example : r42_examples::ExamplePictures()) {
        ExpectPngHolds(ExamplePath(example.name + ".png"), example.picture);
    }
}

TEST_F(ConverterTest, ExamplesBecomeIndexedPngsWithTheirExactIndicesAndPalette) {
    std::vector<std::string> args = {"-o", "out"};
    for (const Example& example : r42_examples::ExamplePictures()) {
        args.push_back(HostPath(ExamplePath(example.name + ".r42")));
    }
    const ProgramRun run = Convert(args);
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    for (const Example& example : r42_examples::ExamplePictures()) {
        ExpectPngHolds("out/" + example.name + ".png", example.picture);
    }
}

TEST_F(ConverterTest, PngGoesBesideTheInputWithoutOutputFolder) {
    CopyExamples();
    fs::create_directories("sub");
    fs::rename("tiny.r42", "sub/tiny.R42");
    const ProgramRun run = Convert({"sub/tiny.R42", "flat.r42"});
    EXPECT_EQ(run.exit_status, 0) << run.err;
    ExpectPngHolds("sub/tiny.png", FindExample("tiny").picture);
    ExpectPngHolds("flat.png", FindExample("flat").picture);
}

TEST_F(ConverterTest, EmptyPictureHasNoPngButABmp) {
    R42Picture empty;
    empty.palette = {{0, 1, 2, 3}};
    empty.width = 7;
    empty.height = 0;
    WriteBytes("empty.r42", r42_testing::WriteR42(empty));
    ProgramRun run = Convert({"empty.r42"});
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.err, "r42conv: empty.r42: an empty picture (7 x 0) has no PNG form; --format bmp writes it\n");
    EXPECT_FALSE(fs::exists("empty.png"));
    run = Convert({"--format", "bmp", "empty.r42"});
    EXPECT_EQ(run.exit_status, 0) << run.err;
    ExpectBmpHolds("empty.bmp", empty);
}

// On a terminal a progress line shows k/n and the name; it is gone from
// the screen when the run ends, and only the summary stays.
TEST_F(ConverterTest, ProgressLineOnlyOnATerminal) {
    CopyExamples();
    int terminal = -1;
    const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        execl(R42CONV_PROGRAM, R42CONV_PROGRAM, "photo.r42", "flat.r42", static_cast<char*>(nullptr));
        _exit(127);
    }
    std::string screen;
    char chunk[256];
    for (;;) {
        const ssize_t got = read(terminal, chunk, sizeof(chunk));
        if (got <= 0) break;  // EIO once the program has closed the terminal
        screen.append(chunk, static_cast<size_t>(got));
    }
    close(terminal);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << screen;
    EXPECT_NE(screen.find("\r1/2 photo.r42"), std::string::npos) << screen;
    EXPECT_NE(screen.find("\r2/2 flat.r42"), std::string::npos) << screen;
    EXPECT_NE(screen.find("r42conv: 2 of 2 converted"), std::string::npos) << screen;
    // Not a terminal: nothing at all besides the files.
    const ProgramRun run = Convert({"photo.r42", "flat.r42"});
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.out + run.err, "");
}
#endif

TEST_F(ConverterTest, ExamplesBecomeBmpFilesHoldingThePluginsBitmap) {
    std::vector<std::string> args = {"--format", "bmp", "-o", "out"};
    for (const Example& example : r42_examples::ExamplePictures()) {
        args.push_back(HostPath(ExamplePath(example.name + ".r42")));
    }
    const ProgramRun run = Convert(args);
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.out + run.err, "");
    for (const Example& example : r42_examples::ExamplePictures()) {
        ExpectBmpHolds("out/" + example.name + ".bmp", example.picture);
    }
}

#ifdef _WIN32
TEST_F(ConverterTest, WindowsBuildWritesBmpAndSaysSoWhenPngIsAsked) {
    CopyExamples();
    const ProgramRun run = Convert({"--format", "png", "comment.r42"});
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.err, "r42conv: this Windows build has no PNG writer; writing BMP files instead\n");
    EXPECT_FALSE(fs::exists("comment.png"));
    ExpectBmpHolds("comment.bmp", FindExample("comment").picture);
}
#endif

TEST_F(ConverterTest, InfoPrintsOneLinePerPicture) {
    CopyExamples();
    const ProgramRun run = Convert({"--info", "photo.r42", "flat.r42", "tiny.r42", "comment.r42"});
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out,
              "photo.r42: 64 x 48, 8 bits per pixel, comment \"Dusk gradient, 64 colours, ordered dither\"\n"
              "flat.r42: 320 x 40, 8 bits per pixel, comment \"\"\n"
              "tiny.r42: 1 x 1, 8 bits per pixel, comment \"\"\n"
              "comment.r42: 5 x 3, 8 bits per pixel, comment "
              "\"Sign \\\"Caf\\xE9\\\"\\tpainted 1931\\nrestored\"\n");
    EXPECT_FALSE(fs::exists("photo.png") || fs::exists("photo.bmp"));
}

// Every kind of failure among good files: each gets one line naming it and
// the result in words, the good ones are still converted, the status is 1.
TEST_F(ConverterTest, FailedFilesAreNamedAndTheOthersStillConverted) {
    CopyExamples();
    const R42Picture photo = FindExample("photo").picture;
    std::vector<uint8_t> cut = r42_testing::WriteR42(photo);
    cut.resize(r42_testing::OffsetsOf(photo).stream + 100);  // the stream ends early
    WriteBytes("cut.r42", cut);
    WriteBytes("notes.txt", {'h', 'e', 'l', 'l', 'o', '\n'});
    std::vector<uint8_t> wrong = r42_testing::WriteR42(FindExample("tiny").picture);
    wrong[1] = 0x0C;  // signature length 12: not the R42 signature
    WriteBytes("wrong.r42", wrong);

    struct Case {
        const char* file;
        const char* message;  // empty for a good file
    };
    const Case cases[] = {
        {"photo.r42", ""},
        {"cut.r42", "broken data (plug-in result 3)"},
        {"notes.txt", "not an R42 picture"},
        {"tiny.r42", ""},
        {"missing.r42", "file cannot be read"},
        {"wrong.r42", "not an R42 picture"},
        {"comment.r42", ""},
    };
    for (const char* format : {"png", "bmp"}) {
#ifdef _WIN32
        if (std::string(format) == "png") continue;
#endif
        SCOPED_TRACE(format);
        std::vector<std::string> args = {"--format", format, "-o", format};
        std::string expected_err;
        for (const Case& c : cases) {
            args.push_back(c.file);
            if (*c.message != '\0') {
                expected_err += std::string("r42conv: ") + c.file + ": " + c.message + "\n";
            }
        }
        const ProgramRun run = Convert(args);
        EXPECT_EQ(run.exit_status, 1);
        EXPECT_EQ(run.err, expected_err);
        EXPECT_EQ(run.out, "");
        for (const Case& c : cases) {
            const std::string stem = fs::path(c.file).stem().string();
            const std::string output = std::string(format) + "/" + stem + "." + format;
            if (*c.message != '\0') {
                EXPECT_FALSE(fs::exists(output)) << output;
            } else if (std::string(format) == "bmp") {
                ExpectBmpHolds(output, FindExample(stem).picture);
            } else {
#ifndef _WIN32
                ExpectPngHolds(output, FindExample(stem).picture);
#endif
            }
        }
    }
}

// A picture 300 bytes into a larger file, read in file mode (the plug-in
// opens the file and starts at the offset) and in memory mode (the
// converter reads the file and hands over the bytes from the offset).
TEST_F(ConverterTest, OffsetAndMemoryModesReadTheSamePicture) {
    const R42Picture picture = FindExample("comment").picture;
    std::vector<uint8_t> file(300, 0x5A);
    const std::vector<uint8_t> r42 = r42_testing::WriteR42(picture);
    file.insert(file.end(), r42.begin(), r42.end());
    file.insert(file.end(), 50, 0xA5);  // whatever follows is never read
    WriteBytes("album.bin", file);
    WriteBytes("plain.r42", r42);

    struct Case {
        std::vector<std::string> args;
        const char* output;
    };
    const Case cases[] = {
        {{"--offset", "300", "-o", "file", "album.bin"}, "file/album.bin.bmp"},
        {{"--offset=0x12C", "--memory", "-o", "memory", "album.bin"}, "memory/album.bin.bmp"},
        {{"--memory", "-o", "plain", "plain.r42"}, "plain/plain.bmp"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), {"--format", "bmp"});
        const ProgramRun run = Convert(args);
        EXPECT_EQ(run.exit_status, 0) << c.output << ": " << run.err;
        ExpectBmpHolds(c.output, picture);
    }

    // The info query takes the same two ways.
    for (const bool memory : {false, true}) {
        std::vector<std::string> args = {"--offset=300", "--info", "album.bin"};
        if (memory) args.push_back("--memory");
        const ProgramRun run = Convert(args);
        EXPECT_EQ(run.out, "album.bin: 5 x 3, 8 bits per pixel, comment "
                           "\"Sign \\\"Caf\\xE9\\\"\\tpainted 1931\\nrestored\"\n")
            << "memory mode: " << memory;
    }

    // Without the offset, or past the end of the file, there is no picture.
    const Case misses[] = {
        {{"album.bin"}, "not an R42 picture"},
        {{"--memory", "album.bin"}, "not an R42 picture"},
        {{"--offset", "2000", "album.bin"}, "not an R42 picture"},
        {{"--offset", "2000", "--memory", "album.bin"}, "not an R42 picture"},
    };
    for (const Case& c : misses) {
        const ProgramRun run = Convert(c.args);
        EXPECT_EQ(run.exit_status, 1);
        EXPECT_EQ(run.err, std::string("r42conv: album.bin: ") + c.output + "\n");
    }
}

TEST_F(ConverterTest, SameOutputNameTwiceIsRefusedNotOverwritten) {
    fs::create_directories("a");
    fs::create_directories("b");
    WriteBytes("a/x.r42", r42_testing::WriteR42(FindExample("tiny").picture));
    WriteBytes("b/x.r42", r42_testing::WriteR42(FindExample("comment").picture));
    const ProgramRun run = Convert({"--format", "bmp", "-o", "out", "a/x.r42", "b/x.r42"});
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.err, "r42conv: b/x.r42: would overwrite out/x.bmp, written from a/x.r42 in this run\n");
    ExpectBmpHolds("out/x.bmp", FindExample("tiny").picture);
}

// The names in a folder, but for the captured output of the runs: what a
// run left there, stray temporary files included.
std::set<std::string> FilesIn(const std::string& folder) {
    std::set<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.compare(0, 3, "run") != 0) names.insert(name);
    }
    return names;
}

// An output never replaces an input of the run or an earlier output of it,
// whatever names reach the two: the picture gets one line naming both, the
// files stay as they were, the others are still converted.
TEST_F(ConverterTest, OutputNeverReplacesAnInputOrAnEarlierOutput) {
    const std::vector<uint8_t> tiny = r42_testing::WriteR42(FindExample("tiny").picture);
    const std::vector<uint8_t> photo = r42_testing::WriteR42(FindExample("photo").picture);
    struct Case {
        const char* name;
        std::function<void()> make;  // the files, in the case's own folder
        std::vector<std::string> inputs;
        const char* err;
        std::vector<std::string> unchanged;  // files as `make` left them
        std::vector<std::pair<std::string, std::string>> outputs;  // file, example it holds
        std::set<std::string> files;  // all that is there afterwards
    };
    const Case cases[] = {
        // An R42 picture named x.bmp comes after x, whose output has that name.
        {"same name", [&] { WriteBytes("x", tiny); WriteBytes("x.bmp", photo); },
         {"x", "x.bmp"},
         "r42conv: x: would overwrite x.bmp, which is the input x.bmp of this run\n",
         {"x", "x.bmp"}, {{"x.bmp.bmp", "photo"}}, {"x", "x.bmp", "x.bmp.bmp"}},
        {"through ./", [&] { WriteBytes("x", tiny); WriteBytes("x.bmp", photo); },
         {"x", "./x.bmp"},
         "r42conv: x: would overwrite x.bmp, which is the input ./x.bmp of this run\n",
         {"x", "x.bmp"}, {{"x.bmp.bmp", "photo"}}, {"x", "x.bmp", "x.bmp.bmp"}},
        {"through ..",
         [&] {
             WriteBytes("x", tiny);
             WriteBytes("x.bmp", photo);
             fs::create_directory("sub");
         },
         {"x", "sub/../x.bmp"},
         "r42conv: x: would overwrite x.bmp, which is the input sub/../x.bmp of this run\n",
         {"x", "x.bmp"}, {{"x.bmp.bmp", "photo"}}, {"sub", "x", "x.bmp", "x.bmp.bmp"}},
#ifndef _WIN32  // Wine answers CreateSymbolicLink without making a link
        {"symbolic link to the input",
         [&] {
             WriteBytes("x.r42", tiny);
             fs::create_symlink("x.r42", "x.bmp");
         },
         {"x.r42"}, "r42conv: x.r42: would overwrite x.bmp, which is the input x.r42 of this run\n",
         {"x.r42", "x.bmp"}, {}, {"x.r42", "x.bmp"}},
#endif
        {"hard link to another input",
         [&] {
             WriteBytes("x.r42", tiny);
             WriteBytes("y.r42", photo);
             fs::create_hard_link("y.r42", "x.bmp");
         },
         {"x.r42", "y.r42"},
         "r42conv: x.r42: would overwrite x.bmp, which is the input y.r42 of this run\n",
         {"x.r42", "y.r42", "x.bmp"}, {{"y.bmp", "photo"}}, {"x.r42", "y.r42", "x.bmp", "y.bmp"}},
#ifndef _WIN32
        // One picture through a folder linked to its own: both outputs are
        // one file, and the first stays.
        {"earlier output through a linked folder",
         [&] {
             WriteBytes("x.r42", tiny);
             fs::create_directory_symlink(".", "again");
         },
         {"again/x.r42", "x.r42"},
         "r42conv: x.r42: would overwrite x.bmp, written from again/x.r42 in this run\n", {"x.r42"},
         {{"x.bmp", "tiny"}}, {"again", "x.r42", "x.bmp"}},
#endif
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = work_ / ("case" + std::to_string(number++));
        fs::create_directories(folder);
        fs::current_path(folder);
        c.make();
        std::vector<std::vector<uint8_t>> before;
        for (const std::string& file : c.unchanged) before.push_back(ReadBytes(file));
        std::vector<std::string> args = {"--format", "bmp"};
        args.insert(args.end(), c.inputs.begin(), c.inputs.end());
        const ProgramRun run = Convert(args);
        EXPECT_EQ(run.exit_status, 1);
        EXPECT_EQ(run.err, c.err);
        for (size_t i = 0; i < c.unchanged.size(); ++i) {
            EXPECT_EQ(ReadBytes(c.unchanged[i]), before[i]) << c.unchanged[i];
        }
        for (const auto& output : c.outputs) {
            ExpectBmpHolds(output.first, FindExample(output.second).picture);
        }
        EXPECT_EQ(FilesIn("."), c.files);
        if (fs::is_symlink("x.bmp")) {
            EXPECT_EQ(fs::read_symlink("x.bmp"), "x.r42");
        }
        fs::current_path(work_);
    }
}

// A failed write to standard output fails the run, whether it fails while
// the lines are written (many of them) or when they are flushed at the end.
TEST_F(ConverterTest, FailedWriteToStandardOutputIsAnError) {
    CopyExamples();
    std::vector<std::string> many = {"--info"};
    many.insert(many.end(), 300, "tiny.r42");  // far more than one buffer of lines
    const std::vector<std::string> cases[] = {
        {"--info", "tiny.r42"},
        many,
        {"--help"},
        {"--version"},
    };
    r42conv_testing::RunOptions full;
    full.stdout_path = HostPath("/dev/full");
    for (const std::vector<std::string>& args : cases) {
        SCOPED_TRACE(args[0] + " " + std::to_string(args.size()));
        const ProgramRun run = Convert(args, full);
        EXPECT_EQ(run.exit_status, 1);
        EXPECT_EQ(run.err, "r42conv: write error on standard output: No space left on device\n");
    }
}

#ifndef _WIN32
// A write that fails (here at a file-size limit) leaves the output of an
// earlier run as it was and no temporary file; the cause is the failing
// call's, and the other pictures are still converted.
TEST_F(ConverterTest, FailedWriteKeepsTheOldOutput) {
    WriteBytes("big.r42", r42_testing::WriteR42(r42_testing::RandomPicture(11, 200, 150, 256)));
    WriteBytes("tiny.r42", r42_testing::WriteR42(FindExample("tiny").picture));
    ProgramRun run = Convert({"--format", "bmp", "-o", "out", "big.r42"});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    const std::vector<uint8_t> old = ReadBytes("out/big.bmp");
    ASSERT_GT(old.size(), 30000u);

    WriteBytes("big.r42", r42_testing::WriteR42(r42_testing::RandomPicture(12, 200, 150, 256)));
    r42conv_testing::RunOptions limited;
    limited.file_size_limit = 8192;  // the tiny picture's 1082 bytes fit
    run = Convert({"--format", "bmp", "-o", "out", "big.r42", "tiny.r42"}, limited);
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.err, "r42conv: big.r42: cannot write out/big.bmp: File too large\n");
    EXPECT_EQ(ReadBytes("out/big.bmp"), old);
    ExpectBmpHolds("out/tiny.bmp", FindExample("tiny").picture);
    EXPECT_EQ(FilesIn("out"), (std::set<std::string>{"big.bmp", "tiny.bmp"}));
}

// SIGINT or SIGTERM while an output is being written: the temporary file
// goes, the old output stays, and the program ends by the signal. The
// converter is stopped (SIGSTOP) once its temporary file is seen, so the
// signal is known to arrive while the file is there; a run that finishes
// before it is seen is simply run again.
TEST_F(ConverterTest, InterruptedWriteKeepsTheOldOutput) {
    R42Picture picture;
    picture.palette = {{0, 1, 2, 3}, {0, 4, 5, 6}};
    picture.width = 4096;
    picture.height = 2048;  // an 8 MB bitmap
    picture.pixels.assign(static_cast<size_t>(picture.width) * picture.height, 0);
    WriteBytes("big.r42", r42_testing::WriteR42(picture));
    ProgramRun run = Convert({"--format", "bmp", "-o", "out", "big.r42"});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    const std::vector<uint8_t> old = ReadBytes("out/big.bmp");
    picture.pixels.assign(picture.pixels.size(), 1);
    WriteBytes("big.r42", r42_testing::WriteR42(picture));

    for (const int signal_number : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(strsignal(signal_number));
        bool interrupted = false;
        for (int attempt = 0; attempt < 50 && !interrupted; ++attempt) {
            const pid_t pid = fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                const int null = open("/dev/null", O_WRONLY);
                dup2(null, 1);
                dup2(null, 2);
                execl(R42CONV_PROGRAM, R42CONV_PROGRAM, "--format", "bmp", "-o", "out", "big.r42",
                      static_cast<char*>(nullptr));
                _exit(127);
            }
            std::string temporary;
            int status = 0;
            while (temporary.empty() && waitpid(pid, &status, WNOHANG) == 0) {
                for (const std::string& name : FilesIn("out")) {
                    if (name != "big.bmp") temporary = "out/" + name;
                }
            }
            if (temporary.empty()) {  // finished before its file was seen
                WriteBytes("out/big.bmp", old);
                continue;
            }
            ASSERT_EQ(kill(pid, SIGSTOP), 0);
            ASSERT_EQ(waitpid(pid, &status, WUNTRACED), pid);
            const bool still_there = fs::exists(temporary);
            if (still_there) {
                ASSERT_EQ(kill(pid, signal_number), 0);
            }
            ASSERT_EQ(kill(pid, SIGCONT), 0);
            ASSERT_EQ(waitpid(pid, &status, 0), pid);
            if (!still_there) {  // renamed into place just before the stop
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
                WriteBytes("out/big.bmp", old);
                continue;
            }
            interrupted = true;
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number) << status;
            EXPECT_EQ(FilesIn("out"), std::set<std::string>{"big.bmp"});
            // The signal can only wait out a rename already begun: the
            // output is the old file, or (rarely) the whole new one.
            const std::vector<uint8_t> now = ReadBytes("out/big.bmp");
            if (now != old) ExpectBmpHolds("out/big.bmp", picture);
            WriteBytes("out/big.bmp", old);
        }
        EXPECT_TRUE(interrupted) << "the temporary file was never seen";
    }
}
#endif

TEST_F(ConverterTest, CommandLine) {
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* out;  // a line that must be in standard output
        const char* err;  // and in standard error
    };
    const Case cases[] = {
        {{}, 2, "", "r42conv: no pictures given\nTry 'r42conv --help'.\n"},
        {{"--bogus", "x.r42"}, 2, "", "r42conv: unknown option --bogus\n"},
        {{"--offset", "-1", "x.r42"}, 2, "", "--offset: '-1' is not a byte offset"},
        {{"--offset", "2147483648", "x.r42"}, 2, "", "--offset: '2147483648' is not"},
        {{"--offset"}, 2, "", "r42conv: --offset needs a value\n"},
        {{"--format=gif", "x.r42"}, 2, "", "--format: 'gif' is neither png nor bmp"},
        {{"--info=yes", "x.r42"}, 2, "", "--info takes no value"},
        {{"--help"}, 0, "Usage: r42conv [OPTION]... PICTURE.r42...\n", ""},
        {{"--version"}, 0, "plug-in: R42 to DIB filter ver0.01", ""},
#ifdef _WIN32
        {{"--plugin", "missing.spi", "x.r42"}, 1, "", "r42conv: cannot load missing.spi"},
        {{"--plugin", "missing.spi", "--version"}, 1, "", "r42conv: cannot load missing.spi"},
        {{"--plugin", (fs::path(HostPath(R42CONV_PROGRAM)).parent_path() / "ifr42.spi").string(),
          "--version"},
         0, "plug-in: R42 to DIB filter ver0.01, Z:", ""},
#else
        {{"--plugin", "ifr42.spi", "x.r42"}, 2, "", "--plugin: this build has the plug-in linked in"},
#endif
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const std::string& arg : c.args) joined += arg + " ";
        SCOPED_TRACE(joined);
        const ProgramRun run = Convert(c.args);
        EXPECT_EQ(run.exit_status, c.status);
        EXPECT_NE(run.out.find(c.out), std::string::npos) << run.out;
        EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
        if (*c.out == '\0') {
            EXPECT_EQ(run.out, "");
        }
        if (*c.err == '\0') {
            EXPECT_EQ(run.err, "");
        }
    }
}

}  // namespace
