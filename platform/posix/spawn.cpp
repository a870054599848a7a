// SPDX-License-Identifier: MIT
#include "platform/posix/spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>

#include "platform/posix/host_files.h"
#include "platform/posix/system_message.h"

extern char** environ;

namespace korvane::platform {
namespace {

class SpawnSetup {
public:
    SpawnSetup() {
        okActions = ::posix_spawn_file_actions_init(&actions) == 0;
        okAttributes = ::posix_spawnattr_init(&attributes) == 0;
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
    ~SpawnSetup() {
        if (okActions) ::posix_spawn_file_actions_destroy(&actions);
        if (okAttributes) ::posix_spawnattr_destroy(&attributes);
    }

    // `output`: where the child's standard output and error go.
    bool Prepare(int output) {
        if (!okActions || !okAttributes) return false;
        if (::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0) !=
            0) {
            return false;
        }
        for (const int fd : {STDOUT_FILENO, STDERR_FILENO}) {
            if (::posix_spawn_file_actions_adddup2(&actions, output, fd) != 0) return false;
        }
        // The caller's blocked or ignored signals must not leak into the child.
        sigset_t none;
        sigset_t all;
        sigemptyset(&none);
        sigfillset(&all);
        return ::posix_spawnattr_setsigmask(&attributes, &none) == 0 &&
               ::posix_spawnattr_setsigdefault(&attributes, &all) == 0 &&
               ::posix_spawnattr_setflags(&attributes,
                                          POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;
    }

    posix_spawn_file_actions_t actions{};
    posix_spawnattr_t attributes{};

private:
    bool okActions = false;
    bool okAttributes = false;
};

// With SIGCHLD ignored (SIG_IGN or SA_NOCLDWAIT, both inherited across exec from a
// supervisor or shell), the kernel reaps each child itself and its exit status is lost. The
// program starts no child of its own that relies on that, so the default comes back before a
// child is started.
void KeepChildStatusReadable() {
    struct sigaction current {};
    if (::sigaction(SIGCHLD, nullptr, &current) != 0) return;
    if (current.sa_handler == SIG_IGN) {
        struct sigaction byDefault {};
        byDefault.sa_handler = SIG_DFL;
        sigemptyset(&byDefault.sa_mask);
        ::sigaction(SIGCHLD, &byDefault, nullptr);
    } else if ((current.sa_flags & SA_NOCLDWAIT) != 0) {
        current.sa_flags &= ~SA_NOCLDWAIT;
        ::sigaction(SIGCHLD, &current, nullptr);
    }
}

void Pause(std::chrono::microseconds step) {
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(step.count() / 1000000);
    ts.tv_nsec = static_cast<long>(step.count() % 1000000) * 1000;
    while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

Result<int> Run(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                int output) {
    const Outcome notStarted = Outcome::Failed("could not be started");
    if (argv.empty() || argv.front().empty() || argv.front().front() != '/') return notStarted;
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    SpawnSetup setup;
    if (!setup.Prepare(output)) return notStarted;
    KeepChildStatusReadable();
    pid_t pid = -1;
    if (::posix_spawn(&pid, args.front(), &setup.actions, &setup.attributes, args.data(),
                      environ) != 0) {
        return notStarted;
    }

    // Short polling keeps this free of SIGCHLD handlers, which belong to the program.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::chrono::microseconds step(200);
    for (;;) {
        int status = 0;
        const pid_t got = ::waitpid(pid, &status, WNOHANG);
        if (got == pid) return status;
        if (got < 0 && errno == EINTR) continue;
        // ECHILD: reaped by someone else (SIGCHLD ignored again since, or a wait for any
        // child elsewhere); what it ended with is unknown, so it cannot count as done.
        if (got < 0) return Outcome::Failed("exit status unknown: " + SystemMessage(errno));
        if (std::chrono::steady_clock::now() >= deadline) break;
        Pause(step);
        step = std::min(step * 2, std::chrono::microseconds(20000));
    }
    ::kill(pid, SIGKILL);
    int status = 0;
    pid_t got = -1;
    while ((got = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    if (got != pid) return Outcome::Failed("exit status unknown: " + SystemMessage(errno));
    return status;
}

}  // namespace

Result<ProgramRun> RunProgramCapturing(const std::vector<std::string>& argv,
                                       std::chrono::milliseconds timeout) {
    // A file rather than a pipe: a chatty program can never block on a full pipe.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::tmpfile(), &std::fclose);
    if (!file) return Outcome::Failed("could not be started");
    const int fd = ::fileno(file.get());
    const auto status = Run(argv, timeout, fd);
    if (!status) return status.outcome();
    ProgramRun run{*status, {}};
    if (::lseek(fd, 0, SEEK_SET) != 0 || !ReadAll(fd, run.output)) run.output.clear();
    return run;
}

std::string FindProgram(const std::vector<std::string>& candidates) {
    for (const std::string& path : candidates) {
        struct stat info {};
        if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
            ::access(path.c_str(), X_OK) == 0) {
            return path;
        }
    }
    return {};
}

}  // namespace korvane::platform
