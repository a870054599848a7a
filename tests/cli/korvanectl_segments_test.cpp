// SPDX-License-Identifier: MIT
// korvanectl on a host with two segments, a default route on one only, and stand-in devices
// each in a network namespace of its own below this test's private one: one device on each
// segment and one with a leg on both.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace korvane::test {
namespace {

using namespace std::chrono_literals;

const std::string kCtl = KORVANECTL_PATH;

// A stand-in device in a namespace of its own; its legs join the host's segment bridges.
class CIsolatedDevice {
public:
    explicit CIsolatedDevice(const std::string& deviceText)
        : process("/usr/bin/unshare", {"-n", "--", SIM_DEVICE_PATH, "--device", deviceText}) {
        Inside("ip link set lo up");
    }
    // A veth pair: `hostEnd` on `bridge` here, `deviceEnd` with `address`/24 in the device's.
    void Leg(const std::string& bridge, const std::string& hostEnd, const std::string& deviceEnd,
             const std::string& address) {
        RunShellStep("ip link add " + hostEnd + " type veth peer name " + deviceEnd + " netns " +
                     std::to_string(process.Pid()));
        RunShellStep("ip link set " + hostEnd + " master " + bridge + " up");
        Inside("ip addr add " + address + "/24 broadcast + dev " + deviceEnd);
        Inside("ip link set " + deviceEnd + " up");
        hostEnds.push_back(hostEnd);
    }
    // Both ends up and the bridge forwarding from this leg.
    bool Ready() const {
        return std::all_of(hostEnds.begin(), hostEnds.end(), [](const std::string& end) {
            return RunShell("bridge link show dev " + end).find("state forwarding") !=
                   std::string::npos;
        });
    }
    std::string NextLine(std::chrono::milliseconds timeout = 5s) {
        return process.NextLine(timeout);
    }

private:
    void Inside(const std::string& command) {
        RunShellStep("nsenter -t " + std::to_string(process.Pid()) + " -n " + command);
    }

    CSimDevice process;
    std::vector<std::string> hostEnds;
};

class KorvanectlSegmentsTest : public ::testing::Test {
protected:
    void SetUp() override {
        RunShellStep("ip link add segA type bridge && ip link set segA up");
        RunShellStep("ip link add segB type bridge && ip link set segB up");
        RunShellStep("ip addr add 10.70.1.1/24 broadcast + dev segA");
        RunShellStep("ip addr add 10.70.2.1/24 broadcast + dev segB");
        // Only segment A has a way out; B is a segment without a gateway.
        RunShellStep("ip route add default via 10.70.1.254 dev segA");
        deviceA.Leg("segA", "a0", "a1", "10.70.1.2");
        deviceB.Leg("segB", "b0", "b1", "10.70.2.2");
        deviceBoth.Leg("segA", "c0", "c1", "10.70.1.3");
        deviceBoth.Leg("segB", "d0", "d1", "10.70.2.3");
        ASSERT_TRUE(
            WaitUntil([&] { return deviceA.Ready() && deviceB.Ready() && deviceBoth.Ready(); }));
    }
    static std::vector<std::string> Macs(const ProgramResult& run) {
        std::vector<std::string> macs;
        for (const auto& row : nlohmann::json::parse(run.out)) macs.push_back(row["mac"]);
        std::sort(macs.begin(), macs.end());
        return macs;
    }

    CIsolatedDevice deviceA{"00a000000001,10.70.1.2,255.255.255.0,10.70.1.254,10.70.1.53"};
    CIsolatedDevice deviceB{"00b000000002,10.70.2.2,255.255.255.0,10.70.2.254,10.70.2.53"};
    CIsolatedDevice deviceBoth{"00c000000003,10.70.1.3,255.255.255.0,10.70.1.254,10.70.1.53"};
};

TEST_F(KorvanectlSegmentsTest, EveryDeviceOnEverySegmentIsListedOnce) {
    const auto run =
        RunProgram({kCtl, "-v", "search", "--json", "--count", "3", "--wait", "20"});
    ASSERT_EQ(run.ExitCode(), 0) << run.err;
    EXPECT_NE(run.err.find("korvanectl: sent on kv0, segA, segB\n"), std::string::npos) << run.err;
    EXPECT_EQ(Macs(run), (std::vector<std::string>{"00a000000001", "00b000000002", "00c000000003"}))
        << run.out;
    // The device on both segments heard the request on each and answered each time.
    EXPECT_EQ(deviceBoth.NextLine().rfind("answered port 5000 with 1 replies", 0), 0u);
    EXPECT_EQ(deviceBoth.NextLine().rfind("answered port 5000 with 1 replies", 0), 0u);
}

TEST_F(KorvanectlSegmentsTest, InterfaceLimitsTheSearchToItsSegments) {
    struct Case {
        std::vector<std::string> names;
        std::vector<std::string> macs;
        int heard[3];  // requests that devices A, B and the one on both segments answered
    };
    const Case cases[] = {
        {{"segB"}, {"00b000000002", "00c000000003"}, {0, 1, 1}},
        {{"segA"}, {"00a000000001", "00c000000003"}, {1, 0, 1}},
        {{"segB", "segA"}, {"00a000000001", "00b000000002", "00c000000003"}, {1, 1, 2}},
    };
    CIsolatedDevice* devices[] = {&deviceA, &deviceB, &deviceBoth};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.names.back());
        // Ends once every device of those segments is listed.
        std::vector<std::string> args = {kCtl, "search", "--json", "--count",
                                         std::to_string(c.macs.size()), "--wait", "20"};
        for (const auto& name : c.names) args.insert(args.end(), {"--interface", name});
        const auto run = RunProgram(args);
        ASSERT_EQ(run.ExitCode(), 0) << run.err;
        EXPECT_EQ(Macs(run), c.macs);
        // What the devices heard, also after the count was reached: nothing on another
        // segment (a short look, as nothing is to come), and no request twice.
        for (int d = 0; d < 3; ++d) {
            for (int i = 0; i < c.heard[d]; ++i) {
                EXPECT_EQ(devices[d]->NextLine().rfind("answered port 5000", 0), 0u) << d;
            }
            EXPECT_EQ(devices[d]->NextLine(300ms), "") << d;
        }
    }
}

TEST_F(KorvanectlSegmentsTest, SetAddressOnOneSegmentReachesOnlyItsDevices) {
    const auto run = RunProgram({kCtl, "set-address", "--interface", "segB", "--mac",
                                 "00a000000001", "--ip", "10.70.2.9", "--mask", "255.255.255.0",
                                 "--gateway", "10.70.2.254", "--dns", "10.70.2.53"});
    ASSERT_EQ(run.ExitCode(), 0) << run.err;
    EXPECT_EQ(run.out, "SetAddress sent to 00a000000001\n");
    EXPECT_EQ(deviceB.NextLine(), "command 3 mac=00a000000001 from port 5000");
    // Device A is not on segment B: the next thing it hears is a later search on A.
    const auto search = RunProgram({kCtl, "search", "--interface", "segA", "--wait", "0"});
    ASSERT_EQ(search.ExitCode(), 0) << search.err;
    EXPECT_EQ(deviceA.NextLine().rfind("answered port 5000", 0), 0u);
}

}  // namespace
}  // namespace korvane::test
