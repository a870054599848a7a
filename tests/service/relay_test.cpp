// SPDX-License-Identifier: MIT
#include "service/relay.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/fakes.h"

namespace korvane {
namespace {

// Addresses are packed with the first octet in the highest byte: 0x0A is 10, 0x42 is 66, so
// 0x0A420003, used bare further down, is 10.66.0.3. That one lies inside --allow as well, which
// makes it a second permitted manager.
constexpr std::uint32_t kManager = 0x0A420002;     // 10.66.0.2, inside --allow
constexpr std::uint32_t kChanger = 0x0A420009;     // 10.66.0.9, inside --allow-changes
constexpr std::uint32_t kStranger = 0x0A630002;    // 10.99.0.2, in neither
constexpr std::uint32_t kDevice = 0x0A43000B;      // 10.67.0.11, on the relay's segment
constexpr std::uint16_t kManagerPort = 5000;

DiscoveryPacket Reply(const std::string& mac) {
    DiscoveryPacket packet = DiscoveryPacket::Make(Command::SearchReply);
    packet.SetText(kMacField, mac);
    return packet;
}

std::vector<std::uint8_t> Bytes(const DiscoveryPacket& packet) {
    return {packet.bytes.begin(), packet.bytes.end()};
}

// The relay tests look at no field of this change, just at its command and whether it is passed
// on, so the addresses need only make a well-formed SetAddress.
DiscoveryPacket ChangeRequest() {
    return BuildSetAddress("0288ab000001", {10, 67, 0, 50}, {255, 255, 255, 0}, {0, 0, 0, 0},
                           {10, 67, 0, 1});
}

// Each test plays both sides of the relay on a fake network: Request and Send act as a manager,
// DeviceAnswers as a device, and Broadcasts, To and Kinds read back what the relay sent. Time
// moves only through `sleeper`. The send log is cumulative, so the counts in a test include
// earlier steps unless it clears the log.
class RelayTest : public ::testing::Test {
protected:
    RelayTest() { network.interfaces = {{3, "kv0"}}; }

    // The relay is built at the first call, so a test must set `limits` before its first Send or
    // Request; Request also comes through here for its cookie. Later changes to `limits` do not
    // reach the options already handed over. After relay.reset() the next call builds a new relay
    // from the current values.
    CRelay& Relay() {
        if (!relay) {
            RelayOptions options;
            options.allow = {*ParseIpv4Block("10.66.0.0/24")};
            options.allowChanges = {*ParseIpv4Block("10.66.0.9")};
            options.limits = limits;
            relay = std::make_unique<CRelay>(sockets, sleeper, options);
            EXPECT_TRUE(relay->Open().done());
        }
        return *relay;
    }

    // An envelope from `source` to the relay's port, then one pass.
    void Send(const RelayEnvelope& envelope, std::uint32_t source = kManager,
              std::uint16_t port = kManagerPort) {
        FakeSend(EncodeRelayEnvelope(envelope), source, port, kRelayPort);
        Relay().RunOnce(std::chrono::milliseconds(100));
    }
    void FakeSend(std::vector<std::uint8_t> bytes, std::uint32_t source, std::uint16_t port,
                  std::uint16_t to) {
        // The 3 is the interface the datagram arrives on. It matches the index given to "kv0" in
        // the constructor, which is how a forwarded answer comes to name that interface.
        test::FakeDatagram datagram{std::move(bytes), source, port, 3};
        datagram.destinationPort = to;
        network.Deliver(std::move(datagram));
    }
    RelayEnvelope Request(DiscoveryPacket inner, std::uint32_t id, std::uint32_t source = kManager,
                          std::uint16_t port = kManagerPort) {
        RelayEnvelope envelope;
        envelope.kind = RelayKind::Request;
        envelope.requestId = id;
        envelope.inner = inner;
        // The cookie belongs to this source, this port and the fake time of this call. Send must
        // be given the same source and port, or the relay answers with a new cookie instead of
        // relaying.
        envelope.cookie = Relay().CookieFor(source, port);
        return envelope;
    }
    // A device's answer to the port the relay broadcast the request from.
    void DeviceAnswers(const DiscoveryPacket& packet, std::size_t size = kPacketSize) {
        std::vector<std::uint8_t> bytes(packet.bytes.begin(), packet.bytes.end());
        // Resizing pads with zeros or cuts the end off, which yields an answer one byte too long
        // or only 12 bytes long from a valid packet.
        bytes.resize(size);
        FakeSend(bytes, kDevice, kDevicePort, BroadcastFromPort());
        Relay().RunOnce(std::chrono::milliseconds(100));
    }
    // Returns the port of the first broadcast in the log. With two windows open that is the older
    // one, so a test that needs the second must take the port from Broadcasts itself.
    std::uint16_t BroadcastFromPort() {
        for (const auto& sent : network.Sent()) {
            if (sent.address == 0xFFFFFFFF) return sent.fromPort;
        }
        ADD_FAILURE() << "nothing broadcast";
        return 0;
    }
    std::vector<test::SentDatagram> Broadcasts() {
        std::vector<test::SentDatagram> found;
        for (const auto& sent : network.Sent()) {
            if (sent.address == 0xFFFFFFFF) found.push_back(sent);
        }
        return found;
    }
    // What went back to one address, decoded.
    std::vector<RelayEnvelope> To(std::uint32_t address) {
        std::vector<RelayEnvelope> found;
        for (const auto& sent : network.Sent()) {
            if (sent.address != address) continue;
            EXPECT_EQ(sent.fromPort, kRelayPort) << "answers leave from the relay's own port";
            const auto envelope = DecodeRelayEnvelope(sent.bytes);
            EXPECT_TRUE(envelope.has_value());
            if (envelope) found.push_back(*envelope);
        }
        return found;
    }
    std::size_t Kinds(std::uint32_t address, RelayKind kind) {
        const auto all = To(address);
        return static_cast<std::size_t>(std::count_if(
            all.begin(), all.end(), [kind](const RelayEnvelope& e) { return e.kind == kind; }));
    }

    // The order of these members matters: the socket factory refers to the network and the relay
    // uses the factory and the sleeper. Destruction runs backwards, so the relay goes first, while
    // all it uses still exists.
    test::FakeNetwork network;
    test::CFakeSocketFactory sockets{network};
    test::CFakeSleeper sleeper;
    RelayLimits limits;
    std::unique_ptr<CRelay> relay;
};

// The cookie exchange proves that a manager receives at the address it sends from before anything
// is broadcast for it. Until then the answer may not exceed the request, so an unproven address
// draws no more bytes than were sent.
TEST_F(RelayTest, ANewSourceGetsOnlyACookieNoLargerThanItsRequest) {
    RelayEnvelope request = Request(BuildSearchRequest(), 7);
    request.cookie = {};
    Send(request);
    EXPECT_TRUE(Broadcasts().empty());
    const auto answers = To(kManager);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].kind, RelayKind::Cookie);
    EXPECT_EQ(answers[0].requestId, 7u);
    EXPECT_LE(network.Sent()[0].bytes.size(), EncodeRelayEnvelope(request).size());

    // Repeated with that cookie, the request goes out.
    request.cookie = answers[0].cookie;
    Send(request);
    ASSERT_EQ(Broadcasts().size(), 1u);
    EXPECT_EQ(Kinds(kManager, RelayKind::Accepted), 1u);
}

TEST_F(RelayTest, ACookieIsGoodForItsOwnSourceAndPortAndForTwoSlotsOnly) {
    struct Case {
        const char* what;
        std::uint32_t cookieAddress;
        std::uint16_t cookiePort;
        std::chrono::milliseconds later;
        bool relayed;
    };
    // A cookie from slot n is accepted in slots n and n+1 and refused in n+2. Sleeping exactly one
    // slot length moves one slot on from wherever in a slot the case starts, so the result does
    // not depend on the starting time.
    const Case cases[] = {
        {"its own", kManager, kManagerPort, std::chrono::milliseconds(0), true},
        {"another port's", kManager, 5100, std::chrono::milliseconds(0), false},
        {"another address's", 0x0A420003, kManagerPort, std::chrono::milliseconds(0), false},
        {"one slot old", kManager, kManagerPort, limits.cookieSlot, true},
        {"two slots old", kManager, kManagerPort, 2 * limits.cookieSlot, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        network.sent.clear();
        // Each case gets a new relay, so no window or count of the previous case can influence it;
        // the send log is cleared for the same reason.
        relay.reset();
        RelayEnvelope request = Request(BuildSearchRequest(), 1);
        request.cookie = Relay().CookieFor(c.cookieAddress, c.cookiePort);
        // The sleep lies between taking the cookie and sending it, so the cookie's age on arrival
        // is exactly `later`.
        sleeper.Sleep(c.later);
        Send(request);
        EXPECT_EQ(Broadcasts().size(), c.relayed ? 1u : 0u);
        // A stale or foreign cookie is answered with a current one, so a manager whose cookie ran
        // out can simply repeat its request.
        EXPECT_EQ(Kinds(kManager, RelayKind::Cookie), c.relayed ? 0u : 1u);
    }
}

// The first request carries a valid cookie and the second none. Both stay unanswered, so the
// address check comes before the cookie answer that an allowed source would get.
TEST_F(RelayTest, ASourceOutsideAllowGetsNothingAtAll) {
    RelayEnvelope request = Request(BuildSearchRequest(), 1, kStranger);
    Send(request, kStranger);
    request.cookie = {};
    Send(request, kStranger);
    EXPECT_TRUE(network.Sent().empty());
    EXPECT_EQ(Relay().Counters().ignored, 2u);
}

TEST_F(RelayTest, DeviceAnswersGoBackToTheAskingManagerOnlyWithTheirSource) {
    Send(Request(BuildSearchRequest(), 21));
    const auto broadcasts = Broadcasts();
    ASSERT_EQ(broadcasts.size(), 1u);
    EXPECT_EQ(broadcasts[0].port, kDevicePort);
    EXPECT_NE(broadcasts[0].fromPort, kRelayPort) << "a port of its own for that manager";
    EXPECT_EQ(broadcasts[0].bytes, Bytes(BuildSearchRequest()));

    DeviceAnswers(Reply("0288ab000001"));
    DeviceAnswers(DiscoveryPacket::Make(Command::AddressApplied));
    // Not answers, or not whole: none of these is forwarded.
    DeviceAnswers(BuildSearchRequest());
    DeviceAnswers(ChangeRequest());
    DeviceAnswers(Reply("0288ab000002"), kPacketSize + 1);
    DeviceAnswers(Reply("0288ab000003"), 12);
    DiscoveryPacket badMagic = Reply("0288ab000004");
    // The fifth byte belongs to the magic and is zero in a valid packet, so this changes the magic
    // alone and leaves size and command right.
    badMagic.bytes[4] = 'X';
    DeviceAnswers(badMagic);

    std::vector<RelayEnvelope> forwards;
    for (const auto& e : To(kManager)) {
        if (e.kind == RelayKind::Forward) forwards.push_back(e);
    }
    ASSERT_EQ(forwards.size(), 2u);
    EXPECT_EQ(forwards[0].requestId, 21u);
    EXPECT_EQ(forwards[0].deviceAddress, kDevice);
    EXPECT_EQ(forwards[0].devicePort, kDevicePort);
    EXPECT_EQ(forwards[0].interfaceName, "kv0");
    EXPECT_EQ(forwards[0].inner.Text(kMacField), "0288ab000001");
    EXPECT_EQ(forwards[1].inner.CommandValue(), 4);
    // Five drops: the search, the change, the packet one byte too long, the 12-byte one and the
    // one with the bad magic.
    EXPECT_EQ(Relay().Counters().forwardDropped, 5u);
    for (const auto& sent : network.Sent()) {
        EXPECT_TRUE(sent.address == kManager || sent.address == 0xFFFFFFFF) << sent.address;
    }
}

TEST_F(RelayTest, TwoManagersEachGetTheirOwnPortAndOnlyTheirAnswers) {
    constexpr std::uint32_t kOther = 0x0A420003;
    Send(Request(BuildSearchRequest(), 1));
    Send(Request(BuildSearchRequest(), 2, kOther), kOther);
    const auto broadcasts = Broadcasts();
    ASSERT_EQ(broadcasts.size(), 2u);
    ASSERT_NE(broadcasts[0].fromPort, broadcasts[1].fromPort);
    // Delivered by hand, since DeviceAnswers would use the first window's port. The second
    // broadcast is kOther's because the log keeps the order of sending.
    FakeSend(Bytes(Reply("0288ab000001")), kDevice,
             kDevicePort, broadcasts[1].fromPort);
    Relay().RunOnce(std::chrono::milliseconds(100));
    EXPECT_EQ(Kinds(kManager, RelayKind::Forward), 0u);
    EXPECT_EQ(Kinds(kOther, RelayKind::Forward), 1u);
}

TEST_F(RelayTest, SetAddressIsRelayedOnlyFromAllowChanges) {
    Send(Request(ChangeRequest(), 1));
    EXPECT_TRUE(Broadcasts().empty());
    EXPECT_EQ(Kinds(kManager, RelayKind::Accepted), 0u);
    EXPECT_EQ(Relay().Counters().changesRefused, 1u);

    Send(Request(ChangeRequest(), 2, kChanger), kChanger);
    ASSERT_EQ(Broadcasts().size(), 1u);
    // Byte 8 is the lowest byte of the command, and 3 is SetAddress: the change went out as a
    // change.
    EXPECT_EQ(Broadcasts()[0].bytes[8], 3);
    EXPECT_EQ(Kinds(kChanger, RelayKind::Accepted), 1u);
    // A source allowed to change may search too.
    Send(Request(BuildSearchRequest(), 3, kChanger), kChanger);
    EXPECT_EQ(Broadcasts().size(), 2u);
}

TEST_F(RelayTest, OnlySearchesAndChangesAreRelayedAndOnlyInEnvelopes) {
    for (const Command inner : {Command::SearchReply, Command::AddressApplied}) {
        Send(Request(DiscoveryPacket::Make(inner), 1));
    }
    RelayEnvelope forward;
    forward.kind = RelayKind::Forward;
    forward.inner = BuildSearchRequest();
    Send(forward);
    // A bare device datagram on the relay's port is no request.
    FakeSend(Bytes(BuildSearchRequest()), kManager,
             kManagerPort, kRelayPort);
    Relay().RunOnce(std::chrono::milliseconds(100));
    // Not even a cookie goes back: neither the Forward envelope, which carries no cookie, nor the
    // bare datagram counts as a request worth answering.
    EXPECT_TRUE(network.Sent().empty());
}

TEST_F(RelayTest, ManagersServedAtOnceAreBounded) {
    limits.managers = 1;
    Send(Request(BuildSearchRequest(), 1));
    // Same host, other port: a window belongs to an address and port together, so this is a second
    // manager and exceeds the limit of one.
    Send(Request(BuildSearchRequest(), 2, kManager, 5100), kManager, 5100);
    EXPECT_EQ(Broadcasts().size(), 1u);
    EXPECT_EQ(Relay().Counters().managersRefused, 1u);
    // The first one's window closes; then the second is served.
    sleeper.Sleep(limits.idle);
    Relay().RunOnce(std::chrono::milliseconds(0));
    EXPECT_EQ(Relay().OpenWindows(), 0u);
    Send(Request(BuildSearchRequest(), 3, kManager, 5100), kManager, 5100);
    EXPECT_EQ(Broadcasts().size(), 2u);
}

TEST_F(RelayTest, BytesForwardedPerRequestAreBounded) {
    // This budget holds two envelopes of the largest size, so of the three answers below two go
    // back and the third does not.
    limits.bytesPerRequest = 2 * kLargestRelayEnvelope;
    Send(Request(BuildSearchRequest(), 1));
    for (int i = 0; i < 3; ++i) DeviceAnswers(Reply("0288ab00000" + std::to_string(i)));
    EXPECT_EQ(Kinds(kManager, RelayKind::Forward), 2u);
    // A new request starts a new budget.
    Send(Request(BuildSearchRequest(), 2));
    DeviceAnswers(Reply("0288ab000009"));
    EXPECT_EQ(Kinds(kManager, RelayKind::Forward), 3u);
}

TEST_F(RelayTest, RequestsPerSecondPerSourceAreBounded) {
    limits.requestsPerSecond = 3;
    for (std::uint32_t id = 1; id <= 5; ++id) Send(Request(BuildSearchRequest(), id));
    EXPECT_EQ(Broadcasts().size(), 3u);
    // Of the five requests ids 1 to 3 pass and 4 and 5 are refused. All fall into one second
    // because nothing sleeps between them.
    EXPECT_EQ(Relay().Counters().rateLimited, 2u);
    // Another port of the same host counts against the same address.
    Send(Request(BuildSearchRequest(), 6, kManager, 5100), kManager, 5100);
    EXPECT_EQ(Broadcasts().size(), 3u);
    sleeper.Sleep(std::chrono::seconds(1));
    Send(Request(BuildSearchRequest(), 7));
    EXPECT_EQ(Broadcasts().size(), 4u);
}

TEST_F(RelayTest, AWindowStaysOpenWhileKeptAliveAndForwardsNothingOnceClosed) {
    Send(Request(BuildSearchRequest(), 5));
    const std::uint16_t port = BroadcastFromPort();
    RelayEnvelope keepAlive;
    keepAlive.kind = RelayKind::KeepAlive;
    keepAlive.requestId = 5;
    // The cookie is taken once and sent again after each sleep, one and a half idle times in all,
    // so the test relies on cookieSlot being long enough for it to last.
    keepAlive.cookie = Relay().CookieFor(kManager, kManagerPort);
    for (int i = 0; i < 3; ++i) {
        sleeper.Sleep(limits.idle / 2);
        Send(keepAlive);
    }
    EXPECT_EQ(Relay().OpenWindows(), 1u);
    // One Accepted for the search and one for each of the three keep-alives. Without them the
    // window would have closed after one idle time, and one and a half have passed.
    EXPECT_EQ(Kinds(kManager, RelayKind::Accepted), 4u);
    // A keep-alive for another request keeps nothing open.
    keepAlive.requestId = 6;
    Send(keepAlive);
    EXPECT_EQ(Kinds(kManager, RelayKind::Accepted), 4u);

    sleeper.Sleep(limits.idle);
    Relay().RunOnce(std::chrono::milliseconds(0));
    EXPECT_EQ(Relay().OpenWindows(), 0u);
    EXPECT_NE(std::find(network.ClosedPorts().begin(), network.ClosedPorts().end(), port),
              network.ClosedPorts().end())
        << "its socket is gone with it";
}

TEST_F(RelayTest, RefusedSocketsAndSendsAreReportedAndAnswerNothing) {
    network.takenPorts.insert(kRelayPort);
    {
        CRelay busy(sockets, sleeper, {});
        const Outcome opened = busy.Open();
        EXPECT_FALSE(opened.done());
        EXPECT_NE(opened.reason().find("5002"), std::string::npos) << opened.reason();
    }
    network.takenPorts.clear();
    // The relay must open its own port before sockets are refused. From then on the refusal hits
    // the socket it wants for a manager's window, not its own.
    Relay();
    {
        std::lock_guard lock(network.mutex);
        network.refuseSockets = true;
    }
    Send(Request(BuildSearchRequest(), 1));
    EXPECT_EQ(Relay().OpenWindows(), 0u);
    EXPECT_TRUE(network.Sent().empty());
    {
        std::lock_guard lock(network.mutex);
        network.refuseSockets = false;
        network.refuseSends = true;
    }
    Send(Request(BuildSearchRequest(), 2));
    // Here the window's socket opens but the broadcast fails, so the request does not count as
    // relayed and the manager gets no Accepted.
    EXPECT_EQ(Relay().Counters().relayed, 0u);
    EXPECT_TRUE(network.Sent().empty());

    network.refuseSockets = true;
    CRelay none(sockets, sleeper, {});
    EXPECT_FALSE(none.Open().done());
}

}  // namespace
}  // namespace korvane
