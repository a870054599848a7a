// SPDX-License-Identifier: MIT
// search and set-address against the fake network: which interfaces a request leaves through,
// and what a request that left through none does.
#include "cli/search_command.h"

#include "manager/manager_endpoint.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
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
        if (which == Which::Search) {
            return cli::RunSearch(context, {wait, cli::OutputFormat::Json});
        }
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
        EXPECT_EQ(quiet.Err(),
                  which == Which::Search ? "korvanectl: no device answered within 0 s\n" : "");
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

// What a fake device puts on the segment during one pass of the command's wait; the pass ends
// only once the receive thread handled all of it.
void Settle(World& world, std::vector<test::FakeDatagram> datagrams) {
    for (auto& datagram : datagrams) world.network.Deliver(std::move(datagram));
    world.network.Deliver({test::HandMadeHead(99)});  // taken after everything ahead of it
    EXPECT_TRUE(test::WaitUntil([&] { return world.network.Pending() == 0; }));
}

test::FakeDatagram Reply(const std::string& mac, const std::string& ip, const std::string& mask,
                         const std::string& gateway, const std::string& dns) {
    return {test::HandMadeReply(mac, ip, gateway, mask, dns), 0x0A420002, 5001, 4};
}

test::FakeDatagram Notice(std::uint32_t from) { return {test::HandMadeHead(4), from, 5001, 4}; }

TEST(SearchCommandUnitTest, NoDeviceAnsweringIsAnEmptyResultAndSaysSoOnStderr) {
    struct Case {
        cli::OutputFormat format;
        bool stream;
        std::size_t count;
        std::string out;
        int exit;
    };
    const Case cases[] = {
        {cli::OutputFormat::Table, false, 0, "MAC  IP  mask  gateway  dns\n", cli::kExitOk},
        {cli::OutputFormat::Json, false, 0, "[]\n", cli::kExitOk},
        {cli::OutputFormat::Csv, false, 0, "MAC,IP,mask,gateway,dns,elapsed_ms\n", cli::kExitOk},
        {cli::OutputFormat::Json, true, 0, "", cli::kExitOk},
        // A count asked for and not reached is a wait that ran out.
        {cli::OutputFormat::Json, false, 2, "[]\n", cli::kExitTimedOut},
    };
    for (const auto& c : cases) {
        World world;
        cli::SearchOptions options{std::chrono::milliseconds(2500), c.format};
        options.stream = c.stream;
        options.count = c.count;
        EXPECT_EQ(cli::RunSearch(world.context, options), c.exit);
        EXPECT_EQ(world.Out(), c.out);
        EXPECT_EQ(world.Err(), "korvanectl: no device answered within 2.5 s\n");
    }
}

TEST(SearchCommandUnitTest, JsonKeysInColumnOrderCompactOrPrettyAndCsvCarriesElapsed) {
    for (const bool pretty : {false, true}) {
        World world;
        world.sleeper.onSleep = [&](std::chrono::milliseconds) {
            Settle(world, {Reply("0288ab000001", "10.66.0.21", "255.255.255.0", "10.66.0.1",
                                 "10.66.0.53")});
        };
        cli::SearchOptions options{std::chrono::milliseconds(1000), cli::OutputFormat::Json};
        options.pretty = pretty;
        ASSERT_EQ(cli::RunSearch(world.context, options), cli::kExitOk);
        const std::string out = world.Out();
        const auto list = nlohmann::json::parse(out);
        ASSERT_EQ(list.size(), 1u);
        const std::string elapsed = std::to_string(list[0]["elapsed_ms"].get<long long>());
        const std::string compact =
            R"([{"mac":"0288ab000001","ip":"10.66.0.21","mask":"255.255.255.0",)"
            R"("gateway":"10.66.0.1","dns":"10.66.0.53","elapsed_ms":)" +
            elapsed + "}]\n";
        if (pretty) {
            EXPECT_EQ(out, nlohmann::ordered_json::parse(compact).dump(2) + "\n");
            EXPECT_NE(out.find("\n    \"mac\": \"0288ab000001\",\n    \"ip\""), std::string::npos);
        } else {
            EXPECT_EQ(out, compact);
        }
    }
    World world;
    world.sleeper.onSleep = [&](std::chrono::milliseconds) {
        Settle(world, {Reply("0288ab000001", "10.66.0.21", "255.255.255.0", "10.66.0.1",
                             "1.1.1.1,9.9.9.9")});
    };
    ASSERT_EQ(
        cli::RunSearch(world.context, {std::chrono::milliseconds(1000), cli::OutputFormat::Csv}),
        cli::kExitOk);
    const std::string csv = world.Out();
    const std::string head =
        "MAC,IP,mask,gateway,dns,elapsed_ms\n"
        "0288ab000001,10.66.0.21,255.255.255.0,10.66.0.1,\"1.1.1.1,9.9.9.9\",";
    ASSERT_EQ(csv.rfind(head, 0), 0u) << csv;
    const std::string elapsed = csv.substr(head.size());
    EXPECT_TRUE(elapsed.size() >= 2 && elapsed.back() == '\n' &&
                elapsed.find_first_not_of("0123456789") == elapsed.size() - 1)
        << elapsed;
}

TEST(SearchCommandUnitTest, CountListsNoMoreThanAskedAndStreamPrintsEachAsItAnswers) {
    World world;
    world.sleeper.onSleep = [&](std::chrono::milliseconds) {
        Settle(world, {Reply("0288ab000001", "10.66.0.21", "255.255.255.0", "", ""),
                       Reply("0288ab000001", "10.66.0.99", "255.255.255.0", "", ""),
                       Reply("0288ab000002", "10.66.0.22", "255.255.255.0", "", ""),
                       Reply("0288ab000003", "10.66.0.23", "255.255.255.0", "", "")});
    };
    cli::SearchOptions options{std::chrono::milliseconds(1000), cli::OutputFormat::Json};
    options.count = 2;
    options.stream = true;
    ASSERT_EQ(cli::RunSearch(world.context, options), cli::kExitOk);
    std::vector<std::string> macs;
    std::istringstream lines(world.Out());
    for (std::string line; std::getline(lines, line);) {
        macs.push_back(nlohmann::json::parse(line).at("mac"));
    }
    EXPECT_THAT(macs, ElementsAreArray({"0288ab000001", "0288ab000002"}));
    EXPECT_EQ(world.Err(), "");

    World few;
    few.sleeper.onSleep = [&](std::chrono::milliseconds) {
        Settle(few, {Reply("0288ab000001", "10.66.0.21", "255.255.255.0", "", "")});
    };
    options.count = 3;
    options.stream = false;
    EXPECT_EQ(cli::RunSearch(few.context, options), cli::kExitTimedOut);
    EXPECT_EQ(nlohmann::json::parse(few.Out()).size(), 1u);
    EXPECT_EQ(few.Err(), "korvanectl: 1 of 3 devices answered within 1 s\n");
}

// set-address --wait [--verify] against a fake device: what each pass of the wait brings.
struct ChangeCase {
    std::string name;
    bool verify;
    std::vector<std::vector<test::FakeDatagram>> passes;
    int exit;
    std::string out, err;
};

const std::uint32_t kNewIp = 0x0A42004D;  // 10.66.0.77, as World::Run requests it
const std::uint32_t kOldIp = 0x0A420015;

std::vector<ChangeCase> ChangeCases() {
    // The DNS servers a device keeps are not what verification looks at.
    const auto fresh =
        Reply("001a2b3c4d5e", "10.66.0.77", "255.255.0.0", "10.66.0.1", "10.88.53.3,10.88.54.3");
    const auto otherMask = Reply("001a2b3c4d5e", "10.66.0.77", "255.255.255.0", "10.66.0.1", "");
    const auto otherGateway = Reply("001a2b3c4d5e", "10.66.0.77", "255.255.0.0", "10.66.0.254", "");
    const auto stale = Reply("001a2b3c4d5e", "10.66.0.21", "255.255.255.0", "10.66.0.1", "");
    const auto otherDevice =
        Reply("001a2b3c4d5f", "10.66.0.77", "255.255.0.0", "10.66.0.1", "10.66.0.53");
    return {
        {"notice from the new address",
         false,
         {{Notice(kNewIp)}},
         cli::kExitOk,
         "AddressApplied received from 10.66.0.77 after",
         ""},
        {"only another device's notice",
         false,
         {{Notice(kOldIp), Notice(0x0A420002)}},
         cli::kExitTimedOut,
         "",
         "korvanectl: no AddressApplied notice from 10.66.0.77 within 3 s (2 from other "
         "addresses ignored)\n"},
        {"silence",
         false,
         {},
         cli::kExitTimedOut,
         "",
         "korvanectl: no AddressApplied notice from 10.66.0.77 within 3 s\n"},
        {"verified, whatever its DNS servers",
         true,
         {{Notice(kNewIp)}, {stale}, {otherDevice, fresh}},
         cli::kExitOk,
         "001a2b3c4d5e answers with the new settings after",
         ""},
        {"another mask",
         true,
         {{Notice(kNewIp)}, {otherMask}},
         cli::kExitTimedOut,
         "AddressApplied received",
         "korvanectl: 001a2b3c4d5e did not answer with the new settings within 3 s (last answer: "
         "ip 10.66.0.77, mask 255.255.255.0, gateway 10.66.0.1, dns )\n"},
        {"another gateway",
         true,
         {{Notice(kNewIp)}, {otherGateway}},
         cli::kExitTimedOut,
         "AddressApplied received",
         "korvanectl: 001a2b3c4d5e did not answer with the new settings within 3 s (last answer: "
         "ip 10.66.0.77, mask 255.255.0.0, gateway 10.66.0.254, dns )\n"},
        {"answers, but with the old settings",
         true,
         {{Notice(kNewIp)}, {stale}, {stale}},
         cli::kExitTimedOut,
         "AddressApplied received from 10.66.0.77",
         "korvanectl: 001a2b3c4d5e did not answer with the new settings within 3 s (last "
         "answer: ip 10.66.0.21, mask 255.255.255.0, gateway 10.66.0.1, dns )\n"},
        {"the new settings before the notice do not count",
         true,
         {{fresh}, {}, {}},
         cli::kExitTimedOut,
         "",
         "korvanectl: no AddressApplied notice from 10.66.0.77 within 3 s\n"},
        {"no answer after the notice",
         true,
         {{Notice(kNewIp)}, {otherDevice}},
         cli::kExitTimedOut,
         "AddressApplied received",
         "korvanectl: 001a2b3c4d5e did not answer with the new settings within 3 s (no "
         "answer)\n"},
    };
}

TEST(SearchCommandUnitTest, WaitCountsOnlyTheNewAddressesNoticeAndVerifySearchesAfterIt) {
    for (const ChangeCase& c : ChangeCases()) {
        SCOPED_TRACE(c.name);
        World world;
        std::size_t pass = 0;
        std::vector<std::size_t> searchesBeforePass;
        world.sleeper.onSleep = [&](std::chrono::milliseconds) {
            std::size_t searches = 0;
            for (const auto& sent : world.network.Sent()) searches += sent.bytes[8] == 1;
            searchesBeforePass.push_back(searches);
            if (pass < c.passes.size()) Settle(world, c.passes[pass]);
            ++pass;
        };
        cli::SetAddressRequest request{"00:1A:2B:3C:4D:5E", "10.66.0.77", "255.255.0.0",
                                       "10.66.0.1",         "10.66.0.53", std::chrono::seconds(3)};
        request.verify = c.verify;
        EXPECT_EQ(cli::RunSetAddress(world.context, request), c.exit);
        const std::string out = world.Out();
        if (c.out.empty()) {
            EXPECT_EQ(out, "");
        } else {
            EXPECT_THAT(out, HasSubstr(c.out));
        }
        EXPECT_EQ(world.Err(), c.err);
        // The SetAddress itself went to the device's normalised MAC.
        ASSERT_FALSE(world.network.Sent().empty());
        EXPECT_EQ(test::DecodeWire(world.network.Sent()[0].bytes).mac, "001a2b3c4d5e");
        if (!c.verify) {
            EXPECT_THAT(world.sleeper.Sleeps(),
                        ElementsAreArray({std::chrono::milliseconds(3000)}));
            continue;
        }
        // One-second passes; a search leaves (on both interfaces) at the start of each pass
        // that follows the notice, none before it.
        const bool noticed = c.err.find("no AddressApplied") == std::string::npos;
        ASSERT_FALSE(searchesBeforePass.empty());
        EXPECT_EQ(searchesBeforePass[0], 0u);
        for (std::size_t i = 1; i < searchesBeforePass.size(); ++i) {
            EXPECT_EQ(searchesBeforePass[i], noticed ? 2 * i : 0u) << "pass " << i;
        }
        for (const auto slept : world.sleeper.Sleeps()) {
            EXPECT_EQ(slept, std::chrono::milliseconds(1000));
        }
    }
}

TEST(SearchCommandUnitTest, AVerifySearchThatCannotBeSentIsAFailure) {
    World world;
    world.sleeper.onSleep = [&](std::chrono::milliseconds) {
        Settle(world, {Notice(kNewIp)});
        std::lock_guard lock(world.network.mutex);
        world.network.refuseSends = true;
    };
    cli::SetAddressRequest request{"001a2b3c4d5e", "10.66.0.77/16", "",
                                   "10.66.0.1",    "10.66.0.53",    std::chrono::seconds(5)};
    request.verify = true;
    EXPECT_EQ(cli::RunSetAddress(world.context, request), cli::kExitFailure);
    EXPECT_EQ(world.Err(), "korvanectl: search request not sent: Network is unreachable\n");
    EXPECT_EQ(world.sleeper.Sleeps().size(), 1u) << "no wait after the failure";
}

TEST(SearchCommandUnitTest, SetAddressChecksItsTextsWarnsOfImplausibleOnesAndForceSilences) {
    struct Case {
        std::string mac, ip, mask, gateway;
        bool force;
        int exit;
        std::string err;
        std::string sentMask;  // what the request carried, when it was sent
    };
    const std::string macUsage =
        "is not a MAC address; expected six pairs of hexadecimal digits: 02:88:ab:00:00:03, "
        "02-88-AB-00-00-03 or 0288ab000003\n";
    const Case cases[] = {
        {"02-88-AB-00-00-03", "10.66.0.77/16", "", "10.66.0.1", false, cli::kExitOk, "",
         "255.255.0.0"},
        {"0288ab000003", "10.66.0.77/16", "255.255.0.0", "10.66.0.1", false, cli::kExitOk, "",
         "255.255.0.0"},
        {"0288ab000003", "10.66.0.77/24", "255.255.0.0", "10.66.0.1", false, cli::kExitUsage,
         "korvanectl: --ip 10.66.0.77/24 gives mask 255.255.255.0 but --mask is '255.255.0.0'\n",
         ""},
        {"0288ab000003", "10.66.0.77/40", "", "10.66.0.1", false, cli::kExitUsage,
         "korvanectl: --ip: '10.66.0.77/40': the prefix length after '/' must be 0 to 32\n", ""},
        {"0288ab000003", "10.66.0.77", "", "10.66.0.1", false, cli::kExitUsage,
         "korvanectl: --mask is required unless --ip gives a prefix length (A/len)\n", ""},
        {"0288ab00000", "10.66.0.77/16", "", "10.66.0.1", false, cli::kExitUsage,
         "korvanectl: --mac: '0288ab00000' " + macUsage, ""},
        {"02:88:ab:00:00:0\x1b", "10.66.0.77/16", "", "10.66.0.1", false, cli::kExitUsage,
         "korvanectl: --mac: '02:88:ab:00:00:0?' " + macUsage, ""},
        {"0288ab000003", "10.66.0.255", "255.255.255.0", "10.77.0.1", false, cli::kExitOk,
         "korvanectl: warning: 10.66.0.255 is the broadcast address of its subnet (sent all "
         "the same; --force silences this)\n"
         "korvanectl: warning: gateway 10.77.0.1 is outside 10.66.0.255/255.255.255.0 (sent "
         "all the same; --force silences this)\n",
         "255.255.255.0"},
        {"0288ab000003", "10.66.0.255", "255.255.255.0", "10.77.0.1", true, cli::kExitOk, "",
         "255.255.255.0"},
        {"0288ab000003", "10.66.0.77", "255.0.255.0", "0.0.0.0", false, cli::kExitOk,
         "korvanectl: warning: mask 255.0.255.0 is not contiguous (sent all the same; --force "
         "silences this)\n",
         "255.0.255.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mac + " " + c.ip + " " + c.mask);
        World world;
        cli::SetAddressRequest request{c.mac, c.ip, c.mask, c.gateway, "10.66.0.53"};
        request.force = c.force;
        EXPECT_EQ(cli::RunSetAddress(world.context, request), c.exit);
        EXPECT_EQ(world.Err(), c.err);
        const auto sent = world.network.Sent();
        if (c.exit != cli::kExitOk) {
            EXPECT_TRUE(sent.empty());
            EXPECT_EQ(world.Out(), "");
            continue;
        }
        ASSERT_FALSE(sent.empty());
        const auto wire = test::DecodeWire(sent[0].bytes);
        EXPECT_EQ(wire.mac, "0288ab000003");
        EXPECT_EQ(wire.mask, c.sentMask);
        EXPECT_EQ(wire.ip, c.ip.substr(0, c.ip.find('/')));
        EXPECT_EQ(world.Out(), "SetAddress sent to 0288ab000003\n");
    }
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
    EXPECT_EQ(cli::RunSearch(context, {std::chrono::milliseconds(1), cli::OutputFormat::Csv}),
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
