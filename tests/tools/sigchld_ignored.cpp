// SPDX-License-Identifier: MIT
// sigchld_ignored PROGRAM [ARG...]: runs PROGRAM with SIGCHLD ignored, which exec passes on, as
// some supervisors and shells start their programs.
#include <signal.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("usage: sigchld_ignored PROGRAM [ARG...]\n", stderr);
        return 2;
    }
    if (::signal(SIGCHLD, SIG_IGN) == SIG_ERR) {
        std::perror("sigchld_ignored: signal");
        return 1;
    }
    ::execv(argv[1], argv + 1);
    std::perror("sigchld_ignored: exec");
    return 127;
}
