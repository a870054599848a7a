// SPDX-License-Identifier: MIT
// Whole devices as the lab runs them: a real responder per network and PID namespace, reached
// from the lab's manager host. Each test builds a lab of its own and removes it.
#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "tests/support/process.h"
#include "tests/support/raw_udp.h"
#include "tests/support/wait.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using korvane::test::ReadFileText;
using korvane::test::RunShell;

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The lab's layout of device i.
struct Device {
    std::string mac, ip, mask, gateway, dns;
};
Device LabDevice(int i) {
    char mac[13];
    std::snprintf(mac, sizeof mac, "0288ab00%02x%02x", i / 256, i % 256);
    const char* masks[] = {"255.255.0.0", "255.255.128.0", "255.255.192.0"};
    std::string dns = "10.88.53." + std::to_string(1 + i % 250);
    if (i % 2 == 0) dns += ",10.88.54." + std::to_string(1 + i % 250);
    return {mac,
            "10.88." + std::to_string(1 + (i - 1) / 250) + "." + std::to_string(1 + (i - 1) % 250),
            masks[i % 3], "10.88.0." + std::to_string(100 + i % 150), dns};
}

std::atomic<int> labCounter{0};

class LabTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "the lab needs root";
        id = "t" + std::to_string(getpid()) + "x" + std::to_string(labCounter++);
        env = "KORVANE_LAB_ID=" + id + " KORVANECTL=" KORVANECTL_PATH " ";
    }
    void TearDown() override {
        if (!id.empty()) RunShell(env + LAB_SCRIPT " down 2>&1");
        EXPECT_EQ(RunShell("ip netns list | grep -c 'kvl-" + id + "-' || true"), "0\n");
    }

    void Up(int devices, const std::string& options = "") {
        int status = 0;
        const std::string out = RunShell(
            env + LAB_SCRIPT " up " + std::to_string(devices) + " " + options + " 2>&1", &status);
        ASSERT_EQ(status, 0) << out;
        deviceCount = devices;
        dir = RunShell(env + LAB_SCRIPT " dir manager");
        dir = dir.substr(0, dir.rfind("/manager"));
    }
    std::string Lab(const std::string& args) {
        return RunShell(env + LAB_SCRIPT " " + args + " 2>&1");
    }
    // Every device of the lab: ends once all have answered, so a generous wait costs a quiet
    // machine nothing. A loop that searches until a device is back uses a short `wait`: a
    // device that was down when the request went out never answers it.
    nlohmann::json Search(const std::string& wait = "20") {
        return SearchWith("--count " + std::to_string(deviceCount) + " --wait " + wait);
    }
    nlohmann::json SearchWith(const std::string& options) {
        const std::string out = RunShell(env + LAB_SCRIPT " search --json " + options);
        return nlohmann::json::parse(out, nullptr, false);
    }
    static std::optional<nlohmann::json> Row(const nlohmann::json& list, const std::string& mac) {
        if (!list.is_array()) return std::nullopt;
        for (const auto& row : list) {
            if (row.value("mac", "") == mac) return row;
        }
        return std::nullopt;
    }
    std::string DeviceFile(int i, const std::string& name) {
        return ReadFileText(dir + "/d" + std::to_string(i) + "/" + name);
    }
    int Boots(int i) { return std::stoi("0" + DeviceFile(i, "boots")); }
    std::string Ip(int i, const std::string& what) {
        return Lab("run d" + std::to_string(i) + " ip -4 " + what);
    }
    // Waits for `done` up to `limit`; returns the time it took, or nullopt.
    template <typename F>
    static std::optional<Clock::duration> WaitFor(F done, std::chrono::milliseconds limit) {
        const auto start = Clock::now();
        if (!korvane::test::WaitUntil(done, limit)) return std::nullopt;
        return Clock::now() - start;
    }

    std::string id;
    std::string env;
    std::string dir;
    int deviceCount = 0;
};

// Sends `datagram` from the manager host and collects what comes back to its port.
std::vector<korvane::test::CRawUdp::Received> FromManager(const std::string& ns,
                                                          const std::vector<std::uint8_t>& datagram,
                                                          std::chrono::milliseconds listen) {
    std::vector<korvane::test::CRawUdp::Received> received;
    std::thread inside([&] {
        // Only this thread moves into the manager's network namespace.
        const int fd = open(("/var/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || setns(fd, CLONE_NEWNET) != 0) return;
        close(fd);
        korvane::test::CRawUdp socket;
        socket.Broadcast(datagram, 5001);
        const auto end = Clock::now() + listen;
        while (Clock::now() < end) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
            if (auto got = socket.Receive(left)) received.push_back(*got);
        }
    });
    inside.join();
    return received;
}

TEST_F(LabTest, ThreeDevicesAnswerOneSearchEachWithItsOwnSettings) {
    Up(3);
    const auto list = Search();
    ASSERT_TRUE(list.is_array()) << list;
    EXPECT_EQ(list.size(), 3u) << list.dump(1);
    for (int i = 1; i <= 3; ++i) {
        const Device d = LabDevice(i);
        const auto row = Row(list, d.mac);
        ASSERT_TRUE(row) << d.mac << " missing in " << list.dump(1);
        EXPECT_EQ((*row)["ip"], d.ip);
        EXPECT_EQ((*row)["mask"], d.mask);
        EXPECT_EQ((*row)["gateway"], d.gateway);
        EXPECT_EQ((*row)["dns"], d.dns);
    }
}

TEST_F(LabTest, AddressChangeIsRecordedAppliedNotifiedAndSurvivesTheReboot) {
    Up(3);
    ASSERT_EQ(Search().size(), 3u);  // every device now knows the MAC text it answered with
    const std::string before1 = DeviceFile(1, "device.ini");
    const std::string resolv2 = DeviceFile(2, "resolv.conf");

    // d3 by a hand-made request with two DNS entries; d2 by korvanectl, which sends one quad.
    const auto sent = Clock::now();
    std::thread raw([&] {
        const auto got = FromManager(
            "kvl-" + id + "-m",
            korvane::test::HandMadeSetAddress(LabDevice(3).mac, "10.88.7.3", "10.88.0.250",
                                              "255.255.0.0", "10.88.9.1;10.88.9.2;"),
            25s);
        // The notice that names the device and the settings it took, then AddressApplied.
        ASSERT_EQ(got.size(), 2u);
        const auto& named = got[0].bytes;
        ASSERT_EQ(named.size(), 112u);
        const auto text = [&](std::size_t offset, std::size_t width) {
            const char* begin = reinterpret_cast<const char*>(named.data()) + offset;
            return std::string(begin, strnlen(begin, width));
        };
        EXPECT_EQ(named[8], 6);
        EXPECT_EQ(text(12, 18), LabDevice(3).mac);
        EXPECT_EQ(text(30, 16), "10.88.7.3");
        EXPECT_EQ(text(46, 16), "10.88.0.250");
        EXPECT_EQ(text(62, 16), "255.255.0.0");
        EXPECT_EQ(text(78, 32), "10.88.9.1,10.88.9.2");
        EXPECT_EQ(got[1].bytes, korvane::test::HandMadeHead(4));
        // 8 + 4 + 4 seconds of pauses, then the notice.
        EXPECT_GT(Clock::now() - sent, 15s);
    });
    const std::string out =
        Lab("run manager " KORVANECTL_PATH " set-address --mac " + LabDevice(2).mac +
            " --ip 10.88.7.2 --mask 255.255.128.0 --gateway 10.88.0.251 "
            "--dns 10.88.9.9 --wait 30");
    const auto noticed = Clock::now();
    EXPECT_TRUE(Contains(out, "AddressApplied received from 10.88.7.2 after")) << out;
    raw.join();

    // What the devices recorded and applied, before and after their reboots.
    EXPECT_TRUE(Contains(DeviceFile(2, "device.ini"), "IP=10.88.7.2"));
    EXPECT_TRUE(Contains(DeviceFile(2, "device.ini"), "SubNetMask=255.255.128.0"));
    EXPECT_TRUE(Contains(DeviceFile(2, "device.ini"), "Gateway=10.88.0.251"));
    EXPECT_TRUE(Contains(DeviceFile(2, "device.ini"), "DNS=10.88.9.9\n"));
    EXPECT_TRUE(Contains(DeviceFile(2, "d/encoder/Encoder.cfg"), "ServerIP=10.88.7.2"));
    EXPECT_TRUE(Contains(Ip(2, "addr show dev eth0"), "inet 10.88.7.2/17"));
    EXPECT_TRUE(Contains(Ip(2, "route show default"), "default via 10.88.0.251"));
    // The one quad that the window sends is that one server.
    EXPECT_EQ(DeviceFile(2, "resolv.conf"), "nameserver 10.88.9.9\n") << resolv2;
    EXPECT_TRUE(Contains(DeviceFile(3, "device.ini"), "DNS=10.88.9.1;10.88.9.2;"));
    EXPECT_TRUE(Contains(Ip(3, "addr show dev eth0"), "inet 10.88.7.3/16"));
    const std::string resolv3 = DeviceFile(3, "resolv.conf");
    EXPECT_TRUE(Contains(resolv3, "nameserver 10.88.9.1\nnameserver 10.88.9.2")) << resolv3;

    // The reboot follows the notice by about one second; the lab brings the device back.
    const auto rebooted = WaitFor([&] { return Boots(2) >= 1; }, 10s);
    ASSERT_TRUE(rebooted) << DeviceFile(2, "log");
    EXPECT_GT(Clock::now() - noticed, 500ms);
    EXPECT_LT(*rebooted, 4s);
    EXPECT_TRUE(WaitFor([&] { return Boots(3) >= 1; }, 10s));

    // Back up, the stored settings are applied again and the next search lists the new ones.
    std::optional<nlohmann::json> row2, row3;
    WaitFor(
        [&] {
            const auto list = Search("2");
            row2 = Row(list, LabDevice(2).mac);
            row3 = Row(list, LabDevice(3).mac);
            return row2 && row3 && (*row2)["ip"] == "10.88.7.2" && (*row3)["ip"] == "10.88.7.3";
        },
        40s);
    ASSERT_TRUE(row2 && row3);
    EXPECT_EQ((*row2)["ip"], "10.88.7.2");
    EXPECT_EQ((*row2)["mask"], "255.255.128.0");
    EXPECT_EQ((*row2)["gateway"], "10.88.0.251");
    EXPECT_EQ((*row3)["ip"], "10.88.7.3");
    EXPECT_EQ((*row3)["dns"], "10.88.9.1,10.88.9.2");
    EXPECT_TRUE(Contains(DeviceFile(2, "log"), "HandleDetect"));

    // The third device saw every request and changed nothing.
    EXPECT_EQ(Boots(1), 0);
    EXPECT_EQ(DeviceFile(1, "device.ini"), before1);
    EXPECT_TRUE(Contains(Ip(1, "addr show dev eth0"), "inet " + LabDevice(1).ip + "/17"));
}

TEST_F(LabTest, RequestForAnotherMacOrInCapitalLettersChangesNothing) {
    Up(1);
    ASSERT_EQ(Search().size(), 1u);
    const std::string files = DeviceFile(1, "device.ini") + DeviceFile(1, "d/encoder/Encoder.cfg");
    std::string upper = LabDevice(1).mac;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    ASSERT_NE(upper, LabDevice(1).mac);
    for (const std::string& mac : {std::string("0288ab000002"), upper, std::string("")}) {
        const auto got =
            FromManager("kvl-" + id + "-m",
                        korvane::test::HandMadeSetAddress(mac, "10.88.7.1", "10.88.0.250",
                                                          "255.255.0.0", "10.88.9.1;"),
                        2500ms);
        EXPECT_TRUE(got.empty()) << mac;
    }
    EXPECT_EQ(DeviceFile(1, "device.ini") + DeviceFile(1, "d/encoder/Encoder.cfg"), files);
    EXPECT_TRUE(Contains(Ip(1, "addr show dev eth0"), "inet " + LabDevice(1).ip + "/"));
    EXPECT_EQ(Boots(1), 0);
}

TEST_F(LabTest, StatusOneWrittenByAnotherProgramIsAppliedWithoutAReboot) {
    Up(1);
    const std::string file = dir + "/d1/device.ini";
    // Another program rewrites the section, as the encoder software would.
    {
        std::ofstream out(file + ".new");
        out << "[Device 0]\nDeviceName=eth0\nIP=10.88.5.5\nGateway=10.88.0.240\n"
               "SubNetMask=255.255.0.0\nDNS=10.88.9.7;\nStatus=1\n";
    }
    ASSERT_EQ(std::rename((file + ".new").c_str(), file.c_str()), 0);
    const auto applied =
        WaitFor([&] { return Contains(Ip(1, "addr show dev eth0"), "inet 10.88.5.5/16"); }, 6s);
    ASSERT_TRUE(applied) << DeviceFile(1, "log");
    EXPECT_LT(*applied, 2500ms);
    EXPECT_TRUE(Contains(Ip(1, "route show default"), "default via 10.88.0.240"));
    // After the address pause the DNS server follows, then "Status" is reset and, written after
    // it, "reconnect" set.
    EXPECT_TRUE(WaitFor(
        [&] {
            const std::string ini = DeviceFile(1, "device.ini");
            return Contains(ini, "Status=0") && Contains(ini, "reconnect=1");
        },
        16s))
        << DeviceFile(1, "device.ini");
    EXPECT_EQ(DeviceFile(1, "resolv.conf").find("nameserver 10.88.9.7"), 0u)
        << DeviceFile(1, "resolv.conf");
    // The search spans more than the second after which a reboot would have come.
    const auto row = Row(SearchWith("--wait 2"), LabDevice(1).mac);
    ASSERT_TRUE(row);
    EXPECT_EQ((*row)["ip"], "10.88.5.5");
    EXPECT_EQ((*row)["dns"], "10.88.9.7");
    EXPECT_EQ(Boots(1), 0);
}

class LabAddressTest : public LabTest {
protected:
    std::string SetAddress(int device, const std::string& ip, const std::string& mask,
                           const std::string& gateway) {
        return Lab("run manager " KORVANECTL_PATH " set-address --mac " + LabDevice(device).mac +
                   " --ip " + ip + " --mask " + mask + " --gateway " + gateway +
                   " --dns 10.88.9.9 --wait 30");
    }
    // Waits until a search lists `device` at `ip`; its row.
    std::optional<nlohmann::json> ListedAt(int device, const std::string& ip) {
        std::optional<nlohmann::json> row;
        WaitFor(
            [&] {
                row = Row(Search("2"), LabDevice(device).mac);
                return row && (*row)["ip"] == ip;
            },
            40s);
        return row;
    }
};

// A gateway outside the new subnet is taken onlink, and gateway 0.0.0.0 means no default route:
// either way the device goes on answering at its new address, also once its stored settings
// are applied again after the reboot.
TEST_F(LabAddressTest, UnusualGatewaysLeaveTheDeviceAnswering) {
    struct Case {
        int device;
        const char* ip;
        const char* mask;
        const char* gateway;
        const char* address;  // as ip shows it
        const char* route;    // the one default route; "" for none
    };
    const Case cases[] = {
        {1, "10.88.7.1", "255.255.255.0", "10.88.0.250", "inet 10.88.7.1/24",
         "default via 10.88.0.250 dev eth0 metric 1 onlink"},
        {2, "10.88.7.2", "255.255.0.0", "0.0.0.0", "inet 10.88.7.2/16", ""},
    };
    Up(2);
    ASSERT_EQ(Search().size(), 2u);
    auto checkRoutes = [&](const Case& c) {
        const std::string routes = Ip(c.device, "route show default");
        EXPECT_TRUE(Contains(routes, c.route)) << routes;
        EXPECT_EQ(std::count(routes.begin(), routes.end(), '\n'), *c.route ? 1 : 0) << routes;
        EXPECT_TRUE(Contains(Ip(c.device, "addr show dev eth0"), c.address));
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gateway);
        const std::string out = SetAddress(c.device, c.ip, c.mask, c.gateway);
        EXPECT_TRUE(Contains(out, std::string("AddressApplied received from ") + c.ip + " after"))
            << out;
        checkRoutes(c);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gateway);
        ASSERT_TRUE(WaitFor([&] { return Boots(c.device) >= 1; }, 10s))
            << DeviceFile(c.device, "log");
        const auto row = ListedAt(c.device, c.ip);
        ASSERT_TRUE(row) << DeviceFile(c.device, "log");
        EXPECT_EQ((*row)["mask"], c.mask);
        EXPECT_EQ((*row)["gateway"], c.gateway);
        checkRoutes(c);
        EXPECT_FALSE(Contains(DeviceFile(c.device, "log"), "address step failed"))
            << DeviceFile(c.device, "log");
    }
}

// A segment where no host has a default route: searches and address changes are answered all
// the same, the answers leaving through the interface the request came in on.
// --verify waits through the pauses, the reboot and the stored settings' second application
// until the device answers with what was asked; the MAC in another spelling is the same device.
TEST_F(LabTest, VerifyEndsWhenTheRebootedDeviceAnswersWithTheNewSettings) {
    Up(2);
    ASSERT_EQ(Search().size(), 2u);
    std::string mac = LabDevice(2).mac;  // 0288ab000002 as 02:88:AB:00:00:02
    std::string spelled;
    for (std::size_t i = 0; i < mac.size(); i += 2) {
        spelled += (i ? ":" : "") + mac.substr(i, 2);
    }
    for (char& c : spelled) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    int status = 0;
    const std::string out =
        RunShell(env + LAB_SCRIPT " run manager " KORVANECTL_PATH " set-address --mac " + spelled +
                     " --ip 10.88.7.2/16 --gateway 10.88.0.251 --dns "
                     "10.88.9.9 --wait 120 --verify 2>&1",
                 &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_TRUE(Contains(out, "AddressApplied received from 10.88.7.2 after")) << out;
    EXPECT_TRUE(Contains(out, mac + " answers with the new settings after")) << out;
    EXPECT_GE(Boots(2), 1) << "answered only once back from the reboot";
    const auto list = Search();
    const auto row = Row(list, mac);
    ASSERT_TRUE(row) << list.dump() << "\n" << DeviceFile(2, "log");
    EXPECT_EQ((*row)["ip"], "10.88.7.2");
    EXPECT_EQ((*row)["mask"], "255.255.0.0");
}

TEST_F(LabAddressTest, SegmentWithoutAnyGatewayIsServed) {
    Up(2, "--no-gateway");
    for (const char* host : {"manager", "d1", "d2"}) {
        EXPECT_EQ(Lab(std::string("run ") + host + " ip -4 route show default"), "") << host;
    }
    const auto list = Search();
    ASSERT_TRUE(list.is_array()) << list;
    ASSERT_EQ(list.size(), 2u) << list.dump(1);
    for (int i = 1; i <= 2; ++i) {
        const auto row = Row(list, LabDevice(i).mac);
        ASSERT_TRUE(row) << list.dump(1);
        EXPECT_EQ((*row)["ip"], LabDevice(i).ip);
        EXPECT_EQ((*row)["gateway"], "0.0.0.0");
    }
    const std::string out = SetAddress(2, "10.88.7.2", "255.255.0.0", "0.0.0.0");
    EXPECT_TRUE(Contains(out, "AddressApplied received from 10.88.7.2 after")) << out;
    ASSERT_TRUE(WaitFor([&] { return Boots(2) >= 1; }, 10s)) << DeviceFile(2, "log");
    const auto row = ListedAt(2, "10.88.7.2");
    ASSERT_TRUE(row) << DeviceFile(2, "log");
    EXPECT_EQ((*row)["gateway"], "0.0.0.0");
}

}  // namespace

namespace {

// korvanectl responder on its own, in fresh network and PID namespaces.
class ResponderCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root for the namespaces";
        char pattern[] = "/tmp/korvane-cmd-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
    }
    void TearDown() override {
        if (!root.empty()) RunShell("rm -rf '" + root + "'");
    }
    std::string InNamespaces(const std::string& script, int* status) {
        return RunShell("unshare --net --pid --fork --mount-proc env KORVANE_ROOT='" + root +
                            "' KORVANE_RESOLV_CONF='" + root + "/resolv.conf' sh -c '" + script +
                            "' 2>&1",
                        status);
    }
    std::string root;
};

TEST_F(ResponderCommandTest, FailedStartExitsWithOneAndSaysWhy) {
    int status = 0;
    const std::string out = InNamespaces(KORVANECTL_PATH " responder", &status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << out;
    EXPECT_TRUE(Contains(out,
                         "korvanectl: the responder did not start (Init Regedit Entry "
                         "Failure: " +
                             root + "/registry.ini: No such file or directory)\n"))
        << out;
}

TEST_F(ResponderCommandTest, RunsUntilSigtermThenStopsCleanly) {
    {
        std::ofstream(root + "/registry.ini")
            << "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quenlow]\ninstallPath=" << root << "/\n";
        std::ofstream(root + "/config.ini") << "[service]\nnetIds=eth0\n";
    }
    int status = 0;
    const std::string out =
        InNamespaces("ip link set lo up; log=\"$KORVANE_ROOT/responder.log\"; " KORVANECTL_PATH
                     " responder --verbose 2>\"$log\" & p=$!; "
                     // Until its worker has begun its first pass, 20 s at most.
                     "i=0; until grep -q HandleDetect \"$log\" || [ $i -ge 400 ]; do "
                     "sleep 0.05; i=$((i + 1)); done; "
                     "start=$(date +%s%N); kill -TERM $p; wait $p; code=$?; end=$(date +%s%N); "
                     "cat \"$log\"; echo exit=$code after=$(((end - start) / 1000000))ms",
                     &status);
    EXPECT_TRUE(Contains(out, "HandleDetect")) << out;
    EXPECT_TRUE(Contains(out, "exit=0 ")) << out;
    const auto at = out.find("after=");
    ASSERT_NE(at, std::string::npos) << out;
    EXPECT_LT(std::stoi(out.substr(at + 6)), 800) << "the one-second sleep is cut short";
}

}  // namespace
