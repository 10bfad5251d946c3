#include "tools/r42conv/output_file.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace r42conv {
namespace {

// The temporary file being written, for the interrupt handler: a fixed
// buffer, since the handler may take no locks and call no allocator. The
// path is set before `g_temporary_set`, which the handler reads.
char g_temporary[4096];
volatile sig_atomic_t g_temporary_set = 0;

// The folder part of `path`, with its separator ("" for a bare name).
std::string FolderOf(const std::string& path) {
#ifdef _WIN32
    const size_t slash = path.find_last_of("\\/:");
#else
    const size_t slash = path.find_last_of('/');
#endif
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string NameOf(const std::string& path) { return path.substr(FolderOf(path).size()); }

bool Remember(const std::string& temporary) {
    if (temporary.size() >= sizeof(g_temporary)) return false;
    std::memcpy(g_temporary, temporary.c_str(), temporary.size() + 1);
    g_temporary_set = 1;
    return true;
}

#ifdef _WIN32

// The system's words for an error code, without the line end and the full
// stop it comes with.
std::string Words(DWORD code) {
    char buffer[512];
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, code, 0, buffer, sizeof(buffer), nullptr);
    while (length > 0 && (buffer[length - 1] == '\r' || buffer[length - 1] == '\n' ||
                          buffer[length - 1] == ' ' || buffer[length - 1] == '.')) {
        --length;
    }
    if (length == 0) return "error " + std::to_string(code);
    return std::string(buffer, length);
}

bool IdOfHandle(HANDLE file, FileId* id) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(file, &info)) return false;
    id->volume = info.dwVolumeSerialNumber;
    id->index = (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
    return true;
}

BOOL WINAPI OnConsoleEvent(DWORD event) {
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT) {
        // The file was opened for deletion by others: it goes when the
        // process ends and its handle is closed.
        if (g_temporary_set) DeleteFileA(g_temporary);
    }
    return FALSE;  // the default handler ends the process
}

}  // namespace

bool IdentifyFile(const std::string& path, FileId* id) {
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    HANDLE file = CreateFileA(path.c_str(), 0, share, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    const bool known = IdOfHandle(file, id);
    CloseHandle(file);
    return known;
}

bool WriteOutputFile(const std::string& path, const std::vector<uint8_t>& bytes, FileId* id,
                 std::string* error) {
    DWORD failure = 0;  // taken at the call that failed
    auto fail = [&](DWORD code) {
        *error = "cannot write " + path + ": " + Words(code);
        return false;
    };

    // A new name beside the target; CREATE_NEW never opens an existing file.
    std::string temporary;
    HANDLE file = INVALID_HANDLE_VALUE;
    const std::string stem = FolderOf(path) + "." + NameOf(path) + "." +
                             std::to_string(GetCurrentProcessId()) + "-";
    for (unsigned attempt = 0; attempt < 100 && file == INVALID_HANDLE_VALUE; ++attempt) {
        temporary = stem + std::to_string(GetTickCount() + attempt) + ".tmp";
        if (temporary.size() >= sizeof(g_temporary)) return fail(ERROR_FILENAME_EXCED_RANGE);
        file = CreateFileA(temporary.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            failure = GetLastError();
            if (failure != ERROR_FILE_EXISTS && failure != ERROR_ALREADY_EXISTS) break;
        }
    }
    if (file == INVALID_HANDLE_VALUE) return fail(failure);
    Remember(temporary);

    bool ok = true;
    for (size_t done = 0; ok && done < bytes.size();) {
        const DWORD want = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 30));
        DWORD wrote = 0;
        if (!WriteFile(file, bytes.data() + done, want, &wrote, nullptr)) {
            failure = GetLastError();
            ok = false;
        } else if (wrote == 0) {
            failure = ERROR_WRITE_FAULT;
            ok = false;
        }
        done += wrote;
    }
    if (ok && !FlushFileBuffers(file)) {
        failure = GetLastError();
        ok = false;
    }
    FileId written;
    if (ok && !IdOfHandle(file, &written)) {
        failure = GetLastError();
        ok = false;
    }
    if (!CloseHandle(file) && ok) {
        failure = GetLastError();
        ok = false;
    }
    if (ok && !MoveFileExA(temporary.c_str(), path.c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        failure = GetLastError();
        ok = false;
    }
    if (!ok) DeleteFileA(temporary.c_str());
    g_temporary_set = 0;
    if (!ok) return fail(failure);
    *id = written;
    return true;
}

void RemoveTemporaryOnInterrupt() { SetConsoleCtrlHandler(OnConsoleEvent, TRUE); }

#else  // POSIX

constexpr int kInterrupts[] = {SIGINT, SIGTERM, SIGHUP};

// Interrupts wait while the temporary file's name is set or cleared, and
// while it is renamed: the handler sees either no file or a whole one.
class InterruptsHeld {
public:
    InterruptsHeld() {
        sigset_t held;
        sigemptyset(&held);
        for (const int signal : kInterrupts) sigaddset(&held, signal);
        sigprocmask(SIG_BLOCK, &held, &old_);
    }
    ~InterruptsHeld() { sigprocmask(SIG_SETMASK, &old_, nullptr); }
    InterruptsHeld(const InterruptsHeld&) = delete;
    InterruptsHeld& operator=(const InterruptsHeld&) = delete;

private:
    sigset_t old_;
};

void OnInterrupt(int signal_number) {
    const int saved = errno;
    if (g_temporary_set) unlink(g_temporary);
    // Ends the program as the signal would have: with the default action
    // back, the signal raised here is delivered once the handler returns.
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal_number, &action, nullptr);
    raise(signal_number);
    errno = saved;
}

mode_t NewFileMode() {
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

}  // namespace

bool IdentifyFile(const std::string& path, FileId* id) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0) return false;
    id->volume = static_cast<uint64_t>(info.st_dev);
    id->index = static_cast<uint64_t>(info.st_ino);
    return true;
}

bool WriteOutputFile(const std::string& path, const std::vector<uint8_t>& bytes, FileId* id,
                 std::string* error) {
    auto fail = [&](int code) {
        *error = "cannot write " + path + ": " + std::strerror(code);
        return false;
    };
    // The replacement keeps the permissions of the file it replaces; a new
    // file gets what the umask allows, as any other new file would.
    struct stat old_info;
    const mode_t mode = stat(path.c_str(), &old_info) == 0 && S_ISREG(old_info.st_mode)
                            ? (old_info.st_mode & 0777)
                            : NewFileMode();

    std::string name = FolderOf(path) + "." + NameOf(path) + ".XXXXXX";
    if (name.size() >= sizeof(g_temporary)) return fail(ENAMETOOLONG);
    int fd;
    {
        InterruptsHeld held;
        fd = mkstemp(&name[0]);
        if (fd < 0) return fail(errno);
        Remember(name);
    }

    int failure = 0;  // taken at the call that failed
    for (size_t done = 0; failure == 0 && done < bytes.size();) {
        const size_t want = std::min<size_t>(bytes.size() - done, size_t{1} << 30);
        const ssize_t wrote = write(fd, bytes.data() + done, want);
        if (wrote < 0) {
            if (errno != EINTR) failure = errno;
        } else if (wrote == 0) {
            failure = EIO;
        } else {
            done += static_cast<size_t>(wrote);
        }
    }
    if (failure == 0 && fchmod(fd, mode) != 0) failure = errno;
    // Data on the disk before the name points at it; a file system that
    // cannot sync (EINVAL) has nothing to wait for.
    if (failure == 0 && fsync(fd) != 0 && errno != EINVAL) failure = errno;
    struct stat info;
    if (failure == 0 && fstat(fd, &info) != 0) failure = errno;
    if (close(fd) != 0 && failure == 0) failure = errno;

    InterruptsHeld held;
    if (failure == 0 && rename(name.c_str(), path.c_str()) != 0) failure = errno;
    if (failure != 0) unlink(name.c_str());
    g_temporary_set = 0;
    if (failure != 0) return fail(failure);
    id->volume = static_cast<uint64_t>(info.st_dev);
    id->index = static_cast<uint64_t>(info.st_ino);
    return true;
}

void RemoveTemporaryOnInterrupt() {
    for (const int signal_number : kInterrupts) {
        struct sigaction old_action;
        if (sigaction(signal_number, nullptr, &old_action) != 0) continue;
        // A signal ignored by whoever started us (nohup, a background job)
        // stays ignored.
        if (old_action.sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = OnInterrupt;
        sigemptyset(&action.sa_mask);
        for (const int other : kInterrupts) sigaddset(&action.sa_mask, other);
        sigaction(signal_number, &action, nullptr);
    }
}

#endif

}  // namespace r42conv
