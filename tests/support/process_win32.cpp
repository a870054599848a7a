// SPDX-License-Identifier: MIT
// process.h for the Windows tests: programs, threads, files and folders.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/text_join.h"
#include "base/utf.h"

#include "tests/support/process.h"

namespace korvane::test {
namespace {

// One argument as the C runtime splits a command line again: quoted when it holds a blank or
// a quote, backslashes before a quote doubled.
std::string Quoted(const std::string& arg) {
    // An empty argument needs quotes, or it would vanish from the command line. A path such as
    // C:\a\b passes unchanged, because backslashes mean themselves unless a quote follows.
    if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
    std::string out = "\"";
    std::size_t slashes = 0;
    for (const char c : arg) {
        if (c == '\\') {
            ++slashes;
            continue;
        }
        // One backslash before a quote becomes three: two that stand for the backslash and one
        // that escapes the quote. Before any other character the count stays as it was.
        out.append(c == '"' ? slashes * 2 + 1 : slashes, '\\');
        slashes = 0;
        out += c;
    }
    // Backslashes at the end are doubled because the closing quote follows them and would
    // otherwise be escaped.
    out.append(slashes * 2, '\\');
    return out + "\"";
}

// Ends when ReadFile fails, which happens once every write handle of the pipe is closed. The
// caller must therefore close its own write end first.
std::string ReadAll(HANDLE pipe) {
    std::string text;
    char chunk[4096];
    DWORD got = 0;
    while (::ReadFile(pipe, chunk, sizeof chunk, &got, nullptr) && got > 0) text.append(chunk, got);
    return text;
}

}  // namespace

// On Windows the status is the exit code itself.
int ProgramResult::ExitCode() const { return started ? status : -1; }

ProgramResult RunProgram(const std::vector<std::string>& argv) {
    ProgramResult result;
    const std::string line = Join(argv, " ", Quoted);
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE outRead = nullptr, outWrite = nullptr, errRead = nullptr, errWrite = nullptr;
    if (!::CreatePipe(&outRead, &outWrite, &inherit, 0)) return result;
    if (!::CreatePipe(&errRead, &errWrite, &inherit, 0)) {
        ::CloseHandle(outRead);
        ::CloseHandle(outWrite);
        return result;
    }
    ::SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    ::SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = outWrite;
    startup.hStdError = errWrite;
    PROCESS_INFORMATION process{};
    std::u16string wide = Utf8ToUtf16(line);
    result.started = ::CreateProcessW(nullptr, reinterpret_cast<wchar_t*>(wide.data()), nullptr,
                                      nullptr, TRUE, 0, nullptr, nullptr, &startup, &process) != 0;
    ::CloseHandle(outWrite);
    ::CloseHandle(errWrite);
    std::thread errReader([&] { result.err = ReadAll(errRead); });
    result.out = ReadAll(outRead);
    errReader.join();
    ::CloseHandle(outRead);
    ::CloseHandle(errRead);
    if (!result.started) return result;
    ::WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    ::GetExitCodeProcess(process.hProcess, &code);
    result.status = static_cast<int>(code);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    return result;
}

pid_t ThreadId() { return static_cast<pid_t>(::GetCurrentThreadId()); }

// The system does not tell a thread's state: a thread whose processor times stay unchanged
// over several looks is taken as blocked.
bool WaitUntilBlocked(pid_t tid, std::chrono::milliseconds limit) {
    HANDLE thread = ::OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(tid));
    if (thread == nullptr) return false;
    const auto used = [thread] {
        FILETIME created, ended, kernel, user;
        if (!::GetThreadTimes(thread, &created, &ended, &kernel, &user)) return ~0ULL;
        // Kernel and user time are summed as 64-bit values, so work in either one changes the
        // result.
        return (static_cast<unsigned long long>(kernel.dwHighDateTime) << 32 |
                kernel.dwLowDateTime) +
               (static_cast<unsigned long long>(user.dwHighDateTime) << 32 | user.dwLowDateTime);
    };
    unsigned long long last = used();
    int still = 0;
    const bool blocked = WaitUntil(
        [&] {
            ::Sleep(20);
            const unsigned long long now = used();
            // One changed reading sets the count back to 0. It takes three unchanged looks in a
            // row, about 60 ms at least, before the thread is taken as blocked.
            still = now == last ? still + 1 : 0;
            last = now;
            return still >= 3;
        },
        limit);
    ::CloseHandle(thread);
    return blocked;
}

CTempDir::CTempDir(const std::string& parent) {
    std::error_code ignored;
    const std::filesystem::path base = parent.empty()
                                           ? std::filesystem::temp_directory_path(ignored)
                                           : std::filesystem::path(parent);
    for (unsigned attempt = 0; attempt < 100 && path.empty(); ++attempt) {
        const std::filesystem::path candidate =
            base / ("korvane-test-" + std::to_string(::GetCurrentProcessId()) + "-" +
                    std::to_string(::GetTickCount64()) + "-" + std::to_string(attempt));
        // An existing folder gives false, so the loop tries the next number and the object only
        // ever owns a folder it created. After 100 failures the path stays empty.
        if (std::filesystem::create_directory(candidate, ignored)) {
            // The generic form uses forward slashes, which matches the "/" that File puts before a
            // name.
            path = candidate.generic_string();
        }
    }
}

CTempDir::~CTempDir() {
    if (path.empty()) return;
    std::error_code ignored;
    // A read-only file cannot be deleted here: make the test's own entries writable first, and
    // leave links alone, so that nothing outside the folder changes.
    std::filesystem::recursive_directory_iterator entry(
        path, std::filesystem::directory_options::skip_permission_denied, ignored);
    for (; entry != std::filesystem::recursive_directory_iterator(); entry.increment(ignored)) {
        if (entry->is_symlink(ignored)) continue;
        // The write permission is added to the existing ones, and a failure is passed over so that
        // the remaining entries still get their turn.
        std::filesystem::permissions(entry->path(), std::filesystem::perms::owner_write,
                                     std::filesystem::perm_options::add, ignored);
    }
    std::filesystem::remove_all(path, ignored);
}

std::FILE* CaptureStream() {
    // The process id keeps two test processes apart, the counter two streams of one.
    static std::atomic<unsigned> next{0};
    wchar_t folder[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, folder);
    // Zero means failure, and a length above MAX_PATH means that the folder did not fit and the
    // buffer holds no usable path.
    if (length == 0 || length > MAX_PATH) return nullptr;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::wstring path = std::wstring(folder) + L"korvane-stream-" +
                                  std::to_wstring(GetCurrentProcessId()) + L"-" +
                                  std::to_wstring(next++) + L".tmp";
        // CREATE_NEW checks for the name and creates the file in one step, so two callers cannot
        // end up with the same file. The system deletes it when its last handle closes.
        const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                        CREATE_NEW,
                                        FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE,
                                        nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            // Only a name already in use is worth another number; other errors would just repeat.
            if (GetLastError() == ERROR_FILE_EXISTS) continue;
            return nullptr;
        }
        // On success the descriptor owns the handle, and later the stream owns the descriptor.
        // Each failure path therefore closes only the outermost owner: CloseHandle here, _close
        // after a failed _fdopen.
        const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_RDWR | _O_BINARY);
        if (descriptor < 0) {
            CloseHandle(file);
            return nullptr;
        }
        std::FILE* stream = _fdopen(descriptor, "w+b");
        if (stream == nullptr) _close(descriptor);
        return stream;
    }
    return nullptr;
}

std::string DrainStream(std::FILE* stream) {
    // The stream is left at its end after each call, so going back to the start is what lets a
    // later call return everything again.
    std::rewind(stream);
    std::string text;
    char chunk[512];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, stream)) > 0) text.append(chunk, n);
    return text;
}

}  // namespace korvane::test
