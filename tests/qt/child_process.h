// SPDX-License-Identifier: MIT
#pragma once
// A child process whose stdout the test reads line by line; ended by its PID.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace korvane::qt::test {

class CChildProcess {
public:
    // `environment` entries (NAME=VALUE) are added to this process's own.
    CChildProcess(std::vector<std::string> args, const std::vector<std::string>& environment = {}) {
        int fds[2];
        if (pipe(fds) != 0) throw std::runtime_error("pipe");
        pid = fork();
        if (pid == 0) {
            // Ends with the test even when the test dies without its destructors.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            dup2(fds[1], 1);
            close(fds[0]);
            for (const auto& e : environment) putenv(const_cast<char*>(e.c_str()));
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(fds[1]);
        out = fds[0];
    }
    ~CChildProcess() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        close(out);
    }
    CChildProcess(const CChildProcess&) = delete;
    CChildProcess& operator=(const CChildProcess&) = delete;

    // The next line without its newline; empty after `timeout` or at the end of the output.
    std::string NextLine(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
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
    pid_t Pid() const { return pid; }

private:
    pid_t pid = -1;
    int out = -1;
    std::string buffered;
};

}  // namespace korvane::qt::test
