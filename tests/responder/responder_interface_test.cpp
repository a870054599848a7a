// SPDX-License-Identifier: MIT
// Where the responder's answers leave, and what it does when its host cannot change addresses:
// the device host of fakes, stepped pass by pass through its gated sleeper.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/quenlow_global.h"
#include "responder/responder.h"
#include "tests/support/device_host.h"
#include "tests/support/event_sinks.h"
#include "tests/support/process.h"

namespace korvane {
namespace {

using Entries = std::vector<std::string>;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;

constexpr char kMac[] = "02a0b0c0d0e1";
constexpr std::uint32_t kServed = 2;  // eth0's index

std::vector<std::uint8_t> Bytes(const DiscoveryPacket& packet) {
    return {packet.bytes.begin(), packet.bytes.end()};
}

class ResponderInterfaceTest : public ::testing::Test {
protected:
    ResponderInterfaceTest() {
        CQuenlowGlobal::SetEventSink(&events);
        const std::string root = host.Root();
        encoderFolder = test::MakeEncoderFolder(host);
        deviceFile = root + "/device.ini";
        std::ofstream(root + "/config.ini")
            << "[service]\nnetIds=eth0\nnetSetInf=" << deviceFile << "\n";
        std::ofstream(deviceFile) << "[Device 0]\nDeviceName=eth0\nIP=10.1.0.2\n"
                                     "Gateway=10.1.0.1\nSubNetMask=255.255.255.0\nDNS=\n";
        host.shell.connections["eth0"] = "eth0";
        platform::AdapterRecord eth0;
        eth0.adapterName = "eth0";
        eth0.index = kServed;
        eth0.ipAddress = "10.1.0.2";
        eth0.ipMask = "255.255.255.0";
        eth0.gateway = "0.0.0.0";
        eth0.address = {0x02, 0xA0, 0xB0, 0xC0, 0xD0, 0xE1};
        host.adapters.adapters = {eth0};
        host.adapters.dns[kServed] = {};
        host.network.interfaces = {{kServed, "eth0"}, {7, "eth1"}, {9, "eth2"}};
    }
    ~ResponderInterfaceTest() override {
        host.ReleaseWaits();
        responder.reset();
        CQuenlowGlobal::SetEventSink(nullptr);
    }

    // Starts and waits until the worker holds in the sleep of its first pass.
    void Start() {
        responder = std::make_unique<CResponder>(host.services);
        ASSERT_TRUE(responder->StartResponder());
        ASSERT_TRUE(responder->IsRunning());
        RunUntilIdle();
    }
    // Lets sleeps end until the worker holds in a pass sleep with nothing left to receive.
    void RunUntilIdle() {
        const auto restsTwice = [this] {
            const Entries entries = host.timeline.Entries();
            const bool idle = !entries.empty() && entries.back() == "sleep 1000" &&
                              host.network.Pending() == 0 && host.gate.Begun() > 0;
            idlePasses = idle ? idlePasses + 1 : 0;
            return idlePasses > 1;
        };
        ASSERT_TRUE(host.gate.StepUntil(restsTwice, 50)) << "the worker never came to rest";
    }
    void Deliver(const DiscoveryPacket& packet, std::uint16_t port, std::uint32_t arrival) {
        host.timeline.Clear();
        host.network.Deliver({Bytes(packet), 0x0A010063, port, arrival});
        RunUntilIdle();
    }
    Entries Sends() {
        Entries sends;
        for (const auto& entry : host.timeline.Entries()) {
            if (entry.rfind("send ", 0) == 0) sends.push_back(entry);
        }
        return sends;
    }
    static DiscoveryPacket SetAddress(const std::string& gateway) {
        DiscoveryPacket packet = DiscoveryPacket::Make(Command::SetAddress);
        packet.SetText(kMacField, kMac);
        packet.SetText(kIpField, "10.1.7.2");
        packet.SetText(kGatewayField, gateway);
        packet.SetText(kMaskField, "255.255.255.0");
        packet.SetText(kDnsField, "");
        return packet;
    }

    test::CDeviceHost host{
        {.files = test::CDeviceHost::Files::Real, .sleeper = test::CDeviceHost::Sleeper::Gated}};
    test::CMemoryEventSink events;
    std::string deviceFile;
    std::unique_ptr<CResponder> responder;
    int idlePasses = 0;
    bool encoderFolder = false;
};

// The reply leaves only where the request came in, so it needs no route; where the system did
// not say, out of every interface.
TEST_F(ResponderInterfaceTest, SearchReplyLeavesWhereTheRequestArrived) {
    struct Case {
        std::uint32_t arrival;
        std::string send;
        std::vector<std::uint32_t> leftThrough;  // as the fake network saw it
    };
    const Case cases[] = {
        {7, "send 2 port 5003 via 7", {7}},
        {9, "send 2 port 5003 via 9", {9}},
        {kServed, "send 2 port 5003 via 2", {kServed}},
        {0, "send 2 port 5003", {kServed, 7, 9}},
    };
    Start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arrival);
        const std::size_t before = host.network.Sent().size();
        Deliver(BuildSearchRequest(), 5003, c.arrival);
        EXPECT_EQ(Sends(), Entries{c.send});
        const auto sent = host.network.Sent();
        std::vector<std::uint32_t> left;
        for (std::size_t i = before; i < sent.size(); ++i) left.push_back(sent[i].interfaceIndex);
        EXPECT_EQ(left, c.leftThrough);
    }
}

// The notice follows the datagram received last: the SetAddress's interface after a change,
// the last request's after a re-application asked for through "Status".
TEST_F(ResponderInterfaceTest, NoticeLeavesWhereTheLastDatagramArrived) {
    if (!encoderFolder) GTEST_SKIP() << test::kNoEncoderFolder;
    host.rebooter.allowed = false;
    Start();
    Deliver(BuildSearchRequest(), 5003, 7);
    ASSERT_EQ(Sends(), Entries{"send 2 port 5003 via 7"});

    Deliver(SetAddress("10.1.7.1"), 5004, 9);
    const Entries entries = host.timeline.Entries();
    EXPECT_THAT(entries, Contains("address eth0 10.1.7.2 255.255.255.0 10.1.7.1"));
    // The notice that names the device also to the searcher, where its search came in.
    EXPECT_EQ(Sends(), (Entries{"send 6 port 5004 via 9", "send 6 port 5003 via 7",
                                "send 4 port 5004 via 9"}));
    EXPECT_THAT(entries, Contains("reboot refused"));

    // Another program on the device asks for the stored settings.
    ASSERT_TRUE(
        host.files->WritePrivateProfileStringA("Device 0", "Status", "1", deviceFile.c_str()));
    host.timeline.Clear();
    RunUntilIdle();
    EXPECT_THAT(host.timeline.Entries(), Contains("address eth0 10.1.7.2 255.255.255.0 10.1.7.1"));
    EXPECT_EQ(Sends(), Entries{"send 4 port 5004 via 9"});
}

// A gateway of 0.0.0.0 reaches the shell unchanged (no default route); the device still
// records, notifies and reboots.
TEST_F(ResponderInterfaceTest, GatewayZeroIsAppliedAsItCame) {
    if (!encoderFolder) GTEST_SKIP() << test::kNoEncoderFolder;
    host.rebooter.allowed = true;
    Start();
    Deliver(BuildSearchRequest(), 5003, 7);
    Deliver(SetAddress("0.0.0.0"), 5003, 7);
    const Entries entries = host.timeline.Entries();
    EXPECT_THAT(entries, Contains("writeA " + deviceFile + " Device 0/Gateway=0.0.0.0"));
    EXPECT_THAT(entries, Contains("address eth0 10.1.7.2 255.255.255.0 0.0.0.0"));
    EXPECT_EQ(Sends(), (Entries{"send 6 port 5003 via 7", "send 4 port 5003 via 7"}));
    EXPECT_THAT(entries, Contains("reboot"));
    EXPECT_THAT(events.Texts(), Not(Contains(u"address step failed: ")));
}

// A change the host refuses is traced with the host's reason; the device keeps its old address
// (the shell's promise), its files go back to what they held, and neither a notice nor a
// reboot follows: after one the device would come back on settings that fail at every start.
TEST_F(ResponderInterfaceTest, RefusedChangeIsTracedAndTheDeviceCarriesOn) {
#ifdef _WIN32
    GTEST_SKIP() << "drive paths map below KORVANE_ROOT on POSIX only; Windows opens the drive";
#endif
    host.rebooter.allowed = true;
    host.shell.refuseAddress = "Error: Nexthop has invalid gateway.";
    const std::string encoderFile = host.Root() + "/d/encoder/Encoder.cfg";
    test::WriteFileText(encoderFile, "[Golbal]\nServerIP=10.1.0.2\n");
    Start();
    EXPECT_THAT(events.Texts(),
                Contains(u"address step failed: Error: Nexthop has invalid gateway."))
        << "the re-application at start-up";
    EXPECT_EQ(Sends(), Entries{}) << "no notice for settings that were not applied";
    Deliver(BuildSearchRequest(), 5003, 7);
    const std::string devicesBefore = test::ReadFileText(deviceFile);
    const std::string encoderBefore = test::ReadFileText(encoderFile);
    Deliver(SetAddress("10.9.9.1"), 5003, 7);
    const Entries entries = host.timeline.Entries();
    EXPECT_THAT(entries, Contains("writeA " + deviceFile + " Device 0/IP=10.1.7.2"))
        << "recorded before it was applied";
    EXPECT_THAT(entries, Contains("address eth0 10.1.7.2 255.255.255.0 10.9.9.1"));
    EXPECT_THAT(entries, Not(Contains("sleep 8000"))) << "nothing was started, so no pause";
    EXPECT_EQ(Sends(), Entries{});
    EXPECT_THAT(entries, Not(Contains("reboot")));
    EXPECT_THAT(events.Texts(),
                Contains(u"SetAddress not applied: the stored settings are put back"));
    EXPECT_EQ(test::ReadFileText(encoderFile), encoderBefore);
    EXPECT_EQ(test::ReadFileText(deviceFile), devicesBefore);
    EXPECT_TRUE(responder->IsRunning());
}

// Without its network tool the device would write every change and reboot without applying
// it, so it does not start at all, and says why.
TEST_F(ResponderInterfaceTest, StartFailsWhenTheShellIsNotReady) {
    host.shell.notReady = "no ip program at /usr/sbin/ip";
    CResponder notReady(host.services);
    EXPECT_EQ(notReady.StartResponder().reason(),
              "network shell unavailable: no ip program at /usr/sbin/ip");
    EXPECT_FALSE(notReady.IsRunning());
    EXPECT_TRUE(host.network.bindAttempts.empty());
    EXPECT_THAT(events.Texts(),
                ElementsAre(u"network shell unavailable: no ip program at /usr/sbin/ip"));
    EXPECT_THAT(host.timeline.Entries(),
                Not(Contains("address eth0 10.1.0.2 255.255.255.0 10.1.0.1")));
}

}  // namespace
}  // namespace korvane
