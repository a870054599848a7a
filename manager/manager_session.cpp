// SPDX-License-Identifier: MIT
#include "manager/manager_session.h"

#include <algorithm>

#include "base/utf.h"
#include "manager/shown_text.h"
#include "protocol/address_refusal.h"

namespace korvane {

Outcome SessionSend::Left() const {
    const bool leftLocally = local && local->done();
    const bool leftByRelay =
        std::any_of(relays.begin(), relays.end(), [](const Outcome& sent) { return sent.done(); });
    if (leftLocally || leftByRelay) return Outcome::Done();
    std::string why;
    if (local) why = local->reason();
    for (const Outcome& sent : relays) why += (why.empty() ? "" : "; ") + sent.reason();
    return Outcome::Failed(why.empty() ? "no way to send it by" : why);
}

CManagerSession::CManagerSession(platform::ISocketFactory& sockets, platform::ISleeper& clock,
                                 SessionOptions chosen, IManagerListener& listener)
    : clock(clock),
      options(std::move(chosen)),
      listener(listener),
      endpoint(sockets),
      relays(endpoint, clock, options.relays,
             [this](const DiscoveryPacket& packet, std::uint32_t device, const std::string& via) {
                 OnForward(packet, device, via);
             },
             [this](const DiscoveryPacket& request, const std::string& via, RelayRefusal reason) {
                 OnRelayRefusal(request, via, reason);
             }) {
    endpoint.sendInterfaces = options.interfaces;
    endpoint.threadStarter = options.threadStarter;
    endpoint.replyHandler = [this](const DiscoveryPacket& reply, std::uint32_t source) {
        this->listener.OnReply(reply, {source, {}});
    };
    endpoint.noticeHandler = [this](const DiscoveryPacket&, std::uint32_t source) {
        this->listener.OnNotice({source, {}});
    };
    endpoint.refusalHandler = [this](const DiscoveryPacket& packet, std::uint32_t source) {
        OnDeviceRefusal(packet, {source, {}});
    };
    endpoint.changeHandler = [this](const DiscoveryPacket& packet, std::uint32_t source) {
        this->listener.OnChangeNotice(AddressChangeNoticeOf(packet), {source, {}});
    };
    relays.Attach();
}

CManagerSession::~CManagerSession() { endpoint.StopReceiving(); }

Outcome CManagerSession::Open() {
    std::string portFailure;
    if (endpoint.OpenManagerEndpoint([&](const std::u16string& message) {
            portFailure = Utf16ToUtf8(message == kPortFailureMessage ? options.portFailure : message);
        })) {
        return Outcome::Done();
    }
    if (!endpoint.ThreadFailure().empty()) {
        return Outcome::Failed("cannot start the receive thread: " + endpoint.ThreadFailure());
    }
    return Outcome::Failed(portFailure +
                           " (no UDP port of the manager's sequence 5000 to 7730 could be bound)");
}

void CManagerSession::OnForward(const DiscoveryPacket& packet, std::uint32_t device,
                                const std::string& via) {
    const std::int32_t command = packet.CommandValue();
    if (command == static_cast<std::int32_t>(Command::SearchReply)) {
        listener.OnReply(packet, {device, via});
    } else if (command == static_cast<std::int32_t>(Command::AddressApplied)) {
        listener.OnNotice({device, via});
    } else if (command == static_cast<std::int32_t>(Command::AddressRefused)) {
        OnDeviceRefusal(packet, {device, via});
    } else if (command == static_cast<std::int32_t>(Command::AddressChanged)) {
        listener.OnChangeNotice(AddressChangeNoticeOf(packet), {device, via});
    }
}

void CManagerSession::OnDeviceRefusal(const DiscoveryPacket& packet, const ReplyRoute& route) {
    const AddressRefusal refusal = AddressRefusalOf(packet);
    // Texts from the network, told on a terminal.
    listener.OnRefusal(
        {refusal.mac, "by device: " + Printable(AddressRefusalText(refusal)), route});
}

void CManagerSession::OnRelayRefusal(const DiscoveryPacket& request, const std::string& via,
                                     RelayRefusal reason) {
    // A search refused is told with what the relays did; only a change has a device waiting.
    if (request.CommandValue() != static_cast<std::int32_t>(Command::SetAddress)) return;
    const std::string why = reason == RelayRefusal::ChangesNotAllowed
                                ? std::string("not in --allow-changes")
                                : RelayRefusalText(reason);
    listener.OnRefusal({request.Text(kMacField), "by relay " + via + ": " + why, {0, via}});
}

SessionSend CManagerSession::Send(const DiscoveryPacket& request) {
    SessionSend sent;
    if (options.local) sent.local = endpoint.SendToDevices(request);
    if (HasRelays()) sent.relays = relays.Send(request);
    return sent;
}

SessionSend CManagerSession::SendTo(const std::string& via, const DiscoveryPacket& request) {
    SessionSend sent;
    if (via.empty()) {
        sent.local = endpoint.SendToDevices(request);
    } else {
        const Outcome relayed = relays.SendVia(via, request);
        sent.relays.push_back(relayed ? relayed
                                      : Outcome::Failed("relay " + via + ": " + relayed.reason()));
    }
    return sent;
}

void CManagerSession::Wait(std::chrono::milliseconds wait, const std::function<bool()>& done) {
    if (!HasRelays()) {
        clock.Sleep(wait);
        return;
    }
    constexpr auto kKeepAlive = std::chrono::milliseconds(1000);
    const auto end = clock.Now() + wait;
    // On a fixed beat, whatever each sleep took: one keep-alive a second, never a burst.
    auto beat = clock.Now() + kKeepAlive;
    for (auto now = clock.Now(); now < end && !(done && done()); now = clock.Now()) {
        if (now >= beat) {
            relays.KeepAlive();
            beat += kKeepAlive;
            continue;
        }
        // Rounded up: a sleep of 0 ms would spin.
        clock.Sleep(std::chrono::ceil<std::chrono::milliseconds>(std::min(beat, end) - now));
    }
}

std::vector<std::string> CManagerSession::RelayLines(RelaysTold which) {
    std::vector<std::string> lines;
    for (const RelayOutcome& outcome : relays.Outcomes()) {
        const bool told =
            which == RelaysTold::Every ||
            (which == RelaysTold::Failing && outcome.what != RelayOutcome::What::Answered) ||
            outcome.what == RelayOutcome::What::Refused ||
            outcome.what == RelayOutcome::What::StoppedAfter;
        if (told) lines.push_back(outcome.Line());
    }
    return lines;
}

}  // namespace korvane
