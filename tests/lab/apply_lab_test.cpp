// SPDX-License-Identifier: MIT
// apply refusing a plan and watch following a segment of real devices in the lab (root only).
#include <sys/wait.h>

#include "tests/lab/apply_lab.h"

namespace korvane::test::lab {
namespace {

// A plan with a conflict sends nothing; watch tells a device that reboots as gone and back,
// and one whose address changes as changed.
TEST_F(ApplyLabTest, AConflictSendsNothingAndWatchFollowsARebootAndAChange) {
    Up(3);
    int status = 0;
    std::string err;
    const std::string csv = Ctl("search --csv --wait 3", &status, &err);
    ASSERT_EQ(status, 0) << err;
    // The first and the third would swap their addresses.
    const std::string swap = "MAC,IP,mask,gateway,dns\n" + Mac(1) + "," + LabIp(3) + "," +
                             LabMask(1) + ",10.88.0.254,\n" + Mac(3) + "," + LabIp(1) + "," +
                             LabMask(3) + ",10.88.0.254,\n";
    Clock::duration took{};
    const auto refused = Apply(swap, "", status, took, err);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_TRUE(Contains(err, "refused: swaps addresses with line 3")) << err;
    EXPECT_TRUE(Contains(err, "2 of 2 rows refused; nothing was sent")) << err;
    ASSERT_TRUE(refused.is_array()) << err;
    EXPECT_EQ(refused[0]["result"], "refused");

    const std::string events = temp.File("watch.jsonl");
    std::string pid = RunShell("ip netns exec " + Ns("m") + " " KORVANECTL_PATH
                                     " watch --json --interval 1 --gone-after 3 >" + events +
                                     " 2>" + temp.File("watch.err") + " & echo $!");
    pid = pid.substr(0, pid.find('\n'));
    const auto lines = [&] {
        std::vector<nlohmann::json> parsed;
        std::istringstream text(ReadFileText(events));
        for (std::string line; std::getline(text, line);) {
            parsed.push_back(nlohmann::json::parse(line, nullptr, false));
        }
        return parsed;
    };
    const auto count = [&](const std::string& event, const std::string& mac) {
        int n = 0;
        for (const auto& line : lines()) n += line.value("event", "") == event && line.value("mac", "") == mac;
        return n;
    };
    EXPECT_TRUE(korvane::test::WaitUntil([&] { return count("appeared", Mac(3)) == 1; }, 20s));
    // The first reboots: an address change to what it has.
    Ctl("set-address --mac " + Mac(1) + " --ip " + LabIp(1) + " --mask " + LabMask(1) +
        " --gateway 10.88.0.101 --dns 10.88.53.2");
    // The second's address changes under it.
    Readdress(2, "10.88.1.77", 16);
    EXPECT_TRUE(korvane::test::WaitUntil([&] { return count("changed", Mac(2)) == 1; }, 20s));
    EXPECT_TRUE(korvane::test::WaitUntil([&] { return count("gone", Mac(1)) == 1; }, 30s));
    EXPECT_TRUE(korvane::test::WaitUntil([&] { return count("appeared", Mac(1)) == 2; }, 60s));
    RunShell("kill -INT " + pid);
    EXPECT_TRUE(korvane::test::WaitUntil(
        [&] { return RunShell("kill -0 " + pid + " 2>/dev/null && echo up") != "up\n"; }, 10s));
    for (const auto& line : lines()) {
        ASSERT_TRUE(line.is_object());
        EXPECT_TRUE(line.contains("at"));
        if (line["event"] == "changed") {
            EXPECT_EQ(line["mac"], Mac(2));
            EXPECT_EQ(line["old_ip"], LabIp(2));
            EXPECT_EQ(line["ip"], "10.88.1.77");
            EXPECT_EQ(line["mask"], "255.255.0.0");
        }
    }
    EXPECT_EQ(count("gone", Mac(3)) + count("changed", Mac(3)), 0) << ReadFileText(events);
    EXPECT_EQ(ReadFileText(temp.File("watch.err")), "");
    // Nothing of the refused plan reached the third.
    EXPECT_TRUE(Contains(DeviceFile(3, "device.ini"), "IP=" + LabIp(3) + "\n"));
    EXPECT_EQ(DeviceFile(3, "boots"), "0\n");
}

}  // namespace
}  // namespace korvane::test::lab
