// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "protocol/discovery_packet.h"
#include "responder/responder.h"
#include "tests/support/device_host.h"
#include "tests/support/stepped_clock.h"

namespace korvane::test {

// Running devices of their own, each a fake host with its responder on a clock that the test
// moves: what a manager's datagram does to them and what they send back, as bytes. Device i
// serves eth0 as ConfigureDevice lays it out, with the MAC text "02a0b0c0d0" and i + 0x10 in
// hex; its device file has no section, so its start applies nothing.
class CDeviceWorld {
public:
    explicit CDeviceWorld(int count);
    ~CDeviceWorld();
    CDeviceWorld(const CDeviceWorld&) = delete;
    CDeviceWorld& operator=(const CDeviceWorld&) = delete;

    // Whether every device started and holds in its first wait.
    bool Started() const { return started; }
    // `bytes` reaches every device from `address`:`port`, and each takes it.
    [[nodiscard]] bool Deliver(const std::vector<std::uint8_t>& bytes, std::uint32_t address,
                               std::uint16_t port);
    // Every device's clock moves on by `step`, and each acts on it.
    [[nodiscard]] bool Advance(std::chrono::milliseconds step);
    // The datagrams the devices sent since the last call, device by device.
    std::vector<DiscoveryPacket> TakeSent();

private:
    struct Device {
        CDeviceHost host{{.files = CDeviceHost::Files::Real}};
        CSteppedClock clock;
        std::unique_ptr<CResponder> responder;
        std::size_t taken = 0;  // of host.network's sent datagrams
    };
    std::vector<std::unique_ptr<Device>> devices;
    bool started = false;
};

}  // namespace korvane::test
