// SPDX-License-Identifier: MIT
#pragma once
// A device's notice that it took a change, naming itself: a datagram of the one layout with its
// MAC text and the settings it comes back with, so that every manager following it can tell
// which device of many restarts and on what. Sent next to the AddressApplied notice, which
// names nobody and which the window relies on as it is.

#include <string>

#include "base/ipv4_settings.h"
#include "protocol/discovery_packet.h"

namespace korvane {

struct AddressChangeNotice {
    std::string mac;
    Ipv4Settings settings;  // in their fields, as a SearchReply carries them
};

DiscoveryPacket BuildAddressChanged(const AddressChangeNotice& notice);
// The texts of a datagram of command AddressChanged, as they came.
AddressChangeNotice AddressChangeNoticeOf(const DiscoveryPacket& packet);

}  // namespace korvane
