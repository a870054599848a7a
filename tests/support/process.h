// SPDX-License-Identifier: MIT
#pragma once
// Processes and files as the end-to-end tests use them.

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace korvane::test {

// Runs `command` with /bin/sh (test-owned command lines only) and returns its stdout.
std::string RunShell(const std::string& command, int* status = nullptr);
// The whole file, or "" when it cannot be read.
std::string ReadFileText(const std::string& path);

// A child process whose stdout the test reads line by line; ended by its PID.
class CChildProcess {
public:
    // `environment` entries (NAME=VALUE) are added to this process's own.
    explicit CChildProcess(std::vector<std::string> args,
                           const std::vector<std::string>& environment = {});
    ~CChildProcess();
    CChildProcess(const CChildProcess&) = delete;
    CChildProcess& operator=(const CChildProcess&) = delete;

    // The next line without its newline; empty after `timeout` or at the end of the output.
    std::string NextLine(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    pid_t Pid() const { return pid; }

private:
    pid_t pid = -1;
    int out = -1;
    std::string buffered;
};

}  // namespace korvane::test
