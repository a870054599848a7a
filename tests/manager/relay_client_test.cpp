// SPDX-License-Identifier: MIT
#include "manager/relay_client.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/fakes.h"
#include "tests/support/socket_decorators.h"

namespace korvane {
namespace {

// Checks how relay targets are read and how the relay client sends requests, answers cookies,
// notices silence and passes forwards on. In the fixture no receive thread runs: To decodes what
// the client sent over the fake network, and From plays a relay by calling the endpoint's envelope
// handler on the test's own thread. Request ids read from To are what From has to answer with. The
// last two tests build their own endpoint, one to feed the receive path by hand and one to destroy
// the client while envelopes pour in.
constexpr std::uint32_t kRelayA = 0x0A470002;  // 10.71.0.2
constexpr std::uint32_t kRelayB = 0x0A480002;  // 10.72.0.2
constexpr std::uint32_t kDevice = 0x0A47000B;

TEST(RelayTarget, ReadsAnAddressWithAnOptionalPort) {
    struct Case {
        const char* text;
        bool valid;
        std::uint16_t port;
        const char* named;
    };
    const Case cases[] = {
        {"10.71.0.2", true, kRelayPort, "10.71.0.2:5002"},
        {"10.71.0.2:6000", true, 6000, "10.71.0.2:6000"},
        {"10.71.0.2:65535", true, 65535, "10.71.0.2:65535"},
        {"10.71.0.2:0", false, 0, ""},
        {"10.71.0.2:65536", false, 0, ""},
        {"10.71.0.2:", false, 0, ""},
        {"10.71.0.2:+5", false, 0, ""},
        {"relay.example", false, 0, ""},
        {"10.71.0:5002", false, 0, ""},
    };
    for (const Case& c : cases) {
        const auto target = ParseRelayTarget(c.text);
        ASSERT_EQ(target.done(), c.valid) << c.text;
        if (!c.valid) {
            EXPECT_THAT(target.reason(), ::testing::HasSubstr("is not a relay's IPv4 address"));
            continue;
        }
        EXPECT_EQ(target->port, c.port) << c.text;
        EXPECT_EQ(target->text, c.named) << c.text;
    }
}

struct Forwarded {
    DiscoveryPacket packet;
    std::uint32_t device;
    std::string via;
};

class RelayClientTest : public ::testing::Test {
protected:
    // The port is bound without OpenManagerEndpoint, so no receive thread starts and the fixture's
    // vectors need no lock. Attach puts the client behind endpoint.envelopeHandler; calling From
    // without it would mean calling an empty std::function, which throws.
    RelayClientTest() {
        EXPECT_TRUE(endpoint.BindUdpPort(5000));
        client.Attach();
    }

    // What went to one relay, decoded.
    std::vector<RelayEnvelope> To(std::uint32_t address) {
        std::vector<RelayEnvelope> found;
        for (const auto& sent : network.Sent()) {
            if (sent.address != address) continue;
            EXPECT_EQ(sent.port, kRelayPort);
            if (auto envelope = DecodeRelayEnvelope(sent.bytes)) found.push_back(*envelope);
        }
        return found;
    }
    // As the endpoint's receive thread hands an envelope on.
    void From(std::uint32_t address, RelayKind kind, std::uint32_t id, RelayCookie cookie = {},
              RelayRefusal refusal = RelayRefusal::ManagersServed) {
        RelayEnvelope envelope;
        envelope.kind = kind;
        envelope.requestId = id;
        envelope.cookie = cookie;
        envelope.refusal = refusal;
        envelope.inner = DiscoveryPacket::Make(Command::SearchReply);
        envelope.inner.SetText(kMacField, "0288ab000001");
        envelope.deviceAddress = kDevice;
        endpoint.envelopeHandler(envelope, address, kRelayPort);
    }

    std::vector<std::string> Lines() {
        std::vector<std::string> lines;
        for (const RelayOutcome& outcome : client.Outcomes()) lines.push_back(outcome.Line());
        return lines;
    }

    test::FakeNetwork network;
    test::CFakeSocketFactory sockets{network};
    test::CFakeSleeper clock;
    CManagerEndpoint endpoint{sockets};
    std::vector<Forwarded> forwarded;
    CRelayClient client{endpoint, clock,
                        {*ParseRelayTarget("10.71.0.2"), *ParseRelayTarget("10.72.0.2"),
                         *ParseRelayTarget("10.71.0.2:5002")},
                        [this](const DiscoveryPacket& p, std::uint32_t d, const std::string& via) {
                            forwarded.push_back({p, d, via});
                        }};
};

TEST_F(RelayClientTest, ARequestGoesToEachRelayOnceAndAgainWithTheCookieItGave) {
    for (const Outcome& sent : client.Send(BuildSearchRequest())) EXPECT_TRUE(sent) << sent.reason();
    auto toA = To(kRelayA);
    ASSERT_EQ(toA.size(), 1u) << "a relay named twice is asked once";
    ASSERT_EQ(To(kRelayB).size(), 1u);
    EXPECT_EQ(toA[0].kind, RelayKind::Request);
    EXPECT_EQ(toA[0].cookie, RelayCookie{});
    EXPECT_EQ(toA[0].inner.bytes, BuildSearchRequest().bytes);

    const RelayCookie cookie{1, 2, 3, 4, 5, 6, 7, 8};
    From(kRelayA, RelayKind::Cookie, toA[0].requestId, cookie);
    toA = To(kRelayA);
    ASSERT_EQ(toA.size(), 2u);
    EXPECT_EQ(toA[1].kind, RelayKind::Request);
    EXPECT_EQ(toA[1].cookie, cookie);
    EXPECT_EQ(toA[1].requestId, toA[0].requestId);

    // A relay that keeps sending cookies is given up after two tries, not answered forever.
    for (int i = 0; i < 5; ++i) From(kRelayA, RelayKind::Cookie, toA[0].requestId, cookie);
    EXPECT_EQ(To(kRelayA).size(), 3u);
    // A cookie for an id never given, or from a host never asked, changes nothing.
    From(kRelayB, RelayKind::Cookie, toA[0].requestId + 1000, cookie);
    From(0x0A470003, RelayKind::Cookie, toA[0].requestId, cookie);
    EXPECT_EQ(To(kRelayB).size(), 1u);
    EXPECT_EQ(network.Sent().size(), 4u);
}

TEST(RelayOutcome, EachIsOneLineNamingTheRelayAndWhatHappened) {
    struct Case {
        RelayOutcome outcome;
        const char* line;
    };
    using What = RelayOutcome::What;
    const Case cases[] = {
        {{"10.72.0.2:5002", What::Answered, std::chrono::microseconds(255)},
         "relay 10.72.0.2:5002 answered in 0.255 ms"},
        {{"10.72.0.2:5002", What::Answered, std::chrono::microseconds(12034)},
         "relay 10.72.0.2:5002 answered in 12.034 ms"},
        {{"10.72.0.2:5002", What::Refused, {}, RelayRefusal::ManagersServed},
         "relay 10.72.0.2:5002 refused the request: every manager slot is taken"},
        {{"10.72.0.2:5002", What::Refused, {}, RelayRefusal::ChangesNotAllowed},
         "relay 10.72.0.2:5002 refused the request: changes are not allowed from this address "
         "(--allow-changes)"},
        {{"10.72.0.2:5002", What::NotAnswered}, "relay 10.72.0.2:5002 did not answer"},
        {{"10.72.0.2:5002", What::StoppedAfter, {}, {}, std::chrono::milliseconds(1003)},
         "relay 10.72.0.2:5002 stopped answering after 1003 ms"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.outcome.Line(), c.line);
}

TEST_F(RelayClientTest, EachRelayIsToldOnceWithWhatHappenedToIt) {
    (void)client.Send(BuildSearchRequest());
    const std::uint32_t idA = To(kRelayA)[0].requestId;
    const std::uint32_t idB = To(kRelayB)[0].requestId;
    clock.Sleep(std::chrono::milliseconds(3));
    From(kRelayA, RelayKind::Accepted, idA);
    EXPECT_EQ(Lines(), (std::vector<std::string>{"relay 10.71.0.2:5002 answered in 3.000 ms",
                                                 "relay 10.72.0.2:5002 did not answer"}));

    From(kRelayB, RelayKind::Accepted, idB);
    const auto outcomes = client.Outcomes();
    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_EQ(outcomes[1].what, RelayOutcome::What::Answered);
    EXPECT_EQ(outcomes[1].roundTrip, std::chrono::milliseconds(3));
    // Keep-alives go to relays that accepted; one that stops answering them is named.
    client.KeepAlive();
    clock.Sleep(std::chrono::milliseconds(1000));
    From(kRelayA, RelayKind::Accepted, idA);
    client.KeepAlive();
    From(kRelayA, RelayKind::Accepted, idA);
    const auto alive = To(kRelayB);
    ASSERT_EQ(alive.size(), 3u);
    EXPECT_EQ(alive[1].kind, RelayKind::KeepAlive);
    EXPECT_EQ(alive[1].requestId, idB);
    EXPECT_EQ(Lines(), (std::vector<std::string>{"relay 10.71.0.2:5002 answered in 3.000 ms",
                                                 "relay 10.72.0.2:5002 stopped answering after 3 ms"}));
}

TEST_F(RelayClientTest, ARefusalIsToldWithItsReasonAndNeverAsAnAnswer) {
    const RelayCookie cookie{1, 2, 3, 4, 5, 6, 7, 8};
    (void)client.Send(BuildSearchRequest());
    const std::uint32_t idA = To(kRelayA)[0].requestId;
    const std::uint32_t idB = To(kRelayB)[0].requestId;
    // A answers the cookie, then refuses the request that carries it: not "answered".
    From(kRelayA, RelayKind::Cookie, idA, cookie);
    From(kRelayA, RelayKind::Refused, idA, {}, RelayRefusal::ManagersServed);
    // B accepts, and then refuses a keep-alive: its window is gone.
    From(kRelayB, RelayKind::Accepted, idB);
    From(kRelayB, RelayKind::Refused, idB, {}, RelayRefusal::Replaced);
    EXPECT_EQ(Lines(),
              (std::vector<std::string>{
                  "relay 10.71.0.2:5002 refused the request: every manager slot is taken",
                  "relay 10.72.0.2:5002 refused the request: a newer session from the same "
                  "address took its place"}));
    // Told once: what follows is what the requests after it met.
    EXPECT_EQ(Lines(), (std::vector<std::string>{"relay 10.71.0.2:5002 did not answer",
                                                 "relay 10.72.0.2:5002 answered in 0.000 ms"}));
    // A refused request is no longer waiting: a cookie for it brings it back no more.
    const std::size_t sentBefore = network.Sent().size();
    From(kRelayA, RelayKind::Cookie, idA, cookie);
    EXPECT_EQ(network.Sent().size(), sentBefore);

    // Ignored: a relay not asked, an id never given, an earlier request long accepted.
    (void)client.Send(BuildSearchRequest());
    const std::uint32_t nextB = To(kRelayB).back().requestId;
    From(kRelayB, RelayKind::Accepted, nextB);
    From(kRelayA, RelayKind::Accepted, To(kRelayA).back().requestId);
    From(0x0A480003, RelayKind::Refused, nextB, {}, RelayRefusal::RateLimited);
    From(kRelayB, RelayKind::Refused, nextB + 1000, {}, RelayRefusal::RateLimited);
    From(kRelayB, RelayKind::Refused, idB, {}, RelayRefusal::RateLimited);
    EXPECT_EQ(Lines(), (std::vector<std::string>{"relay 10.71.0.2:5002 answered in 0.000 ms",
                                                 "relay 10.72.0.2:5002 answered in 0.000 ms"}));
}

TEST_F(RelayClientTest, ARefusalOfARequestStillWaitingForItsCookieIsTold) {
    // Two changes through B, neither answered yet; the first is refused while the second, the
    // current one, is accepted.
    const DiscoveryPacket change = DiscoveryPacket::Make(Command::SetAddress);
    ASSERT_TRUE(client.SendVia("10.72.0.2:5002", change));
    ASSERT_TRUE(client.SendVia("10.72.0.2:5002", change));
    const auto sent = To(kRelayB);
    ASSERT_EQ(sent.size(), 2u);
    From(kRelayB, RelayKind::Refused, sent[0].requestId, {}, RelayRefusal::ChangesNotAllowed);
    From(kRelayB, RelayKind::Accepted, sent[1].requestId);
    const auto outcomes = client.Outcomes();
    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_EQ(outcomes[1].what, RelayOutcome::What::Refused);
    EXPECT_EQ(outcomes[1].refusal, RelayRefusal::ChangesNotAllowed);
}

TEST_F(RelayClientTest, OnlyForwardsOfTheRelaysAskedReachTheHandlerWithTheirVia) {
    (void)client.Send(BuildSearchRequest());
    const std::uint32_t idB = To(kRelayB)[0].requestId;
    // No Accepted came before it: a Forward counts as soon as its id and its sender match a
    // request.
    From(kRelayB, RelayKind::Forward, idB);
    From(kRelayB, RelayKind::Forward, idB + 1000);  // never asked for
    From(0x0A480003, RelayKind::Forward, idB);      // not a relay asked
    ASSERT_EQ(forwarded.size(), 1u);
    EXPECT_EQ(forwarded[0].via, "10.72.0.2:5002");
    // The device is taken from the envelope, not from the sender's address, which is the relay's.
    EXPECT_EQ(forwarded[0].device, kDevice);
    EXPECT_EQ(forwarded[0].packet.Text(kMacField), "0288ab000001");
    // A later request's answers count, and so do late ones of the earlier request.
    (void)client.Send(BuildSearchRequest());
    // The second Send gave this relay a new id, and back() picks the envelope that carries it.
    From(kRelayB, RelayKind::Forward, To(kRelayB).back().requestId);
    From(kRelayB, RelayKind::Forward, idB);
    EXPECT_EQ(forwarded.size(), 3u);
}

TEST_F(RelayClientTest, ARequestViaOneRelayGoesThereOnlyAndEachWaitingOneGetsTheNewCookie) {
    const DiscoveryPacket change = DiscoveryPacket::Make(Command::SetAddress);
    // The relay is chosen by its text with the port, which is also what a forward reports as via,
    // so a change can go back the way a reply came.
    EXPECT_TRUE(client.SendVia("10.72.0.2:5002", change));
    EXPECT_EQ(To(kRelayA).size(), 0u);
    ASSERT_EQ(To(kRelayB).size(), 1u);
    EXPECT_FALSE(client.SendVia("10.73.0.2:5002", change)) << "a relay never named";
    // Two requests out before the relay answers either with a cookie: both come again with it,
    // each under its own id, the older first as the relay answered.
    DiscoveryPacket second = change;
    // The MAC is the only difference between the two packets and shows below which one was
    // repeated.
    second.SetText(kMacField, "0288ab000002");
    EXPECT_TRUE(client.SendVia("10.72.0.2:5002", second));
    const auto sent = To(kRelayB);
    ASSERT_EQ(sent.size(), 2u);
    const RelayCookie cookie{4, 4, 4, 4, 4, 4, 4, 4};
    From(kRelayB, RelayKind::Cookie, sent[0].requestId, cookie);
    From(kRelayB, RelayKind::Cookie, sent[1].requestId, cookie);
    const auto again = To(kRelayB);
    ASSERT_EQ(again.size(), 4u);
    EXPECT_EQ(again[2].requestId, sent[0].requestId);
    EXPECT_EQ(again[2].cookie, cookie);
    // If the client kept only its latest packet for a relay, this repeat would carry the second
    // request's content under the first one's id.
    EXPECT_EQ(again[2].inner.bytes, change.bytes);
    EXPECT_EQ(again[3].requestId, sent[1].requestId);
    EXPECT_EQ(again[3].inner.Text(kMacField), "0288ab000002");
    // Once accepted, a cookie for it brings nothing more.
    From(kRelayB, RelayKind::Accepted, sent[0].requestId);
    From(kRelayB, RelayKind::Cookie, sent[0].requestId, cookie);
    EXPECT_EQ(To(kRelayB).size(), 4u);
}

TEST_F(RelayClientTest, ARequestIsForgottenOnceTheRelayCanNoLongerAnswerIt) {
    (void)client.Send(BuildSearchRequest());
    const std::uint32_t first = To(kRelayB).back().requestId;
    (void)client.Send(BuildSearchRequest());
    const std::uint32_t second = To(kRelayB).back().requestId;
    // The relay stamps its forwards with the last request it heard of, until its window closes.
    clock.Sleep(std::chrono::seconds(10));
    From(kRelayB, RelayKind::Forward, first);
    EXPECT_EQ(forwarded.size(), 1u);
    clock.Sleep(std::chrono::seconds(2));
    From(kRelayB, RelayKind::Forward, first);
    EXPECT_EQ(forwarded.size(), 1u) << "an answer the relay could not have sent";
    // The current request counts for as long as it is the current one.
    clock.Sleep(std::chrono::hours(1));
    From(kRelayB, RelayKind::Forward, second);
    EXPECT_EQ(forwarded.size(), 2u);

    // A request waiting for its cookie, likewise: brought again within the window only.
    const DiscoveryPacket change = DiscoveryPacket::Make(Command::SetAddress);
    ASSERT_TRUE(client.SendVia("10.72.0.2:5002", change));
    const std::uint32_t waiting = To(kRelayB).back().requestId;
    ASSERT_TRUE(client.SendVia("10.72.0.2:5002", change));
    const std::uint32_t last = To(kRelayB).back().requestId;
    clock.Sleep(std::chrono::seconds(12));
    const RelayCookie cookie{9, 9, 9, 9, 9, 9, 9, 9};
    const std::size_t before = To(kRelayB).size();
    From(kRelayB, RelayKind::Cookie, waiting, cookie);
    EXPECT_EQ(To(kRelayB).size(), before);
    From(kRelayB, RelayKind::Cookie, last, cookie);
    ASSERT_EQ(To(kRelayB).size(), before + 1);
    EXPECT_EQ(To(kRelayB).back().requestId, last);
}

// A watch through two relays for a day: a search every 5 s, answered with forwards and kept
// alive once a second, one relay down all day, the other unreachable for an hour and given a
// plan's changes now and then. Only what the last seconds sent is remembered.
TEST(RelayClientLongRun, ADayOfSearchesRemembersOnlyWhatCanStillBeAnswered) {
    test::FakeNetwork network;
    test::CFakeSocketFactory fake{network};
    test::CDiscardingSocketFactory sockets{fake};
    test::CFakeSleeper clock;
    CManagerEndpoint endpoint{sockets};
    ASSERT_TRUE(endpoint.BindUdpPort(5000));
    std::size_t forwards = 0;
    CRelayClient client{endpoint, clock,
                        {*ParseRelayTarget("10.71.0.2"), *ParseRelayTarget("10.72.0.2")},
                        [&](const DiscoveryPacket&, std::uint32_t, const std::string&) {
                            ++forwards;
                        }};
    client.Attach();
    const auto from = [&](RelayKind kind) {
        RelayEnvelope envelope;
        envelope.kind = kind;
        envelope.requestId = DecodeRelayEnvelope(sockets.LastTo(kRelayA))->requestId;
        envelope.inner = DiscoveryPacket::Make(Command::SearchReply);
        endpoint.envelopeHandler(envelope, kRelayA, kRelayPort);
    };
    constexpr int kSearches = 24 * 3600 / 5;
    constexpr int kUnreachableFrom = 7200, kUnreachableTo = 7200 + 720;
    std::size_t most = 0, atFirstMinute = 0;
    for (int search = 0; search < kSearches; ++search) {
        const bool reachable = search < kUnreachableFrom || search >= kUnreachableTo;
        sockets.refuseSends = !reachable;
        (void)client.Send(BuildSearchRequest());
        if (reachable) {
            from(RelayKind::Accepted);
            from(RelayKind::Forward);
            from(RelayKind::Forward);
        }
        if (search % 720 == 360) {
            // Five changes in a pass; the relay takes the last one only.
            for (int change = 0; change < 5; ++change) {
                (void)client.SendVia("10.71.0.2:5002", DiscoveryPacket::Make(Command::SetAddress));
            }
        }
        for (int second = 0; second < 5; ++second) {
            clock.Sleep(std::chrono::seconds(1));
            client.KeepAlive();
            if (reachable) from(RelayKind::Accepted);
        }
        most = std::max(most, client.Remembered());
        if (search == 11) atFirstMinute = client.Remembered();
    }
    EXPECT_EQ(forwards, 2u * (kSearches - (kUnreachableTo - kUnreachableFrom)));
    // Each relay: the requests of its last 11 s (the current one, those replaced since and the
    // one before) and those of them still waiting for a cookie. For A at worst 3 searches and 5
    // changes unreachable, (1 + 3 + 5) * 2; for B, down, (1 + 3) * 2.
    EXPECT_LE(most, 26u);
    EXPECT_GT(atFirstMinute, 0u);
    EXPECT_EQ(client.Remembered(), atFirstMinute) << "a day later as much as after a minute";
}

TEST_F(RelayClientTest, ASendThatFailsIsReportedPerRelay) {
    {
        std::lock_guard lock(network.mutex);
        network.refuseSends = true;
    }
    const auto sends = client.Send(BuildSearchRequest());
    ASSERT_EQ(sends.size(), 2u);
    EXPECT_FALSE(sends[0]);
    EXPECT_EQ(sends[0].reason(), "relay 10.71.0.2:5002: Network is unreachable");
    EXPECT_EQ(sends[1].reason(), "relay 10.72.0.2:5002: Network is unreachable");
    EXPECT_EQ(Lines(), (std::vector<std::string>{"relay 10.71.0.2:5002 did not answer",
                                                 "relay 10.72.0.2:5002 did not answer"}));
}

// One port for both: envelopes to the envelope handler, device datagrams as before.
TEST(ManagerEndpointEnvelopes, TheReceivePathTellsEnvelopesFromDeviceDatagrams) {
    test::FakeNetwork network;
    test::CFakeSocketFactory sockets{network};
    CManagerEndpoint endpoint{sockets};
    std::vector<RelayKind> envelopes;
    std::vector<std::string> replies;
    std::vector<std::uint32_t> notices;
    endpoint.envelopeHandler = [&](const RelayEnvelope& e, std::uint32_t, std::uint16_t) {
        envelopes.push_back(e.kind);
    };
    endpoint.replyHandler = [&](const DiscoveryPacket& packet, std::uint32_t) {
        replies.push_back(packet.Text(kMacField));
    };
    endpoint.noticeHandler = [&](const DiscoveryPacket&, std::uint32_t source) {
        notices.push_back(source);
    };
    const auto receive = [&](std::vector<std::uint8_t> bytes, bool ok = true) {
        std::array<std::uint8_t, kLargestRelayEnvelope + 1> buffer{};
        const DiscoveryPacket preset = DiscoveryPacket::Preset();
        std::copy(preset.bytes.begin(), preset.bytes.end(), buffer.begin());
        std::copy_n(bytes.begin(), std::min(bytes.size(), buffer.size()), buffer.begin());
        platform::ReceiveResult got;
        got.ok = ok && bytes.size() <= buffer.size() && !bytes.empty();
        got.bytes = got.ok ? bytes.size() : 0;
        got.sourceAddress = got.ok ? kDevice : 0;
        endpoint.HandleReceived(buffer, got);
    };
    RelayEnvelope forward;
    forward.kind = RelayKind::Forward;
    forward.inner = DiscoveryPacket::Make(Command::SearchReply);
    receive(EncodeRelayEnvelope(forward));
    DiscoveryPacket reply = DiscoveryPacket::Make(Command::SearchReply);
    reply.SetText(kMacField, "0288ab000002");
    receive({reply.bytes.begin(), reply.bytes.end()});
    // A device datagram longer than an envelope, or between the two lengths: its first 112
    // bytes, as before, and no source for a notice that did not fit.
    std::vector<std::uint8_t> applied(200, 0);
    const DiscoveryPacket notice = DiscoveryPacket::Make(Command::AddressApplied);
    std::copy(notice.bytes.begin(), notice.bytes.end(), applied.begin());
    receive(applied, false);
    applied.resize(120);
    receive(applied);
    applied.resize(112);
    receive(applied);
    // An envelope cut short is no envelope, nor a device datagram.
    auto cut = EncodeRelayEnvelope(forward);
    cut.pop_back();
    receive(cut);
    EXPECT_EQ(envelopes, std::vector<RelayKind>{RelayKind::Forward});
    EXPECT_EQ(replies, std::vector<std::string>{"0288ab000002"});
    EXPECT_EQ(notices, (std::vector<std::uint32_t>{0, 0, kDevice}));
}

// A command's client goes before its endpoint, while relays still forward: the endpoint's
// receive thread must not call into it afterwards.
TEST(RelayClientLifetime, AClientThatGoesEndsTheEndpointsReceivingFirst) {
    test::FakeNetwork network;
    test::CFakeSocketFactory sockets{network};
    CManagerEndpoint endpoint{sockets};
    std::atomic<int> calls{0};
    test::CFakeSleeper clock;
    auto client = std::make_unique<CRelayClient>(
        endpoint, clock, std::vector<RelayTarget>{*ParseRelayTarget("10.71.0.2")},
        [&calls](const DiscoveryPacket&, std::uint32_t, const std::string&) { ++calls; });
    client->Attach();
    ASSERT_TRUE(endpoint.OpenManagerEndpoint({}));
    RelayEnvelope forward;
    forward.kind = RelayKind::Forward;
    forward.inner = DiscoveryPacket::Make(Command::SearchReply);
    const auto deliver = [&] {
        network.Deliver({EncodeRelayEnvelope(forward), kRelayA, kRelayPort});
    };
    deliver();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (network.Pending() != 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    ASSERT_EQ(network.Pending(), 0u) << "the receive thread never took the first envelope";

    std::atomic<bool> feeding{true};
    std::thread feeder([&] {
        while (feeding) {
            deliver();
            std::this_thread::yield();
        }
    });
    client.reset();
    feeding = false;
    feeder.join();
    EXPECT_FALSE(endpoint.envelopeHandler);
    const std::size_t waiting = network.Pending();
    deliver();
    EXPECT_EQ(network.Pending(), waiting + 1) << "the endpoint still receives";
}

}  // namespace
}  // namespace korvane
