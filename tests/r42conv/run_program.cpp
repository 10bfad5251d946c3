/*
 * Starts a program with its standard output and error sent to files, waits for it, and returns its
 * exit status together with both files read back as text. RunProgram names the two files from a
 * prefix (PREFIX.out, PREFIX.err), hands them to the platform's Run, and reads them only after the
 * child has ended. On POSIX, death by a signal is returned as 128 plus the signal number. On both
 * platforms, -1 means the program could not be started or its status not obtained. RunOptions can
 * redirect standard output to another path and, on POSIX, cap the size of files the child writes.
 */
#include "tests/r42conv/run_program.h"

#include <fstream>
#include <iterator>
#include <sstream>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace r42conv_testing {
namespace {

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Windows programs write "\r\n" to files in text mode.
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // Only a '\r' directly before '\n' is dropped, so a lone '\r' such as a progress line's
        // stays: "a\r\nb\rc" becomes "a\nb\rc".
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out += text[i];
    }
    return out;
}

#ifdef _WIN32

// One argument as the C runtime of the started program splits it again.
std::string Quote(const std::string& arg) {
    std::string out = "\"";
    size_t backslashes = 0;
    // Backslashes are held back until the next character shows how they are read: doubled plus one
    // before a quote, unchanged before anything else, doubled before the closing quote. The
    // argument a\"b becomes "a\\\"b".
    for (const char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, '\\');
    return out + "\"";
}

HANDLE OpenCapture(const std::string& path) {
    // The handle must be inheritable, or CreateProcessA with inheritance on would not pass it to
    // the child; CREATE_ALWAYS empties any earlier capture.
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    return CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

int Run(const std::vector<std::string>& args, const std::string& out_path,
        const std::string& err_path, const RunOptions& options) {
    std::string command;
    for (const std::string& arg : args) command += (command.empty() ? "" : " ") + Quote(arg);
    HANDLE out = OpenCapture(options.stdout_path.empty() ? out_path : options.stdout_path);
    HANDLE err = OpenCapture(err_path);
    int status = -1;
    if (out != INVALID_HANDLE_VALUE && err != INVALID_HANDLE_VALUE) {
        STARTUPINFOA startup{};
        startup.cb = sizeof(startup);
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = out;
        startup.hStdError = err;
        PROCESS_INFORMATION process{};
        // CreateProcessA may write into its command line, so it gets a writable copy ending in a
        // NUL.
        std::vector<char> line(command.begin(), command.end());
        line.push_back('\0');
        if (CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                           &startup, &process)) {
            WaitForSingleObject(process.hProcess, INFINITE);
            DWORD code = 0;
            // status stays -1 when the start or the exit code query fails.
            if (GetExitCodeProcess(process.hProcess, &code)) status = static_cast<int>(code);
            CloseHandle(process.hThread);
            CloseHandle(process.hProcess);
        }
    }
    if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
    if (err != INVALID_HANDLE_VALUE) CloseHandle(err);
    return status;
}

#else

// Opens `path` as descriptor `fd` in the child; false if it cannot.
bool OpenAs(int fd, const char* path) {
    const int opened = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (opened < 0) return false;
    // open returns the lowest free descriptor, so it can already be fd; closing it then would undo
    // the redirection.
    if (opened == fd) return true;
    const bool moved = dup2(opened, fd) == fd;
    close(opened);
    return moved;
}

int Run(const std::vector<std::string>& args, const std::string& out_path,
        const std::string& err_path, const RunOptions& options) {
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    // Everything the child needs is made before the fork: after it, only
    // async-signal-safe calls.
    const std::string& stdout_path = options.stdout_path.empty() ? out_path : options.stdout_path;
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        // 126 marks a child that could not set itself up and 127 a failed execv, so the caller can
        // tell these apart from the program's own statuses.
        if (!OpenAs(1, stdout_path.c_str()) || !OpenAs(2, err_path.c_str())) _exit(126);
        if (options.file_size_limit != 0) {
            struct sigaction ignore {};
            ignore.sa_handler = SIG_IGN;
            // With SIGXFSZ ignored, a write past the limit fails with EFBIG instead of killing the
            // process; the ignored disposition is kept across execv.
            sigaction(SIGXFSZ, &ignore, nullptr);
            const struct rlimit limit = {options.file_size_limit, options.file_size_limit};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
        }
        // execv does no PATH search: argv[0] must be a path to the program.
        execv(argv[0], argv.data());
        _exit(127);
    }
    int wait_status = 0;
    if (waitpid(pid, &wait_status, 0) != pid) return -1;
    if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
    if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
    return -1;
}

#endif

}  // namespace

ProgramRun RunProgram(const std::vector<std::string>& args, const std::string& capture_prefix,
                      const RunOptions& options) {
    ProgramRun run;
    const std::string out_path = capture_prefix + ".out";
    const std::string err_path = capture_prefix + ".err";
    run.exit_status = Run(args, out_path, err_path, options);
    run.out = ReadText(out_path);
    run.err = ReadText(err_path);
    return run;
}

std::string HostPath(const std::string& path) {
#ifdef _WIN32
    // Only on Windows is an absolute POSIX path given the "Z:" drive prefix; everything else is
    // returned as given.
    if (!path.empty() && path[0] == '/') return "Z:" + path;
#endif
    return path;
}

}  // namespace r42conv_testing
