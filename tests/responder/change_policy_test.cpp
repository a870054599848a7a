// SPDX-License-Identifier: MIT
// Who may change the device, on the values of section "service" alone: the window after the
// start, the managers' addresses, both, neither, and values that are not understood.
#include "responder/change_policy.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/utf.h"

namespace korvane {
namespace {

using namespace std::chrono_literals;

// Checks when a change of address is accepted and how the settings behind that decision are put
// into words. Text for commissionMinutes and managers goes through ReadChangePolicy, and the
// resulting ChangePolicy is handed to ChangeAllowed, DescribeCommission or DescribeManagers, or
// has its problems read directly. The time since the start is an argument, so nothing here waits
// for a clock and the checks share no state. Source addresses are 32-bit numbers with the first
// octet in the highest byte: 0x0A140007 is 10.20.0.7.
constexpr std::uint32_t k10_20_0_7 = 0x0A140007;
constexpr std::uint32_t k10_20_1_5 = 0x0A140105;
constexpr std::uint32_t k10_30_0_1 = 0x0A1E0001;

// Sets two values and leaves the rest as ServiceValues starts them, so a refusal or problem can
// come from nothing but the arguments.
ChangePolicy Policy(const char* minutes, const char* managers) {
    ServiceValues values;
    values.commissionMinutes = Utf8ToUtf16(minutes);
    values.managers = Utf8ToUtf16(managers);
    return ReadChangePolicy(values);
}

TEST(ChangePolicy, ASetAddressIsActedOnInsideTheWindowAndFromAManagerOnly) {
    struct Case {
        const char* minutes;
        const char* managers;
        std::uint32_t source;
        // Rows may use hours, minutes or seconds because chrono converts them to milliseconds
        // without loss; 15min - 1ms is the last moment of a 15 minute window.
        std::chrono::milliseconds sinceStart;
        const char* refusal;  // nullptr: acted on
    };
    const Case cases[] = {
        // Neither set: as the protocol has it, from anybody at any time.
        {"", "", k10_30_0_1, 1000h, nullptr},
        {"15", "", k10_30_0_1, 0ms, nullptr},
        {"15", "", k10_30_0_1, 15min - 1ms, nullptr},
        // The boundary: 15 minutes after the start the window is closed.
        {"15", "", k10_30_0_1, 15min, "commissioning window closed (commissionMinutes 15)"},
        {"15", "", k10_30_0_1, 20h, "commissioning window closed (commissionMinutes 15)"},
        {"0", "", k10_30_0_1, 0ms, "commissioning window closed (commissionMinutes 0)"},
        // Long uptimes: past 2^31 ms (24.8 days) and 2^32 ms, and a window's most, past 2^31 s.
        {"999999", "", k10_30_0_1, 999999min - 1ms, nullptr},
        {"999999", "", k10_30_0_1, 999999min,
         "commissioning window closed (commissionMinutes 999999)"},
        {"15", "", k10_30_0_1, 25 * 24h, "commissioning window closed (commissionMinutes 15)"},
        {"15", "", k10_30_0_1, 2147483648s, "commissioning window closed (commissionMinutes 15)"},
        {" 007 ", "", k10_30_0_1, 6min, nullptr},
        {"", "10.20.0.0/24", k10_20_0_7, 1000h, nullptr},
        {"", "10.20.0.0/24", k10_20_1_5, 0ms, "10.20.1.5 is not in managers"},
        {"", "10.20.0.0/24, 10.20.1.5", k10_20_1_5, 0ms, nullptr},
        {"", "10.20.1.5,", k10_20_1_5, 0ms, nullptr},
        {"", "10.20.1.5", k10_20_0_7, 0ms, "10.20.0.7 is not in managers"},
        {"", "0.0.0.0/0", k10_30_0_1, 0ms, nullptr},
        // Both: each must let it through.
        {"15", "10.20.0.0/24", k10_20_0_7, 1min, nullptr},
        {"15", "10.20.0.0/24", k10_30_0_1, 1min, "10.30.0.1 is not in managers"},
        {"15", "10.20.0.0/24", k10_20_0_7, 16min,
         "commissioning window closed (commissionMinutes 15)"},
        // Not understood: nothing is acted on, whoever asks and whenever.
        {"-5", "", k10_20_0_7, 0ms,
         "the settings of who may change the device are not understood"},
        {"15m", "", k10_20_0_7, 0ms,
         "the settings of who may change the device are not understood"},
        {"1000000", "", k10_20_0_7, 0ms,
         "the settings of who may change the device are not understood"},
        {"", "10.20.0.0/33", k10_20_0_7, 0ms,
         "the settings of who may change the device are not understood"},
        {"", "10.20.0.0/24,,10.20.1.5", k10_20_0_7, 0ms,
         "the settings of who may change the device are not understood"},
        {"", "10.20.0.0/24 10.20.1.5", k10_20_0_7, 0ms,
         "the settings of who may change the device are not understood"},
        {"", "manager.example", k10_20_0_7, 0ms,
         "the settings of who may change the device are not understood"},
        {"15", "10.20.0.0/24;10.20.1.5", k10_20_0_7, 0ms,
         "the settings of who may change the device are not understood"},
    };
    for (const Case& c : cases) {
        // The quotes keep empty and padded values visible in a failure message.
        const std::string name = std::string("\"") + c.minutes + "\" \"" + c.managers + "\" " +
                                 std::to_string(c.sinceStart.count()) + " ms";
        const Outcome allowed =
            ChangeAllowed(Policy(c.minutes, c.managers), c.source, c.sinceStart);
        if (c.refusal == nullptr) {
            EXPECT_TRUE(allowed.done()) << name << ": " << allowed.reason();
        } else {
            EXPECT_FALSE(allowed.done()) << name;
            // The full text is compared because it tells which rule refused: the window, the
            // managers or a value not understood.
            EXPECT_EQ(allowed.reason(), c.refusal) << name;
        }
    }
}

TEST(ChangePolicy, ValuesNotUnderstoodAreNamedEachAndEveryOtherIsNot) {
    EXPECT_TRUE(Policy("", "").problems.empty());
    EXPECT_TRUE(Policy("999999", "10.20.0.0/24, 10.20.1.5").problems.empty());
    const ChangePolicy minutes = Policy("-5", "");
    // Must be ASSERT: the next line indexes the vector, which would be out of range if it were
    // empty.
    ASSERT_EQ(minutes.problems.size(), 1u);
    EXPECT_EQ(minutes.problems[0], "commissionMinutes \"-5\" is not a number of minutes from 0 to "
                                   "999999: no SetAddress is acted on");
    const ChangePolicy both = Policy("x", "10.20.0.0/24, 10.20.300.1");
    ASSERT_EQ(both.problems.size(), 2u);
    EXPECT_EQ(both.problems[1], "managers: \"10.20.300.1\" is not an IPv4 address or CIDR block "
                                "(A.B.C.D or A.B.C.D/LEN): no SetAddress is acted on");
    // A list not understood is never taken for no list, which would mean any manager.
    EXPECT_EQ(DescribeManagers(both), "not understood: no change accepted");
}

TEST(ChangePolicy, WhatEachSettingMeansNow) {
    struct Case {
        const char* minutes;
        // With nullopt there is no elapsed time to subtract, so the text gives the full length of
        // the window instead of what is left.
        std::optional<std::chrono::milliseconds> sinceStart;
        const char* meaning;
    };
    // Minutes left are rounded up, so an open window is never described as having 0 left: 15min
    // less 3min 1s is 11min 59s and reads as 12, and the last 30 seconds read as 1, with "minute"
    // in the singular. 30 days are 43200 minutes, and 999999 - 43200 gives 956799. A setting of 0
    // has a text of its own, apart from that of a window that has run out.
    const Case cases[] = {
        {"", 3min, "changes accepted at any time"},
        {"15", 3min, "changes accepted for 12 more minutes"},
        {"15", 3min + 1s, "changes accepted for 12 more minutes"},
        {"15", 14min + 30s, "changes accepted for 1 more minute"},
        {"15", 15min, "window closed"},
        {"0", 0ms, "window closed: no change accepted"},
        {"15", std::nullopt, "changes accepted for 15 minutes after the responder starts"},
        {"999999", 30 * 24h, "changes accepted for 956799 more minutes"},
        {"999999", 999998min + 30s, "changes accepted for 1 more minute"},
        {"999999", 2147483648s, "window closed"},
        {"soon", 3min, "not understood: no change accepted"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DescribeCommission(Policy(c.minutes, ""), c.sinceStart), c.meaning) << c.minutes;
    }
    EXPECT_EQ(DescribeManagers(Policy("", "")), "any manager");
    // The description is put together from the parsed entries, not copied: the stray spaces are
    // gone and the separator is always a comma and a space.
    EXPECT_EQ(DescribeManagers(Policy("", " 10.20.0.0/24 ,10.20.1.5")),
              "changes only from 10.20.0.0/24, 10.20.1.5");
}

}  // namespace
}  // namespace korvane
