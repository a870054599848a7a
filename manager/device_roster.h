// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/ipv4_settings.h"
#include "manager/found_device.h"
#include "manager/manager_endpoint.h"
#include "protocol/discovery_packet.h"

namespace korvane {

// One listed device: the texts of its first reply, read in the ANSI code page as the window
// shows them.
struct ListedDevice : BasicIpv4Settings<std::u16string> {
    std::u16string mac;
};
// The texts of `reply` as a listed device shows them, whether or not a roster lists it.
ListedDevice ListedDeviceOf(const DiscoveryPacket& reply);
// The device's texts in UTF-8, as a front end prints them.
FoundDevice ShownDevice(const ListedDevice& device, std::chrono::milliseconds elapsed = {});

// The devices one search lists, in order of arrival: each MAC text once (the first reply
// wins, compared code unit by code unit), at most kMostDevicesPerSearch. Not thread-safe: the
// window keeps it on its user-interface thread, korvanectl behind its collector's lock.
class CDeviceRoster {
public:
    enum class Added {
        New,     // listed as the last row
        Listed,  // its MAC text was listed already
        Full,    // a new MAC text, but the roster holds kMostDevicesPerSearch devices
    };

    Added Add(const DiscoveryPacket& reply);
    void Clear();

    std::size_t Size() const { return devices.size(); }
    const ListedDevice& operator[](std::size_t row) const { return devices[row]; }
    const std::vector<ListedDevice>& Devices() const { return devices; }
    // The row of `mac`, or -1.
    int FindRow(const std::u16string& mac) const;

private:
    std::vector<ListedDevice> devices;
    std::unordered_map<std::u16string, std::size_t> rowByMac;
};

}  // namespace korvane
