// SPDX-License-Identifier: MIT
// set-address against the fake network: its texts checked, the notice waited for, the new
// settings verified.
#include "cli/set_address_command.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/progress_line.h"
#include "netconfig/static_address.h"
#include "protocol/address_refusal.h"
#include "tests/cli/command_world.h"

namespace korvane::test {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;

// set-address --wait [--verify] against a fake device: what each pass of the wait brings.
struct ChangeCase {
    // Printed by SCOPED_TRACE, so a failure in the shared loop tells which case it belongs to.
    std::string name;
    // Chooses which set of checks the loop applies after the run: the length of the sleeps without
    // it, the rhythm of the searches with it.
    bool verify;
    // One inner list is delivered in one pass, counted from the end of the pause a device makes
    // before it applies a change. An empty inner list is a pass in which nothing comes, and after
    // the last list the network stays silent.
    std::vector<std::vector<FakeDatagram>> passes;
    int exit;
    // The stdout text is a part to be found, as the real text may go on with a time, and empty
    // means that nothing may be printed. The stderr text must match in full, so empty means
    // silence there.
    std::string out, err;
};

const std::uint32_t kNewIp = 0x0A42004D;  // 10.66.0.77, as CommandWorld::Run requests it
const std::uint32_t kOldIp = 0x0A420015;

// Builds the cases from a few prepared answers. Each of the failing answers differs from the
// requested settings in one respect, so a check that verification leaves out shows up as one
// failing case.
std::vector<ChangeCase> ChangeCases() {
    // The DNS servers a device keeps are not what verification looks at.
    const auto fresh =
        Reply("001a2b3c4d5e", "10.66.0.77", "255.255.0.0", "10.66.0.1", "10.88.53.3,10.88.54.3");
    // The address and gateway are right and the mask is /24 instead of /16, so this answer fails
    // on the mask alone.
    const auto otherMask = Reply("001a2b3c4d5e", "10.66.0.77", "255.255.255.0", "10.66.0.1", "");
    const auto otherGateway = Reply("001a2b3c4d5e", "10.66.0.77", "255.255.0.0", "10.66.0.254", "");
    // The device as it was before the change. Its answers are no error: verification goes on
    // searching and, if nothing better comes, quotes this as the last answer.
    const auto stale = Reply("001a2b3c4d5e", "10.66.0.21", "255.255.255.0", "10.66.0.1", "");
    // It has exactly the requested address, mask and gateway under another MAC. Matching by
    // address would take it for the device; the MAC has to decide, and this answer is not even
    // quoted as the last one.
    const auto otherDevice =
        Reply("001a2b3c4d5f", "10.66.0.77", "255.255.0.0", "10.66.0.1", "10.66.0.53");
    // The time in a text follows from the pass. With one second a pass and seven quiet ones first,
    // the first list arrives at 8 s, the second at 9 s and the third at 10 s, hence the 10000 ms
    // where the fresh answer is in the third list. A verified change succeeds without its notice,
    // and a notice without a matching answer is still a timeout.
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
         "korvanectl: no AddressApplied notice from 10.66.0.77 within 12 s (2 from other "
         "addresses ignored)\n"},
        // Told to whoever searched the device lately: no AddressApplied, and none ignored.
        {"only notices that name a device",
         false,
         {{NamedNotice("001a2b3c4d5e", {"10.66.0.77", "255.255.0.0", "10.66.0.1", ""}),
           NamedNotice("001a2b3c4d5f", {"10.66.0.78", "255.255.0.0", "10.66.0.1", ""})}},
         cli::kExitTimedOut,
         "",
         "korvanectl: no AddressApplied notice from 10.66.0.77 within 12 s\n"},
        {"silence",
         false,
         {},
         cli::kExitTimedOut,
         "",
         "korvanectl: no AddressApplied notice from 10.66.0.77 within 12 s\n"},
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
         "korvanectl: 001a2b3c4d5e did not answer with the new settings within 12 s (last answer: "
         "ip 10.66.0.77, mask 255.255.255.0, gateway 10.66.0.1, dns )\n"},
        {"another gateway",
         true,
         {{Notice(kNewIp)}, {otherGateway}},
         cli::kExitTimedOut,
         "AddressApplied received",
         "korvanectl: 001a2b3c4d5e did not answer with the new settings within 12 s (last answer: "
         "ip 10.66.0.77, mask 255.255.0.0, gateway 10.66.0.254, dns )\n"},
        {"answers, but with the old settings",
         true,
         {{Notice(kNewIp)}, {stale}, {stale}},
         cli::kExitTimedOut,
         "AddressApplied received from 10.66.0.77",
         "korvanectl: 001a2b3c4d5e did not answer with the new settings within 12 s (last "
         "answer: ip 10.66.0.21, mask 255.255.255.0, gateway 10.66.0.1, dns )\n"},
        // The notice lost, as a dropped datagram: the device's answer tells.
        {"verified by its answer without the notice",
         true,
         {{}, {stale}, {fresh}},
         cli::kExitOk,
         "001a2b3c4d5e answers with the new settings after 10000 ms\n"
         "the change is verified without its AddressApplied notice from 10.66.0.77\n",
         ""},
        {"neither the notice nor the new settings",
         true,
         {{}, {stale}},
         cli::kExitTimedOut,
         "",
         "korvanectl: 001a2b3c4d5e did not answer with the new settings within 12 s (last "
         "answer: ip 10.66.0.21, mask 255.255.255.0, gateway 10.66.0.1, dns ); no "
         "AddressApplied notice from 10.66.0.77 within 12 s\n"},
        {"silence while verifying",
         true,
         {},
         cli::kExitTimedOut,
         "",
         "korvanectl: 001a2b3c4d5e did not answer with the new settings within 12 s (no "
         "answer); no AddressApplied notice from 10.66.0.77 within 12 s\n"},
        {"no answer after the notice",
         true,
         {{Notice(kNewIp)}, {otherDevice}},
         cli::kExitTimedOut,
         "AddressApplied received",
         "korvanectl: 001a2b3c4d5e did not answer with the new settings within 12 s (no "
         "answer)\n"},
    };
}

// The passes of a case begin once the device could have applied the change: a verifying wait
// sleeps eight quiet seconds first, searching from the eighth on.
constexpr std::size_t kQuietPasses = 7;

// One loop runs both kinds of wait, with and without --verify, against the same script of
// arrivals. The hook records how many searches had left before each pass, and those records are
// checked against the expected rhythm afterwards.
TEST(SetAddressCommandUnitTest, WaitCountsOnlyTheNewAddressesNoticeAndVerifySearchesAfterIt) {
    for (const ChangeCase& c : ChangeCases()) {
        SCOPED_TRACE(c.name);
        CommandWorld world;
        std::size_t pass = 0;
        std::vector<std::size_t> searchesBeforePass;
        world.sleeper.onSleep = [&](std::chrono::milliseconds) {
            std::size_t searches = 0;
            // Counts the datagrams sent so far whose byte 8 is 1, adding the comparison as 0 or 1.
            // The SetAddress is in the same list and must not be counted. The count starts anew in
            // each pass, so the recorded values are running totals.
            for (const auto& sent : world.network.Sent()) searches += sent.bytes[8] == 1;
            searchesBeforePass.push_back(searches);
            // Before the pause is over the script does not move on. A notice delivered now would
            // be ignored as too soon, and the case would test something else than its name says.
            if (world.sleeper.Now() < platform::ISleeper::TimePoint{} + kAddressPause) return;
            if (pass < c.passes.size()) Settle(world, c.passes[pass]);
            // Moves on even when the script has run out; the size check above keeps the index in
            // range.
            ++pass;
        };
        // The MAC is given in capitals with colons, so the check of the sent request below also
        // shows that it was normalised.
        cli::SetAddressRequest request{{"10.66.0.77", "255.255.0.0", "10.66.0.1", "10.66.0.53"},
                                       "00:1A:2B:3C:4D:5E",
                                       std::chrono::seconds(12)};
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
        EXPECT_EQ(DecodeWire(world.network.Sent()[0].bytes).mac, "001a2b3c4d5e");
        if (!c.verify) {
            // The whole wait, in sleeps short enough for Ctrl+C and the progress line.
            std::chrono::milliseconds slept{0};
            for (const auto sleep : world.sleeper.Sleeps()) {
                // A longer single sleep would leave Ctrl+C unanswered and the seconds on the
                // terminal standing still.
                EXPECT_LE(sleep, cli::kProgressRedraw);
                slept += sleep;
            }
            // The whole of it without the notice; it ends the wait.
            if (c.exit == cli::kExitTimedOut) {
                // The short sleeps must add up to exactly the wait that was asked for: neither a
                // lost remainder nor an extra sleep at the end.
                EXPECT_EQ(slept, std::chrono::seconds(12));
            } else {
                EXPECT_LT(slept, std::chrono::seconds(12));
            }
            continue;
        }
        // One-second passes; a search leaves (on both interfaces) at the start of each pass
        // from the earliest time of the notice on, whether or not the notice came.
        ASSERT_GT(searchesBeforePass.size(), kQuietPasses);
        for (std::size_t i = 0; i < searchesBeforePass.size(); ++i) {
            // The search at the start of a pass is seen by that pass's own hook. Index 7 is the
            // hook at 8 s, before the first search, and expects 0; index 9 comes after two
            // searches on two interfaces and expects 4.
            const std::size_t after = i > kQuietPasses ? i - kQuietPasses : 0;
            EXPECT_EQ(searchesBeforePass[i], 2 * after) << "pass " << i;
        }
        for (const auto slept : world.sleeper.Sleeps()) {
            // A verifying wait sleeps whole seconds, because the search goes out once a pass;
            // other sleeps would change the number of searches and the times in the messages.
            EXPECT_EQ(slept, std::chrono::milliseconds(1000));
        }
    }
}

// The device's refusal is final, so waiting on would gain nothing. The wait asked for is 600 s,
// which makes an end after one sleep plain to see.
TEST(SetAddressCommandUnitTest, ARefusalEndsTheWaitAtOnceWithExitCodeOneAndItsReason) {
    const DiscoveryPacket refusal =
        BuildAddressRefused({"001a2b3c4d5e", "10.66.0.2", "is not in managers"});
    // The datagram takes its own copy of the packet's bytes. It comes from the old address, where
    // a device that refused the change still is, so a refusal must be accepted from there although
    // a notice is not.
    const FakeDatagram refused{{refusal.bytes.begin(), refusal.bytes.end()}, kOldIp, 5001, 4};
    const DiscoveryPacket otherDevice =
        BuildAddressRefused({"001a2b3c4d5f", "10.66.0.2", "commissioning window closed"});
    // A refusal meant for another MAC, sent from the same address with a different reason. The
    // address cannot tell the two apart; the MAC inside must.
    const FakeDatagram other{{otherDevice.bytes.begin(), otherDevice.bytes.end()}, kOldIp, 5001, 4};
    for (const bool verify : {false, true}) {
        SCOPED_TRACE(verify ? "verify" : "notice");
        CommandWorld world;
        bool delivered = false;
        world.sleeper.onSleep = [&](std::chrono::milliseconds) {
            // The other device's refusal is put first. If it were taken for ours, the wait would
            // end with its reason, and the check for "commissioning" below would find it.
            if (!delivered) Settle(world, {other, refused});
            delivered = true;
        };
        cli::SetAddressRequest request{{"10.66.0.77", "255.255.0.0", "10.66.0.1", "10.66.0.53"},
                                       "00:1A:2B:3C:4D:5E", std::chrono::seconds(600)};
        request.verify = verify;
        // A refusal is kExitFailure and not kExitTimedOut, so a script can tell an answer of no
        // from no answer.
        EXPECT_EQ(cli::RunSetAddress(world.context, request), cli::kExitFailure);
        EXPECT_EQ(world.Out(), "");
        // The sentence joins the manager's address and the reason from the packet. It is matched
        // up to the time only, which is left open.
        EXPECT_THAT(world.Err(), HasSubstr("korvanectl: refused by device: 10.66.0.2 is not in "
                                           "managers (after "));
        EXPECT_THAT(world.Err(), Not(HasSubstr("commissioning")));
        // Without --verify one sleep (which the real clock's wake cuts short); with it the first
        // pass of a second is the last. Nothing searched for a change refused.
        EXPECT_EQ(world.sleeper.Sleeps().size(), 1u);
        std::size_t searches = 0;
        for (const auto& sent : world.network.Sent()) searches += sent.bytes[8] == 1;
        EXPECT_EQ(searches, 0u);
    }
}

// A device pauses before it applies a change, so a notice that comes sooner belongs to some
// earlier change. Such notices are counted and reported, but they neither end the wait nor start
// the verification.
TEST(SetAddressCommandUnitTest, ANoticeSoonerThanADeviceAppliesAChangeDoesNotCount) {
    struct Case {
        std::string name;
        bool verify;
        std::chrono::seconds wait;
        // By the second of the wait in which they arrive.
        std::map<int, std::vector<FakeDatagram>> arrivals;
        int exit;
        std::string out, err;
    };
    const auto fresh = Reply("001a2b3c4d5e", "10.66.0.77", "255.255.0.0", "10.66.0.1", "");
    // The edge is 8 s after the request. In the second case the notice at 1 s and the fresh answer
    // at 4 s change nothing, and the pair at 9 s and 10 s succeeds. In the third both notices, at
    // 1 s and 6 s, are too soon, which gives the 2 in the text. The last has matching settings at
    // 3 s and still times out: an answer that early does not verify the change.
    const Case cases[] = {
        {"a wait shorter than the pause",
         false,
         std::chrono::seconds(5),
         {{5, {Notice(kNewIp), Notice(kOldIp)}}},
         cli::kExitTimedOut,
         "",
         "korvanectl: no AddressApplied notice from 10.66.0.77 within 5 s (1 from other "
         "addresses ignored) (1 within 8 s of the request ignored: too soon)\n"},
        {"an early notice, then the change's own",
         true,
         std::chrono::seconds(12),
         {{1, {Notice(kNewIp)}}, {4, {fresh}}, {9, {Notice(kNewIp)}}, {10, {fresh}}},
         cli::kExitOk,
         "AddressApplied received from 10.66.0.77 after",
         ""},
        {"only early ones while verifying",
         true,
         std::chrono::seconds(6),
         {{1, {Notice(kNewIp)}}, {2, {fresh}}, {6, {Notice(kNewIp)}}},
         cli::kExitTimedOut,
         "",
         "korvanectl: 001a2b3c4d5e did not answer with the new settings within 6 s (last "
         "answer: ip 10.66.0.77, mask 255.255.0.0, gateway 10.66.0.1, dns ); no AddressApplied "
         "notice from 10.66.0.77 within 6 s (2 within 8 s of the request ignored: too soon)\n"},
        {"the new settings sooner than the notice could come, without it",
         true,
         std::chrono::seconds(7),
         {{3, {fresh}}},
         cli::kExitTimedOut,
         "",
         "korvanectl: 001a2b3c4d5e did not answer with the new settings within 7 s (last "
         "answer: ip 10.66.0.77, mask 255.255.0.0, gateway 10.66.0.1, dns ); no AddressApplied "
         "notice from 10.66.0.77 within 7 s\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CommandWorld world;
        std::size_t searchesBeforeNotice = 0;
        world.sleeper.onSleep = [&](std::chrono::milliseconds) {
            // The cast drops the fraction, so several short sleeps can fall into one second and
            // would each deliver its list again. In the case without --verify the list is keyed to
            // 5, the very end of the wait, which is reached by the last sleep alone; that keeps
            // its counts at 1.
            const auto second = std::chrono::duration_cast<std::chrono::seconds>(
                world.sleeper.Now() - platform::ISleeper::TimePoint{});
            const auto arrival = c.arrivals.find(static_cast<int>(second.count()));
            // The first search may leave once 8 s have passed, and the hook at 8 s runs before
            // that, so the limit includes 8. The sum grows with each hook and is good just for the
            // comparison with zero.
            if (second.count() <= 8) {
                for (const auto& sent : world.network.Sent())
                    searchesBeforeNotice += sent.bytes[8] == 1;
            }
            if (arrival != c.arrivals.end()) Settle(world, arrival->second);
        };
        cli::SetAddressRequest request{
            {"10.66.0.77", "255.255.0.0", "10.66.0.1", "10.66.0.53"}, "001a2b3c4d5e", c.wait};
        request.verify = c.verify;
        EXPECT_EQ(cli::RunSetAddress(world.context, request), c.exit);
        if (c.out.empty()) {
            EXPECT_EQ(world.Out(), "");
        } else {
            EXPECT_THAT(world.Out(), HasSubstr(c.out));
        }
        EXPECT_EQ(world.Err(), c.err);
        // No verifying search sooner than the notice could come.
        EXPECT_EQ(searchesBeforeNotice, 0u);
    }
}

// The log is a record of what was done to devices, so it has to be writable before anything is
// sent. The first part checks the line written for each way a change can end, the second that a
// log that cannot be opened stops the change.
TEST(SetAddressCommandUnitTest, EachChangeIsALineOfTheChangeLogAndOneThatCannotBeKeptSendsNothing) {
    const std::string own = "/home/tech/.local/state/korvane/changes.jsonl";
    struct Case {
        std::string name;
        std::chrono::milliseconds wait;
        std::vector<FakeDatagram> notices;
        std::string result, reason;
    };
    // The result word follows the wait: without one nothing is known beyond "sent", with a notice
    // it is "applied", and a wait that ran out is "no-notice" with the reason as stderr words it,
    // but without the program name.
    const Case cases[] = {
        {"no wait", std::chrono::milliseconds(0), {}, "sent", ""},
        {"its notice", std::chrono::seconds(12), {Notice(kNewIp)}, "applied", ""},
        {"no notice",
         std::chrono::seconds(12),
         {},
         "no-notice",
         "no AddressApplied notice from 10.66.0.77 within 12 s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CommandWorld world;
        // The notice comes again with each sleep. Those in the first 8 s are ignored as too soon,
        // and the first one after that makes the change "applied".
        world.sleeper.onSleep = [&](std::chrono::milliseconds) { Settle(world, c.notices); };
        cli::SetAddressRequest request{
            {"10.66.0.77", "255.255.0.0", "10.66.0.1", "10.66.0.53"}, "00:1A:2B:3C:4D:5E", c.wait};
        request.route.via = {"10.71.0.2"};
        // The exit code differs between the cases and is checked in other tests; the cast says
        // that it is dropped on purpose.
        static_cast<void>(cli::RunSetAddress(world.context, request));
        const auto& lines = world.logs.files[own].lines;
        // One line for a change, not one for the sending and another for the end. It also guards
        // the access to lines[0].
        ASSERT_EQ(lines.size(), 1u);
        const auto line = nlohmann::json::parse(lines[0]);
        EXPECT_EQ(line["time"], "2027-01-04T10:03:00Z");
        EXPECT_EQ(line["user"], "tech");
        EXPECT_EQ(line["host"], "bench-7");
        // The log has the normalised MAC although the request gave capitals and colons, so one
        // device can be found under one spelling.
        EXPECT_EQ(line["mac"], "001a2b3c4d5e");
        EXPECT_TRUE(line["old_ip"].is_null()) << "set-address does not know the old settings";
        EXPECT_EQ(line["ip"], "10.66.0.77");
        EXPECT_EQ(line["mask"], "255.255.0.0");
        EXPECT_EQ(line["gateway"], "10.66.0.1");
        EXPECT_EQ(line["dns"], "10.66.0.53");
        // The port is written out although the option gave the bare address.
        EXPECT_EQ(line["via"], "10.71.0.2:5002");
        EXPECT_EQ(line["result"], c.result);
        EXPECT_EQ(line["reason"], c.reason);
    }

    CommandWorld world;
    // The fake refuses to open this file, which stands for a directory without write permission.
    world.logs.files["/tmp/x/changes.jsonl"].opens = false;
    cli::SetAddressRequest request{{"10.66.0.77", "255.255.0.0", "10.66.0.1", "10.66.0.53"},
                                   "001a2b3c4d5e"};
    request.log.file = "/tmp/x/changes.jsonl";
    EXPECT_EQ(cli::RunSetAddress(world.context, request), cli::kExitFailure);
    EXPECT_EQ(world.Err(),
              "korvanectl: change log: /tmp/x/changes.jsonl: Permission denied; "
              "nothing was sent\n");
    // The message says that nothing was sent; this holds it to that. The log is therefore opened
    // ahead of the first datagram.
    EXPECT_TRUE(world.network.Sent().empty());
    // The same request now goes out with other log settings. As the run before sent nothing, the
    // two datagrams counted below belong to this one.
    request.log = {"", true};
    EXPECT_EQ(cli::RunSetAddress(world.context, request), cli::kExitOk);
    EXPECT_EQ(world.network.Sent().size(), 2u) << "on both interfaces";
}

// A search that cannot leave is an error of its own. Reporting a timeout instead would blame the
// device for not answering a question it never got.
TEST(SetAddressCommandUnitTest, AVerifySearchThatCannotBeSentIsAFailure) {
    CommandWorld world;
    world.sleeper.onSleep = [&](std::chrono::milliseconds) {
        if (world.sleeper.Now() < platform::ISleeper::TimePoint{} + kAddressPause) return;
        Settle(world, {Notice(kNewIp)});
        std::lock_guard lock(world.network.mutex);
        // Sending is refused from here on, after the SetAddress has left and the notice has come,
        // so the first send to fail is the verifying search. The lock is held because the flag
        // belongs to the state the network guards with this mutex.
        world.network.refuseSends = true;
    };
    cli::SetAddressRequest request{
        {"10.66.0.77/16", "", "10.66.0.1", "10.66.0.53"}, "001a2b3c4d5e", std::chrono::seconds(12)};
    request.verify = true;
    EXPECT_EQ(cli::RunSetAddress(world.context, request), cli::kExitFailure);
    EXPECT_EQ(world.Err(), "korvanectl: search request not sent: Network is unreachable\n");
    // Eight sleeps of a second reach the end of the pause; the search at the start of the ninth
    // pass fails and the command ends there, with 4 s of the wait unused.
    EXPECT_EQ(world.sleeper.Sleeps().size(), 8u) << "no wait after the failure";
}

// Three outcomes are told apart: texts that are malformed or contradict each other, settings that
// could never work, and settings that are merely unusual. The first two are kExitUsage with
// nothing sent; the last is sent with a warning, which --force silences.
TEST(SetAddressCommandUnitTest, SetAddressChecksItsTextsRefusesWhatCannotWorkAndWarnsOfTheRest) {
    struct Case {
        std::string mac, ip, mask, gateway;
        bool force;
        int exit;
        std::string err;
        std::string sentMask;  // what the request carried, when it was sent
        // The last member has a default, so the cases that are not about DNS can leave it out.
        std::string dns = "10.66.0.53";
    };
    const std::string macUsage =
        "is not a MAC address; expected six pairs of hexadecimal digits: 02:88:ab:00:00:03, "
        "02-88-AB-00-00-03 or 0288ab000003\n";
    // One sentence frames each reason, so a case has to spell out just the part that differs.
    const auto cannotWork = [](const std::string& why) {
        return "korvanectl: settings that cannot work: " + why + "; nothing was sent\n";
    };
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
        // A gateway outside the subnet may still work: warned, sent.
        {"0288ab000003", "10.66.0.77", "255.255.255.0", "10.77.0.1", false, cli::kExitOk,
         "korvanectl: warning: gateway 10.77.0.1 is outside 10.66.0.77/255.255.255.0 (sent "
         "all the same; --force silences this)\n",
         "255.255.255.0"},
        {"0288ab000003", "10.66.0.77", "255.255.255.0", "10.77.0.1", true, cli::kExitOk, "",
         "255.255.255.0"},
        // What cannot work is not sent, --force or not.
        {"0288ab000003", "10.66.0.255", "255.255.255.0", "10.77.0.1", false, cli::kExitUsage,
         cannotWork("ip 10.66.0.255 is the broadcast address of 10.66.0.0/24"), ""},
        {"0288ab000003", "10.66.0.255", "255.255.255.0", "10.77.0.1", true, cli::kExitUsage,
         cannotWork("ip 10.66.0.255 is the broadcast address of 10.66.0.0/24"), ""},
        {"0288ab000003", "10.66.0.77", "255.0.255.0", "0.0.0.0", false, cli::kExitUsage,
         cannotWork("mask 255.0.255.0 is not contiguous"), ""},
        {"0288ab000003", "10.66.0.77/0", "", "10.66.0.1", false, cli::kExitUsage,
         cannotWork("mask 0.0.0.0 (/0) leaves the host no route"), ""},
        {"0288ab000003", "10.66.0.77", "0.0.0.0", "10.66.0.1", true, cli::kExitUsage,
         cannotWork("mask 0.0.0.0 (/0) leaves the host no route"), ""},
        {"0288ab000003", "10.66.0.77/16", "", "10.66.255.255", true, cli::kExitUsage,
         cannotWork("gateway 10.66.255.255 is the broadcast address of 10.66.0.0/16"), ""},
        {"0288ab000003", "10.66.0.77/24", "", "10.66.0.0", false, cli::kExitUsage,
         cannotWork("gateway 10.66.0.0 is the network address of 10.66.0.0/24"), ""},
        {"0288ab000003", "10.66.0.77/16", "", "169.254.0.1", false, cli::kExitUsage,
         cannotWork("gateway 169.254.0.1 is a link-local address"), ""},
        {"0288ab000003", "10.66.0.77/16", "", "10.66.0.1", true, cli::kExitUsage,
         cannotWork("dns 127.0.0.53 is a loopback address"), "", "127.0.0.53"},
        {"0288ab000003", "10.66.0.77/16", "", "10.66.0.1", false, cli::kExitUsage,
         cannotWork("dns 224.0.0.251 is a multicast address"), "", "224.0.0.251"},
        // No server given: the device keeps its own.
        {"0288ab000003", "10.66.0.77/16", "", "0.0.0.0", false, cli::kExitOk, "", "255.255.0.0",
         "0.0.0.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mac + " " + c.ip + " " + c.mask + " " + c.gateway + " " + c.dns);
        CommandWorld world;
        // No wait is given, so the command ends with the sending and stdout holds a single line.
        cli::SetAddressRequest request{{c.ip, c.mask, c.gateway, c.dns}, c.mac};
        request.force = c.force;
        EXPECT_EQ(cli::RunSetAddress(world.context, request), c.exit);
        EXPECT_EQ(world.Err(), c.err);
        const auto sent = world.network.Sent();
        if (c.exit != cli::kExitOk) {
            EXPECT_TRUE(sent.empty());
            // Stronger than finding nothing sent: the texts are checked before a socket is bound,
            // so a mistyped option fails the same way on a machine where the port is taken.
            EXPECT_TRUE(world.network.bindAttempts.empty()) << "refused before the endpoint opens";
            EXPECT_EQ(world.Out(), "");
            continue;
        }
        ASSERT_FALSE(sent.empty());
        const auto wire = DecodeWire(sent[0].bytes);
        // The cases that are sent spell this MAC in two ways, with dashes and capitals or bare,
        // and both must reach the wire in the bare form.
        EXPECT_EQ(wire.mac, "0288ab000003");
        // The mask on the wire is compared with the expected one and not with the option, which is
        // empty where the prefix length gave it.
        EXPECT_EQ(wire.mask, c.sentMask);
        EXPECT_EQ(wire.ip, c.ip.substr(0, c.ip.find('/')));
        EXPECT_EQ(wire.dns, c.dns);
        EXPECT_EQ(world.Out(), "SetAddress sent to 0288ab000003\n");
    }
}

// A relay's refusal ends the wait as a device's does, but the text names the relay, so the reader
// knows where to change the permission.
TEST(SetAddressCommandUnitTest, AChangeARelayRefusesIsToldWithTheRelaysReason) {
    CommandWorld world;
    std::vector<ScriptedRelay> relays(1);
    relays[0].address = 0x0A470002;  // 10.71.0.2
    relays[0].refusal = RelayRefusal::ChangesNotAllowed;
    std::size_t seen = 0;
    world.sleeper.onSleep = [&](std::chrono::milliseconds) { AnswerRelays(world, relays, seen); };
    cli::SetAddressRequest request{{"10.66.0.77", "255.255.0.0", "10.66.0.1", "10.66.0.53"},
                                   "001a2b3c4d5e",
                                   std::chrono::seconds(3)};
    request.route.via = {"10.71.0.2"};
    // With the local interfaces left out the relay is the one way to the device, so its refusal
    // settles the matter.
    request.route.noLocal = true;
    request.wait = std::chrono::seconds(600);
    EXPECT_EQ(cli::RunSetAddress(world.context, request), cli::kExitFailure);
    // Two lines come from one refusal: what the relay said, with the option that governs it, and
    // how the change ended, with the time. The 1000 ms is the first pass on the fake clock.
    EXPECT_EQ(world.Err(),
              "korvanectl: relay 10.71.0.2:5002 refused the request: changes are not allowed "
              "from this address (--allow-changes)\n"
              "korvanectl: refused by relay 10.71.0.2:5002: not in --allow-changes (after 1000 "
              "ms)\n");
    // At the first wake after the refusal, not after --wait.
    EXPECT_EQ(world.sleeper.Now() - platform::ISleeper::TimePoint{}, std::chrono::seconds(1));
}

}  // namespace
}  // namespace korvane::test

namespace korvane::test {
namespace {

// Ctrl+C after the request cannot take the change back, so the command reports what it knows and
// logs the change. Ctrl+C before it must leave the device untouched. Both end with
// kExitInterrupted.
TEST(SetAddressCommandUnitTest, CtrlCEndsTheWaitWithWhatCameAndExitCode130) {
    struct Case {
        const char* name;
        bool verify;
        bool terminal;
        std::string err;
    };
    // The interrupt comes at 3 s, before a notice could count or a search leave, so the verifying
    // case ends with the same words as the plain one. The terminal case has its text built in the
    // loop, from the progress line and the sentence of the first case.
    const Case cases[] = {
        {"silent, redirected", false, false,
         "korvanectl: interrupted after 3 s, no AddressApplied notice from 10.66.0.77\n"},
        // The progress line, erased before the last line.
        {"silent, on a terminal", false, true, ""},
        {"verifying", true, false,
         "korvanectl: interrupted after 3 s, no AddressApplied notice from 10.66.0.77\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CommandWorld world;
        // Progress is drawn on a terminal only; in a redirected stderr the carriage returns would
        // be clutter.
        world.context.errIsTerminal = c.terminal;
        cli::SetAddressRequest request{{"10.66.0.77", "255.255.0.0", "10.66.0.1", "10.66.0.53"},
                                       "001a2b3c4d5e",
                                       std::chrono::seconds(600)};
        request.verify = c.verify;
        // False until 3 s, so the request has gone out and the wait is under way when the stop is
        // seen.
        request.stopRequested = [&] {
            return world.sleeper.Now() - platform::ISleeper::TimePoint{} >= std::chrono::seconds(3);
        };
        EXPECT_EQ(cli::RunSetAddress(world.context, request), cli::kExitInterrupted);
        // On a terminal each redraw starts with a carriage return and writes over the one before.
        // "waiting for 001a2b3c4d5e: 3 s" has 12 + 12 + 2 + 3 = 29 characters, so 29 spaces blank
        // it, and a last return puts the message at the start of the line. A longer progress text
        // would need more spaces. Redirected, none of this is written.
        const std::string err = world.Err();
        if (!c.terminal) {
            EXPECT_EQ(err, c.err);
        } else {
            // Each new second once, over the last; erased before the last line.
            EXPECT_EQ(err,
                      "\rwaiting for 001a2b3c4d5e: 0 s\rwaiting for 001a2b3c4d5e: 1 s"
                      "\rwaiting for 001a2b3c4d5e: 2 s\rwaiting for 001a2b3c4d5e: 3 s\r" +
                          std::string(29, ' ') + "\r" + cases[0].err);
        }
        // The change was sent: its line says how it ended.
        const auto& lines = world.logs.files["/home/tech/.local/state/korvane/changes.jsonl"].lines;
        // An interrupted change still has its one line, because the request left and the device
        // may yet apply it.
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(nlohmann::json::parse(lines[0])["result"], "interrupted");
        EXPECT_EQ(world.Out(), "");
    }
    {
        SCOPED_TRACE("before the request: nothing sent");
        CommandWorld world;
        cli::SetAddressRequest request{{"10.66.0.77", "255.255.0.0", "10.66.0.1", "10.66.0.53"},
                                       "001a2b3c4d5e",
                                       std::chrono::seconds(600)};
        // True from the start, so the stop has to be looked at once before the sending and not
        // just between sleeps.
        request.stopRequested = [] { return true; };
        EXPECT_EQ(cli::RunSetAddress(world.context, request), cli::kExitInterrupted);
        EXPECT_TRUE(world.network.Sent().empty());
        EXPECT_EQ(world.Err(), "korvanectl: interrupted; nothing was sent\n");
    }
}

}  // namespace
}  // namespace korvane::test
