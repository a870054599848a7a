// SPDX-License-Identifier: MIT
#pragma once
// Processes, threads and files as the tests use them.

#include <sys/types.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/wait.h"

namespace korvane::test {

// Runs `command` with /bin/sh (test-owned command lines only) and returns its stdout.
std::string RunShell(const std::string& command, int* status = nullptr);
// RunShell for a step the test cannot go on without: throws with the step's output (stderr
// too) when it fails.
void RunShellStep(const std::string& command);

struct ProgramResult {
    bool started = false;
    int status = 0;   // as waitpid reports it
    std::string out;  // standard output
    std::string err;  // standard error
    // The exit code, or -1 when it did not exit on its own.
    int ExitCode() const;
};
// Runs argv (argv[0] looked up in PATH unless it holds a slash) without a shell, to its end.
ProgramResult RunProgram(const std::vector<std::string>& argv);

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
    // Waits for its end and returns the status waitpid gives (-1: no process).
    int Wait();

private:
    pid_t pid = -1;
    int out = -1;
    std::string buffered;
};

// tests/tools/sim_device at `program` with `args`, started and ready (bound) for the length of
// one test. Only ever inside a private network namespace.
class CSimDevice : public CChildProcess {
public:
    CSimDevice(const std::string& program, std::vector<std::string> args);
};

// The calling thread's id as the kernel knows it.
pid_t ThreadId();
// Waits until thread `tid` of this process is asleep in the kernel, as a thread blocked in a
// wait is; a test that must show a wait being cut short uses it instead of a pause.
bool WaitUntilBlocked(pid_t tid, std::chrono::milliseconds limit = kWaitLimit);

// This process's peak resident memory so far (VmHWM), in kB; -1 when the system does not say.
long PeakResidentKb();

// The whole file, or "" when it cannot be read.
std::string ReadFileText(const std::string& path);
void WriteFileText(const std::string& path, const std::string& text);
// A new, empty file for a test to hand a command as its stdout or stderr, removed when closed.
// Not std::tmpfile: under Wine two processes that ask for one at the same moment can be given
// the same file.
std::FILE* CaptureStream();
// Everything written to `stream` (a CaptureStream standing for stdout or stderr) so far.
std::string DrainStream(std::FILE* stream);

// A directory below /tmp, removed with everything in it with the object.
class CTempDir {
public:
    // Made below `parent`, e.g. /dev/shm for a fuzzing harness that rewrites files all the time;
    // empty: the system's folder for temporary files.
    explicit CTempDir(const std::string& parent = {});
    CTempDir(const CTempDir&) = delete;
    CTempDir& operator=(const CTempDir&) = delete;
    ~CTempDir();
    const std::string& Path() const { return path; }
    std::string File(const std::string& name) const { return path + "/" + name; }

private:
    std::string path;
};

}  // namespace korvane::test
