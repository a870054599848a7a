// SPDX-License-Identifier: MIT
#include "manager/relay_client.h"

#include <algorithm>
#include <random>

#include "base/address_text.h"
#include "manager/shown_text.h"

namespace korvane {
namespace {

// A relay that keeps answering with a cookie is not taking the request: give up on it.
constexpr int kMostResends = 2;
// Keep-alives unanswered before a relay counts as gone; one may be on its way.
constexpr int kKeepAlivesToGiveUp = 2;
// Requests to one relay remembered until accepted.
constexpr std::size_t kMostUnanswered = 16;
// A relay stamps what it forwards with the last request it took, and closes a manager's window
// 10 s after its last request or keep-alive: a request replaced by another is answered no
// later than that, give or take what is still on its way.
constexpr auto kLateAnswers = std::chrono::seconds(11);
// Requests replaced within that time and still remembered (apply sends 5 a second at most).
constexpr std::size_t kMostEarlier = 64;

}  // namespace

Result<RelayTarget> ParseRelayTarget(std::string_view text) {
    const auto invalid = [&] {
        return Outcome::Failed("'" + Printable(std::string(text)) +
                               "' is not a relay's IPv4 address with an optional port (A.B.C.D "
                               "or A.B.C.D:PORT)");
    };
    RelayTarget target;
    const std::size_t colon = text.find(':');
    const auto address = ParseIpv4(text.substr(0, colon));
    if (!address) return invalid();
    target.address = *address;
    if (colon != std::string_view::npos) {
        const std::string_view digits = text.substr(colon + 1);
        if (digits.empty() || digits.size() > 5 ||
            digits.find_first_not_of("0123456789") != std::string_view::npos) {
            return invalid();
        }
        const int port = std::stoi(std::string(digits));
        if (port < 1 || port > 65535) return invalid();
        target.port = static_cast<std::uint16_t>(port);
    }
    target.text = FormatIpv4(target.address) + ":" + std::to_string(target.port);
    return target;
}

std::string RelayOutcome::Line() const {
    const std::string named = "relay " + relay;
    switch (what) {
        case What::Answered: {
            const long long us = roundTrip.count();
            const std::string fraction = std::to_string(1000 + us % 1000).substr(1);
            return named + " answered in " + std::to_string(us / 1000) + "." + fraction + " ms";
        }
        case What::Refused:
            return named + " refused the request: " + RelayRefusalText(refusal);
        case What::NotAnswered:
            return named + " did not answer";
        case What::StoppedAfter:
            return named + " stopped answering after " + std::to_string(stoppedAfter.count()) +
                   " ms";
    }
    return named;
}

CRelayClient::CRelayClient(CManagerEndpoint& endpoint, platform::ISleeper& clock,
                           std::vector<RelayTarget> targets, ForwardHandler onForward,
                           RefusalHandler onRefused)
    : endpoint(endpoint),
      clock(clock),
      onForward(std::move(onForward)),
      onRefused(std::move(onRefused)),
      start(clock.Now()) {
    for (RelayTarget& target : targets) {
        // The same relay named twice is asked once.
        const bool known = std::any_of(relays.begin(), relays.end(), [&](const State& s) {
            return s.target.address == target.address && s.target.port == target.port;
        });
        if (known) continue;
        State state;
        state.target = std::move(target);
        relays.push_back(std::move(state));
    }
    // Ids differ from run to run, so a late answer to an earlier run is not taken for this one's.
    std::random_device random;
    nextId = static_cast<std::uint32_t>(random());
}

// The order matters: the receive thread reads `envelopeHandler` without a lock, so it has to be
// ended before the handler is cleared. A client that was never attached leaves the endpoint
// receiving. The endpoint is held by reference and must outlive the client.
CRelayClient::~CRelayClient() {
    if (!attached) return;
    endpoint.StopReceiving();
    endpoint.envelopeHandler = nullptr;
}

void CRelayClient::Attach() {
    endpoint.envelopeHandler = [this](const RelayEnvelope& envelope, std::uint32_t source,
                                      std::uint16_t port) { OnEnvelope(envelope, source, port); };
    attached = true;
}

std::vector<Outcome> CRelayClient::Send(const DiscoveryPacket& request) {
    std::lock_guard lock(mutex);
    std::vector<Outcome> sends;
    for (State& relay : relays) {
        const Outcome sent = SendRequest(relay, request);
        sends.push_back(sent ? sent : Outcome::Failed("relay " + relay.target.text + ": " +
                                                      sent.reason()));
    }
    start = clock.Now();
    return sends;
}

Outcome CRelayClient::SendVia(const std::string& via, const DiscoveryPacket& request) {
    std::lock_guard lock(mutex);
    const auto relay = std::find_if(relays.begin(), relays.end(),
                                    [&](const State& s) { return s.target.text == via; });
    if (relay == relays.end()) return Outcome::Failed("relay " + via + " was not named");
    return SendRequest(*relay, request);
}

Outcome CRelayClient::SendRequest(State& relay, const DiscoveryPacket& request) {
    const TimePoint now = clock.Now();
    // The relay may still answer the one this replaces until it hears of this one.
    if (relay.issued) relay.earlier.push_back({relay.requestId, now + kLateAnswers});
    relay.requestId = nextId++;
    relay.issued = true;
    relay.request = request;
    relay.resends = 0;
    relay.accepted = false;
    relay.keepAlivesUnanswered = 0;
    relay.sentAt = now;
    relay.roundTrip.reset();
    Forget(relay);
    // Only the last few can still be waiting for their cookie.
    if (relay.unanswered.size() >= kMostUnanswered) relay.unanswered.erase(relay.unanswered.begin());
    relay.unanswered.push_back({relay.requestId, request, 0});
    const RelayTarget& t = relay.target;
    RelayEnvelope envelope;
    envelope.kind = RelayKind::Request;
    envelope.requestId = relay.requestId;
    envelope.cookie = relay.cookie;
    envelope.inner = request;
    if (const Outcome sent = endpoint.SendToRelay(envelope, t.address, t.port); !sent) {
        return Outcome::Failed(sent.reason());
    }
    return Outcome::Done();
}

void CRelayClient::Forget(State& relay) {
    const TimePoint now = clock.Now();
    const auto over = std::find_if(relay.earlier.begin(), relay.earlier.end(),
                                   [&](const Earlier& e) { return e.over > now; });
    relay.earlier.erase(relay.earlier.begin(), over);
    if (relay.earlier.size() > kMostEarlier) {
        relay.earlier.erase(relay.earlier.begin(),
                            relay.earlier.end() - static_cast<std::ptrdiff_t>(kMostEarlier));
    }
    // A cookie for a request the relay can no longer answer would bring it back too late.
    std::erase_if(relay.unanswered,
                  [&](const Unanswered& u) { return !Known(relay, u.requestId); });
}

bool CRelayClient::Known(const State& relay, std::uint32_t requestId) {
    if (relay.issued && requestId == relay.requestId) return true;
    return std::any_of(relay.earlier.begin(), relay.earlier.end(),
                       [&](const Earlier& e) { return e.requestId == requestId; });
}

// The count goes up before the send and only an Accepted for the current request clears it, so two
// calls without an answer make Silent report the relay.
void CRelayClient::KeepAlive() {
    std::lock_guard lock(mutex);
    for (State& relay : relays) {
        if (!relay.accepted) continue;
        ++relay.keepAlivesUnanswered;
        SendTo(relay, RelayKind::KeepAlive);
    }
}

// Expects the mutex to be held. Sends under the current id with the current request inside, so the
// relay's answer is matched to that request.
void CRelayClient::SendTo(State& relay, RelayKind kind) {
    RelayEnvelope envelope;
    envelope.kind = kind;
    envelope.requestId = relay.requestId;
    envelope.cookie = relay.cookie;
    envelope.inner = relay.request;
    // A send that fails shows as a relay that did not answer.
    (void)endpoint.SendToRelay(envelope, relay.target.address, relay.target.port);
}

void CRelayClient::OnEnvelope(const RelayEnvelope& envelope, std::uint32_t source,
                              std::uint16_t port) {
    std::unique_lock lock(mutex);
    const auto relay = std::find_if(relays.begin(), relays.end(), [&](const State& s) {
        return s.target.address == source && s.target.port == port;
    });
    // Only the relays asked, and only about what they can still answer.
    if (relay == relays.end()) return;
    Forget(*relay);
    if (!Known(*relay, envelope.requestId)) return;
    const bool current = envelope.requestId == relay->requestId;
    if (current && !relay->roundTrip &&
        (envelope.kind == RelayKind::Cookie || envelope.kind == RelayKind::Accepted)) {
        relay->roundTrip =
            std::chrono::duration_cast<std::chrono::microseconds>(clock.Now() - relay->sentAt);
    }
    switch (envelope.kind) {
        case RelayKind::Cookie: {
            const auto waiting =
                std::find_if(relay->unanswered.begin(), relay->unanswered.end(),
                             [&](const Unanswered& u) { return u.requestId == envelope.requestId; });
            if (waiting != relay->unanswered.end()) {
                if (waiting->resends >= kMostResends) return;
                ++waiting->resends;
                relay->cookie = envelope.cookie;
                RelayEnvelope again;
                again.kind = RelayKind::Request;
                again.requestId = waiting->requestId;
                again.cookie = relay->cookie;
                again.inner = waiting->request;
                (void)endpoint.SendToRelay(again, relay->target.address, relay->target.port);
                return;
            }
            // A keep-alive of the current request whose cookie expired.
            if (!current || !relay->accepted || relay->resends >= kMostResends) return;
            ++relay->resends;
            relay->cookie = envelope.cookie;
            SendTo(*relay, RelayKind::KeepAlive);
            return;
        }
        case RelayKind::Accepted:
            std::erase_if(relay->unanswered,
                          [&](const Unanswered& u) { return u.requestId == envelope.requestId; });
            if (!current) return;
            relay->accepted = true;
            relay->resends = 0;
            relay->keepAlivesUnanswered = 0;
            relay->lastAccepted = clock.Now();
            return;
        case RelayKind::Forward: {
            const std::string via = relay->target.text;
            lock.unlock();
            if (onForward) onForward(envelope.inner, envelope.deviceAddress, via);
            return;
        }
        case RelayKind::Refused: {
            const auto waiting =
                std::find_if(relay->unanswered.begin(), relay->unanswered.end(),
                             [&](const Unanswered& u) { return u.requestId == envelope.requestId; });
            // An earlier request's, long accepted: what it met was told already.
            if (!current && waiting == relay->unanswered.end()) return;
            relay->refusal = envelope.refusal;
            // Only a request still waiting was refused before it went out: a session given up
            // later had its request broadcast already.
            if (waiting == relay->unanswered.end()) return;
            const DiscoveryPacket request = waiting->request;
            relay->unanswered.erase(waiting);
            const std::string via = relay->target.text;
            lock.unlock();
            if (onRefused) onRefused(request, via, envelope.refusal);
            return;
        }
        case RelayKind::Request:
        case RelayKind::KeepAlive:
            return;
    }
}

std::vector<RelayOutcome> CRelayClient::Outcomes() {
    std::lock_guard lock(mutex);
    std::vector<RelayOutcome> outcomes;
    for (State& relay : relays) {
        RelayOutcome outcome;
        outcome.relay = relay.target.text;
        if (relay.refusal) {
            // A relay that told why is not "answered", whatever it sent before.
            outcome.what = RelayOutcome::What::Refused;
            outcome.refusal = *relay.refusal;
            relay.refusal.reset();
        } else if (!relay.accepted) {
            outcome.what = RelayOutcome::What::NotAnswered;
        } else if (relay.keepAlivesUnanswered >= kKeepAlivesToGiveUp) {
            outcome.what = RelayOutcome::What::StoppedAfter;
            outcome.stoppedAfter = std::max(
                std::chrono::milliseconds(0),
                std::chrono::duration_cast<std::chrono::milliseconds>(relay.lastAccepted - start));
        } else {
            outcome.what = RelayOutcome::What::Answered;
            outcome.roundTrip = relay.roundTrip.value_or(std::chrono::microseconds(0));
        }
        outcomes.push_back(std::move(outcome));
    }
    return outcomes;
}

std::size_t CRelayClient::Remembered() {
    std::lock_guard lock(mutex);
    std::size_t ids = 0;
    for (const State& relay : relays) {
        ids += (relay.issued ? 1 : 0) + relay.earlier.size() + relay.unanswered.size();
    }
    return ids;
}

}  // namespace korvane
