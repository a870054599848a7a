// SPDX-License-Identifier: MIT
#include "service/relay.h"

#include <algorithm>
#include <array>
#include <random>

namespace korvane {
namespace {

// While a window is open the devices' answers are looked for this often.
constexpr auto kAnswerPoll = std::chrono::milliseconds(2);
// Taken from one socket between two looks at the others and at the clock.
constexpr int kMostPerTake = 256;
// Sources remembered for their rate; beyond it the quietest are forgotten.
constexpr std::size_t kMostBuckets = 4096;

// An empty list matches no address.
bool InAny(const std::vector<Ipv4Block>& blocks, std::uint32_t address) {
    return std::any_of(blocks.begin(), blocks.end(),
                       [address](const Ipv4Block& b) { return b.Contains(address); });
}

std::string EndpointText(std::uint32_t address, std::uint16_t port) {
    return FormatIpv4(address) + ":" + std::to_string(port);
}

}  // namespace

CRelay::CRelay(platform::ISocketFactory& sockets, platform::ISleeper& sleeper,
               RelayOptions options, Trace trace)
    : sockets(sockets), sleeper(sleeper), options(std::move(options)), trace(std::move(trace)) {
    // A key of its own per run: a cookie is good for this process only.
    std::random_device random;
    // Each random value fills four key bytes, low byte first, so the key's length has to be a
    // multiple of four.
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
        // A socket that is not bound is not kept, so RunOnce does nothing after a failed Open.
        socket.reset();
        return Outcome::Failed("UDP port " + std::to_string(options.port) +
                               " could not be bound: " + bound.reason());
    }
    return Outcome::Done();
}

void CRelay::RunOnce(std::chrono::milliseconds wait) {
    if (!socket) return;
    // The wait watches the relay's own socket only. Device answers arrive on the sessions'
    // sockets, so with a session open the wait is cut to the poll interval to get to them in time.
    sleeper.WaitReadable(*socket, sessions.empty() ? wait : std::min(wait, kAnswerPoll));
    // The spare byte keeps a datagram longer than 148 bytes from passing for one of exactly 148.
    std::array<std::uint8_t, kLargestRelayEnvelope + 1> buffer{};
    for (int taken = 0; taken < kMostPerTake && socket->DatagramPending(); ++taken) {
        const platform::ReceiveResult got = socket->ReceiveFrom(buffer);
        if (!got.ok) {
            ++counters.ignored;
            continue;
        }
        HandleEnvelope(buffer.data(), got.bytes, got.sourceAddress, got.sourcePort);
    }
    // Answers are forwarded before windows are closed, so those already queued still have their
    // turn when a window ends in this round.
    for (auto& [manager, session] : sessions) ForwardAnswers(manager, session);
    CloseOverWindows();
}

// The checks run in a fixed order: source address, form, rate, cookie, and only then the work.
// What fails one of the first three is counted and gets no reply.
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
    // Taken before the cookie is looked at, so cookie replies use up the source's rate too;
    // malformed datagrams do not.
    if (!TakeFromBucket(source)) {
        ++counters.rateLimited;
        return;
    }
    const Endpoint manager{source, sourcePort};
    // A request of 132 bytes or a keep-alive of 20 is answered with 20. The manager is expected to
    // send again with the cookie; nothing of this envelope is kept.
    if (!CookieValid(envelope->cookie, source, sourcePort)) {
        // Proof that the source hears what is sent to it, before anything goes there that is
        // larger than what came; the answer is smaller than the request.
        RelayEnvelope cookie;
        cookie.kind = RelayKind::Cookie;
        cookie.requestId = envelope->requestId;
        cookie.cookie = CookieFor(source, sourcePort);
        Reply(cookie, manager);
        ++counters.cookiesSent;
        return;
    }
    if (envelope->kind == RelayKind::Request) {
        HandleRequest(*envelope, manager, mayChange);
        return;
    }
    const auto session = sessions.find(manager);
    // A session knows only its latest request, so a keep-alive for an earlier one does not prolong
    // it.
    if (session == sessions.end() || session->second.requestId != envelope->requestId) {
        ++counters.ignored;
        return;
    }
    // Moves the idle limit only; the time of opening stays, so keep-alives cannot stretch a window
    // past its longest duration.
    session->second.lastHeard = sleeper.Now();
    RelayEnvelope accepted;
    accepted.kind = RelayKind::Accepted;
    accepted.requestId = envelope->requestId;
    Reply(accepted, manager);
}

// Broadcasts a search or an address change through the manager's own session, opening one if
// needed. Accepted is sent only after the broadcast succeeded; the refusals and failures on the
// way send the manager nothing.
void CRelay::HandleRequest(const RelayEnvelope& request, const Endpoint& manager,
                           bool mayChange) {
    const std::int32_t command = request.inner.CommandValue();
    if (command == static_cast<std::int32_t>(Command::SetAddress)) {
        if (!mayChange) {
            ++counters.changesRefused;
            if (trace) {
                trace("SetAddress from " + EndpointText(manager.first, manager.second) +
                      " not relayed: not in --allow-changes");
            }
            return;
        }
    } else if (command != static_cast<std::int32_t>(Command::SearchRequest)) {
        ++counters.ignored;
        return;
    }
    auto found = sessions.find(manager);
    if (found == sessions.end()) {
        // The limit counts new sessions only; a manager that already has one is served even when
        // the table is full.
        if (sessions.size() >= options.limits.managers) {
            ++counters.managersRefused;
            if (trace) {
                trace("request from " + EndpointText(manager.first, manager.second) +
                      " not relayed: " + std::to_string(sessions.size()) + " managers served");
            }
            return;
        }
        Session session;
        auto created = sockets.CreateUdpSocket();
        Outcome ready = created.outcome();
        if (ready) {
            session.socket = std::move(created).value();
            // Port 0 lets the system pick a free port. With a socket for each session, the port a
            // device answers to tells which manager the answer is for.
            ready = session.socket->Bind(0);
        }
        if (ready) ready = session.socket->EnableBroadcast();
        if (!ready) {
            if (trace) trace("no socket for a manager: " + ready.reason());
            return;
        }
        session.opened = sleeper.Now();
        // Stored only once its socket is ready, so a failure above leaves no half-made session.
        found = sessions.emplace(manager, std::move(session)).first;
        knownInterfaces = sockets.BroadcastInterfaces();
    }
    Session& session = found->second;
    // A reused session takes the new id and a full byte allowance. A late answer to the previous
    // request is then forwarded under the new id.
    session.requestId = request.requestId;
    session.bytesForwarded = 0;
    session.lastHeard = sleeper.Now();
    const platform::SendOutcome sent =
        session.socket->SendBroadcast(request.inner.Wire(), kDevicePort, options.interfaces);
    if (!sent) {
        if (trace) trace("request not broadcast: " + sent.reason());
        return;
    }
    ++counters.relayed;
    RelayEnvelope accepted;
    accepted.kind = RelayKind::Accepted;
    accepted.requestId = request.requestId;
    Reply(accepted, manager);
}

void CRelay::ForwardAnswers(const Endpoint& manager, Session& session) {
    // One byte over a device datagram, so that a longer one does not look like exactly 112 bytes.
    std::array<std::uint8_t, kPacketSize + 1> buffer{};
    for (int taken = 0; taken < kMostPerTake && session.socket->DatagramPending(); ++taken) {
        const platform::ReceiveResult got = session.socket->ReceiveFrom(buffer);
        RelayEnvelope forward;
        forward.kind = RelayKind::Forward;
        // Copied before the checks: after a short datagram the buffer's tail may still hold bytes
        // of an earlier one, and the length test below drops it before anything is sent.
        std::copy_n(buffer.begin(), kPacketSize, forward.inner.bytes.begin());
        const std::int32_t command = forward.inner.CommandValue();
        const bool answer = command == static_cast<std::int32_t>(Command::SearchReply) ||
                            command == static_cast<std::int32_t>(Command::AddressApplied);
        // Only whole device answers: a device datagram is always 112 bytes.
        if (!got.ok || got.bytes != kPacketSize || !forward.inner.HasValidMagic() || !answer) {
            ++counters.forwardDropped;
            continue;
        }
        // The whole envelope counts, not just the 112 bytes inside: an allowance of 1480 lets 10
        // answers through. Answers beyond it are still read, so that they do not stay queued.
        if (session.bytesForwarded + kLargestRelayEnvelope > options.limits.bytesPerRequest) {
            ++counters.forwardDropped;
            continue;
        }
        forward.requestId = session.requestId;
        forward.deviceAddress = got.sourceAddress;
        forward.devicePort = got.sourcePort;
        forward.interfaceName = InterfaceName(got.interfaceIndex);
        session.bytesForwarded += kLargestRelayEnvelope;
        Reply(forward, manager);
        ++counters.forwarded;
    }
}

void CRelay::CloseOverWindows() {
    const auto now = sleeper.Now();
    for (auto it = sessions.begin(); it != sessions.end();) {
        // Either limit ends the session: too long without a request or keep-alive, or too long
        // since it opened. Erasing it also drops its socket, and later answers to that port are
        // not forwarded.
        const bool over = now - it->second.lastHeard >= options.limits.idle ||
                          now - it->second.opened >= options.limits.longest;
        it = over ? sessions.erase(it) : std::next(it);
    }
}

// Counts per address, whatever the port, in spans of one second that begin with a source's first
// envelope. With a limit of 5 the sixth in that span is refused, and the count restarts once the
// second is over.
bool CRelay::TakeFromBucket(std::uint32_t source) {
    const auto now = sleeper.Now();
    if (buckets.size() >= kMostBuckets && buckets.count(source) == 0) {
        // Forget the sources not heard in the last second; a full table of busy ones refuses.
        for (auto it = buckets.begin(); it != buckets.end();) {
            it = now - it->second.second >= std::chrono::seconds(1) ? buckets.erase(it)
                                                                    : std::next(it);
        }
        if (buckets.size() >= kMostBuckets) return false;
    }
    Bucket& bucket = buckets[source];
    // A count of 0 marks a bucket just made, whose time is not set yet.
    if (bucket.taken == 0 || now - bucket.second >= std::chrono::seconds(1)) {
        bucket.second = now;
        bucket.taken = 0;
    }
    if (bucket.taken >= options.limits.requestsPerSecond) return false;
    ++bucket.taken;
    return true;
}

// Numbers the stretches of time a cookie is tied to: with a slot count of 60000, 125000 ms falls
// in slot 2. The lower bound of 1 keeps a slot of zero from dividing by zero.
std::int64_t CRelay::SlotNow() {
    const auto since = sleeper.Now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::milliseconds>(since).count() /
           std::max<std::int64_t>(1, options.limits.cookieSlot.count());
}

// The tag covers address (4 bytes), port (2) and slot (8), 14 in all, in a fixed byte order. A
// cookie therefore fits one endpoint for a limited time, and the relay can check it by computing
// it again without storing any.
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
    // The previous slot counts too, so a cookie given just before the slot turns is not refused at
    // once. It works for at least one slot and at most two.
    return cookie == CookieAt(address, port, slot) || cookie == CookieAt(address, port, slot - 1);
}

// Leaves through the relay's own socket, not the session's, so the manager sees answers come from
// the port it wrote to.
void CRelay::Reply(const RelayEnvelope& envelope, const Endpoint& manager) {
    const std::vector<std::uint8_t> wire = EncodeRelayEnvelope(envelope);
    // A lost answer is the manager's to notice: it names the relay that did not answer.
    (void)socket->SendTo(wire, manager.first, manager.second);
}

std::string CRelay::InterfaceName(std::uint32_t index) {
    // The list is read when a session opens; an interface that is not in it goes by its number,
    // and 0 gives an empty name.
    for (const auto& known : knownInterfaces) {
        if (known.index == index) return known.name;
    }
    return index == 0 ? "" : std::to_string(index);
}

}  // namespace korvane
