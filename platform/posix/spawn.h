// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "base/outcome.h"

namespace korvane::platform {

// What a program ended with: its wait status and what it wrote on its standard output and
// error, in one text.
struct ProgramRun {
    int status = 0;
    std::string output;
};

// Runs the program `argv[0]` (an absolute path) with exactly these arguments: no shell, no
// search of PATH, standard input on /dev/null. Waits for it to end, killing it once `timeout`
// has passed, and always reaps it. Fails when nothing started or when its exit status could
// not be read: a program whose end is unknown never counts as done. Sets SIGCHLD back to its
// default first where this process ignores it, since that would leave no status to read.
Result<ProgramRun> RunProgramCapturing(const std::vector<std::string>& argv,
                                       std::chrono::milliseconds timeout);

// The first of `candidates` that is an executable regular file, or empty text.
std::string FindProgram(const std::vector<std::string>& candidates);

}  // namespace korvane::platform
