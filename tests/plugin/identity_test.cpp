// GetPluginInfo and IsSupported through the exports, as a viewer calls them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/plugin/host.h"

#ifdef _WIN32
#else
#include <sys/mman.h>

#include "tests/support/platform_testing.h"
#endif

namespace {

using host::Plugin;

constexpr char kGuard = '#';

struct InfoString {
    int count;
    std::string buffer;  // the whole buffer, guard bytes included
};

// Calls GetPluginInfo with `buflen` bytes of room followed by guard bytes.
InfoString Info(int infono, int buflen) {
    InfoString s;
    s.buffer.assign(static_cast<size_t>(buflen > 0 ? buflen : 0) + 8, kGuard);
    s.count = Plugin().GetPluginInfo(infono, &s.buffer[0], buflen);
    return s;
}

class PluginInfoTest : public host::PluginTest {};

TEST_F(PluginInfoTest, TableStrings) {
    const char* const expected[] = {"00IN", "R42 to DIB filter ver0.01", "*.r42", "R42(8bit)"};
    for (int i = 0; i < 4; ++i) {
        const InfoString s = Info(i, 64);
        const std::string text = expected[i];
        EXPECT_EQ(s.count, static_cast<int>(text.size())) << i;
        EXPECT_EQ(s.buffer.substr(0, text.size() + 1), text + '\0') << i;
        EXPECT_EQ(s.buffer.substr(text.size() + 1), std::string(64 + 8 - text.size() - 1, kGuard));
    }
}

TEST_F(PluginInfoTest, OutOfRangeWritesNothing) {
    for (int infono : {-1, 4, 5, 1000, INT32_MIN}) {
        const InfoString s = Info(infono, 64);
        EXPECT_EQ(s.count, 0) << infono;
        EXPECT_EQ(s.buffer, std::string(72, kGuard)) << infono;
    }
}

// A short buffer gets as many characters as fit before a zero byte, and not
// one byte more than its length.
TEST_F(PluginInfoTest, ShortBuffers) {
    const std::string name = "R42 to DIB filter ver0.01";
    for (int buflen : {1, 2, 5, 25, 26, 27}) {
        const InfoString s = Info(1, buflen);
        const size_t copied = std::min(name.size(), static_cast<size_t>(buflen) - 1);
        EXPECT_EQ(s.count, static_cast<int>(copied)) << buflen;
        EXPECT_EQ(s.buffer.substr(0, copied + 1), name.substr(0, copied) + '\0') << buflen;
        EXPECT_EQ(s.buffer.substr(copied + 1), std::string(s.buffer.size() - copied - 1, kGuard))
            << buflen;
    }
    for (int buflen : {0, -1}) {
        const InfoString s = Info(1, buflen);
        EXPECT_EQ(s.count, 0);
        EXPECT_EQ(s.buffer, std::string(8, kGuard));
    }
}

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

const std::string kSignature = std::string("\x00\x0D", 2) + "MarrowLantern";

struct DetectionCase {
    const char* name;
    std::vector<uint8_t> file;
    int expected;
};

std::vector<DetectionCase> DetectionCases() {
    std::vector<DetectionCase> cases = {
        {"exact signature", Bytes(kSignature), 1},
        {"signature then a picture", Bytes(kSignature + std::string("\x00\x03" "abc", 5)), 1},
        {"signature then anything", Bytes(kSignature + std::string(100, '\xFF')), 1},
        {"length 0x0C", Bytes(std::string("\x00\x0C", 2) + "MarrowLantern"), 0},
        {"one wrong letter", Bytes(std::string("\x00\x0D", 2) + "MarrowLanterN"), 0},
        {"first byte wrong", Bytes(std::string("\x01\x0D", 2) + "MarrowLantern"), 0},
        {"14-byte prefix", Bytes(kSignature.substr(0, 14)), 0},
        {"empty file", {}, 0},
    };
    // The 16th byte is read in handle mode but never compared.
    for (int last : {0x00, 0x7F, 0xFF}) {
        std::vector<uint8_t> file = Bytes(kSignature);
        file.push_back(static_cast<uint8_t>(last));
        cases.push_back({"any 16th byte", file, 1});
    }
    return cases;
}

class IsSupportedTest : public host::PluginTest {};

// A buffer of the file's first bytes, as a host reads them. Hosts hand over
// a fixed-size buffer, so short files are followed by zeros.
TEST_F(IsSupportedTest, BufferMode) {
    for (const DetectionCase& c : DetectionCases()) {
        std::vector<uint8_t> buffer = c.file;
        buffer.resize(std::max<size_t>(buffer.size(), 2048), 0);
        EXPECT_EQ(Plugin().IsSupported("picture.r42", reinterpret_cast<DWORD_PTR>(buffer.data())),
                  c.expected)
            << c.name;
    }
}

// A handle the host opened, moved away from the start beforehand: the
// plug-in rewinds it, reads 16 bytes and leaves it there.
TEST_F(IsSupportedTest, HandleMode) {
    int index = 0;
    for (const DetectionCase& c : DetectionCases()) {
        const host::TempFile file("detect_" + std::to_string(index++) + ".r42", c.file);
        for (long start : {0L, 7L}) {
            host::HostFileHandle handle(file.path());
            ASSERT_TRUE(handle.valid()) << c.name;
            ASSERT_LE(handle.value(), 0xFFFFu) << "a handle must fit in 16 bits";
            handle.Seek(start);
            EXPECT_EQ(Plugin().IsSupported(file.path().c_str(), handle.value()), c.expected)
                << c.name << ", from " << start;
            EXPECT_EQ(handle.Position(), static_cast<long>(std::min<size_t>(c.file.size(), 16)))
                << c.name;
        }
    }
}

// 0x0000FFFF is still a handle: one that is not open answers 0, and the
// value is never taken for an address.
TEST_F(IsSupportedTest, HighestHandleValueIsAHandle) {
    EXPECT_EQ(Plugin().IsSupported(nullptr, 0xFFFF), 0);
}

// 0x00010000 is the lowest address. Map a page there when the system lets
// us, put the signature in it, and it must be found.
TEST_F(IsSupportedTest, LowestAddressIsAnAddress) {
    void* const lowest = reinterpret_cast<void*>(0x10000);
#ifdef _WIN32
    void* page = VirtualAlloc(lowest, 4096, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (page != lowest) GTEST_SKIP() << "address 0x10000 is not available here";
#else
    void* page = mmap(lowest, 4096, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    if (page != lowest) GTEST_SKIP() << "address 0x10000 is not available here";
#endif
    std::memcpy(page, kSignature.data(), kSignature.size());
    EXPECT_EQ(Plugin().IsSupported(nullptr, 0x10000), 1);
    static_cast<char*>(page)[3] = 'x';
    EXPECT_EQ(Plugin().IsSupported(nullptr, 0x10000), 0);
#ifdef _WIN32
    VirtualFree(page, 0, MEM_RELEASE);
#else
    munmap(page, 4096);
#endif
}

#ifndef _WIN32
// A failed seek or read answers 0: only bytes actually read take part.
TEST_F(IsSupportedTest, FailedSeekOrReadIsNotSupported) {
    using ifr42::platform_testing::Call;
    const host::TempFile file("detect_fail.r42", Bytes(kSignature));
    for (Call call : {Call::kLlseek, Call::kLread}) {
        host::HostFileHandle handle(file.path());
        ifr42::platform_testing::FailCall(call, 0);
        EXPECT_EQ(Plugin().IsSupported(nullptr, handle.value()), 0);
        ifr42::platform_testing::ClearFailure();
        EXPECT_EQ(Plugin().IsSupported(nullptr, handle.value()), 1);
    }
}
#endif

}  // namespace
