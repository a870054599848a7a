// SPDX-License-Identifier: MIT
// search against the fake network: which devices it lists, how a count and a stream end it.
#include "cli/search_command.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "manager/manager_endpoint.h"
#include "tests/cli/command_world.h"
#include "tests/support/socket_decorators.h"

namespace korvane::test {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// The replies are delivered from inside the sleep of the search, when its sockets are open and it
// is waiting. The first reply with a MAC fixes the row; a later one with the same MAC neither adds
// a row nor changes the address.
TEST(SearchCommandUnitTest, ADeviceAnsweringOnTwoInterfacesIsListedOnceAsItsFirstReplySays) {
    CommandWorld world;
    world.sleeper.onSleep = [&](std::chrono::milliseconds) {
        const auto reply = [](const std::string& mac, const std::string& ip, std::uint32_t on) {
            return FakeDatagram{HandMadeReply(mac, ip, "10.66.0.1", "255.255.255.0", "10.66.0.53"),
                                0x0A420002, 5001, on};
        };
        world.network.Deliver(reply("001a2b3c4d5e", "10.66.0.21", 4));
        world.network.Deliver(reply("001a2b3c4d5e", "10.66.0.21", 7));
        world.network.Deliver(reply("001a2b3c4d5f", "10.67.0.22", 7));
        world.network.Deliver(reply("001a2b3c4d5f", "10.67.0.99", 4));
        // Taken only after every reply ahead of it was handled on the same thread.
        world.network.Deliver({HandMadeHead(4)});
        // The hook may not return before the queue is empty. Otherwise the fake wait could end
        // with replies still unread, and the list would depend on thread timing.
        EXPECT_TRUE(WaitUntil([&] { return world.network.Pending() == 0; }));
    };
    ASSERT_EQ(world.Run(Which::Search, std::chrono::milliseconds(1000)), cli::kExitOk);
    const auto list = nlohmann::json::parse(world.Out());
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["mac"], "001a2b3c4d5e");
    EXPECT_EQ(list[0]["ip"], "10.66.0.21");
    EXPECT_EQ(list[1]["mac"], "001a2b3c4d5f");
    EXPECT_EQ(list[1]["ip"], "10.67.0.22");
}

// Finding nothing is a success unless a count was asked for. The note goes to stderr, so stdout
// keeps the plain shape of its format for whatever reads it.
TEST(SearchCommandUnitTest, NoDeviceAnsweringIsAnEmptyResultAndSaysSoOnStderr) {
    struct Case {
        cli::OutputFormat format;
        bool stream;
        std::size_t count;
        std::string out;
        int exit;
    };
    // A table and a CSV still print their header and JSON still prints an empty array, but a JSON
    // stream prints nothing, as it has no enclosing array to close. With count 2 the stdout text
    // is the same as without it; just the exit code turns to kExitTimedOut.
    const Case cases[] = {
        {cli::OutputFormat::Table, false, 0, "MAC  IP  mask  gateway  dns\n", cli::kExitOk},
        {cli::OutputFormat::Json, false, 0, "[]\n", cli::kExitOk},
        {cli::OutputFormat::Csv, false, 0, "MAC,IP,mask,gateway,dns,elapsed_ms\n", cli::kExitOk},
        {cli::OutputFormat::Json, true, 0, "", cli::kExitOk},
        // A count asked for and not reached is a wait that ran out.
        {cli::OutputFormat::Json, false, 2, "[]\n", cli::kExitTimedOut},
    };
    for (const auto& c : cases) {
        CommandWorld world;
        cli::SearchOptions options{std::chrono::milliseconds(2500), c.format};
        options.stream = c.stream;
        options.count = c.count;
        EXPECT_EQ(cli::RunSearch(world.context, options), c.exit);
        EXPECT_EQ(world.Out(), c.out);
        // The 2500 ms of the options is told as 2.5 s, and the sentence is the same for each
        // format and for the missed count.
        EXPECT_EQ(world.Err(), "korvanectl: no device answered within 2.5 s\n");
    }
}

// Two runs share the options: the first reaches its count while streaming, the second runs out of
// time with a plain list.
TEST(SearchCommandUnitTest, CountListsNoMoreThanAskedAndStreamPrintsEachAsItAnswers) {
    CommandWorld world;
    world.sleeper.onSleep = [&](std::chrono::milliseconds) {
        // Four replies but three devices. The repeated 0288ab000001 must not use up the count of
        // 2, or 0288ab000002 would be missing; 0288ab000003 comes past the count and must not be
        // printed, although it was delivered in the same batch.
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
    // A stream is one JSON object per line, so each line is parsed by itself. Parsing the output
    // as a whole would fail at the second object.
    for (std::string line; std::getline(lines, line);) {
        macs.push_back(nlohmann::json::parse(line).at("mac"));
    }
    EXPECT_THAT(macs, ElementsAreArray({"0288ab000001", "0288ab000002"}));
    EXPECT_EQ(world.Err(), "");

    CommandWorld few;
    few.sleeper.onSleep = [&](std::chrono::milliseconds) {
        Settle(few, {Reply("0288ab000001", "10.66.0.21", "255.255.255.0", "", "")});
    };
    // One device of three answers, so the wait runs out. What did answer is still listed, the exit
    // code says the count was missed, and stderr gives both numbers.
    options.count = 3;
    options.stream = false;
    EXPECT_EQ(cli::RunSearch(few.context, options), cli::kExitTimedOut);
    EXPECT_EQ(nlohmann::json::parse(few.Out()).size(), 1u);
    EXPECT_EQ(few.Err(), "korvanectl: 1 of 3 devices answered within 1 s\n");
}

// A search keeps a bounded number of devices, so that a flood of made-up MACs cannot grow the list
// without end. The test goes seven past the bound and checks which devices stay, what is counted
// as dropped and how short the messages remain.
TEST(SearchCommandUnitTest, AFloodOfNewMacTextsListsTheBoundAndWarnsOnceAboutTheRest) {
    FakeNetwork network;
    CFakeSocketFactory fakeSockets{network};
    CWatchedSocketFactory sockets{fakeSockets};
    constexpr std::size_t kExtra = 7;
    // Datagrams to be handled before the wait may end: 65536 + 7 new MACs and the two repeats of
    // f0 below, 65545 together. If the number of repeats changes, the 2 must change with it.
    const std::size_t total = kMostDevicesPerSearch + kExtra + 2;
    // The flood is queued before the search starts, so it is read in the order of i: f0 to f65535
    // fill the list and f65536 to f65542 are the seven left over.
    for (std::size_t i = 0; i < kMostDevicesPerSearch + kExtra; ++i) {
        network.Deliver({HandMadeReply("f" + std::to_string(i), "10.0.0.1", "", "", "")});
        // Replies of a device listed already are no new devices, and not counted as dropped.
        if (i == 3 || i == kMostDevicesPerSearch + 1) {
            network.Deliver({HandMadeReply("f0", "10.0.0.2", "", "", "")});
        }
    }
    CFakeSleeper sleeper;
    sleeper.onSleep = [&](std::chrono::milliseconds) {
        // The fake clock would let the 1 ms wait pass at once, so the hook holds it until the
        // datagrams are handled. The two minutes are real time and bound a hang.
        EXPECT_TRUE(sockets.WaitIdle(total, std::chrono::minutes(2)));
    };
    std::FILE* out = test::CaptureStream();
    std::FILE* err = test::CaptureStream();
    cli::CommandContext context{sockets, sleeper, out, err, false, {}, {}};
    EXPECT_EQ(cli::RunSearch(context, {std::chrono::milliseconds(1), cli::OutputFormat::Csv}),
              cli::kExitOk);
    const std::string text = DrainStream(out);
    // One line for each listed device and one for the CSV header, 65537 in total.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'),
              static_cast<std::ptrdiff_t>(kMostDevicesPerSearch + 1));
    EXPECT_THAT(text, HasSubstr("\nf0,10.0.0.1,"));
    // The last device that fits is f65535, as the numbering starts at 0; f65536 is the first one
    // dropped.
    EXPECT_THAT(text, HasSubstr("\nf65535,"));
    EXPECT_THAT(text, ::testing::Not(HasSubstr("\nf65536,")));
    // The devices share one address, which brings the second message. It names eight of them and
    // counts the others, 65536 - 8 = 65528, so the flood cannot fill stderr.
    EXPECT_EQ(DrainStream(err),
              "korvanectl: listed the first 65536 devices; 7 further replies with new MAC texts "
              "dropped\n"
              "korvanectl: 65536 devices answer with 10.0.0.1: f0, f1, f2, f3, f4, f5, f6, f7\n"
              "    and 65528 more\n");
    std::fclose(out);
    std::fclose(err);
}

// Sharing an address is no reason to merge rows, since the MAC tells devices apart. It is no
// failure either: the exit code stays kExitOk and the clash is told on stderr.
TEST(SearchCommandUnitTest, DevicesSharingAnAddressAreEachListedAndWarnedOfOnce) {
    CommandWorld world;
    world.sleeper.onSleep = [&](std::chrono::milliseconds) {
        Settle(world, {Reply("0288ab000001", "192.168.1.108", "255.255.255.0", "", ""),
                       Reply("0288ab000002", "10.66.0.2", "255.255.0.0", "", ""),
                       Reply("0288ab000003", "192.168.1.108", "255.255.255.0", "", ""),
                       Reply("0288ab000001", "192.168.1.108", "255.255.255.0", "", ""),
                       Reply("0288ab000004", "192.168.1.108", "255.255.255.0", "", ""),
                       Reply("0288ab000005", "10.66.0.2", "255.255.0.0", "", "")});
    };
    EXPECT_EQ(cli::RunSearch(world.context, {std::chrono::seconds(1), cli::OutputFormat::Csv}),
              cli::kExitOk);
    const std::string out = world.Out();
    // A header and five devices give six lines; the repeated reply adds none.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 6) << out;
    // Each shared address gets one message with its MACs in the order they answered. The first
    // message breaks after 76 characters, because a third MAC would take the line to 89.
    EXPECT_EQ(world.Err(),
              "korvanectl: 3 devices answer with 192.168.1.108: 0288ab000001, 0288ab000003,\n"
              "    0288ab000004\n"
              "korvanectl: 2 devices answer with 10.66.0.2: 0288ab000002, 0288ab000005\n");
}

// The top byte is the first part of the address, so 0x0A47 reads 10.71, 0x0A48 reads 10.72 and
// 0x0A49 reads 10.73.
constexpr std::uint32_t kRelayA = 0x0A470002;  // 10.71.0.2
constexpr std::uint32_t kRelayB = 0x0A480002;  // 10.72.0.2
constexpr std::uint32_t kRelayC = 0x0A490002;  // 10.73.0.2

// The relays come on top of the local interfaces, because route.noLocal is left alone; the test
// with one MAC at two addresses needs both ways at once.
cli::SearchOptions ThroughRelays(std::vector<std::string> via) {
    cli::SearchOptions options{std::chrono::seconds(3), cli::OutputFormat::Json};
    options.route.via = std::move(via);
    return options;
}

TEST(SearchCommandUnitTest, EachRelayIsToldOnceWithWhatHappenedToIt) {
    struct Case {
        bool verbose;
        std::vector<std::string> lines;
    };
    // Without -v just the relays that failed are told. With -v the one that worked is told too, in
    // its place by the order of the --via list.
    const Case cases[] = {
        {false,
         {"korvanectl: relay 10.72.0.2:5002 refused the request: every manager slot is taken",
          "korvanectl: relay 10.73.0.2:5002 did not answer"}},
        // The fake relay answers as the first pass of the wait ends, a second on the fake clock.
        {true,
         {"korvanectl: relay 10.71.0.2:5002 answered in 1000.000 ms",
          "korvanectl: relay 10.72.0.2:5002 refused the request: every manager slot is taken",
          "korvanectl: relay 10.73.0.2:5002 did not answer"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.verbose ? "-v" : "without -v");
        CommandWorld world;
        world.context.verbose = c.verbose;
        std::vector<ScriptedRelay> relays(3);
        relays[0].address = kRelayA;
        relays[0].forwards = {
            {HandMadeReply("027100000001", "10.71.0.11", "", "255.255.255.0", ""), 0x0A47000B}};
        // It gives a cookie, then refuses the request that carries it.
        relays[1].address = kRelayB;
        relays[1].refusal = RelayRefusal::ManagersServed;
        relays[2].address = kRelayC;
        // This relay stays silent, which must read differently from a refusal.
        relays[2].up = false;
        // The counter lives outside the hook, so its value lasts from one sleep to the next while
        // the exchange with the relays takes several passes.
        std::size_t seen = 0;
        world.sleeper.onSleep = [&](std::chrono::milliseconds) { AnswerRelays(world, relays, seen); };
        // Two of three relays fail and the search still ends with kExitOk, as one device was found
        // through the third.
        EXPECT_EQ(cli::RunSearch(world.context,
                                 ThroughRelays({"10.71.0.2", "10.72.0.2", "10.73.0.2"})),
                  cli::kExitOk);
        const auto list = nlohmann::json::parse(world.Out());
        ASSERT_EQ(list.size(), 1u);
        // The option named no port; the list gives the relay with port 5002, in the same form as
        // the messages.
        EXPECT_EQ(list[0]["via"], "10.71.0.2:5002");
        std::vector<std::string> relayLines;
        std::istringstream err(world.Err());
        for (std::string line; std::getline(err, line);) {
            // rfind with position 0 can match at the start of the line and nowhere else, so this
            // is a starts-with test. Lines about other things are left out of the comparison.
            if (line.rfind("korvanectl: relay ", 0) == 0) relayLines.push_back(line);
        }
        EXPECT_THAT(relayLines, ElementsAreArray(c.lines));
    }
}

// Two machines with one MAC, or one machine seen at two addresses, would otherwise vanish into a
// single row. The row keeps the first answer, and one warning names the first two addresses.
TEST(SearchCommandUnitTest, AMacAnsweringFromTwoAddressesIsListedAsTheFirstAndWarnedOfOnce) {
    CommandWorld world;
    const auto from = [](const std::string& mac, const std::string& ip, std::uint32_t source,
                         std::uint32_t on = 4) {
        // Source address and interface are separate arguments, since the first must bring a
        // warning when it changes and the second must not.
        return FakeDatagram{HandMadeReply(mac, ip, "", "255.255.0.0", ""), source, 5001, on};
    };
    std::vector<ScriptedRelay> relays(2);
    relays[0].address = kRelayA;
    relays[0].forwards = {
        {HandMadeReply("0288ab000003", "10.71.0.11", "", "255.255.255.0", ""), 0x0A47000B}};
    relays[1].address = kRelayB;
    relays[1].forwards = {
        {HandMadeReply("0288ab000003", "10.72.0.11", "", "255.255.255.0", ""), 0x0A48000B}};
    std::size_t seen = 0;
    bool first = true;
    world.sleeper.onSleep = [&](std::chrono::milliseconds) {
        // The local replies are delivered once and ahead of the relays' answers. That fixes the
        // order of the list: devices 1 and 2 first, device 3 last.
        if (first) {
            first = false;
            Settle(world, {from("0288ab000001", "10.66.0.21", 0x0A420015),
                           from("0288ab000001", "10.66.0.22", 0x0A420016),
                           from("0288ab000001", "10.66.0.23", 0x0A420017),
                           // One device answering on each of the manager's interfaces.
                           from("0288ab000002", "10.66.0.30", 0x0A42001E, 4),
                           from("0288ab000002", "10.66.0.30", 0x0A42001E, 7)});
        }
        AnswerRelays(world, relays, seen);
    };
    EXPECT_EQ(cli::RunSearch(world.context, ThroughRelays({"10.71.0.2", "10.72.0.2"})),
              cli::kExitOk);
    const std::string out = world.Out();
    const auto list = nlohmann::json::parse(out);
    // Ten or so datagrams, three MACs, three rows.
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0]["mac"], "0288ab000001");
    EXPECT_EQ(list[0]["ip"], "10.66.0.21");
    EXPECT_EQ(list[2]["mac"], "0288ab000003");
    EXPECT_EQ(list[2]["via"], "10.71.0.2:5002");
    EXPECT_EQ(out.find("warning"), std::string::npos);
    EXPECT_EQ(world.Err(),
              "korvanectl: warning: 0288ab000001 answered from 10.66.0.21 and 10.66.0.22;\n"
              "    listed as the first\n"
              "korvanectl: warning: 0288ab000003 answered from 10.71.0.11 via 10.71.0.2:5002\n"
              "    and 10.72.0.11 via 10.72.0.2:5002; listed as the first\n");
}

// Twenty MACs answer from two addresses each, to show that the warnings are cut off and summed up.
TEST(SearchCommandUnitTest, MacsAnsweringFromTwoAddressesAreWarnedOfInAFewLinesAtMost) {
    CommandWorld world;
    world.sleeper.onSleep = [&](std::chrono::milliseconds) {
        std::vector<FakeDatagram> replies;
        for (std::uint32_t i = 0; i < 20; ++i) {
            // Twelve digits and the closing zero byte fill the 13 characters. The pattern has ten
            // fixed digits and two for i, so i must stay below 100 or snprintf would cut the text.
            char mac[13];
            std::snprintf(mac, sizeof mac, "0288ab0000%02u", i);
            for (std::uint32_t from : {0x0A420100 + i, 0x0A420200 + i}) {
                replies.push_back(
                    {HandMadeReply(mac, "10.66.0.2", "", "255.255.0.0", ""), from, 5001, 4});
            }
        }
        Settle(world, replies);
    };
    EXPECT_EQ(cli::RunSearch(world.context, {std::chrono::seconds(1), cli::OutputFormat::Csv}),
              cli::kExitOk);
    std::vector<std::string> warnings;
    std::istringstream err(world.Err());
    for (std::string line; std::getline(err, line);) {
        if (line.rfind("korvanectl: warning: ", 0) == 0) warnings.push_back(line);
    }
    // Sixteen warnings by MAC and one for the remaining 20 - 16 = 4.
    ASSERT_EQ(warnings.size(), 17u);
    // The sentence ends at "listed" because the rest of it stands on the wrapped line.
    EXPECT_EQ(warnings[0],
              "korvanectl: warning: 0288ab000000 answered from 10.66.1.0 and 10.66.2.0; listed");
    EXPECT_EQ(warnings[16],
              "korvanectl: warning: 4 more MAC texts answered from two addresses each");
}

}  // namespace
}  // namespace korvane::test

namespace korvane::test {
namespace {

// An interrupted search still prints what it has, and its exit code tells a script that the list
// was cut short.
TEST(SearchCommandUnitTest, CtrlCEndsTheWaitListsWhatAnsweredAndExits130) {
    CommandWorld world;
    bool answered = false;
    world.sleeper.onSleep = [&](std::chrono::milliseconds) {
        if (answered) return;
        answered = true;
        Settle(world, {Reply("0288ab000001", "10.66.0.21", "255.255.255.0", "", "")});
    };
    cli::SearchOptions options{std::chrono::seconds(3600), cli::OutputFormat::Json};
    // The fake clock starts at the zero TimePoint, so the difference is the time waited so far.
    // The stop comes true at one second, after the sleep that brought the reply.
    options.stopRequested = [&] {
        return world.sleeper.Now() - platform::ISleeper::TimePoint{} >= std::chrono::seconds(1);
    };
    EXPECT_EQ(cli::RunSearch(world.context, options), cli::kExitInterrupted);
    const auto listed = nlohmann::json::parse(world.Out());
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["mac"], "0288ab000001");
    EXPECT_EQ(world.Err(), "korvanectl: interrupted; 1 device answered before Ctrl+C\n");
    // Within a quarter of a second of it, not the hour.
    EXPECT_LE(world.sleeper.Now() - platform::ISleeper::TimePoint{},
              std::chrono::seconds(1) + cli::kStopCheck);
}

}  // namespace
}  // namespace korvane::test
