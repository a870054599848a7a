// SPDX-License-Identifier: MIT
#include "protocol/address_refusal.h"

namespace korvane {

DiscoveryPacket BuildAddressRefused(const AddressRefusal& refusal) {
    DiscoveryPacket packet = DiscoveryPacket::Make(Command::AddressRefused);
    packet.SetText(kMacField, refusal.mac);
    packet.SetText(kIpField, refusal.requester);
    packet.SetText(kDnsField, refusal.reason);
    return packet;
}

AddressRefusal AddressRefusalOf(const DiscoveryPacket& packet) {
    return {packet.Text(kMacField), packet.Text(kIpField), packet.Text(kDnsField)};
}

std::string AddressRefusalText(const AddressRefusal& refusal) {
    const bool ofRequester = refusal.reason.starts_with("is ") && !refusal.requester.empty();
    return ofRequester ? refusal.requester + " " + refusal.reason : refusal.reason;
}

}  // namespace korvane
