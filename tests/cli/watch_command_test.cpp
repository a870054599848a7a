// SPDX-License-Identifier: MIT
// watch against a fake segment that answers each search as a script says: what appeared,
// changed and went, in text and in JSON Lines, within the bound of a search.
#include "cli/watch_command.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <numeric>
#include <string>
#include <vector>

#include "base/display_width.h"
#include "protocol/address_change_notice.h"
#include "tests/cli/command_world.h"

namespace korvane::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Answers the n-th search with the n-th round of replies; asks watch to stop once the rounds
// are over.
struct ScriptedSegment {
    // The sleep hook captures this and reaches world and rounds through the members, since the
    // constructor's parameters of the same names are gone by the time it runs. The object must
    // therefore stay where it was built, uncopied, and outlive the RunWatch that sleeps through
    // the hook. Answering from inside a sleep puts a round's replies in while the watch waits for
    // them, with no thread whose timing could vary.
    ScriptedSegment(CommandWorld& world, std::vector<std::vector<FakeDatagram>> rounds)
        : world(world), rounds(std::move(rounds)) {
        world.sleeper.onSleep = [this](std::chrono::milliseconds) {
            // The list of sent datagrams grows over the whole run and seen stays between sleeps,
            // so a search is answered at the first sleep after it was sent and not again at the
            // later sleeps of the same search.
            const auto sent = this->world.network.Sent();
            for (; seen < sent.size(); ++seen) {
                // One datagram has to stand for one search: anything sent on another interface, or
                // with another value in byte 8, is stepped over without using up a round.
                if (sent[seen].interfaceIndex != 4 || sent[seen].bytes[8] != 1) continue;
                // Past the last round nothing is settled, so the search after the script's end
                // meets silence.
                if (searches < this->rounds.size()) Settle(this->world, this->rounds[searches]);
                // Counted past the script's end too; Over() would never turn true if this stopped
                // at the last round.
                ++searches;
            }
        };
    }
    // Strictly greater, so the last round is heard out: with 7 rounds the seventh search leaves
    // searches at 7 and the watch goes on, and the eighth, unanswered, makes it 8 and ends it.
    bool Over() const { return searches > rounds.size(); }

    // A reference: the world must outlive the segment, and tests read its output and sleeps after
    // the run.
    CommandWorld& world;
    std::vector<std::vector<FakeDatagram>> rounds;
    // seen indexes the next sent datagram to look at; searches counts the searches met so far and
    // so is also the index of the next round.
    std::size_t seen = 0, searches = 0;
};

// Parses each line that ends in a newline; text after the last newline is dropped, and a line that
// is not JSON throws and fails the test. ordered_json keeps the keys as they were printed, which
// lets a test compare dump() with a literal and so check the order of the fields too.
std::vector<nlohmann::ordered_json> JsonLines(const std::string& out) {
    std::vector<nlohmann::ordered_json> lines;
    for (std::size_t start = 0, end; (end = out.find('\n', start)) != std::string::npos;
         start = end + 1) {
        lines.push_back(nlohmann::ordered_json::parse(out.substr(start, end - start)));
    }
    return lines;
}

// Each event on one line with one space between its words, as the events are compared here;
// how the lines fit a screen is WatchCommandUnitTest.EventLinesFitEightyColumns's.
std::string Unpadded(const std::string& text) {
    // Works line by line: a line that begins with a space continues the event before it and is
    // joined on, another starts an event and loses the padding before its MAC. JSON lines begin
    // with a brace and pass through as they are.
    std::string joined;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        // The check for joined being non-empty guards back() below, which needs a character to
        // replace.
        if (!joined.empty() && line.rfind(' ', 0) == 0) {
            // That last character is the newline ending the previous line, so turning it into a
            // space is what joins the two. An event wrapped over three lines takes this path
            // twice.
            joined.back() = ' ';
            joined += line.substr(line.find_first_not_of(' ')) + '\n';
            continue;
        }
        // The spaces that line the MACs up after the event's name.
        const std::size_t event = line.find(' ');
        // The first run of two spaces after the timestamp and its space. In "appeared
        // 0011223344AA" it begins right after the event's name; in a line with "restarting", which
        // needs a single space, it may be found much later or not at all.
        const std::size_t padding = event == std::string::npos ? event : line.find("  ", event + 1);
        const std::size_t mac =
            padding == std::string::npos ? padding : line.find_first_not_of(' ', padding);
        // The first space after the event's name must be the run itself. Otherwise a later double
        // space, such as the one an empty dns leaves before "via", would be taken for padding and
        // erased.
        if (line[0] != '{' && mac != std::string::npos && line.find(' ', event + 1) == padding) {
            // Leaves one space: with three, mac is padding + 3 and two characters go.
            line.erase(padding + 1, mac - padding - 1);
        }
        joined += line + '\n';
    }
    return joined;
}

// The returned options hold a reference to the segment, which must live until RunWatch returns.
// Tests that need another goneAfter or a different stop change the result afterwards.
cli::WatchOptions Options(ScriptedSegment& segment, bool json) {
    cli::WatchOptions options;
    options.interval = std::chrono::seconds(2);
    // Silent through three searches, not through two.
    options.goneAfter = std::chrono::seconds(5);
    options.json = json;
    options.stopRequested = [&segment] { return segment.Over(); };
    // A fixed time lets whole lines be compared. It also means that silence cannot be measured by
    // this clock: devices are still told gone while it stands still.
    options.now = [] { return std::string("2026-12-25T13:40:01Z"); };
    return options;
}

// Two devices at the extremes: one whose addresses are all 15 characters long, one with short
// ones. The other tests compare unwrapped text, so the breaks and the columns are pinned here.
TEST(WatchCommandUnitTest, EventLinesFitEightyColumnsWithTheirMacsUnderEachOther) {
    const std::string all = "255.255.255.254", other = "255.255.255.253";
    const auto wide = Reply("0011223344AA", all, all, all, all + "," + all);
    const auto moved = Reply("0011223344AA", other, other, other, other + "," + other);
    const auto small = Reply("0011223344AB", "10.9.1.8", "255.0.0.0", "10.9.1.1", "10.9.1.1");
    CommandWorld world;
    // The second device answers the first search alone. Searches 2 to 4 are 6 s of silence against
    // a goneAfter of 5 s, so it is gone after the fourth; the fifth shows that neither the change
    // nor the going is told twice.
    ScriptedSegment segment(world, {{wide, small}, {moved}, {moved}, {moved}, {moved}});
    EXPECT_EQ(cli::RunWatch(world.context, Options(segment, false)), cli::kExitInterrupted);
    const std::string out = world.Out();
    EXPECT_EQ(out,
              "2026-12-25T13:40:01Z appeared   0011223344AA ip 255.255.255.254,\n"
              "                     mask 255.255.255.254, gateway 255.255.255.254,\n"
              "                     dns 255.255.255.254,255.255.255.254\n"
              "2026-12-25T13:40:01Z appeared   0011223344AB ip 10.9.1.8, mask 255.0.0.0,\n"
              "                     gateway 10.9.1.1, dns 10.9.1.1\n"
              "2026-12-25T13:40:01Z changed    0011223344AA\n"
              "                     ip 255.255.255.254 → 255.255.255.253,\n"
              "                     mask 255.255.255.254 → 255.255.255.253,\n"
              "                     gateway 255.255.255.254 → 255.255.255.253,\n"
              "                     dns 255.255.255.254,255.255.255.254 →\n"
              "                     255.255.255.253,255.255.255.253\n"
              "2026-12-25T13:40:01Z gone       0011223344AB ip 10.9.1.8, mask 255.0.0.0,\n"
              "                     gateway 10.9.1.1, dns 10.9.1.1\n");
    for (std::size_t at = 0, end; (end = out.find('\n', at)) != std::string::npos; at = end + 1) {
        // Measured in columns, not bytes: the arrow is three bytes in UTF-8 but one column wide,
        // so size() would count too much.
        EXPECT_LE(DisplayWidth(out.substr(at, end - at)), 80u) << out.substr(at, end - at);
    }
}

// One script run in both output forms, so text and JSON Lines must tell the same five events.
TEST(WatchCommandUnitTest, TellsWhatAppearedChangedAndWentSinceTheSearchBefore) {
    const auto a = Reply("0288ab000001", "10.88.0.1", "255.255.0.0", "10.88.0.101", "10.88.53.2");
    const auto b = Reply("0288ab000002", "10.88.0.2", "255.255.0.0", "10.88.0.101", "");
    const auto bMoved = Reply("0288ab000002", "10.88.1.2", "255.255.255.0", "10.88.0.101", "");
    // Round 2 swaps the order of the answers and round 6 answers twice for one device; neither is
    // an event. The second device moves in round 3 and is silent in rounds 4 to 6, 6 s against 5
    // s, so it is gone by the time round 7 brings it back. It then counts as appeared, not as
    // changed, although its settings differ from the last known ones.
    const std::vector<std::vector<FakeDatagram>> rounds = {{a, b}, {b, a}, {a, bMoved}, {a},
                                                           {a},    {a, a}, {a, b}};
    for (const bool json : {false, true}) {
        SCOPED_TRACE(json ? "json" : "text");
        CommandWorld world;
        ScriptedSegment segment(world, rounds);
        EXPECT_EQ(cli::RunWatch(world.context, Options(segment, json)), cli::kExitInterrupted);
        const std::string out = Unpadded(world.Out());
        if (!json) {
            const std::string at = "2026-12-25T13:40:01Z ";
            EXPECT_EQ(out, at +
                               "appeared 0288ab000001 ip 10.88.0.1, mask 255.255.0.0, gateway "
                               "10.88.0.101, dns 10.88.53.2\n" +
                               at +
                               "appeared 0288ab000002 ip 10.88.0.2, mask 255.255.0.0, gateway "
                               "10.88.0.101, dns\n" +
                               at +
                               "changed 0288ab000002 ip 10.88.0.2 → 10.88.1.2, mask "
                               "255.255.0.0 → 255.255.255.0\n" +
                               at +
                               "gone 0288ab000002 ip 10.88.1.2, mask 255.255.255.0, gateway "
                               "10.88.0.101, dns\n" +
                               at +
                               "appeared 0288ab000002 ip 10.88.0.2, mask 255.255.0.0, gateway "
                               "10.88.0.101, dns\n");
            EXPECT_EQ(world.Err(), "");
            // Each interval waited out through the sleeper, in slices short enough for Ctrl+C.
            const auto sleeps = world.sleeper.Sleeps();
            // Seven rounds make 14000 ms, and the eighth search adds 250 ms: the sleep in which
            // the hook counts it and Over() turns true. The sum would be 16000 if a stop had to
            // wait for the end of an interval.
            EXPECT_EQ(std::accumulate(sleeps.begin(), sleeps.end(), std::chrono::milliseconds(0)),
                      std::chrono::milliseconds(2000 * rounds.size() + 250));
            continue;
        }
        const std::vector<nlohmann::ordered_json> lines = JsonLines(out);
        ASSERT_EQ(lines.size(), 5u);
        // The whole line is compared as text, so this also holds the order of the keys, with "at"
        // last.
        EXPECT_EQ(
            lines[0].dump(),
            R"({"event":"appeared","mac":"0288ab000001","ip":"10.88.0.1","mask":"255.255.0.0",)"
            R"("gateway":"10.88.0.101","dns":"10.88.53.2","at":"2026-12-25T13:40:01Z"})");
        EXPECT_EQ(lines[2]["event"], "changed");
        // The plain key holds the new value and the old_ key the former one.
        EXPECT_EQ(lines[2]["ip"], "10.88.1.2");
        EXPECT_EQ(lines[2]["old_ip"], "10.88.0.2");
        EXPECT_EQ(lines[3]["event"], "gone");
        EXPECT_EQ(lines[3]["mac"], "0288ab000002");
        EXPECT_EQ(lines[4]["event"], "appeared");
    }
}

// The first search fills the list to its limit and the second brings as many different devices.
// The list must not grow, and the limit must be reported once, not for each device turned away.
TEST(WatchCommandUnitTest, FollowsNoMoreDevicesThanASearchListsWhateverComesAndGoes) {
    std::vector<std::vector<FakeDatagram>> rounds(2);
    for (std::size_t i = 0; i < kMostDevicesPerSearch; ++i) {
        rounds[0].push_back({HandMadeReply("a" + std::to_string(i), "10.0.0.1", "", "", "")});
        rounds[1].push_back({HandMadeReply("b" + std::to_string(i), "10.0.0.2", "", "", "")});
    }
    CommandWorld world;
    ScriptedSegment segment(world, rounds);
    cli::WatchOptions options = Options(segment, true);
    // The first set is silent for one full search before the stop, far less than 10 s, so none of
    // it is gone and no line beyond the first set's "appeared" is expected.
    options.goneAfter = std::chrono::seconds(10);
    EXPECT_EQ(cli::RunWatch(world.context, options), cli::kExitInterrupted);
    const std::string out = Unpadded(world.Out());
    // One line per device of the first search and nothing else; checking that "b0" is absent then
    // shows that the first device of the second set was turned away.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'),
              static_cast<std::ptrdiff_t>(kMostDevicesPerSearch));
    EXPECT_THAT(out, Not(HasSubstr("\"b0\"")));
    EXPECT_EQ(world.Err(),
              "korvanectl: watch: following the first 65536 devices; further MAC "
              "texts are not followed\n");
}

TEST(WatchCommandUnitTest, ASearchThatCannotBeSentEndsTheWatchAsAFailure) {
    CommandWorld world;
    world.network.refuseSends = true;
    // With no rounds Over() asks for a stop only after a search has been counted, so here it is
    // the refused send that must end the watch.
    ScriptedSegment segment(world, {});
    EXPECT_EQ(cli::RunWatch(world.context, Options(segment, false)), cli::kExitFailure);
    EXPECT_EQ(world.Err(), "korvanectl: search request not sent: Network is unreachable\n");
    // No sleep at all: the failure is returned at once, not after waiting out an interval for
    // answers that cannot come.
    EXPECT_TRUE(world.sleeper.Sleeps().empty());
}

TEST(WatchCommandUnitTest, ANoticeARelayForwardsOfADeviceThatAnswersIsNoRestartAndViaIsTold) {
    CommandWorld world;
    std::vector<ScriptedRelay> relays(1);
    relays[0].address = 0x0A470002;
    relays[0].forwards = {
        {HandMadeReply("0288ab000001", "10.71.0.11", "10.71.0.1", "255.255.255.0", ""), 0x0A47000B},
        // The AddressApplied notice of a device that just took its new address.
        {HandMadeHead(4), 0x0A47000C}};
    std::size_t seen = 0;
    world.sleeper.onSleep = [&](std::chrono::milliseconds) { AnswerRelays(world, relays, seen); };
    cli::WatchOptions options;
    options.interval = std::chrono::seconds(1);
    options.route.via = {"10.71.0.2"};
    options.route.noLocal = true;
    // There is no ScriptedSegment here to count searches, so the run is bounded by the number of
    // sleeps instead.
    options.stopRequested = [&] { return world.sleeper.Sleeps().size() >= 9; };
    options.now = [] { return std::string("2026-12-25T13:40:01Z"); };
    EXPECT_EQ(cli::RunWatch(world.context, options), cli::kExitInterrupted);
    // The two spaces before "via" are the empty dns value; Unpadded leaves them because they do
    // not follow the event's name. The relay's answers repeat without a second event.
    EXPECT_EQ(Unpadded(world.Out()),
              "2026-12-25T13:40:01Z appeared 0288ab000001 ip 10.71.0.11, mask 255.255.255.0, "
              "gateway 10.71.0.1, dns  via 10.71.0.2:5002\n");
}

// b (10.88.0.2) is moved to 10.88.1.2/24: busy with its address steps it answers no search,
// notices from its new address, restarts, and answers with its new settings.
std::vector<std::vector<FakeDatagram>> ReAddressRounds() {
    const auto a = Reply("0288ab000001", "10.88.0.1", "255.255.0.0", "10.88.0.101", "10.88.53.2");
    const auto b = Reply("0288ab000002", "10.88.0.2", "255.255.0.0", "10.88.0.101", "");
    const auto bMoved = Reply("0288ab000002", "10.88.1.2", "255.255.255.0", "10.88.0.101", "");
    const auto c = Reply("0288ab000003", "10.88.0.3", "255.255.0.0", "10.88.0.101", "");
    // 0x0A580102 is 10.88.1.2. By the time of the notice the first device has answered and the
    // second has missed a search, so the unknown address can belong to one device alone. The third
    // device answers first in this same round, to show which event is told first.
    std::vector<std::vector<FakeDatagram>> rounds = {{a, b}, {a}, {a, Notice(0x0A580102), c}};
    // Its restart: two minutes and a half of silence at 2 s a search.
    for (int i = 0; i < 75; ++i) rounds.push_back({a, c});
    rounds.push_back({a, c, bMoved});
    return rounds;
}

// The plain notice gives an address and no other settings, so the restart tells the ip alone; the
// full change follows once the device answers.
TEST(WatchCommandUnitTest, AReAddressedDeviceIsRestartingAtItsNoticeThenChangedNeverGone) {
    for (const bool json : {false, true}) {
        SCOPED_TRACE(json ? "json" : "text");
        CommandWorld world;
        ScriptedSegment segment(world, ReAddressRounds());
        cli::WatchOptions options = Options(segment, json);
        // The 5 s from Options would run out during the 150 s of restart, and the device would be
        // told gone and then appeared instead of changed.
        options.goneAfter = cli::WatchOptions{}.goneAfter;  // the default: six minutes
        EXPECT_EQ(cli::RunWatch(world.context, options), cli::kExitInterrupted);
        const std::string out = Unpadded(world.Out());
        if (!json) {
            const std::string at = "2026-12-25T13:40:01Z ";
            EXPECT_EQ(out, at +
                               "appeared 0288ab000001 ip 10.88.0.1, mask 255.255.0.0, gateway "
                               "10.88.0.101, dns 10.88.53.2\n" +
                               at +
                               "appeared 0288ab000002 ip 10.88.0.2, mask 255.255.0.0, gateway "
                               "10.88.0.101, dns\n" +
                               // At its notice, before the search's answers are told.
                               at + "restarting 0288ab000002 ip 10.88.0.2 → 10.88.1.2\n" + at +
                               "appeared 0288ab000003 ip 10.88.0.3, mask 255.255.0.0, gateway "
                               "10.88.0.101, dns\n" +
                               at +
                               "changed 0288ab000002 ip 10.88.0.2 → 10.88.1.2, mask "
                               "255.255.0.0 → 255.255.255.0\n");
            continue;
        }
        const std::vector<nlohmann::ordered_json> lines = JsonLines(out);
        // Two appeared, the restart, the third device's appeared at index 3, then the change.
        ASSERT_EQ(lines.size(), 5u) << out;
        EXPECT_EQ(lines[2]["event"], "restarting");
        EXPECT_EQ(lines[2]["mac"], "0288ab000002");
        EXPECT_EQ(lines[2]["ip"], "10.88.1.2");
        EXPECT_TRUE(lines[2]["mask"].is_null()) << "not known before it answers";
        EXPECT_EQ(lines[2]["old_ip"], "10.88.0.2");
        EXPECT_EQ(lines[2]["old_mask"], "255.255.0.0");
        EXPECT_FALSE(lines[2].contains("via")) << "no relays asked";
        EXPECT_EQ(lines[4]["event"], "changed");
        // Still the address last answered from: the restart told in between must not become the
        // baseline, or the change of address would vanish from this event.
        EXPECT_EQ(lines[4]["old_ip"], "10.88.0.2");
        EXPECT_EQ(lines[4]["mask"], "255.255.255.0");
    }
}

TEST(WatchCommandUnitTest, GoneIsSilenceLongerThanGoneAfterCountedFromTheLastAnswerOrNotice) {
    const auto a = Reply("0288ab000001", "10.88.0.1", "255.255.0.0", "", "");
    const auto b = Reply("0288ab000002", "10.88.0.2", "255.255.0.0", "", "");
    // A script and the search at which the second device must be told gone; the first device
    // answers throughout, so it never causes a gone of its own.
    struct Case {
        std::string name;
        std::vector<std::vector<FakeDatagram>> rounds;
        std::size_t goneRound;  // the search whose end tells b gone, from 1; 0: never
    };
    // At 2 s a search and --gone-after 7: gone at the fourth silent search's end.
    const Case cases[] = {
        {"silent", {{a, b}, {a}, {a}, {a}, {a}, {a}}, 5},
        {"silent one search short", {{a, b}, {a}, {a}, {a}, {a, b}}, 0},
        {"its notice keeps it", {{a, b}, {a}, {a, Notice(0x0A580002)}, {a}, {a}, {a}, {a}}, 6},
        {"another's notice does not", {{a, b}, {a}, {Notice(0x0A580001), a}, {a}, {a}, {a}}, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CommandWorld world;
        ScriptedSegment segment(world, c.rounds);
        cli::WatchOptions options = Options(segment, false);
        options.goneAfter = std::chrono::seconds(7);
        std::size_t goneAt = 0;
        // Copied before it is replaced: the new function must call the old one, and calling
        // through options.stopRequested would call itself without end.
        const auto stop = options.stopRequested;
        options.stopRequested = [&] {
            // The stop question doubles as a probe of the output between sleeps. goneAt is set
            // once, to the number of searches sent when the line first shows, and stays 0 if it
            // never does.
            if (goneAt == 0 && world.Out().find(" gone ") != std::string::npos) {
                goneAt = segment.searches;
            }
            return stop();
        };
        EXPECT_EQ(cli::RunWatch(world.context, options), cli::kExitInterrupted);
        EXPECT_EQ(goneAt, c.goneRound);
    }
}

TEST(WatchCommandUnitTest, ANoticeThatCouldBeTwoDevicesIsNoRestartTheirAnswersTellTheChanges) {
    const auto a = Reply("0288ab000001", "10.88.0.1", "255.255.0.0", "", "");
    const auto b = Reply("0288ab000002", "10.88.0.2", "255.255.0.0", "", "");
    const auto aMoved = Reply("0288ab000001", "10.88.1.1", "255.255.0.0", "", "");
    const auto bMoved = Reply("0288ab000002", "10.88.1.2", "255.255.0.0", "", "");
    CommandWorld world;
    ScriptedSegment segment(
        world, {{a, b}, {}, {Notice(0x0A580101), Notice(0x0A580102)}, {aMoved, bMoved}});
    EXPECT_EQ(cli::RunWatch(world.context, Options(segment, false)), cli::kExitInterrupted);
    const std::string out = Unpadded(world.Out());
    EXPECT_THAT(out, Not(HasSubstr("restarting")));
    // The newline right after the address shows that the unchanged mask is not listed.
    EXPECT_THAT(out, HasSubstr("changed 0288ab000001 ip 10.88.0.1 → 10.88.1.1\n"));
    EXPECT_THAT(out, HasSubstr("changed 0288ab000002 ip 10.88.0.2 → 10.88.1.2\n"));
    EXPECT_THAT(out, Not(HasSubstr("gone")));
}

TEST(WatchCommandUnitTest, ADeviceThatAppliesItsStoredSettingsAgainRestartsAtItsOwnAddress) {
    const auto a = Reply("0288ab000001", "10.88.0.1", "255.255.0.0", "", "");
    CommandWorld world;
    ScriptedSegment segment(world, {{a}, {a, Notice(0x0A580001)}, {}, {a}});
    EXPECT_EQ(cli::RunWatch(world.context, Options(segment, false)), cli::kExitInterrupted);
    EXPECT_EQ(Unpadded(world.Out()),
              "2026-12-25T13:40:01Z appeared 0288ab000001 ip 10.88.0.1, mask "
              "255.255.0.0, gateway , dns\n"
              "2026-12-25T13:40:01Z restarting 0288ab000001 ip 10.88.0.1 (its "
              "address kept)\n");
}

TEST(WatchCommandUnitTest, ARelayedDeviceRestartsAndChangesViaItsRelayInTextAndJson) {
    for (const bool json : {false, true}) {
        SCOPED_TRACE(json ? "json" : "text");
        CommandWorld world;
        std::vector<ScriptedRelay> relays(1);
        relays[0].address = 0x0A470002;
        const auto before =
            HandMadeReply("027100000001", "10.71.0.11", "10.71.0.1", "255.255.255.0", "");
        const auto after =
            HandMadeReply("027100000001", "10.71.0.51", "10.71.0.1", "255.255.255.0", "");
        // seen is moved on by AnswerRelays, so it lags behind the sent count just when a new
        // search has gone out; searches is then the number of that search, from 0.
        std::size_t seen = 0, searches = 0;
        world.sleeper.onSleep = [&](std::chrono::milliseconds) {
            const std::size_t sentBefore = world.network.Sent().size();
            // One search a second: before, silent, the notice from its new address, after.
            if (sentBefore > seen) {
                // The relay would otherwise repeat the last forwards at each search. Clearing them
                // makes search 1 silent, and that silence is what lets the unnamed notice in
                // search 2 be tied to this device.
                relays[0].forwards.clear();
                if (searches == 0) relays[0].forwards.push_back({before, 0x0A47000B});
                if (searches == 2) relays[0].forwards.push_back({HandMadeHead(4), 0x0A470033});
                if (searches >= 3) relays[0].forwards.push_back({after, 0x0A470033});
                ++searches;
            }
            // Has to come after the forwards are chosen, as it answers with whatever the relay
            // holds and moves seen past the search.
            AnswerRelays(world, relays, seen);
        };
        cli::WatchOptions options;
        options.interval = std::chrono::seconds(1);
        options.json = json;
        options.route.via = {"10.71.0.2"};
        options.route.noLocal = true;
        options.stopRequested = [&] { return searches >= 5; };
        options.now = [] { return std::string("2026-12-25T13:40:01Z"); };
        EXPECT_EQ(cli::RunWatch(world.context, options), cli::kExitInterrupted);
        const std::string out = Unpadded(world.Out());
        if (!json) {
            EXPECT_THAT(out, HasSubstr("restarting 027100000001 ip 10.71.0.11 → 10.71.0.51 via "
                                       "10.71.0.2:5002\n"));
            EXPECT_THAT(out, HasSubstr("changed 027100000001 ip 10.71.0.11 → 10.71.0.51 via "
                                       "10.71.0.2:5002\n"));
            continue;
        }
        const std::vector<nlohmann::ordered_json> lines = JsonLines(out);
        // The appeared, the restart and the change; each must carry the relay, also the restart,
        // which rests on a notice and not on an answer.
        ASSERT_EQ(lines.size(), 3u) << out;
        for (const auto& line : lines) EXPECT_EQ(line["via"], "10.71.0.2:5002") << line.dump();
        EXPECT_EQ(lines[1]["event"], "restarting");
        EXPECT_EQ(lines[2]["event"], "changed");
    }
}

// Twelve devices, five of them on the one factory address, the five moved at once: busy with
// their address steps they answer no search, each names itself and then sends its
// AddressApplied, restarts (a minute at 2 s a search) and answers with its new settings.
struct FiveMoved {
    std::vector<std::string> macs;
    std::vector<std::vector<FakeDatagram>> rounds;
};
FiveMoved FiveMovedAtOnce() {
    FiveMoved moved;
    std::vector<FakeDatagram> others, factory, after;
    for (int i = 0; i < 12; ++i) {
        // Padded to two digits so that each MAC has 12: 0 gives 029901000000 and 11 gives
        // 029901000011.
        const std::string mac = "0299010000" + std::string(i < 10 ? "0" : "") + std::to_string(i);
        moved.macs.push_back(mac);
        if (i >= 5) {
            others.push_back(Reply(mac, "10.99.1." + std::to_string(10 + i), "255.255.255.0",
                                   "10.99.1.1", "10.99.1.53"));
            continue;
        }
        factory.push_back(Reply(mac, "10.99.1.108", "255.255.255.0", "10.99.1.1", "10.99.1.53"));
        after.push_back(Reply(mac, "10.99.2." + std::to_string(21 + i), "255.255.0.0",
                              "10.99.2.1", "10.99.2.53"));
    }
    std::vector<FakeDatagram> first = factory, notices = others;
    first.insert(first.end(), others.begin(), others.end());
    for (int i = 0; i < 5; ++i) {
        const Ipv4Settings settings("10.99.2." + std::to_string(21 + i), "255.255.0.0",
                                    "10.99.2.1", "10.99.2.53");
        // The named notice must come before the plain one. Five devices are silent at once and
        // shared one address, so an address alone could be any of them; after the named notice the
        // new address already has its owner.
        notices.push_back(NamedNotice(moved.macs[static_cast<std::size_t>(i)], settings));
        notices.push_back(Notice(Ipv4Address::Parse(settings.ip)->Value()));
    }
    moved.rounds = {first, others, notices};
    // 30 searches of 2 s are the minute of restart, in which the seven others go on answering.
    for (int i = 0; i < 30; ++i) moved.rounds.push_back(others);
    after.insert(after.end(), others.begin(), others.end());
    moved.rounds.push_back(after);
    // The same answers once more, to show that a change is told once.
    moved.rounds.push_back(after);
    return moved;
}

TEST(WatchCommandUnitTest, FiveDevicesMovedAtOnceAreEachRestartingOnItsOwnSettingsThenChanged) {
    for (const bool json : {false, true}) {
        SCOPED_TRACE(json ? "json" : "text");
        const FiveMoved moved = FiveMovedAtOnce();
        CommandWorld world;
        ScriptedSegment segment(world, moved.rounds);
        cli::WatchOptions options = Options(segment, json);
        // The default again, since a minute of silence is far beyond the 5 s that Options sets.
        options.goneAfter = cli::WatchOptions{}.goneAfter;
        EXPECT_EQ(cli::RunWatch(world.context, options), cli::kExitInterrupted);
        const std::string out = json ? world.Out() : Unpadded(world.Out());
        EXPECT_EQ(world.Err(), "");
        if (!json) {
            const std::string at = "2026-12-25T13:40:01Z ";
            std::string restarting, changed;
            for (int i = 0; i < 5; ++i) {
                const std::string n = std::to_string(21 + i);
                // Restart and change read the same because the named notice carries all four
                // settings, and because the change is measured from the factory settings, not from
                // those in the notice.
                const std::string what = " ip 10.99.1.108 → 10.99.2." + n +
                                         ", mask 255.255.255.0 → 255.255.0.0, gateway "
                                         "10.99.1.1 → 10.99.2.1, dns 10.99.1.53 → 10.99.2.53\n";
                restarting += at + "restarting " + moved.macs[static_cast<std::size_t>(i)] + what;
                changed += at + "changed " + moved.macs[static_cast<std::size_t>(i)] + what;
            }
            // Each at its own notice, before the search's answers; none for the seven others,
            // nobody gone through a minute of restart.
            const auto appearedEnd = out.find(at + "restarting");
            ASSERT_NE(appearedEnd, std::string::npos) << out;
            const std::string appeared = out.substr(0, appearedEnd);
            EXPECT_EQ(std::count(appeared.begin(), appeared.end(), '\n'), 12);
            for (const std::string& mac : moved.macs) {
                EXPECT_THAT(appeared, HasSubstr(at + "appeared " + mac + " ip 10.99.1."));
            }
            // The rest of the output is compared whole, so a gone, a repeated event or an event of
            // another device would fail here.
            EXPECT_EQ(out.substr(appearedEnd), restarting + changed);
            continue;
        }
        const std::vector<nlohmann::ordered_json> lines = JsonLines(out);
        // 12 appeared, then 5 restarting from index 12, then 5 changed from index 17.
        ASSERT_EQ(lines.size(), 22u) << out;
        for (std::size_t i = 0; i < 5; ++i) {
            const auto& line = lines[12 + i];
            EXPECT_EQ(line["event"], "restarting");
            EXPECT_EQ(line["mac"], moved.macs[i]);
            EXPECT_EQ(line["ip"], "10.99.2." + std::to_string(21 + i));
            EXPECT_EQ(line["mask"], "255.255.0.0") << "the settings it named, not nulls";
            EXPECT_EQ(line["gateway"], "10.99.2.1");
            EXPECT_EQ(line["dns"], "10.99.2.53");
            EXPECT_EQ(line["old_ip"], "10.99.1.108");
            EXPECT_EQ(line["old_mask"], "255.255.255.0");
            EXPECT_EQ(lines[17 + i]["event"], "changed");
            EXPECT_EQ(lines[17 + i]["mac"], moved.macs[i]);
            EXPECT_EQ(lines[17 + i]["old_ip"], "10.99.1.108");
        }
    }
}

// The plain notice is the trap: the first device has been named already, so the second is the one
// silent device left without an explanation, and the notice's address must not be given to it.
TEST(WatchCommandUnitTest, ANoticeThatNamesADeviceIsToldOnceAndItsAddressAppliedIsNoOthers) {
    const auto a = Reply("0288ab000001", "10.88.0.1", "255.255.0.0", "10.88.0.101", "");
    const auto aMoved = Reply("0288ab000001", "10.88.1.1", "255.255.255.0", "10.88.0.101", "");
    const auto b = Reply("0288ab000002", "10.88.0.2", "255.255.0.0", "10.88.0.101", "");
    const Ipv4Settings taken("10.88.1.1", "255.255.255.0", "10.88.0.101", "");
    const auto notice = NamedNotice("0288ab000001", taken);
    // b is silent too while a restarts: a's AddressApplied, from a's new address, is not b's.
    const auto applied = Notice(0x0A580101);
    // A named notice for a MAC that never answered a search: there is nothing to restart, so no
    // line is expected for it.
    const auto stranger =
        NamedNotice("0288ab0000ff", {"10.88.1.9", "255.255.0.0", "10.88.0.101", ""});
    CommandWorld world;
    // The named notice comes three times over two searches and is told once. Both devices are
    // silent for those two searches, 4 s, which stays under the 5 s limit; the second then answers
    // unchanged and gets no further line.
    ScriptedSegment segment(world, {{a, b},
                                    {notice, notice, applied, stranger},
                                    {notice, applied},
                                    {aMoved, b},
                                    {aMoved, b}});
    EXPECT_EQ(cli::RunWatch(world.context, Options(segment, false)), cli::kExitInterrupted);
    const std::string at = "2026-12-25T13:40:01Z ";
    EXPECT_EQ(Unpadded(world.Out()), at +
                               "appeared 0288ab000001 ip 10.88.0.1, mask 255.255.0.0, gateway "
                               "10.88.0.101, dns\n" +
                               at +
                               "appeared 0288ab000002 ip 10.88.0.2, mask 255.255.0.0, gateway "
                               "10.88.0.101, dns\n" +
                               at +
                               "restarting 0288ab000001 ip 10.88.0.1 → 10.88.1.1, mask "
                               "255.255.0.0 → 255.255.255.0\n" +
                               at +
                               "changed 0288ab000001 ip 10.88.0.1 → 10.88.1.1, mask 255.255.0.0 "
                               "→ 255.255.255.0\n");
}

// Unlike the unnamed notice through a relay, this one needs no silent search before it: the MAC
// inside it says whose it is.
TEST(WatchCommandUnitTest, ARelayedDeviceThatNamesItselfIsRestartingViaItsRelay) {
    CommandWorld world;
    std::vector<ScriptedRelay> relays(1);
    relays[0].address = 0x0A470002;
    const auto before =
        HandMadeReply("027100000001", "10.71.0.11", "10.71.0.1", "255.255.255.0", "");
    // Has a dns that the first answer lacked, so the expected line can show a value taken from the
    // notice beside an empty old one.
    const DiscoveryPacket notice = BuildAddressChanged(
        {"027100000001", {"10.71.0.51", "255.255.255.0", "10.71.0.1", "10.71.0.53"}});
    std::size_t seen = 0, searches = 0;
    world.sleeper.onSleep = [&](std::chrono::milliseconds) {
        if (world.network.Sent().size() > seen) {
            relays[0].forwards.clear();
            if (searches == 0) relays[0].forwards.push_back({before, 0x0A47000B});
            if (searches == 1) {
                relays[0].forwards.push_back(
                    {{notice.bytes.begin(), notice.bytes.end()}, 0x0A470033});
            }
            ++searches;
        }
        AnswerRelays(world, relays, seen);
    };
    cli::WatchOptions options;
    options.interval = std::chrono::seconds(1);
    options.json = true;
    options.route.via = {"10.71.0.2"};
    options.route.noLocal = true;
    options.stopRequested = [&] { return searches >= 3; };
    options.now = [] { return std::string("2026-12-25T13:40:01Z"); };
    EXPECT_EQ(cli::RunWatch(world.context, options), cli::kExitInterrupted);
    const std::vector<nlohmann::ordered_json> lines = JsonLines(world.Out());
    ASSERT_EQ(lines.size(), 2u) << world.Out();
    // In JSON the old settings are given in full, also the mask and the gateway that did not
    // change, whereas the text form lists differences. An unset former dns is an empty string, not
    // null.
    EXPECT_EQ(lines[1].dump(),
              R"({"event":"restarting","mac":"027100000001","ip":"10.71.0.51",)"
              R"("mask":"255.255.255.0","gateway":"10.71.0.1","dns":"10.71.0.53",)"
              R"("old_ip":"10.71.0.11","old_mask":"255.255.255.0","old_gateway":"10.71.0.1",)"
              R"("old_dns":"","via":"10.71.0.2:5002","at":"2026-12-25T13:40:01Z"})");
}

}  // namespace
}  // namespace korvane::test
