// SPDX-License-Identifier: MIT
// The exit status of a program run without a shell, whatever this process did to SIGCHLD.
#include "platform/posix/spawn.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/platform/host_tools.h"

namespace korvane::platform {
namespace {

using namespace std::chrono_literals;
using test::CSigchldScope;

void Handle(int) {}

// What a program ended with, in words for the test's messages.
std::string Ending(const Result<ProgramRun>& run) {
    if (!run) return "failed: " + run.reason();
    if (WIFEXITED(run->status)) return "exit " + std::to_string(WEXITSTATUS(run->status));
    if (WIFSIGNALED(run->status)) return "signal " + std::to_string(WTERMSIG(run->status));
    return "status " + std::to_string(run->status);
}

TEST(Spawn, ExitStatusIsReadWhateverSigchldIsSetTo) {
    struct Disposition {
        const char* name;
        void (*handler)(int);
        int flags;
    };
    const Disposition dispositions[] = {
        {"default", SIG_DFL, 0},
        {"ignored", SIG_IGN, 0},
        {"handled without zombies", &Handle, SA_NOCLDWAIT},
        {"handled", &Handle, SA_RESTART},
    };
    struct Program {
        std::vector<std::string> argv;
        std::string ending;
    };
    const Program programs[] = {
        {{"/bin/true"}, "exit 0"},
        {{"/bin/false"}, "exit 1"},
        {{"/bin/sh", "-c", "echo said; exit 3"}, "exit 3"},
        {{"/bin/sh", "-c", "kill -TERM $$"}, "signal 15"},
        {{"/bin/sleep", "5"}, "signal 9"},  // killed after the timeout
    };
    for (const Disposition& d : dispositions) {
        SCOPED_TRACE(d.name);
        const CSigchldScope scope(d.handler, d.flags);
        ASSERT_TRUE(scope.Ok());
        for (const Program& p : programs) {
            SCOPED_TRACE(p.argv.back());
            const auto run = RunProgramCapturing(p.argv, 300ms);
            EXPECT_EQ(Ending(run), p.ending);
        }
        // The status stays readable for the program's own later children too.
        struct sigaction now {};
        ASSERT_EQ(::sigaction(SIGCHLD, nullptr, &now), 0);
        EXPECT_NE(now.sa_handler, SIG_IGN);
        EXPECT_EQ(now.sa_flags & SA_NOCLDWAIT, 0);
    }
    EXPECT_EQ(Ending(RunProgramCapturing({"/bin/sh", "-c", "echo said; exit 3"}, 1s)), "exit 3");
    EXPECT_EQ(RunProgramCapturing({"/bin/sh", "-c", "echo said; exit 3"}, 1s)->output, "said\n");
}

// A child that someone else reaped has no status to give: that is a failure, never a success.
TEST(Spawn, ProgramReapedElsewhereFails) {
    // Started before the child exists, so it waits until there is one to take.
    std::thread reaper([] {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        int status = 0;
        while (::waitpid(-1, &status, 0) < 0 && (errno == EINTR || errno == ECHILD) &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(1ms);
        }
    });
    const auto run = RunProgramCapturing({"/bin/sh", "-c", "sleep 0.2; exit 3"}, 5s);
    reaper.join();
    ASSERT_FALSE(run) << Ending(run);
    EXPECT_EQ(run.reason(), "exit status unknown: No child processes");
}

TEST(Spawn, ProgramsThatCannotStartFail) {
    if (std::getenv("KORVANE_EMULATED") != nullptr) {
        GTEST_SKIP() << "qemu-user runs CLONE_VFORK as a plain fork, so posix_spawn cannot "
                        "report that the program failed to start";
    }
    for (const std::vector<std::string>& argv : std::vector<std::vector<std::string>>{
             {}, {""}, {"true"}, {"/nonexistent/bin/true"}, {"/etc"}}) {
        SCOPED_TRACE(argv.empty() ? "(none)" : argv.front());
        const auto run = RunProgramCapturing(argv, 1s);
        ASSERT_FALSE(run);
        EXPECT_EQ(run.reason(), "could not be started");
    }
}

}  // namespace
}  // namespace korvane::platform
