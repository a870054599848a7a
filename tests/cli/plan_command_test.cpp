// SPDX-License-Identifier: MIT
// plan against the fake network: the plan it writes is one that apply takes, and a request
// that cannot make one writes nothing.
#include "cli/plan_command.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/apply_command.h"
#include "tests/cli/command_world.h"

namespace korvane::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr std::uint32_t kRelayA = 0x0A470002;  // 10.71.0.2

// Five factory twins at 10.99.1.108 and two with their own addresses, one of them in the range.
std::vector<FakeDatagram> Segment() {
    std::vector<FakeDatagram> replies;
    for (const char* mac :
         {"0288ab000005", "0288ab000003", "0288ab000001", "0288ab000004", "0288ab000002"}) {
        replies.push_back(Reply(mac, "10.99.1.108", "255.255.255.0", "10.99.1.1", "10.99.1.53"));
    }
    replies.push_back(Reply("0288ab0000f1", "10.88.3.2", "255.255.255.0", "10.88.3.254", ""));
    replies.push_back(Reply("0288ab0000f2", "10.99.1.20", "255.255.255.0", "10.99.1.1", ""));
    return replies;
}

// Every search is answered by the whole segment.
void Answer(CommandWorld& world) {
    world.sleeper.onSleep = [&world](std::chrono::milliseconds) { Settle(world, Segment()); };
}

cli::PlanOptions Twins() {
    cli::PlanOptions options;
    options.wait = std::chrono::seconds(1);
    options.only = "10.99.1.108";
    options.range = "10.88.3.1-10.88.3.20/24";
    options.gateway = "10.88.3.254";
    return options;
}

TEST(PlanCommandUnitTest, ThePlanOfTheTwinsIsOneThatApplyTakesAsItIs) {
    for (const bool json : {false, true}) {
        SCOPED_TRACE(json ? "--json" : "CSV");
        CommandWorld world;
        Answer(world);
        cli::PlanOptions options = Twins();
        options.json = json;
        options.dns = "10.88.3.53";
        ASSERT_EQ(cli::RunPlan(world.context, options), cli::kExitOk) << world.Err();
        const std::string plan = world.Out();
        if (!json) {
            // .2 is held by a device the plan leaves where it is.
            EXPECT_EQ(plan,
                      "MAC,IP,mask,gateway,dns\n"
                      "0288ab000001,10.88.3.1,255.255.255.0,10.88.3.254,10.88.3.53\n"
                      "0288ab000002,10.88.3.3,255.255.255.0,10.88.3.254,10.88.3.53\n"
                      "0288ab000003,10.88.3.4,255.255.255.0,10.88.3.254,10.88.3.53\n"
                      "0288ab000004,10.88.3.5,255.255.255.0,10.88.3.254,10.88.3.53\n"
                      "0288ab000005,10.88.3.6,255.255.255.0,10.88.3.254,10.88.3.53\n");
        } else {
            const auto rows = nlohmann::json::parse(plan);
            ASSERT_EQ(rows.size(), 5u);
            EXPECT_EQ(rows[4], nlohmann::json({{"mac", "0288ab000005"},
                                               {"ip", "10.88.3.6"},
                                               {"mask", "255.255.255.0"},
                                               {"gateway", "10.88.3.254"},
                                               {"dns", "10.88.3.53"}}));
        }
        EXPECT_EQ(world.Err(),
                  "korvanectl: plan: 5 of the 7 devices that answered, 10.88.3.1 to 10.88.3.6\n");

        CommandWorld applying;
        Answer(applying);
        cli::ApplyOptions dryRun;
        dryRun.planName = "-";
        dryRun.dryRun = true;
        EXPECT_EQ(cli::RunApply(applying.context, dryRun, plan), cli::kExitOk) << applying.Err();
        const std::string lines = applying.Out();
        for (const char* line : {"0288ab000001", "0288ab000005"})
            EXPECT_THAT(lines, HasSubstr(line));
        EXPECT_THAT(lines, HasSubstr("ip 10.99.1.108 → 10.88.3.6"));
        EXPECT_THAT(lines, Not(HasSubstr("refused")));
        EXPECT_THAT(lines, Not(HasSubstr("0288ab0000f")));
    }
}

TEST(PlanCommandUnitTest, ARequestThatCannotMakeAPlanWritesNothing) {
    struct Case {
        const char* what;
        void (*change)(cli::PlanOptions&);
        std::optional<std::string> from;
        int exit;
        const char* err;
        bool searched;
    };
    const std::vector<Case> cases = {
        {"reversed",
         [](cli::PlanOptions& o) { o.range = "10.88.3.20-10.88.3.1/24"; },
         {},
         cli::kExitUsage,
         "korvanectl: plan: the range 10.88.3.20-10.88.3.1 is reversed",
         false},
        {"not a range",
         [](cli::PlanOptions& o) { o.range = "10.88.3.1"; },
         {},
         cli::kExitUsage,
         "korvanectl: plan: --range: '10.88.3.1' is not a range FIRST-LAST[/LEN]",
         false},
        {"no mask",
         [](cli::PlanOptions& o) { o.range = "10.88.3.1-10.88.3.9"; },
         {},
         cli::kExitUsage,
         "no mask: give --mask M, or the range as FIRST-LAST/LEN",
         false},
        {"two masks",
         [](cli::PlanOptions& o) { o.mask = "255.255.0.0"; },
         {},
         cli::kExitUsage,
         "--mask 255.255.0.0 and the range's /LEN (255.255.255.0) differ",
         false},
        {"gateway in the range",
         [](cli::PlanOptions& o) { o.gateway = "10.88.3.1"; },
         {},
         cli::kExitUsage,
         "holds the gateway 10.88.3.1",
         false},
        {"not in the mask's subnet",
         [](cli::PlanOptions& o) { o.range = "10.88.3.1-10.88.4.9/24"; },
         {},
         cli::kExitUsage,
         "is not within one subnet of mask 255.255.255.0",
         false},
        {"a bad --only",
         [](cli::PlanOptions& o) { o.only = "10.99.1"; },
         {},
         cli::kExitUsage,
         "--only: '10.99.1' is not a dotted-quad IPv4 address",
         false},
        {"a bad --dns",
         [](cli::PlanOptions& o) { o.dns = "10.1.1.1,x"; },
         {},
         cli::kExitUsage,
         "--dns: 'x' is not a dotted-quad IPv4 address",
         false},
        {"a list that is none", [](cli::PlanOptions&) {}, "0288ab000001\nnonsense\n",
         cli::kExitFailure, "korvanectl: plan: list.txt: line 2: 'nonsense' is not a MAC address",
         false},
        {"unknown MACs", [](cli::PlanOptions&) {}, "0288ab000001\n0288abffffff\n",
         cli::kExitFailure,
         "korvanectl: plan: 1 of the 2 MACs of the list did not answer: 0288abffffff (7 devices "
         "answered within 1 s); nothing was written\n",
         true},
        {"too small",
         [](cli::PlanOptions& o) { o.range = "10.88.3.1-10.88.3.4/24"; },
         {},
         cli::kExitFailure,
         "has 3 free addresses for 5 devices: 2 missing",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CommandWorld world;
        Answer(world);
        cli::PlanOptions options = Twins();
        options.fromName = "list.txt";
        c.change(options);
        EXPECT_EQ(cli::RunPlan(world.context, options,
                               c.from ? std::optional<std::string_view>(*c.from) : std::nullopt),
                  c.exit);
        EXPECT_EQ(world.Out(), "");
        const std::string err = world.Err();
        EXPECT_THAT(err, HasSubstr(c.err));
        EXPECT_THAT(err, HasSubstr("; nothing was written\n"));
        EXPECT_EQ(!world.network.Sent().empty(), c.searched);
    }
}

TEST(PlanCommandUnitTest, DevicesBehindARelayAreWrittenWithTheirVia) {
    CommandWorld world;
    std::vector<ScriptedRelay> relays(1);
    relays[0].address = kRelayA;
    relays[0].forwards = {
        {HandMadeReply("027100000001", "10.99.1.108", "", "255.255.255.0", ""), 0x0A47000B}};
    std::size_t seen = 0;
    world.sleeper.onSleep = [&](std::chrono::milliseconds) {
        Settle(world, {Reply("0288ab000001", "10.99.1.108", "255.255.255.0", "", "")});
        AnswerRelays(world, relays, seen);
    };
    cli::PlanOptions options = Twins();
    options.route.via = {"10.71.0.2"};
    ASSERT_EQ(cli::RunPlan(world.context, options), cli::kExitOk) << world.Err();
    EXPECT_EQ(world.Out(),
              "MAC,IP,mask,gateway,dns,via\n"
              "027100000001,10.88.3.1,255.255.255.0,10.88.3.254,,10.71.0.2:5002\n"
              "0288ab000001,10.88.3.2,255.255.255.0,10.88.3.254,,\n");
}

}  // namespace
}  // namespace korvane::test
