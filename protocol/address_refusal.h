// SPDX-License-Identifier: MIT
#pragma once
// A device's answer to a SetAddress for it that it will not act on: a datagram of the one
// layout, broadcast to the requester's port like the AddressApplied notice, so that the manager
// that asked can stop waiting and say why.

#include <string>

#include "protocol/discovery_packet.h"

namespace korvane {

// The texts of the notice: `mac` in its field, `requester` (the source address the device
// judged, a relay's when the change came through one) in `ip`, `reason` in `dns`, which holds
// the most: at most kMostRefusalReason bytes.
struct AddressRefusal {
    std::string mac;
    std::string requester;
    // "is not in managers" (said of the requester), "commissioning window closed", ...
    std::string reason;
};
inline constexpr std::size_t kMostRefusalReason = kDnsField.width - 1;

DiscoveryPacket BuildAddressRefused(const AddressRefusal& refusal);
// The texts of a datagram of command AddressRefused, as they came.
AddressRefusal AddressRefusalOf(const DiscoveryPacket& packet);
// How a manager tells it: "10.88.0.1 is not in managers", "commissioning window closed". A
// reason that starts with "is " is said of the requester.
std::string AddressRefusalText(const AddressRefusal& refusal);

}  // namespace korvane
