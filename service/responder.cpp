// SPDX-License-Identifier: MIT
#include "service/responder.h"

#include <algorithm>
#include <array>
#include <chrono>

#include "common/quenlow_global.h"
#include "netconfig/regedit_ctrl.h"
#include "netconfig/static_address.h"

namespace korvane {
namespace {

constexpr std::uint32_t kStoredValueBytes = 128;
constexpr std::chrono::milliseconds kPass{1000};
constexpr std::chrono::milliseconds kRebootDelay{1000};
// Between two looks at the clock and at `running`, however fast datagrams come.
constexpr int kMostPerTake = 1024;
// Answers broadcast in one second in all: a flood of searches from many ports is no reply storm.
constexpr std::size_t kMostAnswers = 16;
// Answers one port may have in hand at once; it earns one back a second.
constexpr int kPortBurst = 3;
// Address changes waiting behind the one being applied; each ends in a reboot anyway.
constexpr std::size_t kMostPendingChanges = 4;
// Room for a second's burst of requests; the kernel counts far more than 112 bytes for each.
constexpr int kReceiveBufferBytes = 1 << 20;
// Traced once when a SetAddress for this device carries texts that must never be applied.
constexpr char16_t kMalformedSetAddress[] = u"SetAddress dropped: malformed address";
constexpr char16_t kTooManyChanges[] = u"SetAddress dropped: too many waiting";

void Report(const char16_t* text) { CQuenlowGlobal::EventReport(text, kEventInformation); }

std::string Utf8(const std::u16string& text) { return CQuenlowGlobal::ConvertUnicodeToUTF8(text); }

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
    startFailure.clear();
    startWarnings.clear();
    if (!PrepareResponder()) return;
    running.store(true);
    if (auto failure = StartWorker([this] { ResponderLoop(); })) {
        running.store(false);
        const std::u16string text =
            u"worker thread not started: " + CQuenlowGlobal::ConvertUTF8ToUnicode(*failure);
        Report(text.c_str());
        startFailure = text;
    }
}

bool CResponder::PrepareResponder() {
    // A device that could not apply an address change would still write it and reboot.
    if (const Outcome ready = services.shell.CheckReady(); !ready) {
        const std::u16string text =
            u"network shell unavailable: " + CQuenlowGlobal::ConvertUTF8ToUnicode(ready.reason());
        FailStart(text.c_str());
        return false;
    }
    CRegeditCtrl regedit;
    if (!regedit.Open(services.registry, kResponderKey)) {
        FailStart(u"Init Regedit Entry Failure", services.registry.OpenProblem());
        return false;
    }
    const ConfigLocation location = LocateConfig(*regedit.Key());
    if (!location.installPathRead) {
        Report(u"Init Get installPath failure");
        startWarnings.push_back(u"Init Get installPath failure: the configuration is read from " +
                                location.configFile);
    }
    if (const std::string problem = services.profiles.ReadProblem(location.configFile.c_str());
        !problem.empty()) {
        Warn(u"configuration file " + CQuenlowGlobal::ConvertUTF8ToUnicode(problem) +
             u": the defaults apply");
    }
    const std::uint32_t port = ReadUdpPort(services.profiles, location.configFile);
    if (const std::u16string problem = UdpPortProblem(services.profiles, location.configFile, port);
        !problem.empty()) {
        Warn(problem);
    }
    if (!BindUdpPort(static_cast<std::uint16_t>(port))) {
        FailStart(u"socket create port failure");
        return false;
    }
    udpSocket->RequestReceiveBuffer(kReceiveBufferBytes);
    ServiceValues values = ReadServiceValues(services.profiles, location.configFile);
    netIds = std::move(values.netIds);
    netSetInf = std::move(values.netSetInf);
    encoderDInf = std::move(values.encoderDInf);
    ipsvr = values.ipsvr;
    adapter.RefreshAdapterInfo();
    adapter.RebuildMatchedAdapters(netIds);
    if (netIds.empty()) {
        Warn(u"netIds is empty: no search is answered");
    } else if (!adapter.HasMatchedAdapters()) {
        Warn(u"netIds \"" + netIds + u"\" matches no adapter: no search is answered");
    }
    return true;
}

void CResponder::Warn(const std::u16string& text) {
    Report(text.c_str());
    startWarnings.push_back(text);
}

void CResponder::FailStart(const char16_t* reason, const std::string& detail) {
    Report(reason);
    startFailure = reason;
    if (detail.empty()) return;
    const std::u16string text = CQuenlowGlobal::ConvertUTF8ToUnicode(detail);
    Report(text.c_str());
    startFailure += u": " + text;
}

void CResponder::ResponderLoop() {
    Report(u"HandleDetect");
    ReapplyStoredSettings();
    while (running.load()) ResponderPass();
}

void CResponder::ResponderPass() {
    auto& sleeper = services.sleeper;
    const auto passEnd = sleeper.Now() + kPass;
    if (deviceSection.empty()) FindDeviceSection();
    if (!deviceSection.empty()) {
        const std::uint32_t status = services.profiles.GetPrivateProfileIntW(
            deviceSection.c_str(), u"Status", 0, netSetInf.c_str());
        if (status == 1) {
            // The socket waits for the next pass; a "Status" that stays 1 because it cannot be
            // written back still costs one application a second at most.
            ReapplyStoredSettings();
            const auto left = passEnd - sleeper.Now();
            if (left > kPass.zero()) {
                sleeper.Sleep(std::chrono::ceil<std::chrono::milliseconds>(left));
            }
            return;
        }
    }
    if (!udpSocket) {
        sleeper.Sleep(kPass);
        return;
    }
    bool traced = false;
    while (running.load()) {
        TakePending(traced);
        if (!pendingChanges.empty()) {
            const PendingChange change = pendingChanges.front();
            pendingChanges.pop_front();
            requesterPort = change.port;
            requesterInterface = change.arrival;
            ApplySetAddress(change.request);
            continue;
        }
        const auto left = passEnd - sleeper.Now();
        if (left <= kPass.zero()) break;
        sleeper.WaitReadable(*udpSocket, std::chrono::ceil<std::chrono::milliseconds>(left));
        // What arrived at the very end waits for the next pass, after its "Status".
        if (sleeper.Now() >= passEnd) break;
    }
}

void CResponder::TakePending(bool& traced) {
    portsThisTake.clear();
    DiscoveryPacket buffer;
    for (int taken = 0; taken < kMostPerTake && running.load() && udpSocket->DatagramPending();
         ++taken) {
        // Once a pass: a flood must not turn into as many writes to the event log.
        if (!traced) Report(u"canReceive");
        traced = true;
        std::uint32_t sourceAddress = 0;
        std::uint16_t sourcePort = 0;
        std::uint32_t arrival = 0;
        ReceiveDatagram(buffer, sourceAddress, sourcePort, &arrival);
        requesterPort = sourcePort;
        requesterInterface = arrival;
        if (buffer.HasValidMagic()) Dispatch(buffer, sourcePort, arrival);
    }
}

void CResponder::Dispatch(const DiscoveryPacket& buffer, std::uint16_t port,
                          std::uint32_t arrival) {
    Report(u"vaildMark");
    switch (buffer.CommandValue()) {
        case static_cast<std::int32_t>(Command::SearchRequest):
            if (MayAnswer(port)) AnswerSearch(port);
            break;
        case static_cast<std::int32_t>(Command::SetAddress):
            QueueSetAddress(buffer, port, arrival);
            break;
        default:
            break;
    }
}

bool CResponder::MayAnswer(std::uint16_t port) {
    const auto now = services.sleeper.Now();
    while (!recentAnswers.empty() && now - recentAnswers.front() >= kPass) {
        recentAnswers.pop_front();
    }
    std::erase_if(answeredPorts, [&](const auto& entry) { return entry.second <= now; });
    if (recentAnswers.size() >= kMostAnswers || !portsThisTake.insert(port).second) return false;
    const auto spent = answeredPorts.find(port);
    const auto from = spent == answeredPorts.end() ? now : spent->second;
    if (from - now > (kPortBurst - 1) * kPass) return false;
    recentAnswers.push_back(now);
    answeredPorts[port] = from + kPass;
    return true;
}

void CResponder::HandleDatagram(const DiscoveryPacket& buffer, std::uint16_t sourcePort,
                                std::uint32_t arrival) {
    // A take of its own, and its address change applied at once, as a pass would after it.
    portsThisTake.clear();
    requesterPort = sourcePort;
    requesterInterface = arrival;
    if (buffer.HasValidMagic()) Dispatch(buffer, sourcePort, arrival);
    while (!pendingChanges.empty()) {
        const PendingChange change = pendingChanges.front();
        pendingChanges.pop_front();
        requesterPort = change.port;
        requesterInterface = change.arrival;
        ApplySetAddress(change.request);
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
    static_cast<void>(SendDatagram(reply, port, AnswerInterfaces()));
    Report(u"sendtoAll");
}

void CResponder::QueueSetAddress(const DiscoveryPacket& buffer, std::uint16_t port,
                                 std::uint32_t arrival) {
    const std::string mac = buffer.Text(kMacField);
    if (ownMac.empty() || mac != ownMac) return;
    // Written settings survive the reboot, so texts that could never work go nowhere.
    if (!IsWorkableSetting(buffer.Text(kIpField), buffer.Text(kGatewayField),
                           buffer.Text(kMaskField), buffer.Text(kDnsField))) {
        Report(kMalformedSetAddress);
        return;
    }
    if (pendingChanges.size() >= kMostPendingChanges) {
        Report(kTooManyChanges);
        return;
    }
    pendingChanges.push_back({buffer, port, arrival});
}

void CResponder::ApplySetAddress(const DiscoveryPacket& buffer) {
    const std::string ip = buffer.Text(kIpField);
    const std::string gateway = buffer.Text(kGatewayField);
    const std::string mask = buffer.Text(kMaskField);
    const std::string dns = buffer.Text(kDnsField);
    const std::string file = Utf8(netSetInf);
    const std::string section = Utf8(deviceSection);
    auto& profiles = services.profiles;
    profiles.WritePrivateProfileStringA("Golbal", "ServerIP", ip.c_str(), kEncoderConfigFile);
    // Without a section of its own the device must not write into a nameless one. One change
    // of the file: a section with the new address and the old mask, left by a kill or a power
    // cut, would be applied at the next start.
    if (!deviceSection.empty()) {
        const std::array<platform::ProfileEntryA, 5> entries{{{"IP", ip.c_str()},
                                                              {"Gateway", gateway.c_str()},
                                                              {"SubNetMask", mask.c_str()},
                                                              {"DNS", dns.c_str()},
                                                              {"reconnect", "1"}}};
        profiles.WritePrivateProfileEntriesA(section.c_str(), entries, file.c_str());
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
    static_cast<void>(SendDatagram(DiscoveryPacket::Make(Command::AddressApplied), requesterPort,
                                   AnswerInterfaces()));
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
    ApplyStaticAddress({services.shell, services.sleeper}, adapterId, ip, gateway, mask, dns);
}

}  // namespace korvane
