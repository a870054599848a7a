// SPDX-License-Identifier: MIT
// The files and folders of process.h for the Windows tests.
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/process.h"

namespace korvane::test {

// Gives the tests thread ids, a measured guess at whether a thread is blocked, whole-file access,
// temporary folders and captured stream text on Windows. A temporary folder's path doubles as its
// ownership mark: it is set only after this object created the folder, and the destructor removes
// nothing while it is empty. File failures are not reported: a file that cannot be opened reads as
// empty text, and a failed write passes silently.
pid_t ThreadId() { return static_cast<pid_t>(::GetCurrentThreadId()); }

// The system does not tell a thread's state: a thread whose processor times stay unchanged
// over several looks is taken as blocked.
bool WaitUntilBlocked(pid_t tid, std::chrono::milliseconds limit) {
    HANDLE thread = ::OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(tid));
    if (thread == nullptr) return false;
    const auto used = [thread] {
        FILETIME created, ended, kernel, user;
        if (!::GetThreadTimes(thread, &created, &ended, &kernel, &user)) return ~0ULL;
        // The halves of each time are joined before adding: high 1 and low 5 make 4294967301.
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
            // Any processor time used restarts the count. Readings of 100, then 130, 130, 130, 130
            // give 0, 1, 2, 3, so a positive answer takes at least three looks 20 ms apart.
            still = now == last ? still + 1 : 0;
            last = now;
            return still >= 3;
        },
        limit);
    ::CloseHandle(thread);
    return blocked;
}

std::string ReadFileText(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

void WriteFileText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

CTempDir::CTempDir() {
    std::error_code ignored;
    const std::filesystem::path base = std::filesystem::temp_directory_path(ignored);
    for (unsigned attempt = 0; attempt < 100 && path.empty(); ++attempt) {
        const std::filesystem::path candidate =
            base / ("korvane-test-" + std::to_string(::GetCurrentProcessId()) + "-" +
                    std::to_string(::GetTickCount64()) + "-" + std::to_string(attempt));
        // For a folder that already exists this returns false, so a name clash moves on to the
        // next attempt instead of adopting, and later deleting, a folder made by someone else.
        if (std::filesystem::create_directory(candidate, ignored)) {
            path = candidate.generic_string();
        }
    }
}

CTempDir::~CTempDir() {
    if (path.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

std::string DrainStream(std::FILE* stream) {
    std::rewind(stream);
    std::string text;
    char chunk[512];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, stream)) > 0) text.append(chunk, n);
    return text;
}

}  // namespace korvane::test
