// SPDX-License-Identifier: MIT
// The endpoint over real sockets, inside this test process's private network namespace.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>

#include "manager/manager_endpoint.h"
#include "tests/support/host_sockets.h"
#include "tests/support/raw_udp.h"
#include "tests/support/socket_decorators.h"
#include "tests/support/wait.h"

namespace korvane {
namespace {

using ::testing::ElementsAre;

struct Listed {
    std::mutex mutex;
    std::vector<std::string> macs;
    // An endpoint's reply handler that lists into this.
    DatagramHandler Handler() {
        return [this](const DiscoveryPacket& packet, std::uint32_t) { Add(packet); };
    }
    void Add(const DiscoveryPacket& packet) {
        std::lock_guard lock(mutex);
        macs.push_back(packet.Text(kMacField));
    }
    std::vector<std::string> Macs() {
        std::lock_guard lock(mutex);
        return macs;
    }
    // What was listed once `count` replies were, or when the deadline came.
    std::vector<std::string> WaitFor(std::size_t count) {
        test::WaitUntil([&] { return Macs().size() >= count; });
        return Macs();
    }
};

class ManagerEndpointNetnsTest : public ::testing::Test {
protected:
    test::CHostSocketFactory sockets;
    Listed listed;
    std::unique_ptr<CManagerEndpoint> Open() { return Open(sockets, listed); }
    std::unique_ptr<CManagerEndpoint> Open(platform::ISocketFactory& factory, Listed& into) {
        auto endpoint = std::make_unique<CManagerEndpoint>(factory);
        endpoint->replyHandler = into.Handler();
        messages = 0;
        opened = endpoint->OpenManagerEndpoint([this](const std::u16string&) { ++messages; });
        return endpoint;
    }
    int messages = 0;
    bool opened = false;
};

TEST_F(ManagerEndpointNetnsTest, HeldPortsPushItAlongTheSequence) {
    {
        // Declared before the endpoint and therefore released after it; the block's end frees both
        // ports for the next case.
        test::CRawUdp hold5000(5000);
        auto endpoint = Open();
        EXPECT_EQ(endpoint->BoundPort(), 5100);
    }
    {
        test::CRawUdp hold5000(5000), hold5100(5100);
        auto endpoint = Open();
        EXPECT_EQ(endpoint->BoundPort(), 5203);
    }
    std::vector<std::unique_ptr<test::CRawUdp>> holders;
    for (int port : ManagerPortSequence()) {
        // One holder for each port in sequence order, so the last holder is the one on 7730.
        holders.push_back(std::make_unique<test::CRawUdp>(static_cast<std::uint16_t>(port)));
    }
    auto endpoint = Open();
    EXPECT_FALSE(opened);
    EXPECT_EQ(messages, 1);
    EXPECT_EQ(endpoint->BoundPort(), 0);
    // No failed attempt kept a port: freeing 7730 alone is enough for the next endpoint.
    holders.back().reset();
    auto second = Open();
    EXPECT_TRUE(opened);
    EXPECT_EQ(second->BoundPort(), 7730);
}

TEST_F(ManagerEndpointNetnsTest, HostileDatagramsNeverHoldBackGoodOnes) {
    auto endpoint = Open();
    ASSERT_TRUE(opened);
    test::CRawUdp device(5001);
    std::vector<std::vector<std::uint8_t>> hostile;
    // The lengths lie on both sides of 4 bytes and of 112, the size of a device packet. 65507 is
    // the largest UDP payload over IPv4: 65535 less 20 bytes of IP header and 8 of UDP header.
    for (std::size_t length : {1, 3, 4, 5, 12, 111, 112, 113, 200, 65507}) {
        hostile.push_back(std::vector<std::uint8_t>(length, 0x41));
    }
    hostile.push_back({});
    auto nonZeroFifth = test::HandMadeReply("x", "", "", "", "");
    // The rest of the reply is well formed, so this byte alone has to get it dropped.
    nonZeroFifth[4] = 1;
    hostile.push_back(nonZeroFifth);
    // Command 2 is left out because it is the search reply; 0x02000000 is that same 2 with its
    // bytes reversed.
    for (std::uint32_t command : {0u, 1u, 3u, 4u, 5u, 0x02000000u, 0xFFFFFFFFu}) {
        hostile.push_back(test::HandMadeHead(command));
    }
    std::vector<std::string> expected;
    // Each malformed datagram is followed by a good one with its number, so a missing good3 points
    // at the fourth entry.
    for (std::size_t i = 0; i < hostile.size(); ++i) {
        expected.push_back("good" + std::to_string(i));
        device.Broadcast(hostile[i], 5000, test::NetnsInterface());
        device.Broadcast(test::HandMadeReply(expected.back(), "", "", "", ""), 5000,
                         test::NetnsInterface());
    }
    EXPECT_EQ(listed.WaitFor(expected.size()), expected);
}

TEST_F(ManagerEndpointNetnsTest, ABurstOfAThousandRepliesIsListedWhole) {
    // As root and as an unprivileged process, whose buffer request the system's limit cuts.
    test::CCappedBufferSocketFactory unprivileged{sockets};
    for (platform::ISocketFactory* factory :
         std::initializer_list<platform::ISocketFactory*>{&sockets, &unprivileged}) {
        SCOPED_TRACE(factory == &sockets ? "privileged" : "capped buffer");
        Listed burst;
        auto endpoint = Open(*factory, burst);
        ASSERT_TRUE(opened);
        if (factory == &unprivileged) {
#ifdef _WIN32
            EXPECT_EQ(endpoint->ReceiveBufferBytes(),
                      test::CCappedBufferSocketFactory::kDebianDefaultLimit);
#else
            // Linux doubles what it grants, for its own bookkeeping.
            EXPECT_EQ(endpoint->ReceiveBufferBytes(),
                      2 * test::CCappedBufferSocketFactory::kDebianDefaultLimit);
#endif
        }
        test::CRawUdp device(5001);
        std::vector<std::string> expected;
        // A capped buffer holds only part of a burst: the rest is listed only if the receive
        // thread drains it in time, which no test can promise on a loaded machine. That buffer
        // gets the burst in parts it holds.
        const std::size_t part = factory == &unprivileged ? 100 : CManagerEndpoint::kBurstReplies;
        for (int i = 0; i < CManagerEndpoint::kBurstReplies; ++i) {
            expected.push_back("m" + std::to_string(i));
            device.Broadcast(test::HandMadeReply(expected.back(), "", "", "", ""), 5000,
                             test::NetnsInterface());
            if (expected.size() % part == 0) burst.WaitFor(expected.size());
        }
        EXPECT_EQ(burst.WaitFor(expected.size()), expected);
    }
}

// Over the system's socket, held so that only Interrupt ends the wait.
TEST_F(ManagerEndpointNetnsTest, ClosingInterruptsTheWaitAndFreesThePort) {
    test::CWatchedSocketFactory held{sockets, true};
    auto endpoint = std::make_unique<CManagerEndpoint>(held);
    ASSERT_TRUE(endpoint->OpenManagerEndpoint({}));
    ASSERT_TRUE(held.WaitIdle());  // inside its wait
    EXPECT_TRUE(test::DestroyingInterruptsTheWait(endpoint, held));
    test::CRawUdp again(5000);  // the port is free again
    EXPECT_EQ(again.Port(), 5000);
}

}  // namespace
}  // namespace korvane
