// SPDX-License-Identifier: MIT
// apply against a fake segment whose boxes answer searches, take their changes and notice
// them from their new address: the plan against what answered, the refusals before anything
// is sent, the changes in flight together, and the report.
#include "cli/apply_command.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/cli/command_world.h"

namespace korvane::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

std::uint32_t Ip(const std::string& text) {
    std::uint32_t value = 0;
    std::size_t start = 0;
    for (int i = 0; i < 4; ++i) {
        const std::size_t end = text.find('.', start);
        value = value << 8 | static_cast<std::uint32_t>(std::stoul(text.substr(start, end - start)));
        start = end + 1;
    }
    return value;
}

struct FakeBox {
    std::string mac, ip, mask, gateway, dns;
    bool takesChanges = true;  // false: hears nothing, like a box that is off
    bool notices = true;       // false: takes the change but its notice is lost
    int passesToApply = 1;     // from its request to its notice, in passes of the wait
};

// One pass of the command's waits: what the boxes make of what was sent since the last.
class CFakeSegment {
public:
    CFakeSegment(CommandWorld& world, std::vector<FakeBox> boxes)
        : boxes(std::move(boxes)), world(world) {
        world.sleeper.onSleep = [this](std::chrono::milliseconds) { Pass(); };
    }

    void Pass() {
        std::vector<FakeDatagram> out;
        for (auto& change : changing) {
            if (--change.passesLeft != 0) continue;
            FakeBox& box = boxes[change.box];
            box.ip = change.wire.ip;
            box.mask = change.wire.mask;
            box.gateway = change.wire.gateway;
            // As a device: the servers of a "," or ";" list, reported joined by commas.
            std::string servers = change.wire.dns;
            std::replace(servers.begin(), servers.end(), ';', ',');
            if (!servers.empty() && servers.back() == ',') servers.pop_back();
            if (!servers.empty()) box.dns = servers;
            if (box.notices) out.push_back(Notice(Ip(box.ip)));
        }
        std::erase_if(changing, [](const Changing& c) { return c.passesLeft == 0; });
        const auto sent = world.network.Sent();
        for (; seen < sent.size(); ++seen) {
            // The same request leaves on both interfaces; a box hears it once.
            if (sent[seen].interfaceIndex != 4) continue;
            const WireFields wire = DecodeWire(sent[seen].bytes);
            if (wire.command == 1) {
                for (const FakeBox& box : boxes) {
                    out.push_back(Reply(box.mac, box.ip, box.mask, box.gateway, box.dns));
                }
            } else if (wire.command == 3) {
                requests.push_back(wire);
                for (std::size_t b = 0; b < boxes.size(); ++b) {
                    if (boxes[b].mac == wire.mac && boxes[b].takesChanges) {
                        changing.push_back({b, wire, boxes[b].passesToApply});
                    }
                }
            }
        }
        Settle(world, out);
        ++passes;
    }

    std::vector<WireFields> requests;  // every SetAddress, in order
    std::size_t passes = 0;
    std::vector<FakeBox> boxes;

private:
    struct Changing {
        std::size_t box;
        WireFields wire;
        int passesLeft;
    };
    CommandWorld& world;
    std::size_t seen = 0;
    std::vector<Changing> changing;
};

const char kHeader[] = "MAC,IP,mask,gateway,dns,elapsed_ms\n";

std::vector<FakeBox> ThreeBoxes() {
    return {{"0288ab000001", "10.88.0.1", "255.255.0.0", "10.88.0.101", "10.88.53.2,10.88.54.2"},
            {"0288ab000002", "10.88.0.2", "255.255.0.0", "10.88.0.101", "10.88.53.2"},
            {"0288ab000003", "10.88.0.3", "255.255.0.0", "10.88.0.101", ""}};
}

cli::ApplyOptions Options(bool json = false) {
    cli::ApplyOptions options;
    options.planName = "plan.csv";
    options.wait = std::chrono::seconds(10);
    options.json = json;
    return options;
}

TEST(ApplyCommandUnitTest, MovesTheDevicesOfAPlanTogetherVerifiesEachAndASecondRunChangesNothing) {
    CommandWorld world;
    CFakeSegment segment(world, ThreeBoxes());
    // Two factory twins: rows keyed by MAC, not by address, move each to its own.
    segment.boxes[1].ip = "10.88.0.1";
    const std::string plan = std::string(kHeader) +
                             "02:88:AB:00:00:01,10.88.1.1,255.255.255.0,10.88.1.254,\"10.88.53.2,"
                             "10.88.54.2\",0\n"
                             "0288ab000002,10.88.1.2/24,,10.88.1.254,10.88.1.53,0\n"
                             "0288ab000003,10.88.0.3,255.255.0.0,10.88.0.101,,0\n";
    EXPECT_EQ(cli::RunApply(world.context, Options(true), plan), cli::kExitOk);
    const std::string err = world.Err();
    EXPECT_THAT(err, HasSubstr("korvanectl: 2 devices answer with 10.88.0.1: 0288ab000001, "
                               "0288ab000002\n"));
    EXPECT_THAT(err, HasSubstr("line 2  0288ab000001  change: ip 10.88.0.1 → 10.88.1.1, mask "
                               "255.255.0.0 → 255.255.255.0, gateway 10.88.0.101 → 10.88.1.254\n"));
    EXPECT_THAT(err, HasSubstr("line 3  0288ab000002  change: ip 10.88.0.1 → 10.88.1.2, mask "
                               "255.255.0.0 → 255.255.255.0, gateway 10.88.0.101 → 10.88.1.254, "
                               "dns 10.88.53.2 → 10.88.1.53\n"));
    EXPECT_THAT(err, HasSubstr("line 4  0288ab000003  unchanged\n"));
    EXPECT_THAT(err, HasSubstr("korvanectl: apply: 2 of 2 changes verified\n"));
    const auto report = nlohmann::json::parse(world.Out());
    ASSERT_EQ(report.size(), 3u);
    EXPECT_EQ(report[0]["result"], "verified");
    EXPECT_EQ(report[0]["old_ip"], "10.88.0.1");
    EXPECT_EQ(report[0]["ip"], "10.88.1.1");
    EXPECT_EQ(report[1]["result"], "verified");
    EXPECT_EQ(report[1]["mask"], "255.255.255.0");
    EXPECT_EQ(report[2]["result"], "unchanged");
    EXPECT_TRUE(report[2]["elapsed_ms"].is_null());
    // Once each, together: both requests left before the first notice came.
    ASSERT_EQ(segment.requests.size(), 2u);
    EXPECT_EQ(segment.requests[0].mac, "0288ab000001");
    // The servers as the device reports them, the plan's or those it has.
    EXPECT_EQ(segment.requests[0].dns, "10.88.53.2,10.88.54.2");
    EXPECT_EQ(segment.requests[1].dns, "10.88.1.53");
    EXPECT_EQ(segment.requests[1].ip, "10.88.1.2");
    // The search, then a pass for the notices, a pass for the verifying answers; no more.
    EXPECT_LE(segment.passes, 4u);

    // The same plan again, against the segment as it is now: nothing to do.
    CommandWorld again;
    CFakeSegment now(again, segment.boxes);
    EXPECT_EQ(cli::RunApply(again.context, Options(), plan), cli::kExitOk);
    const std::string out = again.Out();
    EXPECT_THAT(out, HasSubstr("line 2  0288ab000001  unchanged\n"));
    EXPECT_THAT(out, HasSubstr("line 3  0288ab000002  unchanged\n"));
    EXPECT_THAT(out, HasSubstr("line 4  0288ab000003  unchanged\n"));
    EXPECT_THAT(out, Not(HasSubstr("change:")));
    EXPECT_TRUE(now.requests.empty());
    EXPECT_EQ(again.Err(), "");
}

TEST(ApplyCommandUnitTest, APlanWithAConflictIsRefusedBeforeAnythingIsSent) {
    struct Case {
        std::string name, rows;
        std::vector<std::string> refusals;
    };
    const Case cases[] = {
        {"a row not understood",
         "0288ab00000g,10.88.1.1,255.255.0.0,10.88.0.101,,0\n"
         "0288ab000002,10.88.1.300,255.255.0.0,10.88.0.101,,0\n",
         {"line 2  0288ab00000g  refused: not understood: '0288ab00000g' is not a MAC address",
          "line 3  0288ab000002  refused: not understood: ip '10.88.1.300' is not a dotted-quad"}},
        {"the same MAC twice",
         "0288ab000001,10.88.1.1,255.255.0.0,10.88.0.101,,0\n"
         "02-88-ab-00-00-01,10.88.1.2,255.255.0.0,10.88.0.101,,0\n",
         {"line 3  0288ab000001  refused: the same MAC as line 2"}},
        {"two rows with the same new IP",
         "0288ab000001,10.88.1.1,255.255.0.0,10.88.0.101,,0\n"
         "0288ab000002,10.88.1.1,255.255.0.0,10.88.0.101,,0\n",
         {"line 3  0288ab000002  refused: the same new IP as line 2"}},
        {"an address held by a device that keeps it",
         "0288ab000001,10.88.0.3,255.255.0.0,10.88.0.101,,0\n",
         {"line 2  0288ab000001  refused: 10.88.0.3 is held by 0288ab000003, which the plan does "
          "not move"}},
        {"a swap",
         "0288ab000001,10.88.0.2,255.255.0.0,10.88.0.101,,0\n"
         "0288ab000002,10.88.0.1,255.255.0.0,10.88.0.101,,0\n",
         {"line 2  0288ab000001  refused: swaps addresses with line 3: do it in two plans",
          "line 3  0288ab000002  refused: swaps addresses with line 2: do it in two plans"}},
        {"a ring of three",
         "0288ab000001,10.88.0.2,255.255.0.0,10.88.0.101,,0\n"
         "0288ab000002,10.88.0.3,255.255.0.0,10.88.0.101,,0\n"
         "0288ab000003,10.88.0.1,255.255.0.0,10.88.0.101,,0\n",
         {"line 2  0288ab000001  refused: swaps addresses with line 3",
          "line 3  0288ab000002  refused: swaps addresses with line 4",
          "line 4  0288ab000003  refused: swaps addresses with line 2"}},
        {"settings that cannot work",
         "0288ab000001,10.88.255.255,255.255.0.0,10.88.0.101,,0\n"
         "0288ab000002,10.88.1.2,255.0.255.0,10.88.0.101,,0\n"
         "0288ab000003,10.88.1.3,255.255.255.0,10.88.0.101,,0\n"
         "0288ab000009,224.0.0.1,255.255.255.0,0.0.0.0,,0\n",
         {"line 2  0288ab000001  refused: settings that cannot work: 10.88.255.255 is the broadcast "
          "address of its subnet",
          "line 3  0288ab000002  refused: settings that cannot work: mask 255.0.255.0 is not "
          "contiguous",
          "line 4  0288ab000003  refused: settings that cannot work: gateway 10.88.0.101 is outside "
          "10.88.1.3/255.255.255.0",
          "line 5  0288ab000009  refused: settings that cannot work: a device refuses these"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool dryRun : {false, true}) {
            CommandWorld world;
            CFakeSegment segment(world, ThreeBoxes());
            cli::ApplyOptions options = Options();
            options.dryRun = dryRun;
            EXPECT_EQ(cli::RunApply(world.context, options, kHeader + c.rows), cli::kExitFailure);
            const std::string out = world.Out();
            for (const std::string& refusal : c.refusals) EXPECT_THAT(out, HasSubstr(refusal));
            EXPECT_THAT(world.Err(), HasSubstr("rows refused; nothing was sent\n"));
            EXPECT_TRUE(segment.requests.empty());
        }
    }
}

TEST(ApplyCommandUnitTest, AChainOfMovesAndDuplicatesLeavingTheirAddressAreNoConflict) {
    CommandWorld world;
    CFakeSegment segment(world, ThreeBoxes());
    segment.boxes[1].ip = "10.88.0.1";  // a twin of the first
    cli::ApplyOptions options = Options();
    options.dryRun = true;
    // The first keeps 10.88.0.1 that its twin leaves; the third takes the twin's... nothing;
    // the second takes 10.88.0.3, which the third leaves for 10.88.0.9.
    const std::string plan = std::string(kHeader) +
                             "0288ab000001,10.88.0.1,255.255.0.0,10.88.0.101,10.88.53.2;10.88.54.2;,0\n"
                             "0288ab000002,10.88.0.3,255.255.0.0,10.88.0.101,10.88.53.2,0\n"
                             "0288ab000003,10.88.0.9,255.255.0.0,10.88.0.101,,0\n"
                             "0288ab0000ff,10.88.0.10,255.255.0.0,10.88.0.101,,0\n";
    EXPECT_EQ(cli::RunApply(world.context, options, plan), cli::kExitOk);
    EXPECT_EQ(world.Out(),
              "line 2  0288ab000001  unchanged\n"
              "line 3  0288ab000002  change: ip 10.88.0.1 → 10.88.0.3\n"
              "line 4  0288ab000003  change: ip 10.88.0.3 → 10.88.0.9\n"
              "line 5  0288ab0000ff  not found\n");
    EXPECT_TRUE(segment.requests.empty()) << "a dry run sends nothing";
}

TEST(ApplyCommandUnitTest, EachDeviceIsReportedForWhatItDidAndNothingIsRetriedUnasked) {
    CommandWorld world;
    std::vector<FakeBox> boxes = ThreeBoxes();
    boxes[0].takesChanges = false;  // off: no notice ever
    boxes[1].notices = false;       // takes it, but its notice is lost
    boxes[2].passesToApply = 3;
    boxes.push_back({"0288ab000004", "10.88.0.4", "255.255.0.0", "10.88.0.101", ""});
    CFakeSegment segment(world, boxes);
    const std::string plan = std::string(kHeader) +
                             "0288ab000001,10.88.1.1,255.255.0.0,10.88.0.101,,0\n"
                             "0288ab000002,10.88.1.2,255.255.0.0,10.88.0.101,10.88.53.2,0\n"
                             "0288ab000003,10.88.1.3,255.255.0.0,10.88.0.101,,0\n"
                             "0288ab000009,10.88.1.9,255.255.0.0,10.88.0.101,,0\n";
    cli::ApplyOptions options = Options(true);
    options.wait = std::chrono::seconds(6);
    EXPECT_EQ(cli::RunApply(world.context, options, plan), cli::kExitFailure);
    const auto report = nlohmann::json::parse(world.Out());
    ASSERT_EQ(report.size(), 4u);
    EXPECT_EQ(report[0]["result"], "no-notice");
    EXPECT_EQ(report[0]["reason"], "no AddressApplied notice from 10.88.1.1 within 6 s");
    EXPECT_EQ(report[1]["result"], "no-notice");
    EXPECT_EQ(report[2]["result"], "verified");
    EXPECT_GE(report[2]["elapsed_ms"].get<long long>(), 2000);
    EXPECT_EQ(report[3]["result"], "not-found");
    EXPECT_EQ(segment.requests.size(), 3u) << "a change is sent once";
    // Not found is a failure (1) before a time-out (3); without it, the time-outs say 3.
    CommandWorld again;
    std::vector<FakeBox> off = {boxes[0]};
    CFakeSegment segment2(again, off);
    EXPECT_EQ(cli::RunApply(again.context, options,
                            std::string(kHeader) + "0288ab000001,10.88.1.1,255.255.0.0,10.88.0.101,,0\n"),
              cli::kExitTimedOut);
    EXPECT_EQ(segment2.requests.size(), 1u);
}

TEST(ApplyCommandUnitTest, RetryParallelAndCtrlCDoWhatTheySay) {
    {
        SCOPED_TRACE("--retry 2 asks a silent device twice more, no more");
        CommandWorld world;
        std::vector<FakeBox> boxes = ThreeBoxes();
        boxes[0].takesChanges = false;
        CFakeSegment segment(world, boxes);
        cli::ApplyOptions options = Options();
        options.wait = std::chrono::seconds(2);
        options.retries = 2;
        EXPECT_EQ(cli::RunApply(world.context, options,
                                std::string(kHeader) +
                                    "0288ab000001,10.88.1.1,255.255.0.0,10.88.0.101,,0\n"),
                  cli::kExitTimedOut);
        EXPECT_EQ(segment.requests.size(), 3u);
    }
    {
        SCOPED_TRACE("--parallel 1: one in flight at a time");
        CommandWorld world;
        CFakeSegment segment(world, ThreeBoxes());
        std::vector<std::size_t> requestsAtPass;
        world.sleeper.onSleep = [&](std::chrono::milliseconds) {
            requestsAtPass.push_back(segment.requests.size());
            segment.Pass();
        };
        cli::ApplyOptions options = Options();
        options.parallel = 1;
        EXPECT_EQ(cli::RunApply(world.context, options,
                                std::string(kHeader) +
                                    "0288ab000001,10.88.1.1,255.255.0.0,10.88.0.101,,0\n"
                                    "0288ab000002,10.88.1.2,255.255.0.0,10.88.0.101,,0\n"),
                  cli::kExitOk);
        ASSERT_EQ(segment.requests.size(), 2u);
        // Requests heard by the segment at each pass: the second left only once the first was
        // verified (its notice a pass after it, its answer a pass later).
        EXPECT_EQ(requestsAtPass, (std::vector<std::size_t>{0, 0, 1, 1, 1, 2, 2}));
    }
    {
        SCOPED_TRACE("Ctrl+C: no further request; those in flight get the grace");
        CommandWorld world;
        std::vector<FakeBox> boxes = ThreeBoxes();
        boxes[0].passesToApply = 100;
        CFakeSegment segment(world, boxes);
        cli::ApplyOptions options = Options(true);
        options.parallel = 1;
        options.wait = std::chrono::seconds(600);
        options.stopRequested = [&] { return segment.passes >= 2; };
        EXPECT_EQ(cli::RunApply(world.context, options,
                                std::string(kHeader) +
                                    "0288ab000001,10.88.1.1,255.255.0.0,10.88.0.101,,0\n"
                                    "0288ab000002,10.88.1.2,255.255.0.0,10.88.0.101,,0\n"),
                  cli::kExitFailure);
        const auto report = nlohmann::json::parse(world.Out());
        EXPECT_EQ(report[0]["result"], "no-notice");
        EXPECT_EQ(report[0]["reason"], "no AddressApplied notice from 10.88.1.1 before the stop");
        EXPECT_EQ(report[1]["result"], "not-sent");
        EXPECT_EQ(segment.requests.size(), 1u);
        // The grace, not the ten minutes.
        EXPECT_LT(world.sleeper.Now() - platform::ISleeper::TimePoint{}, std::chrono::seconds(20));
    }
}

TEST(ApplyCommandUnitTest, FailuresOfThePlanAndOfTheNetworkAreTold) {
    {
        SCOPED_TRACE("a plan that is no plan: nothing opened, nothing sent");
        CommandWorld world;
        EXPECT_EQ(cli::RunApply(world.context, Options(), "hello\n"), cli::kExitFailure);
        EXPECT_THAT(world.Err(), HasSubstr("korvanectl: apply: plan.csv: line 1: no MAC column"));
        EXPECT_THAT(world.Err(), HasSubstr("nothing was sent\n"));
        EXPECT_TRUE(world.network.Sent().empty());
        EXPECT_TRUE(world.network.bindAttempts.empty());
    }
    {
        SCOPED_TRACE("the search cannot be sent");
        CommandWorld world;
        world.network.refuseSends = true;
        EXPECT_EQ(cli::RunApply(world.context, Options(), std::string(kHeader)), cli::kExitFailure);
        EXPECT_EQ(world.Err(), "korvanectl: search request not sent: Network is unreachable\n");
    }
    {
        SCOPED_TRACE("a SetAddress that cannot be sent is reported, not retried");
        CommandWorld world;
        CFakeSegment segment(world, ThreeBoxes());
        world.sleeper.onSleep = [&](std::chrono::milliseconds) {
            segment.Pass();
            std::lock_guard lock(world.network.mutex);
            world.network.refuseSends = true;
        };
        EXPECT_EQ(cli::RunApply(world.context, Options(true),
                                std::string(kHeader) +
                                    "0288ab000001,10.88.1.1,255.255.0.0,10.88.0.101,,0\n"),
                  cli::kExitFailure);
        const auto report = nlohmann::json::parse(world.Out());
        EXPECT_EQ(report[0]["result"], "not-sent");
        EXPECT_THAT(world.Err(), HasSubstr("korvanectl: SetAddress not sent: Network is unreachable\n"));
    }
}

}  // namespace
}  // namespace korvane::test
