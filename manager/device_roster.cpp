// SPDX-License-Identifier: MIT
#include "manager/device_roster.h"

#include "base/utf.h"
#include "platform/text_codec.h"

namespace korvane {
namespace {

std::u16string FieldText(const DiscoveryPacket& packet, TextField field) {
    return platform::AnsiToWide(packet.Text(field));
}

}  // namespace

ListedDevice ListedDeviceOf(const DiscoveryPacket& reply) {
    return {{FieldText(reply, kIpField), FieldText(reply, kMaskField),
             FieldText(reply, kGatewayField), FieldText(reply, kDnsField)},
            FieldText(reply, kMacField)};
}

FoundDevice ShownDevice(const ListedDevice& device, std::chrono::milliseconds elapsed) {
    // The texts were decoded in the ANSI code page, so what could not be shows as U+FFFD and
    // every text printed is valid UTF-8.
    return {{Utf16ToUtf8(device.ip), Utf16ToUtf8(device.mask), Utf16ToUtf8(device.gateway),
             Utf16ToUtf8(device.dns)},
            Utf16ToUtf8(device.mac),
            elapsed};
}

CDeviceRoster::Added CDeviceRoster::Add(const DiscoveryPacket& reply) {
    std::u16string mac = FieldText(reply, kMacField);
    // Checked before the size, so a known MAC gives Listed even when the roster is full.
    if (rowByMac.contains(mac)) return Added::Listed;
    if (devices.size() >= kMostDevicesPerSearch) return Added::Full;
    // The size before `push_back` is the new device's row: 0 for the first.
    rowByMac.emplace(mac, devices.size());
    ListedDevice device = ListedDeviceOf(reply);
    device.mac = std::move(mac);
    devices.push_back(std::move(device));
    return Added::New;
}

void CDeviceRoster::Clear() {
    devices.clear();
    rowByMac.clear();
}

int CDeviceRoster::FindRow(const std::u16string& mac) const {
    const auto found = rowByMac.find(mac);
    return found == rowByMac.end() ? -1 : static_cast<int>(found->second);
}

}  // namespace korvane
