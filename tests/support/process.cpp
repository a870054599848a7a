// SPDX-License-Identifier: MIT
#include "tests/support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "tests/support/env_scope.h"

// Runs commands and programs for the tests on Linux, collects their output, and reads thread and
// memory state from /proc. RunShell goes through popen, while RunProgram spawns without a shell,
// empties both output pipes and then reaps the child. CChildProcess keeps its child running while
// NextLine splits the stdout into lines, and its destructor ends and reaps it. CSimDevice adds a
// start handshake: its constructor returns only after the child's first line was "ready".
extern char** environ;

namespace korvane::test {

std::string RunShell(const std::string& command, int* status) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char chunk[4096];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, n);
    const int code = pclose(pipe);
    // This is the raw wait status, not the exit code: on Linux a command that exits with 3 gives
    // 768 here.
    if (status != nullptr) *status = code;
    return out;
}

void RunShellStep(const std::string& command) {
    // RunShell leaves the status alone when popen fails, so the start value of -1 makes that count
    // as a failed step too.
    int status = -1;
    const std::string out = RunShell(command + " 2>&1", &status);
    if (status != 0) throw std::runtime_error(command + ": " + out);
}

int ProgramResult::ExitCode() const {
    // A child ended by a signal has no exit code and gives -1, as does one that never started.
    return started && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

ProgramResult RunProgram(const std::vector<std::string>& argv) {
    ProgramResult result;
    int outFds[2];
    int errFds[2];
    if (argv.empty() || ::pipe(outFds) != 0) return result;
    if (::pipe(errFds) != 0) {
        ::close(outFds[0]);
        ::close(outFds[1]);
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errFds[1], STDERR_FILENO);
    // The child carries out these actions in the order they were added, so the pipe ends are
    // closed only after they were copied to stdout and stderr.
    for (const int fd : {outFds[0], outFds[1], errFds[0], errFds[1]}) {
        posix_spawn_file_actions_addclose(&actions, fd);
    }
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(outFds[1]);
    ::close(errFds[1]);
    // The parent's write ends are closed by now. If one stayed open, the reads below would never
    // see the end of that stream.
    if (rc == 0) {
        // Both streams at once, so that a child filling one pipe never blocks the other.
        pollfd streams[2] = {{outFds[0], POLLIN, 0}, {errFds[0], POLLIN, 0}};
        std::string* texts[2] = {&result.out, &result.err};
        int open = 2;
        while (open > 0) {
            if (::poll(streams, 2, -1) < 0) {
                if (errno == EINTR) continue;
                break;
            }
            for (int i = 0; i < 2; ++i) {
                if (streams[i].fd < 0 || streams[i].revents == 0) continue;
                char chunk[4096];
                const ssize_t n = ::read(streams[i].fd, chunk, sizeof chunk);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) {
                    // A negative descriptor makes poll skip this entry, so the finished stream
                    // drops out while the other is still read.
                    streams[i].fd = -1;
                    --open;
                    continue;
                }
                texts[i]->append(chunk, static_cast<std::size_t>(n));
            }
        }
        // Reaping comes after the streams have ended, since a child stuck on a full pipe would
        // never exit.
        while (::waitpid(pid, &result.status, 0) < 0 && errno == EINTR) {
        }
        result.started = true;
    }
    ::close(outFds[0]);
    ::close(errFds[0]);
    return result;
}

CChildProcess::CChildProcess(std::vector<std::string> args,
                             const std::vector<std::string>& environment) {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe");
    pid = fork();
    if (pid == 0) {
        // Ends with the test even when the test dies without its destructors.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        dup2(fds[1], 1);
        close(fds[0]);
        // putenv keeps the pointer rather than a copy. The strings live until execv replaces the
        // process, which is long enough.
        for (const auto& e : environment) putenv(const_cast<char*>(e.c_str()));
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // Reached only when execv fails. _exit skips the exit handlers and stdio buffers that fork
        // copied from the test process, which would otherwise run or be written twice.
        _exit(127);
    }
    close(fds[1]);
    out = fds[0];
}

CChildProcess::~CChildProcess() {
    if (pid > 0) {
        kill(pid, SIGTERM);
        // Waits without a limit, so the child has to end on SIGTERM.
        waitpid(pid, nullptr, 0);
    }
    close(out);
}

int CChildProcess::Wait() {
    int status = -1;
    if (pid > 0 && waitpid(pid, &status, 0) == pid) pid = -1;
    return status;
}

// Bytes read past a newline stay in `buffered` for the next call: a read of "a\nb" returns "a" and
// keeps "b". The deadline is fixed at entry, so output arriving in small pieces does not extend
// the wait. An empty line in the output looks the same as a timeout, and a last line without a
// newline is not returned.
std::string CChildProcess::NextLine(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto at = buffered.find('\n');
        if (at != std::string::npos) {
            std::string line = buffered.substr(0, at);
            buffered.erase(0, at + 1);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return {};
        pollfd p{out, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return {};
        char chunk[512];
        const ssize_t n = read(out, chunk, sizeof chunk);
        if (n <= 0) return {};
        buffered.append(chunk, static_cast<std::size_t>(n));
    }
}

CSimDevice::CSimDevice(const std::string& program, std::vector<std::string> args)
    : CChildProcess([&] {
          args.insert(args.begin(), program);
          return args;
      }()) {
    // The base class is fully built here, so a throw still runs its destructor, which ends the
    // child and closes the pipe.
    if (NextLine(std::chrono::seconds(20)) != "ready") {
        throw std::runtime_error("sim_device did not start");
    }
}

pid_t ThreadId() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

bool WaitUntilBlocked(pid_t tid, std::chrono::milliseconds limit) {
    const std::string stat = "/proc/self/task/" + std::to_string(tid) + "/stat";
    return WaitUntil(
        [&] {
            // The state follows the command name, which ends with the last ')'.
            const std::string text = ReadFileText(stat);
            const auto close = text.rfind(')');
            // For "12 (a) b) S 1" the last ')' is followed by a space and then the state, hence
            // the offset of 2. A thread that is gone leaves no text to read and does not count as
            // blocked.
            return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'S';
        },
        limit);
}

CTempDir::CTempDir(const std::string& parent) {
    std::string pattern = (parent.empty() ? std::string("/tmp") : parent) + "/korvane-test-XXXXXX";
    // mkdtemp writes the final name into the pattern. On failure the path stays empty, and the
    // destructor then removes nothing.
    if (::mkdtemp(pattern.data()) != nullptr) path = pattern;
}

CTempDir::~CTempDir() {
    if (path.empty()) return;
    std::error_code ignored;
    // Undo the read-only modes tests set, so that removal works. A link is removed as a link:
    // chmod would follow it out of the folder (a masked unit's link to /dev/null, say).
    std::filesystem::recursive_directory_iterator entry(
        path, std::filesystem::directory_options::skip_permission_denied, ignored);
    // A folder is entered only by the increment after its own visit, so its mode is already
    // widened when its contents are listed.
    for (; entry != std::filesystem::recursive_directory_iterator(); entry.increment(ignored)) {
        if (entry->is_symlink(ignored)) continue;
        ::fchmodat(AT_FDCWD, entry->path().c_str(), 0700, AT_SYMLINK_NOFOLLOW);
    }
    std::filesystem::remove_all(path, ignored);
}

std::FILE* CaptureStream() { return std::tmpfile(); }

std::string DrainStream(std::FILE* stream) {
    // Reading from the start makes each call return the whole content, not just what was added
    // since the last one.
    std::rewind(stream);
    std::string text;
    char chunk[512];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, stream)) > 0) text.append(chunk, n);
    return text;
}

long PeakResidentKb() {
    const std::string status = ReadFileText("/proc/self/status");
    const std::size_t at = status.find("VmHWM:");
    // The label is 6 characters long. stol skips the blanks after it and stops before the unit, so
    // "VmHWM:  5120 kB" gives 5120.
    return at == std::string::npos ? -1 : std::stol(status.substr(at + 6));
}

namespace {

// Every program a test starts (apply and set-address keep a change log) records below a folder
// of the test's own, never in the state folder of the user who runs the tests.
struct CTestStateFolder {
    CTempDir folder;
    CEnvScope variable{"XDG_STATE_HOME", folder.Path()};
};
const CTestStateFolder testStateFolder;

}  // namespace

}  // namespace korvane::test
