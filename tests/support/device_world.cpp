// SPDX-License-Identifier: MIT
#include "tests/support/device_world.h"

#include <algorithm>

#include "tests/support/process.h"

namespace korvane::test {

// Runs several responders side by side, each with its own fake host and hand-moved clock, and
// drives them as a group. The constructor starts them one by one; Deliver queues a datagram and
// then kicks the clock so that the waiting responder looks for it, Advance moves time on, and
// TakeSent gathers what went out.
CDeviceWorld::CDeviceWorld(int count) {
    started = true;
    for (int i = 0; i < count; ++i) {
        auto device = std::make_unique<Device>();
        ConfigureDevice(device->host, {"10.1.0.53"});
        WriteFileText(device->host.Root() + "/device.ini", "");
        // Keeps the MACs apart: device 0 ends in 0x10, device 2 in 0x12. The cast wraps, so up to
        // 256 devices stay distinct.
        device->host.adapters.adapters[0].address[5] = static_cast<std::uint8_t>(0x10 + i);
        const ResponderServices& host = device->host.services;
        device->responder = std::make_unique<CResponder>(
            ResponderServices{host.sockets, host.profiles, host.registry, host.adapters, host.shell,
                              host.rebooter, device->clock});
        // After one failure the later devices are still built, but not started.
        started = started && device->responder->StartResponder().done() && device->clock.WaitHeld();
        devices.push_back(std::move(device));
    }
}

CDeviceWorld::~CDeviceWorld() {
    // Each stops its own worker; its clock lets every wait return.
    for (auto& device : devices) device->responder.reset();
}

bool CDeviceWorld::Deliver(const std::vector<std::uint8_t>& bytes, std::uint32_t address,
                           std::uint16_t port) {
    bool taken = true;
    for (auto& device : devices) {
        device->host.network.Deliver({bytes, address, port, kConfiguredInterface});
        // Kick stands first so that a device is kicked even when an earlier one failed.
        taken = device->clock.Kick() && taken;
    }
    return taken;
}

bool CDeviceWorld::Advance(std::chrono::milliseconds step) {
    bool acted = true;
    for (auto& device : devices) acted = device->clock.Advance(step) && acted;
    return acted;
}

std::vector<DiscoveryPacket> CDeviceWorld::TakeSent() {
    std::vector<DiscoveryPacket> sent;
    for (auto& device : devices) {
        const auto all = device->host.network.Sent();
        // `taken` lasts between calls: if it is 3 and 5 datagrams are now recorded, those at 3 and
        // 4 are added.
        for (; device->taken < all.size(); ++device->taken) {
            DiscoveryPacket packet;
            const auto& bytes = all[device->taken].bytes;
            std::copy_n(bytes.begin(), std::min(bytes.size(), packet.bytes.size()),
                        packet.bytes.begin());
            sent.push_back(packet);
        }
    }
    return sent;
}

}  // namespace korvane::test
