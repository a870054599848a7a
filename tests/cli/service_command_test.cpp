// SPDX-License-Identifier: MIT
#include "cli/service_command.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "base/utf.h"
#include "cli/command_context.h"
#include "common/quenlow_global.h"
#include "tests/support/device_host.h"
#include "tests/support/event_sinks.h"
#include "tests/support/process.h"

namespace korvane {
namespace {

using test::DrainStream;
using ::testing::HasSubstr;

// A service manager that records what it was asked and fails where told to.
class CFakeServiceManager final : public platform::IServiceManager {
public:
    std::string failure;  // not empty: every call fails with it
    // Holds the verb and the service name of each request in order, including those that are
    // answered with a failure.
    std::vector<std::string> calls;
    // Keeps what Install was given, even when the call then fails, so a test can look at the
    // arguments and the description.
    platform::ServiceDefinition installed;
    // The canned answer of Status. The calls of this fake do not change it, so starting or
    // stopping leaves the state as it is; a test sets the fields it needs.
    platform::ServiceStatus status{"stopped", "automatic", "\"C:\\k\\korvanectl.exe\" service run",
                                   0};
    // Stays at -1 until Run has executed a body, which tells a body that never ran from one that
    // returned 0.
    int bodyCode = -1;

    Outcome Install(const platform::ServiceDefinition& service) override {
        installed = service;
        return Call("install " + service.name);
    }
    Outcome Uninstall(const std::string& name) override { return Call("uninstall " + name); }
    Outcome Start(const std::string& name) override { return Call("start " + name); }
    Outcome Stop(const std::string& name) override { return Call("stop " + name); }
    Result<platform::ServiceStatus> Status(const std::string& name) override {
        // A failed Outcome is passed on as the failed Result, so the caller sees the same reason
        // text as for the other calls.
        if (Outcome called = Call("status " + name); !called) return called;
        return status;
    }
    // Runs the body at once on the caller's thread, with a stop request that is already true. A
    // body that polls it can therefore end without another thread. What the body returns is kept
    // in bodyCode and does not turn the call into a failure.
    Outcome Run(const std::string& name, const platform::ServiceBody& body) override {
        if (Outcome called = Call("run " + name); !called) return called;
        bodyCode = body([] { return true; });
        return Outcome::Done();
    }

private:
    // The request is recorded before the failure is looked at, so a test can tell a refused
    // request from one that was never made.
    Outcome Call(const std::string& what) {
        calls.push_back(what);
        return failure.empty() ? Outcome::Done() : Outcome::Failed(failure);
    }
};

// Owns two temporary files for the output of one command and closes them when it goes out of
// scope. Hand on the pointers and not a copy of the struct, because both copies would close the
// same files.
struct Streams {
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    ~Streams() {
        std::fclose(out);
        std::fclose(err);
    }
};

// Runs the six actions twice, once with a manager that works and once with one that refuses, and
// expects a single request to the manager either way.
TEST(ServiceCommandUnitTest, EachActionAsksTheManagerForQuenlowServiceAndSaysWhatHappened) {
    struct Case {
        cli::ServiceAction action;
        std::string call, out;
    };
    const Case cases[] = {
        {cli::ServiceAction::Install, "install QuenlowService", "QuenlowService installed: "},
        {cli::ServiceAction::Uninstall, "uninstall QuenlowService",
         "QuenlowService stopped and removed\n"},
        {cli::ServiceAction::Start, "start QuenlowService", "QuenlowService running\n"},
        {cli::ServiceAction::Stop, "stop QuenlowService", "QuenlowService stopped\n"},
        {cli::ServiceAction::Status, "status QuenlowService",
         "QuenlowService: stopped\nstart: automatic\ncommand: \"C:\\k\\korvanectl.exe\" service "
         "run\n"},
        {cli::ServiceAction::Run, "run QuenlowService", ""},
    };
    // Indexed by the value of the action, so the order must match the enumerators of
    // cli::ServiceAction. The name is also part of the expected error text, as in "korvanectl:
    // service start: ...".
    const char* const names[] = {"install", "uninstall", "start", "stop", "status", "run"};
    for (const Case& c : cases) {
        const char* name = names[static_cast<int>(c.action)];
        SCOPED_TRACE(name);
        for (const bool fails : {false, true}) {
            CFakeServiceManager manager;
            if (fails) manager.failure = "QuenlowService did not open: Access is denied.";
            Streams streams;
            bool bodyRan = false;
            const int code = cli::RunServiceCommand(manager, c.action, "", streams.out, streams.err,
                                                    [&](const auto& stopRequested) {
                                                        // Storing the answer of stopRequested proves two
                                                        // things with one flag: the body ran, and it was
                                                        // given the manager's stop request, which is true in
                                                        // the fake.
                                                        bodyRan = stopRequested();
                                                        return 7;
                                                    });
            // Comparing the whole list rules out extra requests, for instance a status query
            // before a start.
            EXPECT_EQ(manager.calls, std::vector<std::string>{c.call});
            if (fails) {
                EXPECT_EQ(code, cli::kExitFailure);
                EXPECT_EQ(DrainStream(streams.out), "");
                EXPECT_EQ(DrainStream(streams.err),
                          std::string("korvanectl: service ") + name +
                              ": QuenlowService did not open: Access is denied.\n");
                EXPECT_FALSE(bodyRan);
            } else {
                // This holds for run as well, although its body returns 7: that code goes to the
                // manager, and the command reports whether the manager did its work.
                EXPECT_EQ(code, cli::kExitOk);
                // Only the start is compared, because the install message goes on after the colon.
                EXPECT_THAT(DrainStream(streams.out), ::testing::StartsWith(c.out));
                EXPECT_EQ(DrainStream(streams.err), "");
                EXPECT_EQ(bodyRan, c.action == cli::ServiceAction::Run)
                    << "only run hands the responder to the manager, with its stop flag";
                if (bodyRan) {
                    EXPECT_EQ(manager.bodyCode, 7);
                }
            }
        }
    }
}

// The body argument is left empty in both calls, since the fake uses it in Run alone.
TEST(ServiceCommandUnitTest, InstallRegistersTheServiceRunWithItsTraceAndStatusTellsAFailedStart) {
    CFakeServiceManager manager;
    Streams streams;
    ASSERT_EQ(cli::RunServiceCommand(manager, cli::ServiceAction::Install,
                                     "C:\\device logs\\trace.txt", streams.out, streams.err, {}),
              cli::kExitOk);
    EXPECT_EQ(manager.installed.name, "QuenlowService");
    // The path contains a space, so it has to be quoted or the service would receive it as two
    // arguments.
    EXPECT_EQ(manager.installed.arguments, "service run --trace \"C:\\device logs\\trace.txt\"");
    EXPECT_TRUE(manager.installed.eventSource);
    // Checks a few words that the description must contain, so its wording can change around them.
    for (const char* words : {"Answers", "searches", "network", "restarts the machine"}) {
        EXPECT_THAT(manager.installed.description, HasSubstr(words));
    }
    // With no trace path the option is left out altogether, rather than passed with an empty
    // value.
    EXPECT_EQ(cli::QuenlowService("").arguments, "service run");

    // An exit code other than 0 adds the hint about the event log. The command itself still
    // succeeds, because the status could be read.
    manager.status.exitCode = 1;
    Streams status;
    ASSERT_EQ(
        cli::RunServiceCommand(manager, cli::ServiceAction::Status, "", status.out, status.err, {}),
        cli::kExitOk);
    EXPECT_THAT(DrainStream(status.out), HasSubstr("last exit code: 1 (the event log says why)\n"));
}

// The service's responder is the responder command's: the same start failures, said in an
// error event; an orderly stop ends with the service's own trace.
TEST(ServiceCommandUnitTest, TheServiceRunsTheResponderAndSaysWhyAStartFailed) {
    test::CTempDir dir;
    const std::string trace = dir.File("trace.txt");
    {
        // The registry holds no installPath here, which is what makes the start fail.
        test::CDeviceHost world{{.sleeper = test::CDeviceHost::Sleeper::Gated}};
        test::CMemoryEventSink eventLog;
        const int code =
            cli::RunResponderAsService(world.services, eventLog, trace, [] { return true; });
        CQuenlowGlobal::SetEventSink(nullptr);
        EXPECT_EQ(code, cli::kExitFailure);
        const auto events = eventLog.Events();
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back().type, 1) << "an error event";
        EXPECT_EQ(events.back().source, u"QuenlowService");
        EXPECT_EQ(events.back().text, u"the responder did not start (Init Regedit Entry Failure)");
        // The same reason goes to two places: the event carries it bare, the trace file with the
        // korvanectl prefix and a line end.
        EXPECT_THAT(test::ReadFileText(trace),
                    HasSubstr("korvanectl: the responder did not start (Init Regedit Entry "
                              "Failure)\n"));
    }
    {
        test::CDeviceHost world{{.sleeper = test::CDeviceHost::Sleeper::Gated}};
        world.registry.SetValue(kResponderKey, u"installPath", u"D:\\");
        test::CMemoryEventSink eventLog;
        // The first poll returns false and the later ones wait for the worker's first sleep, so
        // the stop comes after a real start.
        int polls = 0;
        const int code = cli::RunResponderAsService(world.services, eventLog, "", [&] {
            return ++polls > 1 && world.gate.WaitForSleeps(1);
        });
        CQuenlowGlobal::SetEventSink(nullptr);
        EXPECT_EQ(code, cli::kExitOk);
        EXPECT_EQ(world.network.socketsOpen, 0);
        ASSERT_FALSE(eventLog.Events().empty());
        // Just the last event is compared, since the responder logs others while it runs. Type 4
        // is an information event, against type 1 for the failed start above.
        EXPECT_EQ(eventLog.Events().back().text, u"service stopped");
        EXPECT_EQ(eventLog.Events().back().type, 4);
    }
}

}  // namespace
}  // namespace korvane
