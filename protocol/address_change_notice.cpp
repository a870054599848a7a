// SPDX-License-Identifier: MIT
#include "protocol/address_change_notice.h"

namespace korvane {

DiscoveryPacket BuildAddressChanged(const AddressChangeNotice& notice) {
    DiscoveryPacket packet = DiscoveryPacket::Make(Command::AddressChanged);
    packet.SetText(kMacField, notice.mac);
    packet.SetText(kIpField, notice.settings.ip);
    packet.SetText(kGatewayField, notice.settings.gateway);
    packet.SetText(kMaskField, notice.settings.mask);
    packet.SetText(kDnsField, notice.settings.dns);
    return packet;
}

AddressChangeNotice AddressChangeNoticeOf(const DiscoveryPacket& packet) {
    return {packet.Text(kMacField), SettingsOf(packet)};
}

}  // namespace korvane
