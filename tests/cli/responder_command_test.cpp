// SPDX-License-Identifier: MIT
#include "cli/responder_command.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "cli/search_command.h"
#include "common/quenlow_global.h"
#include "tests/support/device_host.h"
#include "tests/support/event_sinks.h"
#include "tests/support/process.h"

namespace korvane {
namespace {

using test::DrainStream;

// Profile files are never reached when the start fails this early or finds no file.
test::CDeviceHost::Options World() { return {.sleeper = test::CDeviceHost::Sleeper::Gated}; }

// Each case spoils one thing and leaves the others in order, so the message can come from that one
// cause: no installPath in the registry, then port 5001 taken, then a shell that is not ready.
TEST(ResponderCommandUnitTest, FailedStartsExitWithOneAndNameTheReason) {
    struct Case {
        bool key;
        bool portTaken;
        std::string notReady;
        std::string message;
    };
    const Case cases[] = {
        {false, false, "",
         "korvanectl: the responder did not start (Init Regedit Entry Failure)\n"},
        {true, true, "", "korvanectl: the responder did not start (socket create port failure)\n"},
        {true, false, "no ip program at /usr/sbin/ip",
         "korvanectl: the responder did not start (network shell unavailable: no ip program at "
         "/usr/sbin/ip)\n"},
    };
    for (const auto& c : cases) {
        test::CDeviceHost world{World()};
        test::CMemoryEventSink eventLog;
        if (c.key) world.registry.SetValue(kResponderKey, u"installPath", u"D:\\");
        if (c.portTaken) world.network.takenPorts.insert(5001);
        world.shell.notReady = c.notReady;
        std::FILE* err = test::CaptureStream();
        ASSERT_NE(err, nullptr);
        // The stop callback would end the run at once by returning true. The flag shows that a
        // failed start returns without ever asking it.
        bool polled = false;
        const int code = cli::RunResponder(world.services, eventLog, false, err, [&] {
            polled = true;
            return true;
        });
        EXPECT_EQ(code, cli::kExitFailure);
        EXPECT_EQ(DrainStream(err), c.message);
        EXPECT_FALSE(polled);
        std::fclose(err);
        // eventLog dies at the end of this pass of the loop, so the static sink is cleared while
        // the object still exists.
        CQuenlowGlobal::SetEventSink(nullptr);
    }
}

// Both settings of verbose must give the same run and the same event log. The one difference
// allowed is whether HandleDetect is printed on stderr.
TEST(ResponderCommandUnitTest, RunsUntilAskedToStopAndVerbosePrintsEachEvent) {
    for (const bool verbose : {false, true}) {
        test::CDeviceHost world{World()};
        test::CMemoryEventSink eventLog;
        world.registry.SetValue(kResponderKey, u"installPath", u"D:\\");
        std::FILE* err = test::CaptureStream();
        ASSERT_NE(err, nullptr);
        // The first poll returns false without waiting, because the comparison fails and the gate
        // is not consulted. From the second poll on, the answer depends on the worker having
        // reached a sleep, so the command cannot be stopped before the worker has run.
        int polls = 0;
        const int code = cli::RunResponder(
            world.services, eventLog, verbose, err,
            [&] {
                // Stop once the worker has begun its passes.
                return ++polls > 1 && world.gate.WaitForSleeps(1);
            },
            std::chrono::milliseconds(1));
        EXPECT_EQ(code, cli::kExitOk);
        // Comparing the whole list also proves that the port was bound in a single attempt.
        EXPECT_EQ(world.network.bindAttempts, std::vector<std::uint16_t>{5001});
        EXPECT_EQ(world.network.socketsOpen, 0) << "the socket is closed when the command ends";
        // This world configures no adapter: said in the log and on stderr, verbose or not.
        ASSERT_GE(eventLog.Texts().size(), 2U);
        // The order matters here: the empty netIds is logged before the worker's first
        // HandleDetect.
        EXPECT_EQ(eventLog.Texts()[0], u"netIds is empty: no search is answered");
        EXPECT_EQ(eventLog.Texts()[1], u"HandleDetect");
        const std::string printed = DrainStream(err);
        // Comparing with verbose covers both directions: the event must be printed when it is true
        // and must be absent when it is false.
        EXPECT_EQ(printed.find("HandleDetect") != std::string::npos, verbose) << printed;
        EXPECT_NE(printed.find("korvanectl: warning: netIds is empty: no search is answered\n"),
                  std::string::npos)
            << printed;
        std::fclose(err);
        CQuenlowGlobal::SetEventSink(nullptr);
    }
}

}  // namespace
}  // namespace korvane
