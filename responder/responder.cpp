// SPDX-License-Identifier: MIT
#include "responder/responder.h"

#include <algorithm>
#include <chrono>

#include "base/utf.h"
#include "common/quenlow_global.h"
#include "protocol/address_change_notice.h"
#include "responder/startup_plan.h"

namespace korvane {
namespace {

constexpr std::chrono::milliseconds kPass{1000};
// Between two looks at the clock and at `running`, however fast datagrams come.
constexpr int kMostPerTake = 1024;
// Room for a second's burst of requests; the kernel counts far more than 112 bytes for each.
constexpr int kReceiveBufferBytes = 1 << 20;

void Report(const char16_t* text) { CQuenlowGlobal::EventReport(text, kEventInformation); }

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
    : CDiscoveryPeer(services.sockets),
      services(services),
      files(services.profiles, services.registry),
      adapter(services.adapters),
      change({files,
              {services.shell, services.sleeper},
              services.rebooter,
              [this](const Requester& requester) { SendAddressApplied(requester); },
              [this](const Requester& requester, const AddressRefusal& refusal) {
                  SendAddressRefused(requester, refusal);
              },
              [this](const Requester& requester, const Ipv4Settings& settings) {
                  SendAddressChanged(requester, settings);
              }}) {}

CResponder::~CResponder() {
    running.store(false);
    services.sleeper.Wake();
    StopWorker();
}

Outcome CResponder::StartResponder() {
    if (running.load()) return Outcome::Done();
    startWarnings.clear();
    if (Outcome prepared = PrepareResponder(); !prepared) return prepared;
    running.store(true);
    if (const Outcome started = StartWorkerThread([this] { ResponderLoop(); }); !started) {
        running.store(false);
        return FailStart(u"worker thread not started: " + Utf8ToUtf16(started.reason()));
    }
    return Outcome::Done();
}

Outcome CResponder::PrepareResponder() {
    StartReadings readings;
    readings.shellReady = ShellReadiness(services.shell);
    if (readings.shellReady) readings.location = files.LocateConfig();
    if (readings.location) {
        readings.configReadable = files.ConfigReadable(*readings.location);
        readings.udpPort = files.ReadUdpPort(*readings.location);
    }
    const StartPlan plan = PlanStart(readings);
    switch (plan.stop) {
        case StartPlan::Stop::ShellNotReady:
            return FailStart(StopTrace(plan.stop) + u": " + Utf8ToUtf16(plan.stopDetail));
        case StartPlan::Stop::KeyNotOpened:
            return FailStart(StopTrace(plan.stop), plan.stopDetail);
        case StartPlan::Stop::None:
            break;
    }
    for (const StartWarning& warning : korvane::StartWarnings(plan, readings)) {
        Report(warning.trace.c_str());
        startWarnings.push_back(warning.text);
    }
    if (!BindUdpPort(plan.port)) return FailStart(u"socket create port failure");
    udpSocket->RequestReceiveBuffer(kReceiveBufferBytes);
    // Read once the port is bound: a start that cannot bind reads nothing more.
    const ServiceValues values = files.ReadServiceValues(*readings.location);
    netIds = values.netIds;
    // Told at the start; a SetAddress reads the policy again as it stands then.
    const ChangePolicy policy = ReadChangePolicy(values);
    std::vector<std::string> problems = CutValueProblems(values);
    problems.insert(problems.end(), policy.problems.begin(), policy.problems.end());
    for (const std::string& problem : problems) {
        const std::u16string text = Utf8ToUtf16(problem);
        Report(text.c_str());
        startWarnings.push_back(text);
    }
    // The window counts from here: the device's boot, as far as the responder can tell.
    change.Configure(values, *readings.location, services.sleeper.Now());
    if (plan.keyNotWritable) change.RefuseUntilWritable(*readings.location);
    adapter.RefreshAdapterInfo();
    adapter.RebuildMatchedAdapters(netIds);
    const Serving serving = PlanServing(netIds, adapter.HasMatchedAdapters());
    adapterAwaited = serving == Serving::NetIdsUnmatched && !values.Cut("netIds");
    if (adapterAwaited) {
        adapterDeadline = services.sleeper.Now() + kAdapterAppearing;
        const std::u16string text = AwaitingAdapterTrace(netIds);
        Report(text.c_str());
        startWarnings.push_back(text);
    } else if (const auto warning = ServingWarning(serving, netIds);
               warning && !values.Cut("netIds")) {
        Report(warning->c_str());
        startWarnings.push_back(*warning);
    }
    return Outcome::Done();
}

void CResponder::AwaitAdapter() {
    if (const platform::AdapterRecord* found = adapter.FindMatchedAdapter(netIds)) {
        adapterAwaited = false;
        Report(AdapterFoundTrace(netIds, found->adapterName).c_str());
        return;
    }
    if (services.sleeper.Now() < adapterDeadline) return;
    adapterAwaited = false;
    Report(ServingWarning(Serving::NetIdsUnmatched, netIds)->c_str());
}

Outcome CResponder::FailStart(const std::u16string& reason, const std::string& detail) {
    Report(reason.c_str());
    if (detail.empty()) return Outcome::Failed(Utf16ToUtf8(reason));
    Report(Utf8ToUtf16(detail).c_str());
    return Outcome::Failed(Utf16ToUtf8(reason + u": " + Utf8ToUtf16(detail)));
}

void CResponder::ResponderLoop() {
    Report(u"HandleDetect");
    change.ReapplyStoredSettings(lastRequester);
    while (running.load()) ResponderPass();
}

void CResponder::ResponderPass() {
    auto& sleeper = services.sleeper;
    const auto passEnd = sleeper.Now() + kPass;
    if (adapterAwaited) AwaitAdapter();
    if (change.ReapplyRequested()) {
        // The socket waits for the next pass; a "Status" that stays 1 because it cannot be
        // written back still costs one application a second at most.
        change.ReapplyStoredSettings(lastRequester);
        const auto left = passEnd - sleeper.Now();
        if (left > kPass.zero()) sleeper.Sleep(std::chrono::ceil<std::chrono::milliseconds>(left));
        return;
    }
    if (!udpSocket) {
        sleeper.Sleep(kPass);
        return;
    }
    bool traced = false;
    while (running.load()) {
        TakePending(traced);
        if (change.ApplyNext(running, lastRequester)) continue;
        const auto now = sleeper.Now();
        auto wait = passEnd - now;
        if (wait <= kPass.zero()) break;
        // A held search is answered when it is due, not at the end of the pass.
        if (const auto due = limiter.NextDue(now)) wait = std::min(wait, *due - now);
        sleeper.WaitReadable(*udpSocket,
                             std::max(std::chrono::milliseconds{1},
                                      std::chrono::ceil<std::chrono::milliseconds>(wait)));
        // What arrived at the very end waits for the next pass, after its "Status".
        if (sleeper.Now() >= passEnd) break;
    }
}

void CResponder::BeginTake() {
    limiter.BeginTake();
    // First: a repeat of a held search that is queued now gets the same answer.
    for (const Requester& requester : limiter.TakeDue(services.sleeper.Now())) {
        AnswerSearch(requester);
    }
}

void CResponder::TakePending(bool& traced) {
    BeginTake();
    DiscoveryPacket buffer;
    for (int taken = 0; taken < kMostPerTake && running.load() && udpSocket->DatagramPending();
         ++taken) {
        // Once a pass: a flood must not turn into as many writes to the event log.
        if (!traced) Report(u"canReceive");
        traced = true;
        Requester requester;
        ReceiveDatagram(buffer, requester.address, requester.port, &requester.arrival);
        lastRequester = requester;
        if (buffer.HasValidMagic()) Dispatch(buffer, requester);
    }
}

void CResponder::HandleDatagram(const DiscoveryPacket& buffer, std::uint16_t sourcePort,
                                std::uint32_t arrival, std::uint32_t sourceAddress) {
    // A take of its own, and its address change applied at once, as a pass would after it.
    BeginTake();
    lastRequester = {sourcePort, arrival, sourceAddress};
    if (buffer.HasValidMagic()) Dispatch(buffer, lastRequester);
    while (change.ApplyNext(running, lastRequester)) {
    }
}

void CResponder::Dispatch(const DiscoveryPacket& buffer, const Requester& requester) {
    traces.Report(CTraceLimiter::Kind::Valid, u"vaildMark", services.sleeper.Now());
    switch (buffer.CommandValue()) {
        case static_cast<std::int32_t>(Command::SearchRequest):
            if (limiter.AnswerOrHold(requester, services.sleeper.Now())) AnswerSearch(requester);
            break;
        case static_cast<std::int32_t>(Command::SetAddress):
            change.QueueSetAddress(buffer, requester, ownMac);
            break;
        default:
            break;
    }
}

void CResponder::AnswerSearch(const Requester& requester) {
    DiscoveryPacket reply = DiscoveryPacket::Preset();
    AdapterSettings settings;
    // One answer's lines go together, or are held back together.
    const auto heldBack = traces.Admit(CTraceLimiter::Kind::Search, services.sleeper.Now());
    if (heldBack) {
        Report(CTraceLimiter::WithHeldBack(u"UdpBCQuestIP", *heldBack).c_str());
        Report(netIds.c_str());
    }
    if (!adapter.GetAdapterSettings(netIds, settings)) return;
    reply.SetCommand(static_cast<std::int32_t>(Command::SearchReply));
    reply.SetText(kMacField, Utf16ToUtf8(settings.mac));
    reply.SetText(kIpField, Utf16ToUtf8(settings.ip));
    reply.SetText(kGatewayField, Utf16ToUtf8(settings.gateway));
    reply.SetText(kMaskField, Utf16ToUtf8(settings.mask));
    reply.SetText(kDnsField, DnsFieldText(Utf16ToUtf8(settings.dns)));
    ownMac = reply.Text(kMacField);
    answeredDns = reply.Text(kDnsField);
    static_cast<void>(SendDatagram(reply, requester.port, requester.AnswerInterfaces()));
    limiter.Answered(requester, services.sleeper.Now());
    if (heldBack) Report(u"sendtoAll");
}

void CResponder::SendAddressApplied(const Requester& requester) {
    // Port 0 is no destination: the notice never leaves.
    if (requester.port == 0) return;
    static_cast<void>(SendDatagram(DiscoveryPacket::Make(Command::AddressApplied), requester.port,
                                   requester.AnswerInterfaces()));
}

void CResponder::SendAddressChanged(const Requester& requester, const Ipv4Settings& settings) {
    AddressChangeNotice notice{ownMac, settings};
    // In the form an answer gives it.
    notice.settings.dns =
        NamesNoDnsServer(settings.dns) ? answeredDns : JoinDns(DnsEntries(settings.dns));
    const DiscoveryPacket packet = BuildAddressChanged(notice);
    for (const NoticeDestination& destination :
         limiter.NoticeDestinations(requester, services.sleeper.Now())) {
        static_cast<void>(SendDatagram(packet, destination.port, destination.interfaces));
    }
}

void CResponder::SendAddressRefused(const Requester& requester, const AddressRefusal& refusal) {
    if (requester.port == 0) return;
    static_cast<void>(SendDatagram(BuildAddressRefused(refusal), requester.port,
                                   requester.AnswerInterfaces()));
}

}  // namespace korvane
