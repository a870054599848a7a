// SPDX-License-Identifier: MIT
// 50 real devices in the lab (root only) moved by one plan: a speed goal, so label perf
// (bench/plan-apply measures the same for any number).
#include "tests/lab/apply_lab.h"

namespace korvane::test::lab {
namespace {

// The done-when of the command: 50 devices, two of them twins at one address, moved and each
// verified; the same plan again changes nothing; and the whole takes no longer than 1.3 times
// one device alone. Long (three rounds of real pauses and reboots): a speed goal, label perf.
TEST_F(ApplyLabTest, FiftyDevicesWithTwinsAreMovedAndVerifiedAsFastAsOneAlone) {
    Up(50);
    Readdress(2, LabIp(1), 18);
    std::string err;
    int status = 0;
    const std::string csv = Ctl("search --csv --wait 3", &status, &err);
    ASSERT_EQ(status, 0) << err;
    // In the order they answered.
    EXPECT_TRUE(Contains(err, "korvanectl: 2 devices answer with 10.88.1.1: 0288ab000001, "
                              "0288ab000002\n") ||
                Contains(err, "korvanectl: 2 devices answer with 10.88.1.1: 0288ab000002, "
                              "0288ab000001\n"))
        << err;
    const std::string plan = EditedPlan(csv, 40);
    ASSERT_EQ(std::count(plan.begin(), plan.end(), '\n'), 51) << csv;

    Clock::duration fifty{};
    const auto report = Apply(plan, "--wait 120", status, fifty, err);
    EXPECT_EQ(status, 0) << err;
    ASSERT_TRUE(report.is_array() && report.size() == 50u) << err;
    std::map<std::string, nlohmann::json> byMac;
    for (const auto& row : report) byMac[row["mac"]] = row;
    for (int i = 1; i <= 50; ++i) {
        SCOPED_TRACE(i);
        const auto& row = byMac[Mac(i)];
        EXPECT_EQ(row["result"], "verified") << row.dump();
        EXPECT_EQ(row["ip"], "10.88.40." + std::to_string(i));
        EXPECT_EQ(row["old_ip"], i == 2 ? LabIp(1) : LabIp(i));
        EXPECT_TRUE(Contains(DeviceFile(i, "device.ini"), "IP=10.88.40." + std::to_string(i)));
    }
    EXPECT_TRUE(Contains(err, "\n50 verified, 0 failed, 0 refused in ")) << err;

    Clock::duration again{};
    const auto second = Apply(plan, "--wait 120", status, again, err);
    EXPECT_EQ(status, 0) << err;
    ASSERT_TRUE(second.is_array() && second.size() == 50u) << err;
    for (const auto& row : second) EXPECT_EQ(row["result"], "unchanged") << row.dump();
    EXPECT_FALSE(Contains(err, "answer with")) << "the twins have addresses of their own now";

    // One device alone, of the same kind (two DNS servers before, one after).
    Clock::duration one{};
    const auto alone =
        Apply(EditedPlan(Ctl("search --csv --wait 3"), 41, {4}), "--wait 120", status, one, err);
    EXPECT_EQ(status, 0) << err;
    ASSERT_TRUE(alone.is_array() && alone.size() == 1u) << err;
    EXPECT_EQ(alone[0]["result"], "verified");

    std::cout << "apply: 50 devices in " << Seconds(fifty) << " s, one device alone in "
              << Seconds(one) << " s (ratio " << Seconds(fifty) / Seconds(one)
              << "); the same plan again in " << Seconds(again) << " s" << std::endl;
    EXPECT_LE(Seconds(fifty), 1.3 * Seconds(one));
}

}  // namespace
}  // namespace korvane::test::lab
