// SPDX-License-Identifier: MIT
// The start-up rules on readings alone, as the responder's start and device show use them.
#include "responder/startup_plan.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/utf.h"

namespace korvane {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Baseline for the tests: with no arguments the plan has no stop and no port warning, so a test
// changes just the reading it is about. The port travels as a pair, the number that was read and
// the text as written, because the two can disagree.
StartReadings Readable(std::u16string portText = {}, std::uint32_t portValue = 5001) {
    StartReadings readings;
    ConfigLocation location;
    location.installPathRead = true;
    location.installPath = u"D:\\app\\";
    location.configFile = u"D:\\app\\config.ini";
    readings.location = location;
    readings.udpPort = {portValue, std::move(portText)};
    return readings;
}

// Keeps the order of the warnings, which ElementsAre then checks, and drops each warning's trace.
std::vector<std::string> Texts(const std::vector<StartWarning>& warnings) {
    std::vector<std::string> texts;
    for (const StartWarning& warning : warnings) texts.push_back(Utf16ToUtf8(warning.text));
    return texts;
}

// Both failures are set at once to show precedence: the shell's failure is reported with its own
// detail, and the key's failure surfaces only once the shell is ready.
TEST(StartPlan, TheShellThenTheKeyStopAStartAndTheRestIsStillJudged) {
    StartReadings readings = Readable(u"abc", 0);
    readings.shellReady = Outcome::Failed("ip: not found");
    readings.location = Outcome::Failed("registry.ini: No such file or directory");
    StartPlan plan = PlanStart(readings);
    EXPECT_EQ(plan.stop, StartPlan::Stop::ShellNotReady);
    EXPECT_EQ(plan.stopDetail, "ip: not found");
    EXPECT_EQ(StopTrace(plan.stop), u"network shell unavailable");

    readings.shellReady = Outcome::Done();
    plan = PlanStart(readings);
    EXPECT_EQ(plan.stop, StartPlan::Stop::KeyNotOpened);
    EXPECT_EQ(plan.stopDetail, "registry.ini: No such file or directory");
    EXPECT_EQ(StopTrace(plan.stop), u"Init Regedit Entry Failure");
    // The port text is still "abc" here, yet a start stopped at the key gives no warnings.
    EXPECT_THAT(StartWarnings(plan, readings), IsEmpty());

    // A shell that cannot run stops the start; what was read is judged all the same.
    readings = Readable(u"abc", 0);
    readings.shellReady = Outcome::Failed("ip: not found");
    plan = PlanStart(readings);
    EXPECT_EQ(plan.stop, StartPlan::Stop::ShellNotReady);
    EXPECT_TRUE(plan.portNotAsMeant);
}

// The bound port is the low 16 bits of the value read: 70000 - 65536 = 4464, and 0xFFFFFFFF gives
// 65535. The flag follows the text, not the result, so "0x10" and "005001" are flagged although 16
// and 5001 are usable ports. Empty text is not flagged, as the default then stands.
TEST(StartPlan, PortsAsWrittenAndAsBound) {
    struct Case {
        std::u16string text;
        std::uint32_t value;  // as the profile call reads it
        std::uint16_t bound;
        bool notAsMeant;
    };
    const Case cases[] = {
        {u"", 5001, 5001, false},
        {u"5001", 5001, 5001, false},
        {u"1", 1, 1, false},
        {u"65535", 65535, 65535, false},
        {u"0", 0, 0, true},
        {u"70000", 70000, 4464, true},
        {u"-1", 0xFFFFFFFF, 65535, true},
        {u"abc", 0, 0, true},
        {u"0x10", 16, 16, true},
        {u"005001", 5001, 5001, true},
    };
    for (const Case& c : cases) {
        // Names the failing row by its port text, since all rows share the same expectations.
        SCOPED_TRACE(Utf16ToUtf8(c.text));
        const StartReadings readings = Readable(c.text, c.value);
        const StartPlan plan = PlanStart(readings);
        EXPECT_EQ(plan.stop, StartPlan::Stop::None);
        EXPECT_EQ(plan.port, c.bound);
        EXPECT_EQ(plan.portNotAsMeant, c.notAsMeant);
        EXPECT_EQ(StartWarnings(plan, readings).size(), c.notAsMeant ? 1U : 0U);
    }
    const StartReadings wrapped = Readable(u"70000", 70000);
    EXPECT_THAT(Texts(StartWarnings(PlanStart(wrapped), wrapped)),
                ElementsAre("udpport \"70000\" is not a port of 1-65535: port 4464 is bound"));
    // Port 0 has its own wording, because binding to 0 lets the system choose a free port.
    const StartReadings none = Readable(u"abc", 0);
    EXPECT_THAT(Texts(StartWarnings(PlanStart(none), none)),
                ElementsAre("udpport \"abc\" is not a port of 1-65535: any free port is bound"));
}

TEST(StartPlan, DefaultsThatApplyAreWarnedOfInTheOrderOfTheStart) {
    // Only the text is replaced, so the value stays at 5001 and the last warning names that port.
    StartReadings readings = Readable(u"x");
    // The path strings stay filled in: the first warning still has to name the file that is read
    // instead.
    readings.location->installPathRead = false;
    readings.configReadable = Outcome::Failed("D:\\app\\config.ini: No such file or directory");
    const StartPlan plan = PlanStart(readings);
    EXPECT_TRUE(plan.installPathDefault);
    const std::vector<StartWarning> warnings = StartWarnings(plan, readings);
    // An ASSERT, because the next check indexes the first element and must not run on an empty
    // list.
    ASSERT_EQ(warnings.size(), 3U);
    // The trace is the short fixed phrase alone; the text of the same warning goes on to say what
    // applies instead.
    EXPECT_EQ(warnings[0].trace, u"Init Get installPath failure");
    EXPECT_THAT(Texts(warnings),
                ElementsAre("Init Get installPath failure: the configuration is read from "
                            "D:\\app\\config.ini",
                            "configuration file D:\\app\\config.ini: No such file or directory: "
                            "the defaults apply",
                            "udpport \"x\" is not a port of 1-65535: port 5001 is bound"));
}

TEST(StartPlan, SearchesAreAnsweredOnlyForANetIdsThatMatches) {
    // Empty netIds win over the match flag: even with true passed, the result is NetIdsEmpty and
    // not Answered.
    EXPECT_EQ(PlanServing(u"", true), Serving::NetIdsEmpty);
    EXPECT_EQ(PlanServing(u"eth7", false), Serving::NetIdsUnmatched);
    EXPECT_EQ(PlanServing(u"eth0", true), Serving::Answered);
    EXPECT_EQ(ServingWarning(Serving::Answered, u"eth0"), std::nullopt);
    EXPECT_EQ(ServingWarning(Serving::NetIdsUnmatched, u"eth7"),
              u"netIds \"eth7\" matches no adapter: no search is answered");
    EXPECT_EQ(ServingWarning(Serving::NetIdsEmpty, u""), u"netIds is empty: no search is answered");
}

}  // namespace
}  // namespace korvane
