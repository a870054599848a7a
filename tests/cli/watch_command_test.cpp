// SPDX-License-Identifier: MIT
// watch against a fake segment that answers each search as a script says: what appeared,
// changed and went, in text and in JSON Lines, within the bound of a search.
#include "cli/watch_command.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <numeric>
#include <string>
#include <vector>

#include "tests/cli/command_world.h"

namespace korvane::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Answers the n-th search with the n-th round of replies; asks watch to stop once the rounds
// are over.
struct ScriptedSegment {
    ScriptedSegment(CommandWorld& world, std::vector<std::vector<FakeDatagram>> rounds)
        : world(world), rounds(std::move(rounds)) {
        world.sleeper.onSleep = [this](std::chrono::milliseconds) {
            const auto sent = this->world.network.Sent();
            for (; seen < sent.size(); ++seen) {
                if (sent[seen].interfaceIndex != 4 || sent[seen].bytes[8] != 1) continue;
                if (searches < this->rounds.size()) Settle(this->world, this->rounds[searches]);
                ++searches;
            }
        };
    }
    bool Over() const { return searches > rounds.size(); }

    CommandWorld& world;
    std::vector<std::vector<FakeDatagram>> rounds;
    std::size_t seen = 0, searches = 0;
};

cli::WatchOptions Options(ScriptedSegment& segment, bool json) {
    cli::WatchOptions options;
    options.interval = std::chrono::seconds(2);
    options.json = json;
    options.stopRequested = [&segment] { return segment.Over(); };
    options.now = [] { return std::string("2026-12-25T13:40:01Z"); };
    return options;
}

TEST(WatchCommandUnitTest, TellsWhatAppearedChangedAndWentSinceTheSearchBefore) {
    const auto a = Reply("0288ab000001", "10.88.0.1", "255.255.0.0", "10.88.0.101", "10.88.53.2");
    const auto b = Reply("0288ab000002", "10.88.0.2", "255.255.0.0", "10.88.0.101", "");
    const auto bMoved = Reply("0288ab000002", "10.88.1.2", "255.255.255.0", "10.88.0.101", "");
    const std::vector<std::vector<FakeDatagram>> rounds = {
        {a, b}, {b, a}, {a, bMoved}, {a}, {a}, {a, a}, {a, b}};
    for (const bool json : {false, true}) {
        SCOPED_TRACE(json ? "json" : "text");
        CommandWorld world;
        ScriptedSegment segment(world, rounds);
        EXPECT_EQ(cli::RunWatch(world.context, Options(segment, json)), cli::kExitOk);
        const std::string out = world.Out();
        if (!json) {
            const std::string at = "2026-12-25T13:40:01Z ";
            EXPECT_EQ(out, at + "appeared 0288ab000001 ip 10.88.0.1, mask 255.255.0.0, gateway "
                                "10.88.0.101, dns 10.88.53.2\n" +
                               at + "appeared 0288ab000002 ip 10.88.0.2, mask 255.255.0.0, gateway "
                                    "10.88.0.101, dns \n" +
                               at + "changed 0288ab000002 ip 10.88.0.2 → 10.88.1.2, mask "
                                    "255.255.0.0 → 255.255.255.0\n" +
                               at + "gone 0288ab000002 ip 10.88.1.2, mask 255.255.255.0, gateway "
                                    "10.88.0.101, dns \n" +
                               at + "appeared 0288ab000002 ip 10.88.0.2, mask 255.255.0.0, gateway "
                                    "10.88.0.101, dns \n");
            EXPECT_EQ(world.Err(), "");
            // Each interval waited out through the sleeper, in slices short enough for Ctrl+C.
            const auto sleeps = world.sleeper.Sleeps();
            EXPECT_EQ(std::accumulate(sleeps.begin(), sleeps.end(), std::chrono::milliseconds(0)),
                      std::chrono::milliseconds(2000 * rounds.size() + 250));
            continue;
        }
        std::vector<nlohmann::ordered_json> lines;
        for (std::size_t start = 0, end; (end = out.find('\n', start)) != std::string::npos;
             start = end + 1) {
            lines.push_back(nlohmann::ordered_json::parse(out.substr(start, end - start)));
        }
        ASSERT_EQ(lines.size(), 5u);
        EXPECT_EQ(lines[0].dump(),
                  R"({"event":"appeared","mac":"0288ab000001","ip":"10.88.0.1","mask":"255.255.0.0",)"
                  R"("gateway":"10.88.0.101","dns":"10.88.53.2","at":"2026-12-25T13:40:01Z"})");
        EXPECT_EQ(lines[2]["event"], "changed");
        EXPECT_EQ(lines[2]["ip"], "10.88.1.2");
        EXPECT_EQ(lines[2]["old_ip"], "10.88.0.2");
        EXPECT_EQ(lines[3]["event"], "gone");
        EXPECT_EQ(lines[3]["mac"], "0288ab000002");
        EXPECT_EQ(lines[4]["event"], "appeared");
    }
}

TEST(WatchCommandUnitTest, FollowsNoMoreDevicesThanASearchListsWhateverComesAndGoes) {
    std::vector<std::vector<FakeDatagram>> rounds(2);
    for (std::size_t i = 0; i < kMostDevicesPerSearch; ++i) {
        rounds[0].push_back({HandMadeReply("a" + std::to_string(i), "10.0.0.1", "", "", "")});
        rounds[1].push_back({HandMadeReply("b" + std::to_string(i), "10.0.0.2", "", "", "")});
    }
    CommandWorld world;
    ScriptedSegment segment(world, rounds);
    cli::WatchOptions options = Options(segment, true);
    options.goneAfter = 5;
    EXPECT_EQ(cli::RunWatch(world.context, options), cli::kExitOk);
    const std::string out = world.Out();
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'),
              static_cast<std::ptrdiff_t>(kMostDevicesPerSearch));
    EXPECT_THAT(out, Not(HasSubstr("\"b0\"")));
    EXPECT_EQ(world.Err(), "korvanectl: watch: following the first 65536 devices; further MAC "
                           "texts are not followed\n");
}

TEST(WatchCommandUnitTest, ASearchThatCannotBeSentEndsTheWatchAsAFailure) {
    CommandWorld world;
    world.network.refuseSends = true;
    ScriptedSegment segment(world, {});
    EXPECT_EQ(cli::RunWatch(world.context, Options(segment, false)), cli::kExitFailure);
    EXPECT_EQ(world.Err(), "korvanectl: search request not sent: Network is unreachable\n");
    EXPECT_TRUE(world.sleeper.Sleeps().empty());
}

TEST(WatchCommandUnitTest, ANoticeARelayForwardsIsNoDevice) {
    CommandWorld world;
    std::vector<ScriptedRelay> relays(1);
    relays[0].address = 0x0A470002;
    relays[0].forwards = {
        {HandMadeReply("0288ab000001", "10.71.0.11", "10.71.0.1", "255.255.255.0", ""),
         0x0A47000B},
        // The AddressApplied notice of a device that just took its new address.
        {HandMadeHead(4), 0x0A47000C}};
    std::size_t seen = 0;
    world.sleeper.onSleep = [&](std::chrono::milliseconds) { AnswerRelays(world, relays, seen); };
    cli::WatchOptions options;
    options.interval = std::chrono::seconds(1);
    options.route.via = {"10.71.0.2"};
    options.route.noLocal = true;
    options.stopRequested = [&] { return world.sleeper.Sleeps().size() >= 9; };
    options.now = [] { return std::string("2026-12-25T13:40:01Z"); };
    EXPECT_EQ(cli::RunWatch(world.context, options), cli::kExitOk);
    EXPECT_EQ(world.Out(),
              "2026-12-25T13:40:01Z appeared 0288ab000001 ip 10.71.0.11, mask 255.255.255.0, "
              "gateway 10.71.0.1, dns \n");
}

}  // namespace
}  // namespace korvane::test
