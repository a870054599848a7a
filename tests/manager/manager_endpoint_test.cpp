// SPDX-License-Identifier: MIT
#include "manager/manager_endpoint.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <system_error>
#include <thread>

#include "common/quenlow_global.h"
#include "tests/support/event_sinks.h"
#include "tests/support/fakes.h"
#include "tests/support/raw_udp.h"
#include "tests/support/socket_decorators.h"
#include "tests/support/wait.h"

namespace korvane {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

struct Listed {
    std::mutex mutex;
    std::vector<std::string> macs;
    // The thread of the latest handler call; until a reply is handled it is the default id, which
    // belongs to no thread.
    std::thread::id thread;

    // An endpoint's reply handler that lists into this.
    DatagramHandler Handler() {
        return [this](const DiscoveryPacket& packet, std::uint32_t) { Add(packet); };
    }
    void Add(const DiscoveryPacket& packet) {
        std::lock_guard lock(mutex);
        macs.push_back(packet.Text(kMacField));
        thread = std::this_thread::get_id();
    }
    std::vector<std::string> Macs() {
        std::lock_guard lock(mutex);
        return macs;
    }
};

class ManagerEndpointTest : public ::testing::Test {
protected:
    // Until every datagram delivered is taken and handled: the receive thread is back in
    // its wait with nothing left.
    void WaitHandled() {
        // A failed ASSERT leaves only this helper, not the test that called it: the test is marked
        // failed, but its later checks still run.
        ASSERT_TRUE(sockets.WaitIdle(delivered)) << sockets.Taken() << " of " << delivered;
        EXPECT_EQ(network.Pending(), 0u);
    }
    // Datagrams that the endpoint will drop are counted too, because the wait compares against all
    // that were taken. A test that calls network.Deliver directly has to raise the count itself.
    void Deliver(std::vector<std::uint8_t> bytes) {
        network.Deliver({std::move(bytes)});
        ++delivered;
    }

    // Each of these three is built on the one above it, so their order must stay.
    test::FakeNetwork network;
    test::CFakeSocketFactory fakeSockets{network};
    test::CWatchedSocketFactory sockets{fakeSockets};
    std::size_t delivered = 0;
    Listed listed;
    std::vector<std::u16string> messages;

    std::unique_ptr<CManagerEndpoint> Open(bool expectOpen = true) {
        return OpenThrough(sockets, expectOpen);
    }
    std::unique_ptr<CManagerEndpoint> OpenThrough(platform::ISocketFactory& through,
                                                  bool expectOpen = true) {
        auto endpoint = std::make_unique<CManagerEndpoint>(through);
        endpoint->replyHandler = listed.Handler();
        EXPECT_EQ(endpoint->OpenManagerEndpoint(
                      [this](const std::u16string& m) { messages.push_back(m); }),
                  expectOpen);
        return endpoint;
    }
};

TEST(ManagerPorts, TheFixedFallbackSequence) {
    // These 22 ports are tried in this order. Other tests build on the first three, on the last
    // and on the count.
    EXPECT_THAT(ManagerPortSequence(),
                ElementsAre(5000, 5100, 5203, 5309, 5418, 5530, 5645, 5763, 5884, 6008, 6135, 6265,
                            6398, 6534, 6673, 6815, 6960, 7108, 7259, 7413, 7570, 7730));
}

TEST_F(ManagerEndpointTest, FallsBackPastTakenPorts) {
    struct Case {
        std::set<std::uint16_t> taken;
        int expected;
    };
    // Only a port that is reached and taken moves the endpoint on: with 5000 and 5100 taken it
    // gets 5203, while 5100 alone changes nothing, as 5000 comes first.
    const Case cases[] = {{{}, 5000}, {{5000}, 5100}, {{5000, 5100}, 5203}, {{5100}, 5000}};
    for (const auto& c : cases) {
        // The endpoint of the previous pass is gone by now, so replacing the set cannot wipe out a
        // port still in use.
        network.takenPorts = c.taken;
        auto endpoint = Open();
        EXPECT_EQ(endpoint->BoundPort(), c.expected);
        EXPECT_TRUE(messages.empty());
    }
}

TEST_F(ManagerEndpointTest, AllPortsTakenShowsTheMessageOnceAndClosesEverySocket) {
    for (int port : ManagerPortSequence()) network.takenPorts.insert(port);
    auto endpoint = Open(false);
    EXPECT_THAT(messages, ElementsAre(u"无法通信端口"));
    // One attempt for each of the 22 ports: after the last one the search ends and does not start
    // over.
    EXPECT_EQ(network.bindAttempts.size(), 22u);
    EXPECT_EQ(network.socketsOpen, 0);
    EXPECT_FALSE(endpoint->IsRunning());
    // Goes nowhere, harms nothing.
    EXPECT_EQ(endpoint->SendToDevices(BuildSearchRequest()).reason(), "no socket");
    EXPECT_TRUE(network.Sent().empty());
}

TEST_F(ManagerEndpointTest, BroadcastRefusedOnEveryPortIsAFailureToo) {
    // The ports themselves are free here; it is broadcasting that fails. The user still gets one
    // message for the whole run, and no port may stay taken by a socket given up on the way.
    network.refuseBroadcast = true;
    auto endpoint = Open(false);
    EXPECT_EQ(messages.size(), 1u);
    EXPECT_EQ(network.socketsOpen, 0);
    EXPECT_TRUE(network.takenPorts.empty());
}

TEST_F(ManagerEndpointTest, OnlySearchRepliesReachTheHandlerInOrder) {
    auto endpoint = Open();
    auto bad = test::HandMadeReply("bad-magic", "", "", "", "");
    // Everything else in this reply is right, so byte 4 alone decides that it is dropped.
    bad[4] = 'X';
    auto swapped = test::HandMadeReply("swapped", "", "", "", "");
    // The command starts at byte 8, low byte first. Moving the 2 to byte 11 makes it 0x02000000,
    // which is no search reply.
    swapped[8] = 0;
    swapped[11] = 2;
    auto longer = test::HandMadeReply("long", "", "", "", "");
    // More than the 112 bytes of a packet: the extra zeros are ignored and the reply counts.
    longer.resize(200);
    const std::vector<std::vector<std::uint8_t>> datagrams = {
        test::HandMadeReply("first", "", "", "", ""),
        bad,
        test::HandMadeHead(1),
        test::HandMadeHead(3),
        {},
        {'K', 'V', 'N'},
        test::HandMadeHead(4),
        swapped,
        test::HandMadeHead(2, 12),
        longer,
        test::HandMadeReply("last", "", "", "", "")};
    for (const auto& d : datagrams) Deliver(d);
    WaitHandled();
    // The empty text comes from HandMadeHead(2, 12): a head with the search reply command is
    // enough to reach the handler, and its MAC reads as empty.
    EXPECT_THAT(listed.Macs(), ElementsAre("first", "", "long", "last"));
}

TEST_F(ManagerEndpointTest, RepliesAreHandledOnTheReceiveThread) {
    auto endpoint = Open();
    Deliver(test::HandMadeReply("a", "", "", "", ""));
    WaitHandled();
    // The receive thread writes the id under this lock, so reading it takes the lock too.
    std::lock_guard lock(listed.mutex);
    EXPECT_NE(listed.thread, std::this_thread::get_id());
    // An id never set would also differ from this thread's, so the check above is not enough
    // alone.
    EXPECT_NE(listed.thread, std::thread::id());
}

// Queued before the thread's first wait: one wait returns at once, one pass takes them all, and
// the next wait finds nothing.
TEST_F(ManagerEndpointTest, ABurstIsDrainedInOnePassNotOnePerWait) {
    std::vector<std::string> expected;
    for (int i = 0; i < CManagerEndpoint::kBurstReplies; ++i) {
        expected.push_back("dev" + std::to_string(i));
        Deliver(test::HandMadeReply(expected.back(), "", "", "", ""));
    }
    // Held, so that no wait ends by its timeout: every wait counted is one the loop began.
    test::CWatchedSocketFactory held{fakeSockets, true};
    auto endpoint = OpenThrough(held);
    ASSERT_TRUE(held.WaitIdle(delivered));
    // A loop that took one datagram per wait would come to kBurstReplies + 1 waits.
    EXPECT_EQ(held.Waits(), 2u);
    EXPECT_THAT(listed.Macs(), ElementsAreArray(expected));
}

TEST_F(ManagerEndpointTest, NoticesGoOnlyToTheNoticeHandlerWithTheirSourceAddress) {
    auto endpoint = std::make_unique<CManagerEndpoint>(sockets);
    std::atomic<int> notices{0};
    std::atomic<std::uint32_t> source{0};
    endpoint->replyHandler = listed.Handler();
    endpoint->noticeHandler = [&](const DiscoveryPacket&, std::uint32_t from) {
        source = from;
        ++notices;
    };
    ASSERT_TRUE(endpoint->OpenManagerEndpoint({}));
    network.Deliver({test::HandMadeHead(4), 0x0A4200F7});
    ++delivered;
    WaitHandled();
    EXPECT_EQ(notices.load(), 1);
    EXPECT_EQ(source.load(), 0x0A4200F7u);
    EXPECT_TRUE(listed.Macs().empty());
}

TEST_F(ManagerEndpointTest, TheReplyHandlerTakesEachReplyWithItsAddress) {
    auto endpoint = std::make_unique<CManagerEndpoint>(sockets);
    std::mutex mutex;
    std::vector<std::pair<std::string, std::uint32_t>> sourced;
    endpoint->replyHandler = [&](const DiscoveryPacket& packet, std::uint32_t from) {
        std::lock_guard lock(mutex);
        sourced.emplace_back(packet.Text(kMacField), from);
    };
    ASSERT_TRUE(endpoint->OpenManagerEndpoint({}));
    network.Deliver({test::HandMadeReply("a", "", "", "", ""), 0x0A420015});
    // Longer than a device datagram: its first 112 bytes, from no address known.
    auto longer = test::HandMadeReply("b", "", "", "", "");
    longer.resize(200);
    network.Deliver({longer, 0x0A420016});
    network.Deliver({test::HandMadeHead(4), 0x0A420017});
    delivered += 3;
    WaitHandled();
    std::lock_guard lock(mutex);
    EXPECT_THAT(sourced, ElementsAre(std::pair<std::string, std::uint32_t>{"a", 0x0A420015},
                                     std::pair<std::string, std::uint32_t>{"b", 0}));
}

// The wait is held: only Interrupt ends it, so a destruction that waited out the pass hangs.
TEST(ManagerEndpointStop, DestructionInterruptsTheWaitAndClosesTheSocket) {
    test::FakeNetwork network;
    test::CFakeSocketFactory fakeSockets{network};
    test::CWatchedSocketFactory held{fakeSockets, true};
    auto endpoint = std::make_unique<CManagerEndpoint>(held);
    ASSERT_TRUE(endpoint->OpenManagerEndpoint({}));
    // Without this the thread might notice the stop before it ever waited, and the interrupt would
    // go untested.
    ASSERT_TRUE(held.WaitIdle());  // inside its wait
    EXPECT_TRUE(test::DestroyingInterruptsTheWait(endpoint, held));
    EXPECT_EQ(network.socketsOpen, 0);
    EXPECT_TRUE(network.takenPorts.empty());
}

TEST_F(ManagerEndpointTest, ARefusedSendHarmsNothing) {
    // Set before Open, while there is no receive thread that could use the network at the same
    // time.
    network.refuseSends = true;
    network.sendError = "Network is unreachable";
    auto endpoint = Open();
    EXPECT_EQ(endpoint->SendToDevices(BuildSearchRequest()).reason(), "Network is unreachable");
    EXPECT_TRUE(network.Sent().empty());
    EXPECT_TRUE(endpoint->IsRunning());
    // A reply after the failed send proves that the receive thread is still at work, beyond what
    // IsRunning says.
    Deliver(test::HandMadeReply("after", "", "", "", ""));
    WaitHandled();
    EXPECT_THAT(listed.Macs(), ElementsAre("after"));
}

TEST_F(ManagerEndpointTest, AThreadThatCannotStartIsTracedAndLeavesThePortForRequests) {
    test::CMemoryEventSink events;
    // The sink is global to the process and points at a local, so it has to be taken out again
    // before this test returns.
    CQuenlowGlobal::SetEventSink(&events);
    auto endpoint = std::make_unique<CManagerEndpoint>(sockets);
    int starts = 0;
    // Throws what std::thread's constructor throws when the system has no thread to give. The
    // return type must be spelled out, since a lambda that only throws would be deduced as void.
    endpoint->threadStarter = [&](std::function<void()>) -> std::thread {
        ++starts;
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                "no thread");
    };
    EXPECT_FALSE(
        endpoint->OpenManagerEndpoint([this](const std::u16string& m) { messages.push_back(m); }));
    EXPECT_EQ(starts, 1) << "a refused thread is no reason to try the next port";
    EXPECT_TRUE(messages.empty()) << "the port message is for ports only";
    EXPECT_FALSE(endpoint->IsRunning());
    // The what() of a std::system_error puts the code's own message after the given text, hence
    // the two halves.
    EXPECT_EQ(endpoint->ThreadFailure(), "no thread: Resource temporarily unavailable");
    EXPECT_THAT(events.Texts(),
                ElementsAre(u"receive thread not started: no thread: Resource temporarily "
                            u"unavailable"));
    // Opening returned false, yet the socket stays bound: requests can still go out, only replies
    // are not received.
    EXPECT_EQ(endpoint->BoundPort(), 5000);
    EXPECT_TRUE(endpoint->SendToDevices(BuildSearchRequest()));
    EXPECT_EQ(network.Sent().size(), 1u);
    endpoint.reset();  // nothing to join
    CQuenlowGlobal::SetEventSink(nullptr);
}

TEST_F(ManagerEndpointTest, TheGivenStarterRunsTheReceiveThread) {
    auto endpoint = std::make_unique<CManagerEndpoint>(sockets);
    int starts = 0;
    endpoint->threadStarter = [&](std::function<void()> body) {
        ++starts;
        return std::thread(std::move(body));
    };
    endpoint->replyHandler = listed.Handler();
    ASSERT_TRUE(endpoint->OpenManagerEndpoint({}));
    EXPECT_EQ(starts, 1);
    EXPECT_TRUE(endpoint->ThreadFailure().empty());
    Deliver(test::HandMadeReply("aa", "", "", "", ""));
    WaitHandled();
    EXPECT_THAT(listed.Macs(), ElementsAre("aa"));
}

}  // namespace
}  // namespace korvane
