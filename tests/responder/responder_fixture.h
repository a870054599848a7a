// SPDX-License-Identifier: MIT
#pragma once
// The responder seen from its host only, driven by datagrams on a fake network and a sleeper
// that holds it between passes: the fixture of the responder's tests.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/quenlow_global.h"
#include "responder/responder.h"
#include "tests/support/device_host.h"
#include "tests/support/event_sinks.h"
#include "tests/support/process.h"

namespace korvane::test {

using Entries = std::vector<std::string>;

inline std::vector<std::uint8_t> Bytes(const DiscoveryPacket& packet) {
    return {packet.bytes.begin(), packet.bytes.end()};
}

inline DiscoveryPacket SetAddress(const std::string& mac, const std::string& ip,
                                  const std::string& gateway, const std::string& mask,
                                  const std::string& dns) {
    DiscoveryPacket packet = DiscoveryPacket::Make(Command::SetAddress);
    packet.SetText(kMacField, mac);
    packet.SetText(kIpField, ip);
    packet.SetText(kGatewayField, gateway);
    packet.SetText(kMaskField, mask);
    packet.SetText(kDnsField, dns);
    return packet;
}

inline constexpr char kMac[] = "02a0b0c0d0e1";
inline constexpr std::uint32_t kRequester = 0x0A010063;

class ResponderTest : public ::testing::Test {
protected:
    void SetUp() override {
        encoderFolder = test::MakeEncoderFolder(host);
        host.shell.connections["eth0"] = "eth0";
        WriteConfig("netIds=eth0\nnetSetInf=" + deviceFile + "\nencoderDInf=" + encoderDFile +
                    "\n");
        WriteDevices(
            "[Device 0]\nDeviceName=eth0\nIP=10.1.0.2\nGateway=10.1.0.1\n"
            "SubNetMask=255.255.255.0\nDNS=10.1.0.53;\nStatus=0\n");
        platform::AdapterRecord eth0;
        eth0.adapterName = "eth0";
        eth0.index = 2;
        eth0.ipAddress = "10.1.0.2";
        eth0.ipMask = "255.255.255.0";
        eth0.gateway = "10.1.0.1";
        eth0.address = {0x02, 0xA0, 0xB0, 0xC0, 0xD0, 0xE1};
        host.adapters.adapters = {eth0};
        host.adapters.dns[2] = {"10.1.0.53", "10.1.0.54"};
        CQuenlowGlobal::SetEventSink(&events);
    }

    void TearDown() override {
        responder.reset();
        CQuenlowGlobal::SetEventSink(nullptr);
    }

    void WriteConfig(const std::string& serviceKeys) {
        WriteFileText((root / "config.ini").string(), "[service]\n" + serviceKeys);
    }
    void WriteDevices(const std::string& text) { WriteFileText(deviceFile, text); }

    CResponder& Make() {
        responder = std::make_unique<CResponder>(host.services);
        return *responder;
    }
    // Starts and waits until the worker holds in its first sleep.
    void Start() {
        host.gate.Rearm();
        const std::size_t before = host.gate.Begun();
        const Outcome started = Make().StartResponder();
        EXPECT_TRUE(started.done()) << started.reason();
        EXPECT_TRUE(responder->IsRunning());
        EXPECT_TRUE(host.gate.WaitForSleeps(before + 1));
    }
    // Lets passes run until the worker holds in a pass sleep with nothing left to receive.
    void Settle() {
        ASSERT_TRUE(host.gate.StepUntil(
            [this] { return host.network.Pending() == 0 && LastEntry() == "sleep 1000"; }, 50))
            << "the worker never settled in a pass sleep with nothing left to take";
    }
    // Lets the held sleep end and runs until the worker holds in its next one-second sleep.
    void NextPass() {
        ASSERT_TRUE(host.gate.Step());
        ASSERT_TRUE(host.gate.StepUntil([this] { return LastEntry() == "sleep 1000"; }, 10))
            << "the next pass never began its sleep";
    }
    std::string LastEntry() {
        const auto entries = host.timeline.Entries();
        return entries.empty() ? "" : entries.back();
    }
    Entries Sends() {
        Entries sends;
        for (const auto& entry : host.timeline.Entries()) {
            if (entry.rfind("send ", 0) == 0) sends.push_back(entry);
        }
        return sends;
    }
    void Deliver(const DiscoveryPacket& packet, std::uint16_t port) {
        host.network.Deliver({Bytes(packet), kRequester, port});
    }
    // Answers one search from `port` so that the responder knows its MAC text.
    void Search(std::uint16_t port) {
        Deliver(BuildSearchRequest(), port);
        ASSERT_TRUE(host.gate.Step());
        Settle();
    }
    std::string Profile(const std::string& file, const std::string& section,
                        const std::string& key) {
        char buffer[128] = {};
        host.files->GetPrivateProfileStringA(section.c_str(), key.c_str(), "<none>", buffer,
                                             sizeof buffer, file.c_str());
        return buffer;
    }
    void RenameAdapter(const std::string& name) {
        std::lock_guard lock(host.adapters.mutex);
        host.adapters.adapters[0].adapterName = name;
    }

    // The registry's install path and the profile files' device root name its folder until the
    // test ends.
    test::CDeviceHost host{
        {.files = test::CDeviceHost::Files::Real, .sleeper = test::CDeviceHost::Sleeper::Gated}};
    const std::filesystem::path root{host.Root()};
    const std::string deviceFile = (root / "device.ini").string();
    const std::string encoderDFile = (root / "encoderD.ini").string();
    test::CMemoryEventSink events;
    std::unique_ptr<CResponder> responder;
    bool encoderFolder = false;
};

}  // namespace korvane::test
