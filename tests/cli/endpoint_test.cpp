// SPDX-License-Identifier: MIT
// The manager's commands alike: which interfaces a request leaves through, what a request that
// left through none does, a session that cannot open and a receive thread that cannot start.
#include "cli/endpoint.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "cli/apply_command.h"
#include "cli/watch_command.h"
#include "tests/cli/command_world.h"

namespace korvane::test {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// Runs each row under both commands, in a CommandWorld of its own so that sends, output and bind
// attempts of one run cannot count for the next.
TEST(CliEndpointUnitTest, InterfaceNamesLimitTheSendAndAnUnknownNameIsAUsageError) {
    struct Case {
        std::vector<std::string> names;
        bool hostHasInterfaces;
        std::vector<std::uint32_t> sentOn;
        int exit;
        std::string err;
    };
    // The world's interfaces are kv0 with index 4 and kv2 with index 7. No names means both; kv2,
    // kv0, kv2 gives 7 then 4, so the order of the names is kept and a repeated one is sent on
    // once. One unknown name stops the whole request: kv0 is valid in the fourth row, yet nothing
    // leaves on it.
    const Case cases[] = {
        {{}, true, {4, 7}, cli::kExitOk, ""},
        {{"kv2"}, true, {7}, cli::kExitOk, ""},
        {{"kv2", "kv0", "kv2"}, true, {7, 4}, cli::kExitOk, ""},
        {{"kv0", "eth9"},
         true,
         {},
         cli::kExitUsage,
         "'eth9' is not an up IPv4 interface that "
         "can broadcast (there are: kv0, kv2)\n"},
        {{"kv0"}, false, {}, cli::kExitUsage, "(there are: none)\n"},
    };
    for (const Which which : {Which::Search, Which::SetAddress}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(CommandName(which)) + " " + ::testing::PrintToString(c.names));
            CommandWorld world;
            // With no interfaces on the host even kv0 is unknown, which is how the last row gets
            // its "none".
            if (!c.hostHasInterfaces) world.network.interfaces.clear();
            world.context.interfaces = c.names;
            EXPECT_EQ(world.Run(which), c.exit);
            EXPECT_THAT(world.SentInterfaces(), ElementsAreArray(c.sentOn));
            // A substring is enough here, since a search that succeeds still writes that no device
            // answered, as the quiet run in the next test shows.
            EXPECT_THAT(world.Err(), HasSubstr(c.err));
            if (c.exit == cli::kExitUsage) {
                EXPECT_EQ(world.Out(), "");
                // The names have to be checked before the session binds its port.
                EXPECT_TRUE(world.network.bindAttempts.empty()) << "no port taken for nothing";
            }
        }
    }
}

TEST(CliEndpointUnitTest, VerboseNamesTheInterfacesUsedOrThatTheRoutingTableChose) {
    struct Case {
        std::vector<platform::BroadcastInterface> host;
        std::vector<std::string> names;
        std::string line;
    };
    // The last row succeeds: a host without broadcast interfaces is an error only when a name was
    // asked for, and otherwise the routing table decides.
    const Case cases[] = {
        {{{4, "kv0"}, {7, "kv2"}}, {}, "korvanectl: sent on kv0, kv2\n"},
        {{{4, "kv0"}, {7, "kv2"}}, {"kv2"}, "korvanectl: sent on kv2\n"},
        {{}, {}, "korvanectl: sent where the routing table leads (no broadcast interface found)\n"},
    };
    for (const Which which : {Which::Search, Which::SetAddress}) {
        for (const auto& c : cases) {
            CommandWorld world;
            world.network.interfaces = c.host;
            world.context.interfaces = c.names;
            world.context.verbose = true;
            EXPECT_EQ(world.Run(which), cli::kExitOk);
            EXPECT_THAT(world.Err(), HasSubstr(c.line));
        }
        // Without verbose the whole error output is compared, so a stray trace line fails the
        // test. A search that nobody answers still exits with kExitOk.
        CommandWorld quiet;
        EXPECT_EQ(quiet.Run(which), cli::kExitOk);
        EXPECT_EQ(quiet.Err(),
                  which == Which::Search ? "korvanectl: no device answered within 0 s\n" : "");
    }
}

TEST(CliEndpointUnitTest, ARequestThatLeftNowhereFailsWithTheSystemsReasonAndWaitsForNothing) {
    struct Case {
        Which which;
        std::chrono::milliseconds wait;
        std::string err;
    };
    // SetAddress comes once without a wait and once with 2000 ms, to show that the wait changes
    // neither the message nor the exit code.
    const Case cases[] = {
        {Which::Search, std::chrono::milliseconds(3000),
         "korvanectl: search request not sent: kv0: Network is unreachable\n"},
        {Which::SetAddress, std::chrono::milliseconds(0),
         "korvanectl: SetAddress not sent: kv0: Network is unreachable\n"},
        {Which::SetAddress, std::chrono::milliseconds(2000),
         "korvanectl: SetAddress not sent: kv0: Network is unreachable\n"},
    };
    for (const auto& c : cases) {
        CommandWorld world;
        world.network.refuseSends = true;
        world.network.sendError = "kv0: Network is unreachable";
        EXPECT_EQ(world.Run(c.which, c.wait), cli::kExitFailure);
        EXPECT_EQ(world.Err(), c.err);
        EXPECT_EQ(world.Out(), "") << "no table, no 'SetAddress sent to'";
        // The failed send must be noticed before the wait begins, or the 3000 ms of the search row
        // would show up as a sleep.
        EXPECT_TRUE(world.sleeper.Sleeps().empty());
    }
}

// Throws before any thread exists and never calls the function it is given. system_error joins
// this text and the code's own message, which gives the "no thread: Resource temporarily
// unavailable" expected below.
std::thread RefusedThread(std::function<void()>) {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                            "no thread");
}

TEST(CliEndpointUnitTest, AReceiveThreadThatCannotStartEndsTheCommandWithItsReason) {
    for (const Which which : {Which::Search, Which::SetAddress}) {
        SCOPED_TRACE(CommandName(which));
        CommandWorld world;
        world.context.threadStarter = &RefusedThread;
        EXPECT_EQ(world.Run(which), cli::kExitFailure);
        EXPECT_THAT(world.Err(), HasSubstr("korvanectl: cannot start the receive thread: no "
                                           "thread: Resource temporarily unavailable\n"));
        EXPECT_EQ(world.Out(), "");
        // This fixes the order of the two steps: the receive thread starts first and the request
        // goes out after it.
        EXPECT_TRUE(world.network.Sent().empty()) << "nothing leaves that no one would hear";
    }
}

// search, set-address, apply and watch over one session, each as a user would start it.
int RunEach(CommandWorld& world, const std::string& name, const cli::RelayRoute& route) {
    if (name == "search") {
        cli::SearchOptions options{std::chrono::milliseconds(0), cli::OutputFormat::Json};
        options.route = route;
        return cli::RunSearch(world.context, options);
    }
    if (name == "set-address") {
        cli::SetAddressRequest request{
            {"10.66.0.77", "255.255.0.0", "10.66.0.1", "10.66.0.53"}, "001a2b3c4d5e", {}};
        request.route = route;
        return cli::RunSetAddress(world.context, request);
    }
    // The table has a header and no rows, so it names no device to change.
    if (name == "apply") {
        cli::ApplyOptions options;
        options.route = route;
        return cli::RunApply(world.context, options, "MAC,IP,mask,gateway,dns,elapsed_ms\n");
    }
    cli::WatchOptions options;
    options.route = route;
    // Watch has no wait of its own to run out here, so it is told to stop once the sleeper has
    // recorded a sleep. Should a session open against expectation, the test then fails instead of
    // hanging.
    options.stopRequested = [&world] { return !world.sleeper.Sleeps().empty(); };
    return cli::RunWatch(world.context, options);
}

TEST(CliEndpointUnitTest, EveryManagerCommandTellsASessionThatCannotOpenOrIsWronglyChosen) {
    struct Case {
        cli::RelayRoute route;
        bool refuseSockets;
        int exit;
        std::string err;
    };
    // Only the first row refuses sockets; in the other two the route alone is at fault, which
    // makes them usage errors rather than failures. Port 99999 is above 65535, the highest a UDP
    // port can be, and the last row sets the no-local flag with an empty relay list.
    const Case cases[] = {
        {{}, true, cli::kExitFailure,
         "korvanectl: 无法通信端口 (no UDP port of the manager's sequence 5000 to 7730 could "
         "be bound)\n"},
        {{{"10.71.0.2:99999"}, false}, false, cli::kExitUsage,
         "korvanectl: --via: '10.71.0.2:99999' is not a relay's IPv4 address with an optional "
         "port (A.B.C.D or A.B.C.D:PORT)\n"},
        {{{}, true}, false, cli::kExitUsage,
         "korvanectl: --no-local needs at least one --via\n"},
    };
    for (const char* name : {"search", "set-address", "apply", "watch"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(name) + " " + c.err);
            CommandWorld world;
            world.network.refuseSockets = c.refuseSockets;
            EXPECT_EQ(RunEach(world, name, c.route), c.exit);
            // The text is compared whole, so all four commands must word the same fault
            // identically and add nothing of their own.
            EXPECT_EQ(world.Err(), c.err);
            EXPECT_EQ(world.Out(), "");
            EXPECT_TRUE(world.network.Sent().empty());
            EXPECT_TRUE(world.sleeper.Sleeps().empty()) << "no wait for what cannot come";
        }
    }
}

}  // namespace
}  // namespace korvane::test
