// SPDX-License-Identifier: MIT
#include "responder/relay.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "protocol/address_change_notice.h"
#include "protocol/address_refusal.h"
#include "responder/answer_limiter.h"
#include "tests/support/fakes.h"

namespace korvane {
using ::testing::Contains;
using ::testing::HasSubstr;
namespace {

// Drives a relay against a fake network and a fake clock, and judges it by the datagrams it sends
// and by its counters. A test builds an envelope, usually with a cookie asked straight from the
// relay, injects it as if a manager had sent it, and lets the relay make a pass. Device answers
// are injected the same way, at the port a broadcast left from. The fixture's helpers then sort
// the record of sent datagrams into bare broadcasts and decoded envelopes, which the tests count
// and compare.
constexpr std::uint32_t kManager = 0x0A420002;   // 10.66.0.2, inside --allow
constexpr std::uint32_t kChanger = 0x0A420009;   // 10.66.0.9, inside --allow-changes
constexpr std::uint32_t kStranger = 0x0A630002;  // 10.99.0.2, in neither
constexpr std::uint32_t kDevice = 0x0A43000B;    // 10.67.0.11, on the relay's segment
constexpr std::uint16_t kManagerPort = 5000;

// The MAC text is the one field filled in, since that is how the tests tell one device's answer
// from another's.
DiscoveryPacket Reply(const std::string& mac) {
    DiscoveryPacket packet = DiscoveryPacket::Make(Command::SearchReply);
    packet.SetText(kMacField, mac);
    return packet;
}

std::vector<std::uint8_t> Bytes(const DiscoveryPacket& packet) {
    return {packet.bytes.begin(), packet.bytes.end()};
}

DiscoveryPacket ChangeRequest() {
    return BuildSetAddress("0288ab000001", {10, 67, 0, 50}, {255, 255, 255, 0}, {0, 0, 0, 0},
                           {10, 67, 0, 1});
}

// The network keeps what was sent until a test clears it, so the helpers' counts cover the whole
// test so far. A test that runs several cases clears network.sent and resets relay before each
// one: the first drops old datagrams, the second gives a relay with no open windows, used-up rates
// or counters. The clock is not set back between cases.
class RelayTest : public ::testing::Test {
protected:
    RelayTest() { network.interfaces = {{3, "kv0"}}; }

    // The fixture's allow and limits are read when the relay is built, on the first call here or
    // the first after relay.reset(). Changing them later does nothing to the relay in use.
    // Request() and Send() come through here too, so a test has to set its limits before it calls
    // either.
    CRelay& Relay() {
        if (!relay) {
            RelayOptions options;
            options.allow = allow;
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
    // Puts a datagram in the fake network without running the relay, so a test can queue several
    // and have them met by one pass. The 3 is the index of "kv0" from the constructor, which is
    // how a forwarded answer comes to name that interface.
    void FakeSend(std::vector<std::uint8_t> bytes, std::uint32_t source, std::uint16_t port,
                  std::uint16_t to) {
        test::FakeDatagram datagram{std::move(bytes), source, port, 3};
        datagram.destinationPort = to;
        network.Deliver(std::move(datagram));
    }
    // The cookie is taken from the relay for this source and port at the present time, which skips
    // the round trip a real manager makes. It holds only if the envelope is then sent from the
    // same source and port, so a caller that passes others here must pass them to Send() as well.
    RelayEnvelope Request(DiscoveryPacket inner, std::uint32_t id, std::uint32_t source = kManager,
                          std::uint16_t port = kManagerPort) {
        RelayEnvelope envelope;
        envelope.kind = RelayKind::Request;
        envelope.requestId = id;
        envelope.inner = inner;
        envelope.cookie = Relay().CookieFor(source, port);
        return envelope;
    }
    // A device's answer to the port the relay broadcast the request from.
    void DeviceAnswers(const DiscoveryPacket& packet, std::size_t size = kPacketSize) {
        std::vector<std::uint8_t> bytes(packet.bytes.begin(), packet.bytes.end());
        // A size above the packet's pads it with zero bytes and a smaller one cuts off its end,
        // which is how tests make datagrams that are not whole packets.
        bytes.resize(size);
        FakeSend(bytes, kDevice, kDevicePort, BroadcastFromPort());
        Relay().RunOnce(std::chrono::milliseconds(100));
    }
    // Gives the port of the first broadcast on record. Later searches may share it, but a change
    // leaves from another port, so tests with several broadcasts pick theirs from Broadcasts() by
    // position.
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
            // This holds for envelopes to managers, not for broadcasts, which leave from other
            // ports and carry the bare device packet. To() is therefore not meant to be called
            // with the broadcast address.
            EXPECT_EQ(sent.fromPort, kRelayPort) << "answers leave from the relay's own port";
            const auto envelope = DecodeRelayEnvelope(sent.bytes);
            EXPECT_TRUE(envelope.has_value());
            if (envelope) found.push_back(*envelope);
        }
        return found;
    }
    std::size_t Kinds(std::uint32_t address, RelayKind kind) {
        // Kept in a variable because To() returns a new vector each time: begin() and end() have
        // to come from the same one.
        const auto all = To(address);
        return static_cast<std::size_t>(std::count_if(
            all.begin(), all.end(), [kind](const RelayEnvelope& e) { return e.kind == kind; }));
    }

    RelayEnvelope KeepAlive(std::uint32_t id, RelayCookie cookie) {
        RelayEnvelope envelope;
        envelope.kind = RelayKind::KeepAlive;
        envelope.requestId = id;
        envelope.cookie = cookie;
        return envelope;
    }
    // What the relay sent to one address and port, of one kind.
    std::vector<RelayEnvelope> ToPort(std::uint32_t address, std::uint16_t port, RelayKind kind) {
        std::vector<RelayEnvelope> found;
        for (const auto& sent : network.Sent()) {
            const auto envelope = DecodeRelayEnvelope(sent.bytes);
            // Datagrams that do not decode are passed over here instead of failing the test as in
            // To(), since the loop also decodes the bare broadcasts.
            if (sent.address == address && sent.port == port && envelope &&
                envelope->kind == kind) {
                found.push_back(*envelope);
            }
        }
        return found;
    }
    // The devices behind the relay as the responder answers: each broadcast not yet heard is
    // answered by every device whose answer limiter lets it answer the relay's address and
    // that port. Then one pass of the relay to forward what came.
    struct Box {
        std::string mac;
        CAnswerLimiter limiter;
    };
    void DevicesHear(std::vector<Box>& boxes) {
        const auto sent = network.Sent();
        // The position in the record is kept between calls, so a broadcast is heard once. It only
        // moves forward: a test that cleared network.sent between calls would leave it beyond the
        // new entries and the devices would miss them.
        for (; heard < sent.size(); ++heard) {
            if (sent[heard].address != 0xFFFFFFFF) continue;
            for (std::size_t i = 0; i < boxes.size(); ++i) {
                boxes[i].limiter.BeginTake();
                if (!boxes[i].limiter.MayAnswer(kRelayHost, sent[heard].fromPort, sleeper.Now())) {
                    continue;
                }
                FakeSend(Bytes(Reply(boxes[i].mac)), kDevice + static_cast<std::uint32_t>(i),
                         kDevicePort, sent[heard].fromPort);
            }
        }
        Relay().RunOnce(std::chrono::milliseconds(0));
    }
    // The distinct MAC texts forwarded to one manager for one request.
    std::set<std::string> Found(std::uint32_t address, std::uint16_t port, std::uint32_t id) {
        // A set hides an answer forwarded twice. Tests that care about repeats count the envelopes
        // with Kinds() or ToPort() instead.
        std::set<std::string> macs;
        for (const auto& e : ToPort(address, port, RelayKind::Forward)) {
            if (e.requestId == id) macs.insert(e.inner.Text(kMacField));
        }
        return macs;
    }

    static constexpr std::uint32_t kRelayHost = 0x0A430002;  // 10.67.0.2, as the devices see it
    std::size_t heard = 0;
    // The order of these members matters. The socket factory is built from network and so follows
    // it, and relay comes last so that it is destroyed first, while the network, sockets and
    // sleeper it was built from still exist.
    test::FakeNetwork network;
    test::CFakeSocketFactory sockets{network};
    test::CFakeSleeper sleeper;
    RelayLimits limits;
    std::vector<Ipv4Block> allow = {*ParseIpv4Block("10.66.0.0/24")};
    std::unique_ptr<CRelay> relay;
};

// The cookie proves that the sender receives what is sent to its address. Until then the relay
// neither broadcasts for it nor sends it more bytes than it sent, so a forged source address
// cannot be used to multiply traffic towards someone else.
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

// A cookie is bound to address, port and time slot. Made in one slot, it is still taken in the
// next and refused in the one after, so a manager has at least one full slot to use it. A refused
// cookie is answered with a fresh one, not with silence.
TEST_F(RelayTest, ACookieIsGoodForItsOwnSourceAndPortAndForTwoSlotsOnly) {
    struct Case {
        const char* what;
        std::uint32_t cookieAddress;
        std::uint16_t cookiePort;
        std::chrono::milliseconds later;
        bool relayed;
    };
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
        relay.reset();
        RelayEnvelope request = Request(BuildSearchRequest(), 1);
        // Replaces the matching cookie that Request() put in. It must be made before the sleep
        // below, since its age is what the last two cases vary.
        request.cookie = Relay().CookieFor(c.cookieAddress, c.cookiePort);
        sleeper.Sleep(c.later);
        Send(request);
        EXPECT_EQ(Broadcasts().size(), c.relayed ? 1u : 0u);
        EXPECT_EQ(Kinds(kManager, RelayKind::Cookie), c.relayed ? 0u : 1u);
    }
}

// The allow list is decided before the cookie counts: the first envelope carries a cookie that is
// right for the stranger's address and port, the second none, and both end the same way. Not even
// a cookie goes out, so such a source cannot tell that a relay is there.
TEST_F(RelayTest, ASourceOutsideAllowGetsNothingAtAll) {
    RelayEnvelope request = Request(BuildSearchRequest(), 1, kStranger);
    Send(request, kStranger);
    request.cookie = {};
    Send(request, kStranger);
    EXPECT_TRUE(network.Sent().empty());
    EXPECT_EQ(Relay().Counters().ignored, 2u);
}

// Follows a search the whole way: a broadcast from a separate port, answers arriving at that port,
// and forwards that carry the device's address, port and interface, which the manager could not
// otherwise know because it sees the relay as the sender.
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
    // Twelve bytes are too few for a packet, as one byte too many was just above: the length has
    // to be exactly kPacketSize.
    DeviceAnswers(Reply("0288ab000003"), 12);
    DiscoveryPacket badMagic = Reply("0288ab000004");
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
    // Seven datagrams came to the port and two were forwarded. The other five are the search, the
    // change, the long one, the short one and the one with the spoiled magic.
    EXPECT_EQ(Relay().Counters().forwardDropped, 5u);
    // Nothing may be sent to the device itself or to any other address, whatever arrived.
    for (const auto& sent : network.Sent()) {
        EXPECT_TRUE(sent.address == kManager || sent.address == 0xFFFFFFFF) << sent.address;
    }
}

// Both changes come from one address and differ only in the manager's port. A device's notice
// carries no request id, so the port it arrives at is the one sign of whose change it belongs to.
// Sharing a port between changes would make the two indistinguishable.
TEST_F(RelayTest, TwoManagersChangesEachLeaveFromTheirOwnPortAndOnlyTheirNoticeGoesBack) {
    Send(Request(ChangeRequest(), 1, kChanger), kChanger);
    Send(Request(ChangeRequest(), 2, kChanger, 5100), kChanger, 5100);
    const auto broadcasts = Broadcasts();
    ASSERT_EQ(broadcasts.size(), 2u);
    ASSERT_NE(broadcasts[0].fromPort, broadcasts[1].fromPort);
    FakeSend(Bytes(DiscoveryPacket::Make(Command::AddressApplied)), kDevice, kDevicePort,
             broadcasts[1].fromPort);
    Relay().RunOnce(std::chrono::milliseconds(100));
    std::vector<std::uint16_t> forwardedTo;
    for (const auto& sent : network.Sent()) {
        // The broadcasts in the record are bare packets and do not decode, hence the test for an
        // envelope first. Comparing the whole list below checks both where the notice went and
        // that it went once.
        const auto envelope = DecodeRelayEnvelope(sent.bytes);
        if (envelope && envelope->kind == RelayKind::Forward) forwardedTo.push_back(sent.port);
    }
    EXPECT_EQ(forwardedTo, std::vector<std::uint16_t>{5100});
}

// A refusal from a device is a packet to be forwarded byte for byte, unlike the relay's own
// RelayKind::Refused, which is about what the relay would not do.
TEST_F(RelayTest, ADevicesRefusalGoesBackToTheManagerThatAskedOnlyAsItCame) {
    Send(Request(ChangeRequest(), 1, kChanger), kChanger);
    Send(Request(ChangeRequest(), 2, kChanger, 5100), kChanger, 5100);
    const auto broadcasts = Broadcasts();
    ASSERT_EQ(broadcasts.size(), 2u);
    const DiscoveryPacket refusal =
        BuildAddressRefused({"0288ab000001", "10.67.0.2", "is not in managers"});
    FakeSend(Bytes(refusal), kDevice, kDevicePort, broadcasts[1].fromPort);
    Relay().RunOnce(std::chrono::milliseconds(100));
    const auto forwards = ToPort(kChanger, 5100, RelayKind::Forward);
    ASSERT_EQ(forwards.size(), 1u);
    EXPECT_EQ(forwards[0].requestId, 2u);
    EXPECT_EQ(forwards[0].deviceAddress, kDevice);
    EXPECT_EQ(forwards[0].inner.bytes, refusal.bytes);
    EXPECT_TRUE(ToPort(kChanger, kManagerPort, RelayKind::Forward).empty());
}

// The manager is not in the list for changes, so with a good cookie it would be refused. Here it
// gets a cookie instead, which shows the order of the checks: the source is proven first, and only
// then is it told anything about its rights.
TEST_F(RelayTest, AChangeFromAnUnprovenSourceIsNeverToldARefusal) {
    // No cookie, and the cookie of another port: neither proves the source.
    RelayEnvelope none = Request(ChangeRequest(), 1);
    none.cookie = {};
    // The cookie is made for port 5100, but Send() below uses its default port 5000, so the two do
    // not match.
    RelayEnvelope otherPort = Request(ChangeRequest(), 2, kManager, 5100);
    for (const RelayEnvelope& change : {none, otherPort}) {
        network.sent.clear();
        Send(change);
        const auto told = To(kManager);
        ASSERT_EQ(told.size(), 1u) << change.requestId;
        EXPECT_EQ(told[0].kind, RelayKind::Cookie) << change.requestId;
        EXPECT_LE(network.Sent()[0].bytes.size(), EncodeRelayEnvelope(change).size());
    }
    EXPECT_EQ(Relay().Counters().changesRefused, 0u);
    EXPECT_EQ(Relay().Counters().refusalsSent, 0u);
}

// Being allowed to search does not allow changes: those have a list of their own, here the single
// address 10.66.0.9. The refusal carries a reason and the request id, so the manager can tell
// which request it concerns.
TEST_F(RelayTest, SetAddressIsRelayedOnlyFromAllowChanges) {
    Send(Request(ChangeRequest(), 1));
    EXPECT_TRUE(Broadcasts().empty());
    EXPECT_EQ(Kinds(kManager, RelayKind::Accepted), 0u);
    EXPECT_EQ(Relay().Counters().changesRefused, 1u);
    // Told to the proven source only, and in fewer bytes than it sent.
    const auto sent = network.Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].port, kManagerPort);
    EXPECT_LT(sent[0].bytes.size(), EncodeRelayEnvelope(Request(ChangeRequest(), 1)).size());
    const auto told = To(kManager);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].kind, RelayKind::Refused);
    EXPECT_EQ(told[0].refusal, RelayRefusal::ChangesNotAllowed);
    EXPECT_EQ(told[0].requestId, 1u);

    Send(Request(ChangeRequest(), 2, kChanger), kChanger);
    ASSERT_EQ(Broadcasts().size(), 1u);
    EXPECT_EQ(Broadcasts()[0].bytes[8], 3);
    EXPECT_EQ(Kinds(kChanger, RelayKind::Accepted), 1u);
    // A source allowed to change may search too.
    Send(Request(BuildSearchRequest(), 3, kChanger), kChanger);
    // The change sent just before does not stand in for the search. Two broadcasts means one for
    // the change and one for the search.
    EXPECT_EQ(Broadcasts().size(), 2u);
}

// Logging must not grow with the traffic. 300 rounds of 50 envelopes make 15,000, and each kind of
// event may still produce one line a second.
TEST_F(RelayTest, WhatItDoesNotRelayIsToldAFewLinesASecondAtMost) {
    std::vector<std::string> lines;
    RelayOptions options;
    options.allow = allow;
    CRelay told(sockets, sleeper, options, [&](const std::string& line) { lines.push_back(line); });
    ASSERT_TRUE(told.Open().done());
    // Three seconds of refused changes from two ports each of 25 allowed hosts, every one
    // proven, within and over their rates.
    std::uint32_t id = 0;
    for (int ms = 0; ms < 3000; ms += 10) {
        for (std::uint32_t host = kManager; host < kManager + 25; ++host) {
            for (std::uint16_t port = 6000; port < 6002; ++port) {
                RelayEnvelope change;
                change.kind = RelayKind::Request;
                change.requestId = ++id;
                change.inner = ChangeRequest();
                change.cookie = told.CookieFor(host, port);
                FakeSend(EncodeRelayEnvelope(change), host, port, kRelayPort);
            }
        }
        told.RunOnce(std::chrono::milliseconds(0));
        sleeper.Sleep(std::chrono::milliseconds(10));
    }
    // 25 hosts with 2 ports each get 10 envelopes a second per port past the rate, for 3 seconds:
    // 1,500 refusals. The remaining 13,500 of the 15,000 are over the rate.
    EXPECT_EQ(told.Counters().changesRefused, 25u * 2u * 10u * 3u);
    EXPECT_GT(told.Counters().rateLimited, 10000u);
    // Of each kind one line a second, the next one saying how many were held back.
    const auto refusals = std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
        return l.find("not in --allow-changes") != std::string::npos;
    });
    EXPECT_EQ(refusals, 3);
    EXPECT_LE(lines.size(), 6u);
    // 1,500 refusals over 3 seconds are 500 a second. One of them is written and 499 are held
    // back, and that number appears on the next second's line.
    EXPECT_THAT(lines, Contains(HasSubstr("not in --allow-changes (499 more held back)")));
}

// These envelopes get no answer of any kind, not even a refusal. The first three have a good
// cookie, so it is the packet inside that rules them out; the fourth is of a kind that only the
// relay sends.
TEST_F(RelayTest, OnlySearchesAndChangesAreRelayedAndOnlyInEnvelopes) {
    for (const Command inner :
         {Command::SearchReply, Command::AddressApplied, Command::AddressRefused}) {
        Send(Request(DiscoveryPacket::Make(inner), 1));
    }
    RelayEnvelope forward;
    forward.kind = RelayKind::Forward;
    forward.inner = BuildSearchRequest();
    Send(forward);
    // A bare device datagram on the relay's port is no request.
    FakeSend(Bytes(BuildSearchRequest()), kManager, kManagerPort, kRelayPort);
    Relay().RunOnce(std::chrono::milliseconds(100));
    EXPECT_TRUE(network.Sent().empty());
}

// With room for one, a second port of the same host counts as a second manager. It does not push
// out the first, since the address holds just one session; compare the flood test further down,
// where addresses hold several.
TEST_F(RelayTest, ManagersServedAtOnceAreBounded) {
    limits.managers = 1;
    Send(Request(BuildSearchRequest(), 1));
    Send(Request(BuildSearchRequest(), 2, kManager, 5100), kManager, 5100);
    EXPECT_EQ(Broadcasts().size(), 1u);
    EXPECT_EQ(Relay().Counters().managersRefused, 1u);
    // Told, not left to wait.
    const auto told = To(kManager);
    // To() mixes the envelopes for both ports of the address, so the last one is taken: the answer
    // to request 2.
    ASSERT_EQ(told.back().kind, RelayKind::Refused);
    EXPECT_EQ(told.back().refusal, RelayRefusal::ManagersServed);
    EXPECT_EQ(told.back().requestId, 2u);
    // The first one's window closes; then the second is served.
    sleeper.Sleep(limits.idle);
    // The clock alone closes nothing that can be counted: the relay gets a pass after the sleep,
    // and only then are its windows looked at.
    Relay().RunOnce(std::chrono::milliseconds(0));
    EXPECT_EQ(Relay().OpenWindows(), 0u);
    Send(Request(BuildSearchRequest(), 3, kManager, 5100), kManager, 5100);
    EXPECT_EQ(Broadcasts().size(), 2u);
}

// The budget limits how much a single request can draw towards a manager, however many devices
// answer. With room for two of the largest envelopes, the third answer is dropped.
TEST_F(RelayTest, BytesForwardedPerRequestAreBounded) {
    limits.bytesPerRequest = 2 * kLargestRelayEnvelope;
    Send(Request(BuildSearchRequest(), 1));
    for (int i = 0; i < 3; ++i) DeviceAnswers(Reply("0288ab00000" + std::to_string(i)));
    EXPECT_EQ(Kinds(kManager, RelayKind::Forward), 2u);
    // A new request starts a new budget.
    sleeper.Sleep(limits.searchEvery);
    // The wait before this makes request 2 a search of its own. Within searchEvery it would join
    // the earlier search and be sent that one's answers again, which would spend the new budget
    // and upset the count.
    Send(Request(BuildSearchRequest(), 2));
    DeviceAnswers(Reply("0288ab000009"));
    EXPECT_EQ(Kinds(kManager, RelayKind::Forward), 3u);
}

// Two limits work together: one for each address and port, and one for the address over its ports,
// four times as large. The second keeps a host from gaining more by opening more ports.
TEST_F(RelayTest, EnvelopesPerSecondArePerProvenAddressAndPortAndBoundedPerAddress) {
    limits.requestsPerSecond = 3;
    for (std::uint32_t id = 1; id <= 5; ++id) Send(Request(BuildSearchRequest(), id));
    EXPECT_EQ(Kinds(kManager, RelayKind::Accepted), 3u);
    EXPECT_EQ(Relay().Counters().rateLimited, 2u);
    // Told once, by the first envelope over the rate.
    const auto refused = To(kManager);
    ASSERT_EQ(Kinds(kManager, RelayKind::Refused), 1u);
    EXPECT_EQ(refused.back().refusal, RelayRefusal::RateLimited);
    EXPECT_EQ(refused.back().requestId, 4u);
    // Another port of the same host has a rate of its own, until the address has sent 4
    // times the rate in all (12): the 5 above and 7 more.
    for (std::uint16_t port = 5100; port < 5104; ++port) {
        for (std::uint32_t id = 10; id < 13; ++id) {
            Send(Request(BuildSearchRequest(), id, kManager, port), kManager, port);
        }
    }
    // Of the 12 the address may send, port 5000 used 5, though 2 of those were over its own rate.
    // The 7 left go to ports 5100 (3), 5101 (3) and 5102 (1), so 3 + 7 = 10 are accepted. That
    // makes four sessions for the address, which is just as many as it may hold, so no session is
    // replaced and no such refusal adds to the count below.
    EXPECT_EQ(Kinds(kManager, RelayKind::Accepted), 10u);
    EXPECT_EQ(Kinds(kManager, RelayKind::Refused), 2u) << "the port's and the address's first";
    sleeper.Sleep(std::chrono::seconds(1));
    Send(Request(BuildSearchRequest(), 7));
    EXPECT_EQ(Kinds(kManager, RelayKind::Accepted), 11u);
}

// An accepted envelope restarts the idle time. Three keep-alives half an idle time apart span one
// and a half of it, so the window would be closed by then if they did not count.
TEST_F(RelayTest, AWindowStaysOpenWhileKeptAliveAndForwardsNothingOnceClosed) {
    Send(Request(BuildSearchRequest(), 5));
    const std::uint16_t port = BroadcastFromPort();
    RelayEnvelope keepAlive;
    keepAlive.kind = RelayKind::KeepAlive;
    keepAlive.requestId = 5;
    // Made once and used for all keep-alives below, so the test relies on a cookie outlasting one
    // and a half idle times. An expired one would be answered with a cookie and not with Accepted.
    keepAlive.cookie = Relay().CookieFor(kManager, kManagerPort);
    for (int i = 0; i < 3; ++i) {
        sleeper.Sleep(limits.idle / 2);
        Send(keepAlive);
    }
    EXPECT_EQ(Relay().OpenWindows(), 1u);
    // One for the search and one for each of the three keep-alives.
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

// Goes through three failures in turn: the relay's own port is taken, no socket can be had for a
// new window, and sends fail. In the last two the manager hears nothing, and a request whose
// broadcast could not be sent is not counted as relayed.
TEST_F(RelayTest, RefusedSocketsAndSendsAreReportedAndAnswerNothing) {
    network.takenPorts.insert(kRelayPort);
    {
        CRelay busy(sockets, sleeper, {});
        const Outcome opened = busy.Open();
        EXPECT_FALSE(opened.done());
        EXPECT_NE(opened.reason().find("5002"), std::string::npos) << opened.reason();
    }
    network.takenPorts.clear();
    // Builds the fixture's relay while sockets are still to be had. Built after the switch below,
    // it would fail to open, and the test would not reach the refused window.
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
    // The socket opens this time and the send fails, so this takes a different path from request
    // 1.
    Send(Request(BuildSearchRequest(), 2));
    EXPECT_EQ(Relay().Counters().relayed, 0u);
    EXPECT_TRUE(network.Sent().empty());

    network.refuseSockets = true;
    CRelay none(sockets, sleeper, {});
    EXPECT_FALSE(none.Open().done());
}

// The tests rely on the relay never computing this cookie for a source they use.
constexpr RelayCookie kForgedCookie = {1, 2, 3, 4, 5, 6, 7, 8};

// A request may come from a new manager, and a keep-alive for an open window from one whose cookie
// has aged, so both get a cookie and can go on. A keep-alive that matches no open window has
// nothing to go on with and is met with silence.
TEST_F(RelayTest, WithoutAValidCookieOnlyARequestOrAKeptWindowGetsACookieNoLargerThanItCame) {
    struct Case {
        const char* what;
        RelayKind kind;
        std::uint32_t id;  // the open window's request is 5
        bool cookie;
    };
    const Case cases[] = {
        {"a request", RelayKind::Request, 9, true},
        {"a keep-alive of its open window (its cookie slot turned)", RelayKind::KeepAlive, 5, true},
        {"a keep-alive of another request", RelayKind::KeepAlive, 6, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        network.sent.clear();
        relay.reset();
        Send(Request(BuildSearchRequest(), 5));
        network.sent.clear();
        // Request() puts a good cookie in, and the line after this statement overwrites it. The
        // envelope is then wrong in its cookie alone.
        RelayEnvelope forged = c.kind == RelayKind::Request ? Request(BuildSearchRequest(), c.id)
                                                            : KeepAlive(c.id, {});
        forged.cookie = kForgedCookie;
        Send(forged);
        const auto sent = network.Sent();
        ASSERT_EQ(sent.size(), c.cookie ? 1u : 0u);
        if (!c.cookie) continue;
        EXPECT_EQ(DecodeRelayEnvelope(sent[0].bytes)->kind, RelayKind::Cookie);
        EXPECT_LE(sent[0].bytes.size(), EncodeRelayEnvelope(forged).size());
    }
    // Nothing open: a keep-alive without a valid cookie gets nothing at all.
    relay.reset();
    network.sent.clear();
    Send(KeepAlive(5, kForgedCookie));
    EXPECT_TRUE(network.Sent().empty());
}

// Proven and unproven envelopes must be counted apart. If they shared a rate, forged ones bearing
// a manager's address would use it up: 12 a second is above the 10 that one port gets, and 50 is
// above the 40 that the address gets over its ports.
TEST_F(RelayTest, ForgedEnvelopesFromAManagersAddressLeaveItsSearchesRelayed) {
    struct Case {
        const char* what;
        RelayKind kind;
        std::uint16_t port;
        int perSecond;
    };
    const Case cases[] = {
        {"12 keep-alives a second from its address and port", RelayKind::KeepAlive, kManagerPort,
         12},
        {"50 keep-alives a second from its address and port", RelayKind::KeepAlive, kManagerPort,
         50},
        {"50 keep-alives a second from another port of its address", RelayKind::KeepAlive, 5100,
         50},
        {"50 requests a second from its address and port", RelayKind::Request, kManagerPort, 50},
    };
    constexpr int kSeconds = 5;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        network.sent.clear();
        relay.reset();
        std::uint32_t id = 100;
        for (int second = 0; second < kSeconds; ++second) {
            for (int i = 0; i < c.perSecond; ++i) {
                // The forger knows the request id; only the cookie is beyond it.
                RelayEnvelope forged = c.kind == RelayKind::Request
                                           ? Request(BuildSearchRequest(), id)
                                           : KeepAlive(id, {});
                forged.cookie = kForgedCookie;
                Send(forged, kManager, c.port);
                // The manager's own envelopes come last in each second, when the forged ones have
                // had their chance to spend any shared allowance. The new id is also the one the
                // next second's forged keep-alives carry, so they match the open window.
                if (i == c.perSecond - 1) {
                    Send(Request(BuildSearchRequest(), ++id));
                    Send(KeepAlive(id, Relay().CookieFor(kManager, kManagerPort)));
                }
                // In whole numbers 1000 / 12 is 83, so in that case the steps of a second add up
                // to 996 ms; for 50 they are 20 ms and make 1,000.
                sleeper.Sleep(std::chrono::milliseconds(1000 / c.perSecond));
            }
        }
        std::set<std::uint32_t> accepted;
        for (const auto& e : ToPort(kManager, kManagerPort, RelayKind::Accepted)) {
            accepted.insert(e.requestId);
        }
        EXPECT_EQ(accepted.size(), static_cast<std::size_t>(kSeconds));
        EXPECT_EQ(Kinds(kManager, RelayKind::Accepted), 2u * kSeconds) << "search and keep-alive";
        EXPECT_EQ(Kinds(kManager, RelayKind::Refused), 0u);
        // What the forgery earned: a few cookies a second, each no larger than what came.
        EXPECT_LE(Relay().Counters().cookiesSent,
                  static_cast<std::size_t>(kSeconds * limits.unprovenPerSecond));
    }
}

// Checks that the number of sources does not matter either. 30,000 forged keep-alives from 5,000
// addresses come in while one manager tries to get its first cookie and then its search through.
TEST_F(RelayTest, ManyForgedSourcesNeverLockANewManagerOut) {
    allow = {*ParseIpv4Block("10.0.0.0/8")};
    constexpr std::uint32_t kForged = 0x0A640000;  // 10.100.0.0 on
    constexpr int kSources = 5000;
    RelayEnvelope first = Request(BuildSearchRequest(), 1);
    first.cookie = {};
    // Every source twice a second, ten a millisecond, for 3 s; the new manager asks in the
    // middle of the last second, behind the forged envelopes of its millisecond, then repeats
    // with its cookie.
    for (int ms = 0; ms < 3000; ++ms) {
        for (int i = 0; i < 10; ++i) {
            // Ten a millisecond make 30,000 in 3 seconds. Wrapped at 5,000 sources, each comes
            // round every 500 ms and sends six in all.
            const auto source = static_cast<std::uint32_t>((ms * 10 + i) % kSources);
            FakeSend(EncodeRelayEnvelope(KeepAlive(1, kForgedCookie)), kForged + source,
                     kManagerPort, kRelayPort);
        }
        if (ms == 2500) {
            Send(first);
            const auto cookies = ToPort(kManager, kManagerPort, RelayKind::Cookie);
            ASSERT_EQ(cookies.size(), 1u);
            first.cookie = cookies[0].cookie;
            for (int i = 0; i < 10; ++i) {
                FakeSend(EncodeRelayEnvelope(KeepAlive(1, kForgedCookie)),
                         kForged + static_cast<std::uint32_t>(i), kManagerPort, kRelayPort);
            }
            Send(first);
        }
        Relay().RunOnce(std::chrono::milliseconds(0));
        sleeper.Sleep(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(ToPort(kManager, kManagerPort, RelayKind::Accepted).size(), 1u);
    EXPECT_EQ(Broadcasts().size(), 1u);
    EXPECT_EQ(Relay().Counters().cookiesSent, 1u) << "forged keep-alives of nothing get nothing";
}

// Requests, unlike stray keep-alives, do earn a cookie, so cookies need limits of their own: one
// over all unproven sources and one for each. The clock stands still in the first part, so the
// 10,000 requests fall in the same second and 100 cookies go out.
TEST_F(RelayTest, ForgedRequestsFromManySourcesGetFewCookiesInAll) {
    allow = {*ParseIpv4Block("10.0.0.0/8")};
    limits.unprovenInAll = 100;
    // 1,000 sources, every one 10 times in the second.
    for (int round = 0; round < 10; ++round) {
        for (std::uint32_t i = 0; i < 1000; ++i) {
            RelayEnvelope forged = Request(BuildSearchRequest(), 1);
            forged.cookie = kForgedCookie;
            FakeSend(EncodeRelayEnvelope(forged), 0x0A640000 + i, kManagerPort, kRelayPort);
            // A pass for each 200 queued. 1,000 divides evenly by 200, so the last pass of a round
            // comes after its last envelope and none is left waiting.
            if (i % 200 == 199) Relay().RunOnce(std::chrono::milliseconds(0));
        }
    }
    EXPECT_EQ(Relay().Counters().cookiesSent, 100u);
    EXPECT_TRUE(Broadcasts().empty());
    // One source asking again and again: its own few a second.
    relay.reset();
    sleeper.Sleep(std::chrono::seconds(1));
    for (int i = 0; i < 20; ++i) {
        RelayEnvelope forged = Request(BuildSearchRequest(), 1);
        forged.cookie = kForgedCookie;
        Send(forged);
    }
    // The relay is new, so its counter starts at 0 and the limit over all sources is not used up.
    // What stops the 20 requests here is the limit for a single source.
    EXPECT_EQ(Relay().Counters().cookiesSent, static_cast<std::size_t>(limits.unprovenPerSecond));
}

// Devices limit how often they answer, so the relay does not broadcast each search it is given. A
// search made soon after another joins it: it gets the answers kept so far, then the later ones as
// they come, under its own request id.
TEST_F(RelayTest, SearchesWithinAWindowShareOneBroadcastAndEachManagerGetsEveryAnswer) {
    constexpr std::uint32_t kOther = 0x0A420003;
    Send(Request(BuildSearchRequest(), 1));
    DeviceAnswers(Reply("0288ab000001"));
    DeviceAnswers(Reply("0288ab000002"));
    sleeper.Sleep(limits.searchEvery - std::chrono::milliseconds(100));
    Send(Request(BuildSearchRequest(), 7, kOther), kOther);
    EXPECT_EQ(Broadcasts().size(), 1u) << "joined the search made just before";
    EXPECT_EQ(Found(kOther, kManagerPort, 7),
              (std::set<std::string>{"0288ab000001", "0288ab000002"}))
        << "the answers so far, under its own request id";
    DeviceAnswers(Reply("0288ab000003"));
    EXPECT_EQ(Found(kManager, kManagerPort, 1).size(), 3u);
    EXPECT_EQ(Found(kOther, kManagerPort, 7).size(), 3u);
    EXPECT_EQ(Kinds(kOther, RelayKind::Accepted), 1u);
    // The same request again is no new search, and nothing is forwarded twice.
    Send(Request(BuildSearchRequest(), 7, kOther), kOther);
    // Two answers repeated on joining and one that came later. Had the repeated request been taken
    // for a new search, the kept answers would have been sent again and the count would be higher.
    EXPECT_EQ(Kinds(kOther, RelayKind::Forward), 3u);
    // Once the window is over, a search is broadcast again, from the same port.
    sleeper.Sleep(std::chrono::milliseconds(100));
    // The time runs from the broadcast, not from the last search to join it: searchEvery less 100
    // ms, then 100 ms more, is just enough for a new one.
    Send(Request(BuildSearchRequest(), 8, kOther), kOther);
    const auto broadcasts = Broadcasts();
    ASSERT_EQ(broadcasts.size(), 2u);
    EXPECT_EQ(broadcasts[1].fromPort, broadcasts[0].fromPort);
}

// To the devices each of these searches comes from the relay's address. If each were broadcast,
// the busy host would use up what their limiters allow that address, and the manager's searches
// would go partly unanswered. Sharing broadcasts prevents that.
TEST_F(RelayTest, AHostSearchingNineTimesASecondLeavesAnotherManagersSearchesComplete) {
    constexpr std::uint32_t kBusy = 0x0A420005;
    // One set of boxes lasts for the ten seconds, so what a limiter has let through in one search
    // counts against the next, as on a real device.
    std::vector<Box> boxes(4);
    for (std::size_t i = 0; i < boxes.size(); ++i) boxes[i].mac = "0288ab00000" + std::to_string(i);
    std::uint32_t busyId = 1000, id = 0;
    for (int second = 0; second < 10; ++second) {
        // Nine searches a second, each from a port of its own.
        for (std::uint16_t step = 0; step < 9; ++step) {
            const std::uint16_t port = static_cast<std::uint16_t>(6000 + step);
            Send(Request(BuildSearchRequest(), ++busyId, kBusy, port), kBusy, port);
            DevicesHear(boxes);
            if (step == 4) {
                Send(Request(BuildSearchRequest(), ++id));
                DevicesHear(boxes);
            }
            // The devices listen before and after the wait, so a broadcast made in the first
            // call's pass is still heard in this step. Nine steps of 111 ms make 999 ms.
            sleeper.Sleep(std::chrono::milliseconds(111));
            DevicesHear(boxes);
        }
    }
    int complete = 0;
    for (std::uint32_t asked = 1; asked <= id; ++asked) {
        complete += Found(kManager, kManagerPort, asked).size() == boxes.size() ? 1 : 0;
    }
    EXPECT_EQ(complete, 10) << "of 10 searches, every device answered";
}

// Two rules leave room. An address holds at most four sessions, and when the relay is full a
// newcomer takes the place of a session whose address has several. A host with a single session is
// not pushed out, so 32 hosts with one each do fill the relay and the manager is refused.
TEST_F(RelayTest, AFloodOfSessionsLeavesRoomForAnotherManager) {
    struct Case {
        const char* what;
        std::uint32_t hosts;
        std::uint16_t portsEach;
        bool served;
    };
    const Case cases[] = {
        {"32 ports of one host", 1, 32, true},
        {"4 ports of each of 8 hosts", 8, 4, true},
        {"5 ports of each of 7 hosts", 7, 5, true},
        {"one port of each of 32 hosts: the relay is full", 32, 1, false},
    };
    constexpr std::uint32_t kFlooder = 0x0A420064;  // 10.66.0.100 on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        network.sent.clear();
        relay.reset();
        std::uint32_t id = 1000;
        for (std::uint32_t host = 0; host < c.hosts; ++host) {
            for (std::uint16_t p = 0; p < c.portsEach; ++p) {
                const std::uint16_t port = static_cast<std::uint16_t>(6000 + p);
                Send(Request(BuildSearchRequest(), ++id, kFlooder + host, port), kFlooder + host,
                     port);
                // At this pace a host sends about six a second, below its rates, so the limits on
                // sessions are what is tested. The last case takes 32 x 170 ms = 5.44 s, which
                // must stay within the idle time: a window that closed by itself would make room
                // for the manager.
                sleeper.Sleep(std::chrono::milliseconds(170));
            }
        }
        Send(Request(BuildSearchRequest(), 1));
        const auto toManager = To(kManager);
        ASSERT_FALSE(toManager.empty());
        if (!c.served) {
            EXPECT_EQ(toManager.back().kind, RelayKind::Refused);
            EXPECT_EQ(toManager.back().refusal, RelayRefusal::ManagersServed);
            EXPECT_EQ(Relay().OpenWindows(), limits.managers);
            continue;
        }
        EXPECT_EQ(toManager.back().kind, RelayKind::Accepted);
        // Goes to the port of the first broadcast. With 32 ports of one host the session that
        // caused that broadcast has long been replaced, yet the manager still gets the answer: the
        // search port does not belong to one session.
        DeviceAnswers(Reply("0288ab000001"));
        EXPECT_EQ(Found(kManager, kManagerPort, 1).size(), 1u);
        EXPECT_LE(Relay().OpenWindows(), limits.managers);
        // Every session given up was told, once, under its own request id.
        std::size_t told = 0;
        for (std::uint32_t host = 0; host < c.hosts; ++host) {
            for (std::uint16_t p = 0; p < c.portsEach; ++p) {
                const auto refused = ToPort(kFlooder + host, 6000 + p, RelayKind::Refused);
                ASSERT_LE(refused.size(), 1u);
                told += refused.size();
                if (refused.empty()) continue;
                // Ids are given out from 1001, host by host and port by port. With 5 ports each,
                // port 6003 of host 2 had 1001 + 2 x 5 + 3 = 1014.
                EXPECT_EQ(refused[0].requestId, 1001 + host * c.portsEach + p);
            }
        }
        EXPECT_EQ(told, Relay().Counters().replaced);
        // Sessions opened, with the manager's own, less those still open. One host with 32 ports
        // keeps 4: 33 - 5 = 28 told. Eight hosts with 4 fill the relay and lose one: 33 - 32 = 1.
        // Seven hosts with 5 lose one each: 36 - 29 = 7.
        EXPECT_EQ(told, c.hosts * c.portsEach + 1 - Relay().OpenWindows());
    }
}

// The host loses a session of its own and not the newest request, so a manager that restarts on a
// new port is served at once. The old port is told with RelayRefusal::Replaced, so that side does
// not go on waiting.
TEST_F(RelayTest, AHostsFifthSessionReplacesItsOldestWhichIsTold) {
    for (std::uint16_t p = 0; p < 5; ++p) {
        const std::uint16_t port = static_cast<std::uint16_t>(6000 + p);
        Send(Request(BuildSearchRequest(), 10u + p, kManager, port), kManager, port);
        // Sets the sessions apart in time, so that which one is oldest is beyond doubt.
        sleeper.Sleep(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(Relay().OpenWindows(), limits.sessionsPerAddress);
    const auto refused = ToPort(kManager, 6000, RelayKind::Refused);
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].refusal, RelayRefusal::Replaced);
    EXPECT_EQ(refused[0].requestId, 10u);
    // Its window is gone: its keep-alive finds nothing open.
    Send(KeepAlive(10, Relay().CookieFor(kManager, 6000)), kManager, 6000);
    // The one Accepted is from the original search; the keep-alive added none.
    EXPECT_TRUE(ToPort(kManager, 6000, RelayKind::Accepted).size() == 1u);
    for (std::uint16_t p = 1; p < 5; ++p) {
        EXPECT_TRUE(ToPort(kManager, 6000 + p, RelayKind::Refused).empty()) << p;
    }
}

}  // namespace
}  // namespace korvane

namespace korvane {
namespace {

// A notice that arrives at the search port concerns whoever is searching, and one at a change's
// port only the manager that made the change. Each proven manager here is reached in just one of
// those ways, so each gets the notice once.
TEST_F(RelayTest, ADevicesNoticeOfChangeGoesToEveryProvenSearcherAndItsOwnManagerOnly) {
    // Two managers follow the segment; a stranger to the cookie asks too; one manager changes
    // a device without searching.
    Send(Request(BuildSearchRequest(), 11));
    Send(Request(BuildSearchRequest(), 12, kManager, 5100), kManager, 5100);
    RelayEnvelope unproven = Request(BuildSearchRequest(), 13, kManager, 5200);
    unproven.cookie = {};
    Send(unproven, kManager, 5200);
    Send(Request(ChangeRequest(), 14, kChanger), kChanger);
    const auto broadcasts = Broadcasts();
    // Three searches were sent but one broadcast is theirs: the second joined the first and the
    // unproven one caused none. The other broadcast is the change, so the order in the record
    // tells the two ports apart.
    ASSERT_EQ(broadcasts.size(), 2u);
    const std::uint16_t searchPort = broadcasts[0].fromPort;
    const std::uint16_t changePort = broadcasts[1].fromPort;
    ASSERT_NE(searchPort, changePort);

    // The device tells the requester's port and the port whose search it answered.
    const DiscoveryPacket notice = BuildAddressChanged(
        {"0288ab000001", {"10.67.0.50", "255.255.255.0", "0.0.0.0", "10.67.0.1"}});
    FakeSend(Bytes(notice), kDevice, kDevicePort, changePort);
    FakeSend(Bytes(notice), kDevice, kDevicePort, searchPort);
    Relay().RunOnce(std::chrono::milliseconds(100));

    struct Expected {
        std::uint32_t address;
        std::uint16_t port;
        std::uint32_t requestId;  // 0: nothing forwarded
    };
    // The unproven port 5200 was sent a cookie, which is not a Forward, so the check for it looks
    // at forwards alone.
    for (const Expected& e : {Expected{kManager, kManagerPort, 11}, Expected{kManager, 5100, 12},
                              Expected{kManager, 5200, 0}, Expected{kChanger, kManagerPort, 14}}) {
        SCOPED_TRACE(e.port);
        const auto forwards = ToPort(e.address, e.port, RelayKind::Forward);
        if (e.requestId == 0) {
            EXPECT_TRUE(forwards.empty());
            continue;
        }
        ASSERT_EQ(forwards.size(), 1u);
        EXPECT_EQ(forwards[0].requestId, e.requestId);
        EXPECT_EQ(forwards[0].deviceAddress, kDevice);
        EXPECT_EQ(forwards[0].inner.bytes, notice.bytes);
    }

    // A manager that joins the search afterwards gets its answers, not the notice again.
    DeviceAnswers(Reply("0288ab000002"));
    Send(Request(BuildSearchRequest(), 15, kManager, 5300), kManager, 5300);
    const auto joined = ToPort(kManager, 5300, RelayKind::Forward);
    ASSERT_EQ(joined.size(), 1u);
    EXPECT_EQ(joined[0].inner.Text(kMacField), "0288ab000002");
}

// What a manager that joins a search gets again is the search's answers: a notice that came
// to the search's port is news for those searching then, never an answer to replay.
TEST_F(RelayTest, AManagerThatJoinsASearchGetsItsAnswersAndNoNotice) {
    const DiscoveryPacket notices[] = {
        DiscoveryPacket::Make(Command::AddressApplied),
        BuildAddressRefused({"0288ab000001", "10.67.0.2", "is not in managers"}),
        BuildAddressChanged(
            {"0288ab000001", {"10.67.0.50", "255.255.255.0", "0.0.0.0", "10.67.0.1"}}),
    };
    Send(Request(BuildSearchRequest(), 11));
    for (const DiscoveryPacket& notice : notices) DeviceAnswers(notice);
    DeviceAnswers(Reply("0288ab000002"));
    EXPECT_EQ(ToPort(kManager, kManagerPort, RelayKind::Forward).size(), 4u);

    Send(Request(BuildSearchRequest(), 12, kManager, 5300), kManager, 5300);
    const auto joined = ToPort(kManager, 5300, RelayKind::Forward);
    ASSERT_EQ(joined.size(), 1u);
    EXPECT_EQ(joined[0].inner.Text(kMacField), "0288ab000002");
}

}  // namespace
}  // namespace korvane
