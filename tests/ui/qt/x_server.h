// SPDX-License-Identifier: MIT
#pragma once
// A real X server (Xvfb) for the tests that look at pixels: started on a display number that it
// picks itself, ended by its PID when the process ends.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "tests/support/env_scope.h"

namespace korvane::qt::test {

inline pid_t& XServerPid() {
    static pid_t pid = -1;
    return pid;
}

inline void EndXServer() {
    pid_t& pid = XServerPid();
    if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }
}

// False when it does not come up. Call before the application object exists.
inline bool StartXServer() {
    int fds[2];
    if (pipe(fds) != 0) return false;
    pid_t& pid = XServerPid();
    pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const std::string fd = std::to_string(fds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24",
               "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    std::string display;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') display += c;
    close(fds[0]);
    if (display.empty()) return false;
    // Registered before the application object exists, so it runs after that is gone.
    std::atexit(EndXServer);
    // For the rest of the process: the application object is made after this.
    static const korvane::test::CEnvScope displayVariable("DISPLAY", ":" + display);
    static const korvane::test::CEnvScope platformVariable("QT_QPA_PLATFORM", "xcb");
    return true;
}

// Where a test keeps the pictures it takes: this directory of the build tree.
inline std::string ArtefactDir() {
    const char* build = std::getenv("KORVANE_BUILD_DIR");
    return build != nullptr ? std::string(build) + "/tests/ui/qt" : std::string(".");
}

}  // namespace korvane::qt::test
