// SPDX-License-Identifier: MIT
// search and set-address against the fake network: which interfaces a request leaves through,
// and what a request that left through none does.
#include "cli/search_command.h"

#include "app/manager_endpoint.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "tests/support/fakes.h"
#include "tests/support/process.h"
#include "tests/support/raw_udp.h"
#include "tests/support/socket_decorators.h"

namespace korvane {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

enum class Which { Search, SetAddress };

struct World {
    World() { network.interfaces = {{4, "kv0"}, {7, "kv2"}}; }
    ~World() {
        std::fclose(out);
        std::fclose(err);
    }
    int Run(Which which, std::chrono::milliseconds wait = std::chrono::milliseconds(0)) {
        if (which == Which::Search) return cli::RunSearch(context, wait, cli::OutputFormat::Json);
        cli::SetAddressRequest request{"001a2b3c4d5e", "10.66.0.77", "255.255.0.0",
                                       "10.66.0.1",    "10.66.0.53", wait};
        return cli::RunSetAddress(context, request);
    }
    std::vector<std::uint32_t> SentInterfaces() {
        std::vector<std::uint32_t> indexes;
        for (const auto& sent : network.Sent()) indexes.push_back(sent.interfaceIndex);
        return indexes;
    }
    std::string Out() { return test::DrainStream(out); }
    std::string Err() { return test::DrainStream(err); }

    test::FakeNetwork network;
    test::CFakeSocketFactory sockets{network};
    test::CFakeSleeper sleeper;
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    cli::CommandContext context{sockets, sleeper, out, err, false, {}, {}};
};

TEST(SearchCommandUnitTest, InterfaceNamesLimitTheSendAndAnUnknownNameIsAUsageError) {
    struct Case {
        std::vector<std::string> names;
        bool hostHasInterfaces;
        std::vector<std::uint32_t> sentOn;
        int exit;
        std::string err;
    };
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
            SCOPED_TRACE((which == Which::Search ? "search " : "set-address ") +
                         ::testing::PrintToString(c.names));
            World world;
            if (!c.hostHasInterfaces) world.network.interfaces.clear();
            world.context.interfaces = c.names;
            EXPECT_EQ(world.Run(which), c.exit);
            EXPECT_THAT(world.SentInterfaces(), ElementsAreArray(c.sentOn));
            EXPECT_THAT(world.Err(), HasSubstr(c.err));
            if (c.exit == cli::kExitUsage) {
                EXPECT_EQ(world.Out(), "");
                EXPECT_TRUE(world.network.bindAttempts.empty()) << "no port taken for nothing";
            }
        }
    }
}

TEST(SearchCommandUnitTest, VerboseNamesTheInterfacesUsedOrThatTheRoutingTableChose) {
    struct Case {
        std::vector<platform::BroadcastInterface> host;
        std::vector<std::string> names;
        std::string line;
    };
    const Case cases[] = {
        {{{4, "kv0"}, {7, "kv2"}}, {}, "korvanectl: sent on kv0, kv2\n"},
        {{{4, "kv0"}, {7, "kv2"}}, {"kv2"}, "korvanectl: sent on kv2\n"},
        {{}, {}, "korvanectl: sent where the routing table leads (no broadcast interface found)\n"},
    };
    for (const Which which : {Which::Search, Which::SetAddress}) {
        for (const auto& c : cases) {
            World world;
            world.network.interfaces = c.host;
            world.context.interfaces = c.names;
            world.context.verbose = true;
            EXPECT_EQ(world.Run(which), cli::kExitOk);
            EXPECT_THAT(world.Err(), HasSubstr(c.line));
        }
        World quiet;
        EXPECT_EQ(quiet.Run(which), cli::kExitOk);
        EXPECT_EQ(quiet.Err(), "");
    }
}

TEST(SearchCommandUnitTest, ARequestThatLeftNowhereFailsWithTheSystemsReasonAndWaitsForNothing) {
    struct Case {
        Which which;
        std::chrono::milliseconds wait;
        std::string err;
    };
    const Case cases[] = {
        {Which::Search, std::chrono::milliseconds(3000),
         "korvanectl: search request not sent: kv0: Network is unreachable\n"},
        {Which::SetAddress, std::chrono::milliseconds(0),
         "korvanectl: SetAddress not sent: kv0: Network is unreachable\n"},
        {Which::SetAddress, std::chrono::milliseconds(2000),
         "korvanectl: SetAddress not sent: kv0: Network is unreachable\n"},
    };
    for (const auto& c : cases) {
        World world;
        world.network.refuseSends = true;
        world.network.sendError = "kv0: Network is unreachable";
        EXPECT_EQ(world.Run(c.which, c.wait), cli::kExitFailure);
        EXPECT_EQ(world.Err(), c.err);
        EXPECT_EQ(world.Out(), "") << "no table, no 'SetAddress sent to'";
        EXPECT_TRUE(world.sleeper.Sleeps().empty());
    }
}

TEST(SearchCommandUnitTest, ADeviceAnsweringOnTwoInterfacesIsListedOnceAsItsFirstReplySays) {
    World world;
    world.sleeper.onSleep = [&](std::chrono::milliseconds) {
        const auto reply = [](const std::string& mac, const std::string& ip, std::uint32_t on) {
            return test::FakeDatagram{
                test::HandMadeReply(mac, ip, "10.66.0.1", "255.255.255.0", "10.66.0.53"),
                0x0A420002, 5001, on};
        };
        world.network.Deliver(reply("001a2b3c4d5e", "10.66.0.21", 4));
        world.network.Deliver(reply("001a2b3c4d5e", "10.66.0.21", 7));
        world.network.Deliver(reply("001a2b3c4d5f", "10.67.0.22", 7));
        world.network.Deliver(reply("001a2b3c4d5f", "10.67.0.99", 4));
        // Taken only after every reply ahead of it was handled on the same thread.
        world.network.Deliver({test::HandMadeHead(4)});
        EXPECT_TRUE(test::WaitUntil([&] { return world.network.Pending() == 0; }));
    };
    ASSERT_EQ(world.Run(Which::Search, std::chrono::milliseconds(1000)), cli::kExitOk);
    const auto list = nlohmann::json::parse(world.Out());
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["mac"], "001a2b3c4d5e");
    EXPECT_EQ(list[0]["ip"], "10.66.0.21");
    EXPECT_EQ(list[1]["mac"], "001a2b3c4d5f");
    EXPECT_EQ(list[1]["ip"], "10.67.0.22");
}

std::thread RefusedThread(std::function<void()>) {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                            "no thread");
}

TEST(SearchCommandUnitTest, AReceiveThreadThatCannotStartEndsTheCommandWithItsReason) {
    for (const Which which : {Which::Search, Which::SetAddress}) {
        SCOPED_TRACE(which == Which::Search ? "search" : "set-address");
        World world;
        world.context.threadStarter = &RefusedThread;
        EXPECT_EQ(world.Run(which), cli::kExitFailure);
        EXPECT_THAT(world.Err(), HasSubstr("korvanectl: cannot start the receive thread: no "
                                           "thread: Resource temporarily unavailable\n"));
        EXPECT_EQ(world.Out(), "");
        EXPECT_TRUE(world.network.Sent().empty()) << "nothing leaves that no one would hear";
    }
}

TEST(SearchCommandUnitTest, AFloodOfNewMacTextsListsTheBoundAndWarnsOnceAboutTheRest) {
    test::FakeNetwork network;
    test::CFakeSocketFactory fakeSockets{network};
    test::CWatchedSocketFactory sockets{fakeSockets};
    constexpr std::size_t kExtra = 7;
    const std::size_t total = kMostDevicesPerSearch + kExtra + 2;
    for (std::size_t i = 0; i < kMostDevicesPerSearch + kExtra; ++i) {
        network.Deliver({test::HandMadeReply("f" + std::to_string(i), "10.0.0.1", "", "", "")});
        // Replies of a device listed already are no new devices, and not counted as dropped.
        if (i == 3 || i == kMostDevicesPerSearch + 1) {
            network.Deliver({test::HandMadeReply("f0", "10.0.0.2", "", "", "")});
        }
    }
    test::CFakeSleeper sleeper;
    sleeper.onSleep = [&](std::chrono::milliseconds) {
        EXPECT_TRUE(sockets.WaitIdle(total, std::chrono::minutes(2)));
    };
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    cli::CommandContext context{sockets, sleeper, out, err, false, {}, {}};
    EXPECT_EQ(cli::RunSearch(context, std::chrono::milliseconds(1), cli::OutputFormat::Csv),
              cli::kExitOk);
    const std::string text = test::DrainStream(out);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'),
              static_cast<std::ptrdiff_t>(kMostDevicesPerSearch + 1));
    EXPECT_THAT(text, HasSubstr("\nf0,10.0.0.1,"));
    EXPECT_THAT(text, HasSubstr("\nf65535,"));
    EXPECT_THAT(text, ::testing::Not(HasSubstr("\nf65536,")));
    EXPECT_EQ(test::DrainStream(err),
              "korvanectl: listed the first 65536 devices; 7 further replies with new MAC texts "
              "dropped\n");
    std::fclose(out);
    std::fclose(err);
}

}  // namespace
}  // namespace korvane
