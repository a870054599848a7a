// SPDX-License-Identifier: MIT
#include "responder/relay.h"

#include <algorithm>
#include <array>
#include <random>

namespace korvane {
namespace {

// While a window is open the devices' answers are looked for this often.
constexpr auto kAnswerPoll = std::chrono::milliseconds(2);
// Taken from one socket between two looks at the others and at the clock.
constexpr int kMostPerTake = 256;
// Sources remembered for their rate, in each of its tables.
constexpr std::size_t kMostSources = 4096;

bool InAny(const std::vector<Ipv4Block>& blocks, std::uint32_t address) {
    return std::any_of(blocks.begin(), blocks.end(),
                       [address](const Ipv4Block& b) { return b.Contains(address); });
}

std::string EndpointText(std::uint32_t address, std::uint16_t port) {
    return FormatIpv4(address) + ":" + std::to_string(port);
}

}  // namespace

CRelay::CRelay(platform::ISocketFactory& sockets, platform::ISleeper& sleeper, RelayOptions options,
               Trace trace)
    : sockets(sockets),
      sleeper(sleeper),
      options(std::move(options)),
      trace(std::move(trace)),
      provenEndpoints(kMostSources),
      provenAddresses(kMostSources),
      unprovenAddresses(kMostSources),
      unprovenInAll(1) {
    // A key of its own per run: a cookie is good for this process only.
    std::random_device random;
    for (std::size_t i = 0; i < key.size(); i += 4) {
        const unsigned value = random();
        for (std::size_t j = 0; j < 4; ++j) key[i + j] = (value >> (8 * j)) & 0xFF;
    }
}

CRelay::~CRelay() = default;

Outcome CRelay::Open() {
    auto created = sockets.CreateUdpSocket();
    if (!created) return Outcome::Failed("no UDP socket: " + created.reason());
    socket = std::move(created).value();
    if (const Outcome bound = socket->Bind(options.port); !bound) {
        socket.reset();
        return Outcome::Failed("UDP port " + std::to_string(options.port) +
                               " could not be bound: " + bound.reason());
    }
    return Outcome::Done();
}

void CRelay::RunOnce(std::chrono::milliseconds wait) {
    if (!socket) return;
    sleeper.WaitReadable(*socket, sessions.empty() ? wait : std::min(wait, kAnswerPoll));
    std::array<std::uint8_t, kLargestRelayEnvelope + 1> buffer{};
    for (int taken = 0; taken < kMostPerTake && socket->DatagramPending(); ++taken) {
        const platform::ReceiveResult got = socket->ReceiveFrom(buffer);
        if (!got.ok) {
            ++counters.ignored;
            continue;
        }
        HandleEnvelope(buffer.data(), got.bytes, got.sourceAddress, got.sourcePort);
    }
    if (searchSocket) {
        TakeAnswers(*searchSocket, [this](const Answer& answer) {
            // Kept for the managers that join this search, within the bytes of one request. A
            // device's notice is news for those searching now, not an answer to the search.
            const bool reply = answer.packet.CommandValue() ==
                               static_cast<std::int32_t>(Command::SearchReply);
            if (reply && (round.answers.size() + 1) * kLargestRelayEnvelope <=
                             options.limits.bytesPerRequest) {
                round.answers.push_back(answer);
            }
            for (auto& [manager, session] : sessions) {
                if (session.searching) Forward(answer, manager, session);
            }
        });
    }
    for (auto it = sessions.begin(); it != sessions.end(); ++it) {
        if (!it->second.socket) continue;
        TakeAnswers(*it->second.socket,
                    [this, it](const Answer& answer) { Forward(answer, it->first, it->second); });
    }
    CloseOverWindows();
}

void CRelay::HandleEnvelope(const std::uint8_t* bytes, std::size_t size, std::uint32_t source,
                            std::uint16_t sourcePort) {
    const bool mayChange = InAny(options.allowChanges, source);
    // Anybody else gets nothing at all, not even a cookie.
    if (!mayChange && !InAny(options.allow, source)) {
        ++counters.ignored;
        return;
    }
    const auto envelope = DecodeRelayEnvelope({bytes, size});
    if (!envelope ||
        (envelope->kind != RelayKind::Request && envelope->kind != RelayKind::KeepAlive)) {
        ++counters.ignored;
        return;
    }
    const Endpoint manager{source, sourcePort};
    // The cookie first: whoever forges the address cannot spend what the manager is owed.
    if (!CookieValid(envelope->cookie, source, sourcePort)) {
        AnswerUnproven(*envelope, manager);
        return;
    }
    if (!TakeProven(*envelope, manager)) return;
    if (envelope->kind == RelayKind::Request) {
        HandleRequest(*envelope, manager, mayChange);
        return;
    }
    const auto session = sessions.find(manager);
    if (session == sessions.end() || session->second.requestId != envelope->requestId) {
        ++counters.ignored;
        return;
    }
    session->second.lastHeard = sleeper.Now();
    RelayEnvelope accepted;
    accepted.kind = RelayKind::Accepted;
    accepted.requestId = envelope->requestId;
    Reply(accepted, manager);
}

void CRelay::AnswerUnproven(const RelayEnvelope& envelope, const Endpoint& source) {
    // A cookie goes only where it is no larger than what came: for a request (132 bytes), or
    // for the keep-alive (20 bytes) of a window that this address and port opened with a valid
    // cookie, whose slot has turned since. A keep-alive for nothing open gets nothing.
    bool owed = envelope.kind == RelayKind::Request;
    if (!owed) {
        const auto session = sessions.find(source);
        owed = session != sessions.end() && session->second.requestId == envelope.requestId;
    }
    const auto now = sleeper.Now();
    // A source not remembered (a table full of busy ones) is bounded by the budget in all.
    const int fromSource = owed ? unprovenAddresses.Take(source.first, now) : 0;
    if (!owed || fromSource > options.limits.unprovenPerSecond ||
        unprovenInAll.Take(0, now) > options.limits.unprovenInAll) {
        ++counters.unproven;
        return;
    }
    // Proof that the source hears what is sent to it, before anything goes there that is
    // larger than what came.
    RelayEnvelope cookie;
    cookie.kind = RelayKind::Cookie;
    cookie.requestId = envelope.requestId;
    cookie.cookie = CookieFor(source.first, source.second);
    Reply(cookie, source);
    ++counters.cookiesSent;
}

bool CRelay::TakeProven(const RelayEnvelope& envelope, const Endpoint& source) {
    const auto now = sleeper.Now();
    const int perSecond = options.limits.requestsPerSecond;
    const int fromAddress = static_cast<int>(options.limits.sessionsPerAddress) * perSecond;
    const int address = provenAddresses.Take(source.first, now);
    const int endpoint =
        address == 0 || address > fromAddress ? 0 : provenEndpoints.Take(source, now);
    if (address != 0 && address <= fromAddress && endpoint != 0 && endpoint <= perSecond) {
        return true;
    }
    ++counters.rateLimited;
    // Told once a second: the first envelope over the rate, never the ones after it.
    if (address == fromAddress + 1 || endpoint == perSecond + 1) {
        Tell(Told::OverRate, "envelopes from " + EndpointText(source.first, source.second) +
                                 " not taken: over its envelopes per second");
        Refuse(envelope.requestId, RelayRefusal::RateLimited, source);
    }
    return false;
}

void CRelay::HandleRequest(const RelayEnvelope& request, const Endpoint& manager, bool mayChange) {
    const std::int32_t command = request.inner.CommandValue();
    const bool search = command == static_cast<std::int32_t>(Command::SearchRequest);
    if (command == static_cast<std::int32_t>(Command::SetAddress)) {
        if (!mayChange) {
            ++counters.changesRefused;
            Tell(Told::ChangeRefused, "SetAddress from " +
                                          EndpointText(manager.first, manager.second) +
                                          " not relayed: not in --allow-changes");
            Refuse(request.requestId, RelayRefusal::ChangesNotAllowed, manager);
            return;
        }
    } else if (!search) {
        ++counters.ignored;
        return;
    }
    const bool fresh = sessions.count(manager) == 0;
    Session* session = OpenSession(request, manager);
    if (session == nullptr) return;
    session->lastHeard = sleeper.Now();
    const bool done = search ? Search(request, manager, *session) : Change(request, *session);
    if (!done) {
        // A window never opened holds no slot.
        if (fresh) sessions.erase(manager);
        return;
    }
    RelayEnvelope accepted;
    accepted.kind = RelayKind::Accepted;
    accepted.requestId = request.requestId;
    Reply(accepted, manager);
}

CRelay::Session* CRelay::OpenSession(const RelayEnvelope& request, const Endpoint& manager) {
    if (const auto found = sessions.find(manager); found != sessions.end()) return &found->second;
    const auto oldestOf = [this](std::uint32_t address) {
        auto oldest = sessions.end();
        for (auto it = sessions.begin(); it != sessions.end(); ++it) {
            if (it->first.first == address &&
                (oldest == sessions.end() || it->second.opened < oldest->second.opened)) {
                oldest = it;
            }
        }
        return oldest;
    };
    const auto heldBy = [this](std::uint32_t address) {
        return static_cast<std::size_t>(
            std::count_if(sessions.begin(), sessions.end(),
                          [address](const auto& s) { return s.first.first == address; }));
    };
    const std::size_t own = heldBy(manager.first);
    if (own >= std::max<std::size_t>(1, options.limits.sessionsPerAddress)) {
        GiveUp(oldestOf(manager.first), RelayRefusal::Replaced,
               "given up for a newer session of the same address");
    } else if (sessions.size() >= options.limits.managers) {
        // Full: the address holding the most gives up its oldest, as long as it then still
        // holds no fewer than this one; a relay full of one session per address refuses.
        std::uint32_t most = 0;
        std::size_t mostHeld = 0;
        for (const auto& [endpoint, session] : sessions) {
            const std::size_t held = heldBy(endpoint.first);
            if (held > mostHeld) {
                mostHeld = held;
                most = endpoint.first;
            }
        }
        if (mostHeld <= own + 1) {
            ++counters.managersRefused;
            Tell(Told::Full, "request from " + EndpointText(manager.first, manager.second) +
                                 " not relayed: " + std::to_string(sessions.size()) +
                                 " managers served");
            Refuse(request.requestId, RelayRefusal::ManagersServed, manager);
            return nullptr;
        }
        GiveUp(oldestOf(most), RelayRefusal::ManagersServed,
               "given up for a manager of an address holding fewer");
    }
    Session session;
    session.opened = sleeper.Now();
    return &sessions.emplace(manager, std::move(session)).first->second;
}

void CRelay::GiveUp(std::map<Endpoint, Session>::iterator session, RelayRefusal reason,
                    const std::string& why) {
    ++counters.replaced;
    Tell(Told::GivenUp,
         "session of " + EndpointText(session->first.first, session->first.second) + " " + why);
    // It proved its address when it opened; the notice is smaller than the request that
    // took its place.
    Refuse(session->second.requestId, reason, session->first);
    sessions.erase(session);
}

bool CRelay::Search(const RelayEnvelope& request, const Endpoint& manager, Session& session) {
    const auto now = sleeper.Now();
    const bool repeated = session.searching && session.requestId == request.requestId &&
                          session.round == round.number;
    session.searching = true;
    if (repeated) return true;
    session.requestId = request.requestId;
    session.bytesForwarded = 0;
    if (searchSocket && round.number != 0 && now - round.at < options.limits.searchEvery) {
        // Joins the search made just before: the answers so far, then the rest as they come.
        session.round = round.number;
        ++counters.joined;
        const auto before = std::chrono::duration_cast<std::chrono::milliseconds>(now - round.at);
        Tell(Told::Joined, "search from " + EndpointText(manager.first, manager.second) +
                               " joined the one broadcast " + std::to_string(before.count()) +
                               " ms before");
        for (const Answer& answer : round.answers) Forward(answer, manager, session);
        return true;
    }
    if (!searchSocket) searchSocket = BroadcastSocket("searches");
    if (!searchSocket) return false;
    const platform::SendOutcome sent =
        searchSocket->SendBroadcast(request.inner.Wire(), kDevicePort, options.interfaces);
    if (!sent) {
        Tell(Told::NotSent, "request not broadcast: " + sent.reason());
        return false;
    }
    round.number += 1;
    round.at = now;
    round.answers.clear();
    session.round = round.number;
    ++counters.relayed;
    return true;
}

bool CRelay::Change(const RelayEnvelope& request, Session& session) {
    // A manager that searched keeps the search answers: apply verifies between its changes.
    session.requestId = request.requestId;
    session.bytesForwarded = 0;
    if (!session.socket) session.socket = BroadcastSocket("a manager");
    if (!session.socket) return false;
    const platform::SendOutcome sent =
        session.socket->SendBroadcast(request.inner.Wire(), kDevicePort, options.interfaces);
    if (!sent) {
        Tell(Told::NotSent, "request not broadcast: " + sent.reason());
        return false;
    }
    ++counters.relayed;
    return true;
}

std::unique_ptr<platform::IDatagramSocket> CRelay::BroadcastSocket(const std::string& what) {
    auto created = sockets.CreateUdpSocket();
    Outcome ready = created.outcome();
    std::unique_ptr<platform::IDatagramSocket> made;
    if (ready) {
        made = std::move(created).value();
        ready = made->Bind(0);
    }
    if (ready) ready = made->EnableBroadcast();
    if (!ready) {
        Tell(Told::NoSocket, "no socket for " + what + ": " + ready.reason());
        return nullptr;
    }
    knownInterfaces = sockets.BroadcastInterfaces();
    return made;
}

void CRelay::TakeAnswers(platform::IDatagramSocket& from,
                         const std::function<void(const Answer&)>& use) {
    std::array<std::uint8_t, kPacketSize + 1> buffer{};
    for (int taken = 0; taken < kMostPerTake && from.DatagramPending(); ++taken) {
        const platform::ReceiveResult got = from.ReceiveFrom(buffer);
        Answer answer;
        std::copy_n(buffer.begin(), kPacketSize, answer.packet.bytes.begin());
        const std::int32_t command = answer.packet.CommandValue();
        const bool isAnswer = command == static_cast<std::int32_t>(Command::SearchReply) ||
                              command == static_cast<std::int32_t>(Command::AddressApplied) ||
                              command == static_cast<std::int32_t>(Command::AddressRefused) ||
                              command == static_cast<std::int32_t>(Command::AddressChanged);
        // Only whole device answers: a device datagram is always 112 bytes.
        if (!got.ok || got.bytes != kPacketSize || !answer.packet.HasValidMagic() || !isAnswer) {
            ++counters.forwardDropped;
            continue;
        }
        answer.address = got.sourceAddress;
        answer.port = got.sourcePort;
        answer.interfaceIndex = got.interfaceIndex;
        use(answer);
    }
}

void CRelay::Forward(const Answer& answer, const Endpoint& manager, Session& session) {
    if (session.bytesForwarded + kLargestRelayEnvelope > options.limits.bytesPerRequest) {
        ++counters.forwardDropped;
        return;
    }
    RelayEnvelope forward;
    forward.kind = RelayKind::Forward;
    forward.inner = answer.packet;
    forward.requestId = session.requestId;
    forward.deviceAddress = answer.address;
    forward.devicePort = answer.port;
    forward.interfaceName = InterfaceName(answer.interfaceIndex);
    session.bytesForwarded += kLargestRelayEnvelope;
    Reply(forward, manager);
    ++counters.forwarded;
}

void CRelay::CloseOverWindows() {
    const auto now = sleeper.Now();
    for (auto it = sessions.begin(); it != sessions.end();) {
        const bool over = now - it->second.lastHeard >= options.limits.idle ||
                          now - it->second.opened >= options.limits.longest;
        it = over ? sessions.erase(it) : std::next(it);
    }
    // Nobody left to forward to: the port goes too (the next search's socket gets another).
    if (sessions.empty()) searchSocket.reset();
}

std::int64_t CRelay::SlotNow() {
    const auto since = sleeper.Now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::milliseconds>(since).count() /
           std::max<std::int64_t>(1, options.limits.cookieSlot.count());
}

RelayCookie CRelay::CookieAt(std::uint32_t address, std::uint16_t port, std::int64_t slot) const {
    std::array<std::uint8_t, 14> message{};
    for (int i = 0; i < 4; ++i) message[i] = (address >> (8 * i)) & 0xFF;
    message[4] = port & 0xFF;
    message[5] = port >> 8;
    for (int i = 0; i < 8; ++i) {
        message[6 + i] = (static_cast<std::uint64_t>(slot) >> (8 * i)) & 0xFF;
    }
    const std::uint64_t tag = KeyedHash(key, message);
    RelayCookie cookie{};
    for (std::size_t i = 0; i < cookie.size(); ++i) cookie[i] = (tag >> (8 * i)) & 0xFF;
    return cookie;
}

RelayCookie CRelay::CookieFor(std::uint32_t address, std::uint16_t port) {
    return CookieAt(address, port, SlotNow());
}

bool CRelay::CookieValid(const RelayCookie& cookie, std::uint32_t address, std::uint16_t port) {
    const std::int64_t slot = SlotNow();
    return cookie == CookieAt(address, port, slot) || cookie == CookieAt(address, port, slot - 1);
}

void CRelay::Reply(const RelayEnvelope& envelope, const Endpoint& manager) {
    const std::vector<std::uint8_t> wire = EncodeRelayEnvelope(envelope);
    // A lost answer is the manager's to notice: it names the relay that did not answer.
    (void)socket->SendTo(wire, manager.first, manager.second);
}

void CRelay::Refuse(std::uint32_t requestId, RelayRefusal reason, const Endpoint& manager) {
    RelayEnvelope refused;
    refused.kind = RelayKind::Refused;
    refused.requestId = requestId;
    refused.refusal = reason;
    Reply(refused, manager);
    ++counters.refusalsSent;
}

void CRelay::Tell(Told kind, const std::string& line) {
    if (!trace) return;
    const auto heldBack = told.Admit(static_cast<std::size_t>(kind), sleeper.Now());
    if (heldBack) trace(line + HeldBackText(*heldBack));
}

std::string CRelay::InterfaceName(std::uint32_t index) {
    for (const auto& known : knownInterfaces) {
        if (known.index == index) return known.name;
    }
    return index == 0 ? "" : std::to_string(index);
}

}  // namespace korvane
