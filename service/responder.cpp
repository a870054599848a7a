// SPDX-License-Identifier: MIT
#include "service/responder.h"

#include <array>
#include <chrono>

#include "base/address_text.h"
#include "common/quenlow_global.h"
#include "netconfig/regedit_ctrl.h"
#include "netconfig/static_address.h"

namespace korvane {
namespace {

constexpr std::uint32_t kStoredValueBytes = 128;
constexpr std::chrono::milliseconds kPassSleep{1000};
constexpr std::chrono::milliseconds kRebootDelay{1000};
// Traced once when a SetAddress for this device carries texts that must never be applied.
constexpr char16_t kMalformedSetAddress[] = u"SetAddress dropped: malformed address";

void Report(const char16_t* text) { CQuenlowGlobal::EventReport(text, kEventInformation); }

std::string Utf8(const std::u16string& text) { return CQuenlowGlobal::ConvertUnicodeToUTF8(text); }

// Only these characters make up the address texts of a SetAddress that may be applied.
bool IsDnsText(const std::string& dns) {
    for (const char c : dns) {
        if (!(c >= '0' && c <= '9') && c != '.' && c != ',' && c != ';') return false;
    }
    return true;
}

// The DNS text as a reply carries it: longer than the field, it is cut at its last whole
// address.
std::string DnsFieldText(const std::string& dns) {
    const std::size_t room = kDnsField.width - 1;
    if (dns.size() <= room) return dns;
    const std::size_t cut = dns.rfind(',', room);
    return cut == std::string::npos ? std::string() : dns.substr(0, cut);
}

}  // namespace

CResponder::CResponder(const ResponderServices& services)
    : CDiscoveryPeer(services.sockets), adapter(services.adapters), services(services) {}

CResponder::~CResponder() {
    running.store(false);
    services.sleeper.Wake();
    StopWorker();
}

void CResponder::StartResponder() {
    if (running.load()) return;
    if (!PrepareResponder()) return;
    running.store(true);
    if (auto failure = StartWorker([this] { ResponderLoop(); })) {
        running.store(false);
        const std::u16string text =
            u"worker thread not started: " + CQuenlowGlobal::ConvertUTF8ToUnicode(*failure);
        Report(text.c_str());
    }
}

bool CResponder::PrepareResponder() {
    // A device that could not apply an address change would still write it and reboot.
    if (const platform::ShellOutcome ready = services.shell.CheckReady(); !ready.done) {
        const std::u16string text =
            u"network shell unavailable: " + CQuenlowGlobal::ConvertUTF8ToUnicode(ready.reason);
        Report(text.c_str());
        return false;
    }
    CRegeditCtrl regedit;
    if (!regedit.Open(services.registry, kResponderKey)) {
        Report(u"Init Regedit Entry Failure");
        return false;
    }
    const ConfigLocation location = LocateConfig(*regedit.Key());
    if (!location.installPathRead) Report(u"Init Get installPath failure");
    const std::uint32_t port = ReadUdpPort(services.profiles, location.configFile);
    if (!BindUdpPort(static_cast<std::uint16_t>(port))) {
        Report(u"socket create port failure");
        return false;
    }
    ServiceValues values = ReadServiceValues(services.profiles, location.configFile);
    netIds = std::move(values.netIds);
    netSetInf = std::move(values.netSetInf);
    encoderDInf = std::move(values.encoderDInf);
    ipsvr = values.ipsvr;
    adapter.RefreshAdapterInfo();
    adapter.RebuildMatchedAdapters(netIds);
    return true;
}

void CResponder::ResponderLoop() {
    Report(u"HandleDetect");
    ReapplyStoredSettings();
    while (running.load()) ResponderPass();
}

void CResponder::ResponderPass() {
    if (deviceSection.empty()) FindDeviceSection();
    if (!deviceSection.empty()) {
        const std::uint32_t status = services.profiles.GetPrivateProfileIntW(
            deviceSection.c_str(), u"Status", 0, netSetInf.c_str());
        if (status == 1) {
            ReapplyStoredSettings();
            services.sleeper.Sleep(kPassSleep);
            return;
        }
    }
    if (udpSocket && udpSocket->DatagramPending()) {
        Report(u"canReceive");
        DiscoveryPacket buffer;
        std::uint32_t sourceAddress = 0;
        std::uint16_t sourcePort = 0;
        std::uint32_t arrival = 0;
        ReceiveDatagram(buffer, sourceAddress, sourcePort, &arrival);
        HandleDatagram(buffer, sourcePort, arrival);
    }
    services.sleeper.Sleep(kPassSleep);
}

void CResponder::HandleDatagram(const DiscoveryPacket& buffer, std::uint16_t sourcePort,
                                std::uint32_t arrival) {
    requesterPort = sourcePort;
    requesterInterface = arrival;
    if (!buffer.HasValidMagic()) return;
    Report(u"vaildMark");
    switch (buffer.CommandValue()) {
        case static_cast<std::int32_t>(Command::SearchRequest):
            AnswerSearch(sourcePort);
            break;
        case static_cast<std::int32_t>(Command::SetAddress):
            ApplySetAddress(buffer);
            break;
        default:
            break;
    }
}

void CResponder::FindDeviceSection() {
    deviceSection = ScanDeviceSections(services.profiles, netSetInf, netIds).section;
}

void CResponder::AnswerSearch(std::uint16_t port) {
    DiscoveryPacket reply = DiscoveryPacket::Preset();
    AdapterSettings settings;
    Report(u"UdpBCQuestIP");
    Report(netIds.c_str());
    if (!adapter.GetAdapterSettings(netIds, settings)) return;
    reply.SetCommand(static_cast<std::int32_t>(Command::SearchReply));
    reply.SetText(kMacField, Utf8(settings.mac));
    reply.SetText(kIpField, Utf8(settings.ip));
    reply.SetText(kGatewayField, Utf8(settings.gateway));
    reply.SetText(kMaskField, Utf8(settings.mask));
    reply.SetText(kDnsField, DnsFieldText(Utf8(settings.dns)));
    ownMac = reply.Text(kMacField);
    SendDatagram(reply, port, AnswerInterfaces());
    Report(u"sendtoAll");
}

void CResponder::ApplySetAddress(const DiscoveryPacket& buffer) {
    const std::string mac = buffer.Text(kMacField);
    if (ownMac.empty() || mac != ownMac) return;
    const std::string ip = buffer.Text(kIpField);
    const std::string gateway = buffer.Text(kGatewayField);
    const std::string mask = buffer.Text(kMaskField);
    const std::string dns = buffer.Text(kDnsField);
    // Written settings survive the reboot, so texts that could never be applied go nowhere.
    if (!IsDottedDecimal(ip) || !IsDottedDecimal(mask) || !IsDottedDecimal(gateway) ||
        !IsDnsText(dns)) {
        Report(kMalformedSetAddress);
        return;
    }
    const std::string file = Utf8(netSetInf);
    const std::string section = Utf8(deviceSection);
    auto& profiles = services.profiles;
    profiles.WritePrivateProfileStringA("Golbal", "ServerIP", ip.c_str(), kEncoderConfigFile);
    // Without a section of its own the device must not write into a nameless one.
    if (!deviceSection.empty()) {
        profiles.WritePrivateProfileStringA(section.c_str(), "IP", ip.c_str(), file.c_str());
        profiles.WritePrivateProfileStringA(section.c_str(), "Gateway", gateway.c_str(),
                                            file.c_str());
        profiles.WritePrivateProfileStringA(section.c_str(), "SubNetMask", mask.c_str(),
                                            file.c_str());
        profiles.WritePrivateProfileStringA(section.c_str(), "DNS", dns.c_str(), file.c_str());
        profiles.WritePrivateProfileStringA(section.c_str(), "reconnect", "1", file.c_str());
    }
    ApplyAddress(Utf8(netIds), ip, gateway, mask, dns);
    SignalReconnect();
    SendAddressApplied();
    services.sleeper.Sleep(kRebootDelay);
    // A responder that is being stopped does not take the machine down with it.
    if (!running.load()) return;
    RebootHost();
}

void CResponder::SignalReconnect() {
    if (deviceSection.empty()) FindDeviceSection();
    if (deviceSection.empty()) return;
    services.profiles.WritePrivateProfileStringW(deviceSection.c_str(), u"reconnect", u"1",
                                                 netSetInf.c_str());
    if (ipsvr == 1) {
        services.profiles.WritePrivateProfileStringW(u"Golbal", u"ServerIP", serverIp.c_str(),
                                                     encoderDInf.c_str());
    }
}

void CResponder::SendAddressApplied() {
    // Port 0 is no destination: the notice never leaves.
    if (requesterPort == 0) return;
    SendDatagram(DiscoveryPacket::Make(Command::AddressApplied), requesterPort, AnswerInterfaces());
}

std::vector<std::uint32_t> CResponder::AnswerInterfaces() const {
    if (requesterInterface == 0) return {};
    return {requesterInterface};
}

void CResponder::ReapplyStoredSettings() {
    if (deviceSection.empty()) FindDeviceSection();
    if (deviceSection.empty()) return;
    const std::string file = Utf8(netSetInf);
    const std::string section = Utf8(deviceSection);
    std::array<char, kStoredValueBytes> value{};
    auto readText = [&](const char* key) {
        value.fill('\0');
        services.profiles.GetPrivateProfileStringA(section.c_str(), key, "", value.data(),
                                                   kStoredValueBytes, file.c_str());
        return std::string(value.data());
    };
    const std::string deviceName = readText("DeviceName");
    const std::string ip = readText("IP");
    const std::string gateway = readText("Gateway");
    const std::string mask = readText("SubNetMask");
    const std::string dns = readText("DNS");
    ApplyAddress(deviceName, ip, gateway, mask, dns);
    serverIp = ConvertAnsiToUnicode(ip.c_str());
    services.profiles.WritePrivateProfileStringW(deviceSection.c_str(), u"Status", u"0",
                                                 netSetInf.c_str());
    SignalReconnect();
    SendAddressApplied();
}

bool CResponder::RebootHost() { return services.rebooter.RebootHost(); }

void CResponder::ApplyAddress(const std::string& adapterId, const std::string& ip,
                              const std::string& gateway, const std::string& mask,
                              const std::string& dns) {
    ApplyStaticAddress({services.registry, services.shell, services.sleeper}, adapterId, ip,
                       gateway, mask, dns);
}

}  // namespace korvane
