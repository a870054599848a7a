// SPDX-License-Identifier: MIT
// A segment of x86_64, arm64 and armhf devices: the ARM responders are ARM builds of
// korvanectl, emulated through the kernel's binfmt handlers (scripts/arm-test registers them
// and names the programs in KORVANECTL_ARM64 and KORVANECTL_ARMHF), managed from an x86_64
// manager host with the real pauses and reboots.
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "tests/lab/apply_lab.h"

namespace korvane::test::lab {
namespace {

struct ArmDevice {
    int number;
    const char* arch;
    const char* emulator;  // what the kernel runs for it (its static build, or not)
    const char* ip;        // its new address, prefix 16
    const char* planned;   // the plan's address for it
};
// The lab gives the ARM programs its last devices, in the order the options name them.
constexpr ArmDevice kArm[] = {{3, "arm64", "qemu-aarch64", "10.88.6.3", "10.88.4.3"},
                              {4, "armhf", "qemu-arm", "10.88.6.4", "10.88.4.4"}};
constexpr int kDevices = 4;

class ArmLabTest : public ApplyLabTest {
protected:
    void SetUp() override {
        for (const char* name : {"KORVANECTL_ARM64", "KORVANECTL_ARMHF"}) {
            if (std::getenv(name) == nullptr) {
                GTEST_SKIP() << name << " names no ARM korvanectl (scripts/arm-test sets it)";
            }
        }
        ApplyLabTest::SetUp();
    }
    std::string Lab(const std::string& args) {
        return RunShell(env + LAB_SCRIPT " " + args + " 2>&1");
    }
    std::string Ip(int i, const std::string& what) {
        return Lab("run d" + std::to_string(i) + " ip -4 " + what);
    }
    // The programs that run in device i's network namespace, as the kernel started them.
    std::string Programs(int i) {
        std::string programs;
        std::istringstream pids(RunShell("ip netns pids " + Ns("d" + std::to_string(i))));
        for (std::string pid; pids >> pid;) {
            std::error_code error;
            const auto exe = std::filesystem::read_symlink("/proc/" + pid + "/exe", error);
            if (!error) programs += exe.filename().string() + " ";
        }
        return programs;
    }
    // Waits until a search lists `mac` at `ip`.
    bool ListedAt(const std::string& mac, const std::string& ip) {
        return korvane::test::WaitUntil(
            [&] {
                int status = 0;
                std::string err;
                const auto list = nlohmann::json::parse(Ctl("search --json --wait 2", &status, &err),
                                                        nullptr, false);
                if (!list.is_array()) return false;
                for (const auto& row : list) {
                    if (row.value("mac", "") == mac) return row.value("ip", "") == ip;
                }
                return false;
            },
            60s);
    }
};

TEST_F(ArmLabTest, AnX86ManagerListsChangesAndPlansArmDevicesOnAMixedSegment) {
    Up(kDevices);
    EXPECT_EQ(Lab("arch manager"), "x86_64\n");
    EXPECT_EQ(Lab("arch d1"), "x86_64\n");
    for (const ArmDevice& d : kArm) {
        SCOPED_TRACE(d.arch);
        EXPECT_EQ(Lab("arch d" + std::to_string(d.number)), std::string(d.arch) + "\n");
        // Emulated, not a native program under another name.
        EXPECT_TRUE(Contains(Programs(d.number), d.emulator))
            << Programs(d.number);
    }

    // Every device, with the settings the lab gave it, from one search.
    int status = 0;
    std::string err;
    const auto list = nlohmann::json::parse(
        Ctl("search --json --count " + std::to_string(kDevices) + " --wait 20", &status, &err),
        nullptr, false);
    ASSERT_EQ(status, 0) << err;
    ASSERT_TRUE(list.is_array() && list.size() == kDevices) << list.dump(1) << err;
    for (int i = 1; i <= kDevices; ++i) {
        bool listed = false;
        for (const auto& row : list) {
            if (row["mac"] != Mac(i)) continue;
            listed = true;
            EXPECT_EQ(row["ip"], LabIp(i));
            EXPECT_EQ(row["mask"], LabMask(i));
            EXPECT_EQ(row["gateway"], "10.88.0." + std::to_string(100 + i));
        }
        EXPECT_TRUE(listed) << Mac(i) << " missing in " << list.dump(1);
    }

    // Each ARM device changed end to end, both at once.
    std::string outs[2], errs[2];
    {
        std::vector<std::thread> changes;
        for (std::size_t k = 0; k < 2; ++k) {
            changes.emplace_back([&, k] {
                const ArmDevice& d = kArm[k];
                outs[k] = RunShell("ip netns exec " + Ns("m") + " " KORVANECTL_PATH
                                   " set-address --mac " + Mac(d.number) + " --ip " + d.ip +
                                   "/16 --gateway 10.88.0.250 --dns 10.88.9.9 --wait 60 2>" +
                                   temp.File(std::string("set-") + d.arch));
                errs[k] = ReadFileText(temp.File(std::string("set-") + d.arch));
            });
        }
        for (auto& change : changes) change.join();
    }
    for (std::size_t k = 0; k < 2; ++k) {
        const ArmDevice& d = kArm[k];
        SCOPED_TRACE(d.arch);
        const int n = d.number;
        EXPECT_TRUE(Contains(outs[k], std::string("AddressApplied received from ") + d.ip + " after"))
            << outs[k] << errs[k];
        const std::string ini = DeviceFile(n, "device.ini");
        EXPECT_TRUE(Contains(ini, std::string("IP=") + d.ip + "\n")) << ini;
        EXPECT_TRUE(Contains(ini, "SubNetMask=255.255.0.0\n")) << ini;
        EXPECT_TRUE(Contains(ini, "Gateway=10.88.0.250\n")) << ini;
        EXPECT_TRUE(Contains(ini, "DNS=10.88.9.9\n")) << ini;
        EXPECT_TRUE(Contains(DeviceFile(n, "d/encoder/Encoder.cfg"), std::string("ServerIP=") + d.ip));
        EXPECT_EQ(DeviceFile(n, "resolv.conf"), "nameserver 10.88.9.9\n");
        EXPECT_TRUE(Contains(Ip(n, "addr show dev eth0"), std::string("inet ") + d.ip + "/16"));
        EXPECT_TRUE(Contains(Ip(n, "route show default"), "default via 10.88.0.250"));
        // The reboot ends its PID namespace; the lab starts it again, and at that start it
        // applies its stored settings once more, which rewrites the encoder's server address
        // only then.
        EXPECT_TRUE(korvane::test::WaitUntil([&] { return DeviceFile(n, "boots") == "1\n"; }, 20s))
            << DeviceFile(n, "log");
        EXPECT_TRUE(korvane::test::WaitUntil(
            [&] {
                return Contains(DeviceFile(n, "d/encoder/EncoderD.cfg"),
                                std::string("ServerIP=") + d.ip);
            },
            60s))
            << DeviceFile(n, "log");
        EXPECT_TRUE(Contains(DeviceFile(n, "log"), "== boot 2 at")) << DeviceFile(n, "log");
        EXPECT_TRUE(Contains(Programs(n), d.emulator)) << Programs(n);
        EXPECT_TRUE(ListedAt(Mac(n), d.ip)) << DeviceFile(n, "log");
    }
    EXPECT_EQ(DeviceFile(1, "boots"), "0\n");
    EXPECT_EQ(DeviceFile(2, "boots"), "0\n");

    // One plan moves every device of the mixed segment, each change verified by its answer.
    std::string plan = "MAC,IP,mask,gateway,dns\n";
    for (int i = 1; i <= 2; ++i) {
        plan += Mac(i) + ",10.88.4." + std::to_string(i) + ",255.255.0.0,10.88.0.254,\n";
    }
    for (const ArmDevice& d : kArm) {
        plan += Mac(d.number) + "," + d.planned + ",255.255.0.0,10.88.0.254,\n";
    }
    Clock::duration took{};
    const auto report = Apply(plan, "--wait 120", status, took, err);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << " " << err;
    ASSERT_TRUE(report.is_array() && report.size() == kDevices) << report.dump(1) << err;
    for (const auto& row : report) EXPECT_EQ(row["result"], "verified") << report.dump(1);
    for (int i = 1; i <= kDevices; ++i) {
        const std::string ip = "10.88.4." + std::to_string(i);
        EXPECT_TRUE(Contains(DeviceFile(i, "device.ini"), "IP=" + ip + "\n"));
        EXPECT_TRUE(Contains(Ip(i, "addr show dev eth0"), "inet " + ip + "/16"));
    }
    // The armhf responder may be built with UndefinedBehaviorSanitizer, which ends it on a
    // report; a report is a failure even where the device came back.
    for (const ArmDevice& d : kArm) {
        EXPECT_FALSE(Contains(DeviceFile(d.number, "log"), "runtime error:"))
            << DeviceFile(d.number, "log");
    }
    std::cout << "apply moved " << kDevices << " devices (2 emulated) in " << Seconds(took)
              << " s" << std::endl;
}

// A program the lab could not run as that architecture is refused before anything is made.
TEST_F(ApplyLabTest, AnArmProgramOfAnotherKindOrOneTooManyIsRefusedBeforeAnythingIsMade) {
    const struct {
        std::string options, says;
    } cases[] = {
        {"2 --arm64 " KORVANECTL_PATH, "is not an arm64 program (x86_64)"},
        {"2 --armhf " LAB_SCRIPT, "is not an armhf program (unknown)"},
        {"2 --armhf /nonexistent/korvanectl", "--armhf: no program at /nonexistent/korvanectl"},
        {"1 --arm64 " KORVANECTL_PATH " --armhf " KORVANECTL_PATH,
         "2 ARM programs (arm64 armhf) need as many devices at least, not 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        int status = 0;
        const std::string out = RunShell(env + LAB_SCRIPT " up " + c.options + " 2>&1", &status);
        EXPECT_NE(status, 0) << out;
        EXPECT_TRUE(Contains(out, c.says)) << out;
        EXPECT_FALSE(std::filesystem::exists("/run/korvane-lab/" + id));
    }
}

}  // namespace
}  // namespace korvane::test::lab
