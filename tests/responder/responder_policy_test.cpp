// SPDX-License-Identifier: MIT
// Who may change the device as config.ini says while the responder runs: each SetAddress is
// judged by the file as it is then, through the host's own profile files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/responder/responder_fixture.h"

namespace korvane {
namespace {

using namespace std::chrono_literals;
using test::Entries;
using test::kMac;
using test::ResponderTest;
using test::SetAddress;
using ::testing::Contains;
namespace fs = std::filesystem;

TEST_F(ResponderTest, AnEditOfWhoMayChangeTheDeviceHoldsFromTheNextChangeOn) {
    if (!encoderFolder) GTEST_SKIP() << test::kNoEncoderFolder;
    const std::string usual =
        "netIds=eth0\nnetSetInf=" + deviceFile + "\nencoderDInf=" + encoderDFile + "\n";
    // Started with no limit at all.
    Start();
    Settle();
    Search(5003);
    // The window counts from the start, not from the edit.
    const auto started = host.gate.Now();
    while (host.gate.Now() - started < 90s) NextPass();
    struct Step {
        const char* name;
        std::string keys;         // besides the usual ones; "-": config.ini removed
        const char16_t* refusal;  // nullptr: applied
    };
    const Step steps[] = {
        {"managers added", "managers=10.2.0.0/16\n",
         u"SetAddress refused: 10.1.0.99 is not in managers"},
        {"a window that closed a minute after the start", "commissionMinutes=1\n",
         u"SetAddress refused: commissioning window closed (commissionMinutes 1)"},
        {"a value not understood", "managers=10.1.0.0/24, 10.1.0.300\n",
         u"SetAddress refused: the settings of who may change the device are not understood"},
        {"a value too long to read whole",
         "managers=10.71.0.2," + std::string(238, ' ') + "10.72.0.0/24\n",
         u"SetAddress refused: the settings of who may change the device are not understood"},
        {"config.ini gone", "-",
         u"SetAddress refused: the settings of who may change the device cannot be read"},
        {"the requester among the managers, the window still open",
         "commissionMinutes=5\nmanagers=10.2.0.0/16, 10.1.0.0/24\n", nullptr},
    };
    for (const Step& step : steps) {
        if (step.keys == "-") {
            fs::remove(root / "config.ini");
        } else {
            WriteConfig(usual + step.keys);
        }
        const std::string before = test::ReadFileText(deviceFile);
        host.timeline.Clear();
        test::CMemoryEventSink stepEvents;
        CQuenlowGlobal::SetEventSink(&stepEvents);
        Deliver(SetAddress(kMac, "10.1.7.7", "10.1.7.1", "255.255.0.0", "10.1.7.53"), 5004);
        ASSERT_TRUE(host.gate.Step()) << step.name;
        CQuenlowGlobal::SetEventSink(&events);
        if (step.refusal == nullptr) {
            EXPECT_THAT(host.timeline.Entries(),
                        Contains("address eth0 10.1.7.7 255.255.0.0 10.1.7.1"))
                << step.name;
            continue;
        }
        // Nothing written, run or rebooted: the refusal is told, the pass goes on.
        EXPECT_EQ(host.timeline.Entries(), (Entries{"send 5 port 5004", "sleep 1000"}))
            << step.name;
        EXPECT_EQ(test::ReadFileText(deviceFile), before) << step.name;
        EXPECT_FALSE(fs::exists(root / "d" / "encoder" / "Encoder.cfg")) << step.name;
        EXPECT_THAT(stepEvents.Texts(), Contains(std::u16string(step.refusal))) << step.name;
        // A refusal is traced once a second at most: the next step is a pass later.
        NextPass();
    }
}

}  // namespace
}  // namespace korvane
