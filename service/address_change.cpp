// SPDX-License-Identifier: MIT
#include "service/address_change.h"

#include <chrono>

#include "common/quenlow_global.h"

namespace korvane {
namespace {

constexpr std::chrono::milliseconds kRebootDelay{1000};
// Address changes waiting behind the one being applied; each ends in a reboot anyway.
constexpr std::size_t kMostPendingChanges = 4;
// Traced when a SetAddress for this device carries texts that must never be applied.
constexpr char16_t kMalformedSetAddress[] = u"SetAddress dropped: malformed address";
constexpr char16_t kTooManyChanges[] = u"SetAddress dropped: too many waiting";

void Report(const char16_t* text) { CQuenlowGlobal::EventReport(text, kEventInformation); }

}  // namespace

void CAddressChange::Configure(const ServiceValues& serviceValues, ChangePolicy changePolicy,
                               platform::ISleeper::TimePoint startedAt) {
    values = serviceValues;
    policy = std::move(changePolicy);
    started = startedAt;
}

const std::u16string& CAddressChange::DeviceSection() {
    if (deviceSection.empty()) {
        deviceSection = parts.files.ScanDeviceSections(values.netSetInf, values.netIds).section;
    }
    return deviceSection;
}

bool CAddressChange::ReapplyRequested() {
    if (DeviceSection().empty()) return false;
    return parts.files.ReadStatus(deviceSection, values.netSetInf) == 1;
}

void CAddressChange::QueueSetAddress(const DiscoveryPacket& buffer, const Requester& requester,
                                     const std::string& ownMac) {
    const std::string mac = buffer.Text(kMacField);
    if (ownMac.empty() || mac != ownMac) return;
    const auto now = parts.apply.sleeper.Now();
    const auto sinceStart = std::chrono::duration_cast<std::chrono::milliseconds>(now - started);
    if (const auto refusal = ChangeRefusal(policy, requester.address, sinceStart)) {
        traces.Report(CTraceLimiter::Kind::Refused,
                      u"SetAddress refused: " + CQuenlowGlobal::ConvertUTF8ToUnicode(*refusal),
                      now);
        return;
    }
    // Written settings survive the reboot, so texts that could never work go nowhere.
    if (!IsWorkableSetting(buffer.Text(kIpField), buffer.Text(kGatewayField),
                           buffer.Text(kMaskField), buffer.Text(kDnsField))) {
        traces.Report(CTraceLimiter::Kind::Malformed, kMalformedSetAddress, now);
        return;
    }
    if (pendingChanges.size() >= kMostPendingChanges) {
        traces.Report(CTraceLimiter::Kind::TooMany, kTooManyChanges, now);
        return;
    }
    pendingChanges.push_back({buffer, requester});
}

bool CAddressChange::ApplyNext(const std::atomic<bool>& running, Requester& applied) {
    if (pendingChanges.empty()) return false;
    const PendingChange change = pendingChanges.front();
    pendingChanges.pop_front();
    applied = change.requester;
    ApplySetAddress(change.request, change.requester, running);
    return true;
}

void CAddressChange::ApplySetAddress(const DiscoveryPacket& buffer, const Requester& requester,
                                     const std::atomic<bool>& running) {
    StoredAddress address;
    address.deviceName = CQuenlowGlobal::ConvertUnicodeToUTF8(values.netIds);
    address.ip = buffer.Text(kIpField);
    address.gateway = buffer.Text(kGatewayField);
    address.mask = buffer.Text(kMaskField);
    address.dns = buffer.Text(kDnsField);
    parts.files.WriteEncoderServerIp(address.ip);
    // Without a section of its own the device must not write into a nameless one.
    // The section as the pass found it.
    if (!deviceSection.empty()) parts.files.WriteAddress(deviceSection, values.netSetInf, address);
    ApplyAddress(address);
    SignalReconnect();
    parts.notify(requester);
    parts.apply.sleeper.Sleep(kRebootDelay);
    if (!running.load()) return;
    // A host that refuses the restart keeps running on the new settings.
    static_cast<void>(parts.rebooter.RebootHost());
}

void CAddressChange::SignalReconnect() {
    if (DeviceSection().empty()) return;
    parts.files.SignalReconnect(deviceSection, values.netSetInf);
    if (values.ipsvr == 1) parts.files.WriteServerIp(values.encoderDInf, serverIp);
}

void CAddressChange::ReapplyStoredSettings(const Requester& requester) {
    if (DeviceSection().empty()) return;
    const Result<StoredAddress> stored =
        parts.files.ReadStoredAddress(deviceSection, values.netSetInf);
    if (!stored) {
        // Part of a text could be another address; the request is answered, nothing applied.
        const std::u16string text = u"stored settings not applied: " +
                                    CQuenlowGlobal::ConvertUTF8ToUnicode(stored.reason());
        Report(text.c_str());
        parts.files.ClearStatus(deviceSection, values.netSetInf);
        return;
    }
    const StoredAddress& address = *stored;
    ApplyAddress(address);
    serverIp = ConvertAnsiToUnicode(address.ip.c_str());
    parts.files.ClearStatus(deviceSection, values.netSetInf);
    SignalReconnect();
    parts.notify(requester);
}

void CAddressChange::ApplyAddress(const StoredAddress& address) {
    ApplyStaticAddress(parts.apply, address.deviceName, address.ip, address.gateway, address.mask,
                       address.dns);
}

}  // namespace korvane
