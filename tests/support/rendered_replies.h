// SPDX-License-Identifier: MIT
#pragma once

#include <span>
#include <string>
#include <vector>

#include "cli/output.h"
#include "manager/device_roster.h"

namespace korvane::test {

// What a search prints for these replies, taken in this order with elapsed times of 0.
inline std::string RenderReplies(std::span<const DiscoveryPacket> replies,
                                 cli::OutputFormat format) {
    CDeviceRoster roster;
    for (const DiscoveryPacket& reply : replies) roster.Add(reply);
    std::vector<FoundDevice> devices;
    for (const ListedDevice& device : roster.Devices()) devices.push_back(ShownDevice(device));
    return cli::RenderDevices(devices, format);
}

}  // namespace korvane::test
