// SPDX-License-Identifier: MIT
// The manager's session on the fake network: how it opens or fails to, the ways a request
// leaves and what each met, what its listener hears and by which way, and its waits.
#include "manager/manager_session.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <system_error>
#include <string>
#include <thread>
#include <vector>

#include "protocol/address_change_notice.h"
#include "protocol/address_refusal.h"
#include "tests/support/fakes.h"
#include "tests/support/raw_udp.h"
#include "tests/support/wait.h"

namespace korvane::test {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr std::uint32_t kRelayA = 0x0A470002;  // 10.71.0.2
constexpr std::uint32_t kRelayB = 0x0A480002;  // 10.72.0.2

struct Heard {
    bool notice;
    std::string mac;
    std::uint32_t address;
    std::string via;
    bool operator==(const Heard&) const = default;
};

class CHeard final : public IManagerListener {
public:
    void OnReply(const DiscoveryPacket& reply, const ReplyRoute& route) override {
        std::lock_guard lock(mutex);
        heard.push_back({false, reply.Text(kMacField), route.address, route.via});
    }
    void OnNotice(const ReplyRoute& route) override {
        std::lock_guard lock(mutex);
        heard.push_back({true, "", route.address, route.via});
    }
    void OnRefusal(const ChangeRefusal& refusal) override {
        std::lock_guard lock(mutex);
        refusals.push_back(refusal.mac + " " + refusal.reason + " via '" + refusal.route.via + "'");
    }
    std::vector<Heard> All() {
        std::lock_guard lock(mutex);
        return heard;
    }
    void OnChangeNotice(const AddressChangeNotice& notice, const ReplyRoute& route) override {
        std::lock_guard lock(mutex);
        changes.push_back(notice.mac + " " + SettingsText(notice.settings) + " from " +
                          FormatIpv4(route.address) + " via '" + route.via + "'");
    }
    std::vector<std::string> Refusals() {
        std::lock_guard lock(mutex);
        return refusals;
    }
    std::vector<std::string> Changes() {
        std::lock_guard lock(mutex);
        return changes;
    }

private:
    std::mutex mutex;
    std::vector<Heard> heard;
    std::vector<std::string> refusals;
    std::vector<std::string> changes;
};

class ManagerSessionTest : public ::testing::Test {
protected:
    ManagerSessionTest() { network.interfaces = {{4, "kv0"}}; }

    CManagerSession& Session(SessionOptions options = {}) {
        session.emplace(sockets, clock, std::move(options), heard);
        return *session;
    }
    static SessionOptions ThroughRelays(bool local) {
        SessionOptions options;
        options.relays = {*ParseRelayTarget("10.71.0.2"), *ParseRelayTarget("10.72.0.2")};
        options.local = local;
        return options;
    }
    // Sends fail from now on, or work again.
    void Refuse(bool refuse) {
        std::lock_guard lock(network.mutex);
        network.refuseSends = refuse;
    }
    std::vector<SentDatagram> ToRelay(std::uint32_t address) {
        std::vector<SentDatagram> to;
        for (const SentDatagram& sent : network.Sent()) {
            if (sent.address == address && sent.port == kRelayPort) to.push_back(sent);
        }
        return to;
    }
    std::size_t Broadcasts() {
        std::size_t count = 0;
        for (const SentDatagram& sent : network.Sent()) count += sent.port == kDevicePort;
        return count;
    }
    // The relay at `address` answers the last request it was sent: accepted, then `forwards`.
    void Relay(std::uint32_t address, RelayKind kind,
               const std::vector<std::pair<std::vector<std::uint8_t>, std::uint32_t>>& forwards = {}) {
        const auto requests = ToRelay(address);
        ASSERT_FALSE(requests.empty());
        const auto request = DecodeRelayEnvelope(requests.back().bytes);
        ASSERT_TRUE(request);
        RelayEnvelope answer;
        answer.kind = kind;
        answer.requestId = request->requestId;
        network.Deliver({EncodeRelayEnvelope(answer), address, kRelayPort});
        for (const auto& [bytes, device] : forwards) {
            RelayEnvelope forward;
            forward.kind = RelayKind::Forward;
            forward.requestId = request->requestId;
            forward.deviceAddress = device;
            forward.devicePort = kDevicePort;
            std::copy_n(bytes.begin(), kPacketSize, forward.inner.bytes.begin());
            network.Deliver({EncodeRelayEnvelope(forward), address, kRelayPort});
        }
        // Taken and handled: the session's receiver is back for more.
        ASSERT_TRUE(WaitUntil([&] { return network.Pending() == 0 && network.Held() == 0; }));
    }

    FakeNetwork network;
    CFakeSocketFactory sockets{network};
    CFakeSleeper clock;
    CHeard heard;
    std::optional<CManagerSession> session;
};

TEST_F(ManagerSessionTest, AnOpenThatFailsSaysWhy) {
    {
        CManagerSession& refused = Session();
        {
            std::lock_guard lock(network.mutex);
            network.refuseSockets = true;
        }
        const Outcome opened = refused.Open();
        EXPECT_FALSE(opened);
        EXPECT_EQ(opened.reason(),
                  "无法通信端口 (no UDP port of the manager's sequence 5000 to 7730 could be bound)");
        EXPECT_EQ(refused.BoundPort(), 0);
    }
    {
        std::lock_guard lock(network.mutex);
        network.refuseSockets = false;
    }
    SessionOptions options;
    options.threadStarter = [](std::function<void()>) -> std::thread {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                "no thread");
    };
    const Outcome opened = Session(std::move(options)).Open();
    EXPECT_FALSE(opened);
    EXPECT_THAT(opened.reason(), HasSubstr("cannot start the receive thread: "));
    EXPECT_THAT(opened.reason(), HasSubstr("no thread"));
}

TEST_F(ManagerSessionTest, ARequestLeavesByEveryWayOfTheSessionAndTellsWhatEachMet) {
    struct Case {
        bool relays, local, refuseSends;
        bool local_tried;
        std::size_t relaysTried;
        bool left;
    };
    const Case cases[] = {
        {false, true, false, true, 0, true},
        {false, true, true, true, 0, false},
        {true, true, false, true, 2, true},
        {true, false, false, false, 2, true},
        {true, true, true, true, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.relays << c.local << c.refuseSends);
        CManagerSession& tried = Session(c.relays ? ThroughRelays(c.local) : SessionOptions{});
        ASSERT_TRUE(tried.Open());
        {
            std::lock_guard lock(network.mutex);
            network.sent.clear();
        }
        Refuse(c.refuseSends);
        const SessionSend sent = tried.Send(BuildSearchRequest());
        Refuse(false);
        ASSERT_EQ(sent.local.has_value(), c.local_tried);
        if (sent.local) {
            EXPECT_EQ(sent.local->done(), !c.refuseSends);
            if (sent.local->done()) {
                EXPECT_THAT(sent.local->value(), ElementsAre("kv0"));
            }
        }
        ASSERT_EQ(sent.relays.size(), c.relaysTried);
        EXPECT_EQ(Broadcasts(), c.local_tried && !c.refuseSends ? 1u : 0u);
        EXPECT_EQ(ToRelay(kRelayA).size(), c.relays && !c.refuseSends ? 1u : 0u);
        const Outcome left = sent.Left();
        EXPECT_EQ(left.done(), c.left);
        if (c.refuseSends && c.relays) {
            EXPECT_EQ(sent.relays[1].reason(), "relay 10.72.0.2:5002: Network is unreachable");
            EXPECT_EQ(left.reason(),
                      "Network is unreachable; relay 10.71.0.2:5002: Network is unreachable; "
                      "relay 10.72.0.2:5002: Network is unreachable");
        }
    }
}

TEST_F(ManagerSessionTest, ARequestForOneDeviceLeavesTheWayItWasFound) {
    CManagerSession& found = Session(ThroughRelays(true));
    ASSERT_TRUE(found.Open());
    const DiscoveryPacket change = BuildSetAddress("0288ab000001", {10, 71, 0, 30},
                                                   {255, 255, 255, 0}, {10, 71, 0, 1}, {0, 0, 0, 0});
    const SessionSend local = found.SendTo("", change);
    EXPECT_TRUE(local.Left());
    EXPECT_TRUE(local.relays.empty());
    EXPECT_EQ(Broadcasts(), 1u);

    const SessionSend relayed = found.SendTo("10.72.0.2:5002", change);
    EXPECT_FALSE(relayed.local);
    ASSERT_EQ(relayed.relays.size(), 1u);
    EXPECT_TRUE(relayed.Left());
    EXPECT_EQ(ToRelay(kRelayB).size(), 1u);
    EXPECT_TRUE(ToRelay(kRelayA).empty());
    EXPECT_EQ(Broadcasts(), 1u);

    const SessionSend unknown = found.SendTo("10.73.0.2:5002", change);
    EXPECT_EQ(unknown.Left().reason(), "relay 10.73.0.2:5002: relay 10.73.0.2:5002 was not named");
}

TEST_F(ManagerSessionTest, TheListenerHearsEachReplyAndNoticeWithTheWayItCame) {
    CManagerSession& listening = Session(ThroughRelays(true));
    ASSERT_TRUE(listening.Open());
    (void)listening.Send(BuildSearchRequest());
    network.Deliver({HandMadeReply("0288ab000001", "10.66.0.5", "", "", ""), 0x0A420005});
    network.Deliver({HandMadeHead(4), 0x0A420006});
    // Neither a reply nor a notice: a search of another manager.
    network.Deliver({HandMadeHead(1), 0x0A420007});
    ASSERT_TRUE(WaitUntil([&] { return network.Pending() == 0; }));
    Relay(kRelayA, RelayKind::Accepted,
          {{HandMadeReply("0288ab000002", "10.71.0.11", "", "", ""), 0x0A47000B},
           {HandMadeHead(4), 0x0A47000C},
           {HandMadeHead(1), 0x0A47000D}});
    // A forward from no relay asked is no one's.
    RelayEnvelope stray;
    stray.kind = RelayKind::Forward;
    stray.deviceAddress = 0x0A49000B;
    const auto reply = HandMadeReply("0288ab000009", "", "", "", "");
    std::copy_n(reply.begin(), kPacketSize, stray.inner.bytes.begin());
    network.Deliver({EncodeRelayEnvelope(stray), 0x0A490002, kRelayPort});
    ASSERT_TRUE(WaitUntil([&] { return heard.All().size() >= 4 && network.Pending() == 0; }));
    EXPECT_THAT(heard.All(), ElementsAre(Heard{false, "0288ab000001", 0x0A420005, ""},
                                         Heard{true, "", 0x0A420006, ""},
                                         Heard{false, "0288ab000002", 0x0A47000B, "10.71.0.2:5002"},
                                         Heard{true, "", 0x0A47000C, "10.71.0.2:5002"}));
}

TEST_F(ManagerSessionTest, TheListenerHearsARefusedChangeFromTheDeviceOrTheRelayThatWouldNotCarryIt) {
    CManagerSession& listening = Session(ThroughRelays(true));
    ASSERT_TRUE(listening.Open());
    const DiscoveryPacket change =
        BuildSetAddress("0288ab000001", {10, 66, 0, 50}, {255, 255, 255, 0}, {0, 0, 0, 0},
                        {10, 66, 0, 1});
    (void)listening.Send(change);
    const DiscoveryPacket local =
        BuildAddressRefused({"0288ab000001", "10.66.0.1", "is not in managers"});
    network.Deliver({{local.bytes.begin(), local.bytes.end()}, 0x0A420005});
    // Control characters from the network are not written to a terminal as they came.
    const DiscoveryPacket relayed =
        BuildAddressRefused({"0288ab000002", "10.71.0.2", "window\x1b[2J closed"});
    Relay(kRelayA, RelayKind::Accepted, {{{relayed.bytes.begin(), relayed.bytes.end()}, 0x0A47000B}});
    // Relay B proves the manager, then will not carry the change.
    RelayEnvelope refused;
    refused.kind = RelayKind::Refused;
    refused.requestId = DecodeRelayEnvelope(ToRelay(kRelayB).back().bytes)->requestId;
    refused.refusal = RelayRefusal::ChangesNotAllowed;
    network.Deliver({EncodeRelayEnvelope(refused), kRelayB, kRelayPort});
    ASSERT_TRUE(WaitUntil([&] { return heard.Refusals().size() >= 3 && network.Pending() == 0; }));
    EXPECT_THAT(heard.Refusals(),
                ElementsAre("0288ab000001 by device: 10.66.0.1 is not in managers via ''",
                            "0288ab000002 by device: window?[2J closed via '10.71.0.2:5002'",
                            "0288ab000001 by relay 10.72.0.2:5002: not in --allow-changes via "
                            "'10.72.0.2:5002'"));

    // A search refused is no change refused: the relays' lines tell it.
    (void)listening.Send(BuildSearchRequest());
    Relay(kRelayB, RelayKind::Refused);
    ASSERT_TRUE(WaitUntil([&] { return network.Pending() == 0; }));
    EXPECT_EQ(heard.Refusals().size(), 3u);
}

TEST_F(ManagerSessionTest, TheListenerHearsADevicesNoticeOfChangeWithItsSettingsAndWay) {
    CManagerSession& listening = Session(ThroughRelays(true));
    ASSERT_TRUE(listening.Open());
    (void)listening.Send(BuildSearchRequest());
    const DiscoveryPacket local = BuildAddressChanged(
        {"0288ab000001", {"10.66.0.50", "255.255.255.0", "10.66.0.1", "10.66.0.53"}});
    network.Deliver({{local.bytes.begin(), local.bytes.end()}, 0x0A420032});
    const DiscoveryPacket relayed = BuildAddressChanged(
        {"0288ab000002", {"10.71.0.50", "255.255.0.0", "0.0.0.0", "10.71.0.53,10.71.0.54"}});
    Relay(kRelayA, RelayKind::Accepted, {{{relayed.bytes.begin(), relayed.bytes.end()}, 0x0A470032}});
    ASSERT_TRUE(WaitUntil([&] { return heard.Changes().size() >= 2 && network.Pending() == 0; }));
    EXPECT_THAT(heard.Changes(),
                ElementsAre("0288ab000001 ip 10.66.0.50, mask 255.255.255.0, gateway 10.66.0.1, "
                            "dns 10.66.0.53 from 10.66.0.50 via ''",
                            "0288ab000002 ip 10.71.0.50, mask 255.255.0.0, gateway 0.0.0.0, dns "
                            "10.71.0.53,10.71.0.54 from 10.71.0.50 via '10.71.0.2:5002'"));
    EXPECT_TRUE(heard.All().empty()) << "no reply and no AddressApplied notice";
}

TEST_F(ManagerSessionTest, WithoutRelaysAWaitIsOneSleepWithThemAKeepAliveASecondUntilDone) {
    {
        CManagerSession& local = Session();
        ASSERT_TRUE(local.Open());
        local.Wait(3500ms, [] { return false; });
        EXPECT_THAT(clock.Sleeps(), ElementsAre(3500ms));
    }
    CManagerSession& relayed = Session(ThroughRelays(true));
    ASSERT_TRUE(relayed.Open());
    (void)relayed.Send(BuildSearchRequest());
    Relay(kRelayA, RelayKind::Accepted);
    const auto start = clock.Now();
    relayed.Wait(3500ms);
    EXPECT_EQ(clock.Now() - start, 3500ms);
    // One request and a keep-alive at 1, 2 and 3 s, only to the relay that accepted.
    EXPECT_EQ(ToRelay(kRelayA).size(), 4u);
    EXPECT_EQ(ToRelay(kRelayB).size(), 1u);

    const auto before = clock.Now();
    int checks = 0;
    relayed.Wait(10s, [&] { return ++checks > 4; });
    EXPECT_EQ(checks, 5);
    EXPECT_EQ(clock.Now() - before, 2s) << "ended at the check that said so";
}

TEST_F(ManagerSessionTest, TheRelaysAreToldOneWay) {
    using Told = CManagerSession::RelaysTold;
    EXPECT_TRUE(Session().RelayLines(Told::Every).empty()) << "no relays, nothing to tell";
    CManagerSession& told = Session(ThroughRelays(true));
    ASSERT_TRUE(told.Open());
    (void)told.Send(BuildSearchRequest());
    Relay(kRelayA, RelayKind::Accepted);
    EXPECT_THAT(told.RelayLines(Told::Failing), ElementsAre("relay 10.72.0.2:5002 did not answer"));
    EXPECT_TRUE(told.RelayLines(Told::Fallen).empty()) << "the request may still be on its way";
    const auto every = told.RelayLines(Told::Every);
    ASSERT_EQ(every.size(), 2u);
    EXPECT_THAT(every[0], HasSubstr("relay 10.71.0.2:5002 answered in "));
    EXPECT_EQ(every[1], "relay 10.72.0.2:5002 did not answer");

    (void)told.Send(BuildSearchRequest());
    Relay(kRelayA, RelayKind::Accepted);
    Relay(kRelayB, RelayKind::Refused);
    EXPECT_THAT(told.RelayLines(Told::Fallen),
                ElementsAre(HasSubstr("relay 10.72.0.2:5002 refused the request: ")));
}

}  // namespace
}  // namespace korvane::test
