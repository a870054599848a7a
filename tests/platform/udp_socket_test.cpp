// SPDX-License-Identifier: MIT
// Real sockets of the host's backend; each test process runs in a private network namespace
// (scripts/in-netns), and under Wine the whole suite does.

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "tests/support/host_sockets.h"
#include "tests/support/process.h"
#include "tests/support/raw_udp.h"

namespace korvane::platform {
namespace {

using namespace std::chrono_literals;
using test::CRawUdp;

// Gives a socket that is bound and may broadcast, or null when creating, binding or enabling
// broadcast fails. The reason is dropped, so callers assert on the pointer first. The factory is
// local, so the socket has to outlive the factory that made it.
std::unique_ptr<IDatagramSocket> Bound(std::uint16_t port) {
    test::CHostSocketFactory factory;
    auto created = factory.CreateUdpSocket();
    if (!created) return nullptr;
    auto socket = std::move(created).value();
    if (!socket->Bind(port) || !socket->EnableBroadcast()) return nullptr;
    return socket;
}

TEST(UdpSocket, NoAddressReuse) {
    auto first = Bound(5000);
    ASSERT_TRUE(first);
    test::CHostSocketFactory factory;
    auto created = factory.CreateUdpSocket();
    ASSERT_TRUE(created) << created.reason();
    // Made by hand rather than through Bound, which would give null and lose both the refusal's
    // reason and the socket needed for the second try.
    auto second = std::move(created).value();
    const Outcome taken = second->Bind(5000);
    EXPECT_FALSE(taken);
    // rfind with position 0 matches only at the start, so this is a prefix check. The text after
    // the colon is left open.
    EXPECT_EQ(taken.reason().rfind("bind to port 5000: ", 0), 0u) << taken.reason();
    // Destroying the first socket must free the port at once. The same second socket then binds,
    // so a refused Bind has to leave it usable.
    first.reset();
    EXPECT_TRUE(second->Bind(5000));
}

TEST(UdpSocket, BroadcastReachesAPlainSocketAndBack) {
    auto socket = Bound(5000);
    ASSERT_TRUE(socket);
    CRawUdp device(5001);
    const std::vector<std::uint8_t> request = test::HandMadeHead(1);
    const SendOutcome sent = socket->SendBroadcast(request, 5001);
    ASSERT_TRUE(sent) << sent.reason();
    const auto got = device.Receive(2s);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->bytes, request);
    EXPECT_EQ(got->sourcePort, 5000);

    // Answers on the interface the request came in on, to the port the socket is bound to, so the
    // reply takes the same way back.
    device.Broadcast(test::HandMadeHead(2), 5000, got->interfaceIndex);
    ASSERT_TRUE(socket->WaitReadable(2s));
    // Exactly as long as the reply. The comparison of the whole buffer below would fail with a
    // larger one, because of its unused tail.
    std::vector<std::uint8_t> buffer(112);
    const ReceiveResult result = socket->ReceiveFrom(buffer);
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.bytes, 112u);
    EXPECT_EQ(result.sourcePort, 5001);
    EXPECT_EQ(buffer, test::HandMadeHead(2));
}

// The namespace's kv0 holds 10.66.0.1; lo is no broadcast interface.
TEST(UdpSocket, EachBroadcastInterfaceNamesItsOwnAddresses) {
    test::CHostSocketFactory factory;
    const std::vector<BroadcastInterface> interfaces = factory.BroadcastInterfaces();
    // The addresses of every interface go into one list, so the counts below also catch an address
    // that is named under two interfaces.
    std::vector<std::uint32_t> all;
    for (const BroadcastInterface& entry : interfaces) {
        EXPECT_FALSE(entry.addresses.empty()) << entry.name;
        all.insert(all.end(), entry.addresses.begin(), entry.addresses.end());
    }
    // Addresses are numbers with the first octet highest: 0x0A is 10, 0x42 is 66, then 0 and 1.
    // This match also shows that the loopback count below looks for the right byte order.
    EXPECT_EQ(std::count(all.begin(), all.end(), 0x0A420001u), 1) << "10.66.0.1";
    EXPECT_EQ(std::count(all.begin(), all.end(), 0x7F000001u), 0) << "127.0.0.1";
}

TEST(UdpSocket, EveryLengthIsTakenAndTruncationIsDetected) {
    auto socket = Bound(5000);
    ASSERT_TRUE(socket);
    CRawUdp sender;
    // The lengths crowd around the 112-byte buffer: 111 and 112 fit, 113 is the first that does
    // not. 65507 is the largest UDP payload over IPv4, 65535 less 20 bytes of IP header and 8 of
    // UDP header.
    const std::size_t lengths[] = {0, 1, 3, 4, 5, 12, 111, 112, 113, 200, 65507};
    for (const std::size_t length : lengths) {
        std::vector<std::uint8_t> datagram(length, 0xA5);
        sender.Broadcast(datagram, 5000, test::NetnsInterface());
    }
    // All datagrams are queued before the first read and must come out in sending order. Each
    // ReceiveFrom has to take one off the queue even when it reports failure, or every later
    // length would be checked against the wrong datagram.
    for (const std::size_t length : lengths) {
        ASSERT_TRUE(socket->WaitReadable(2s)) << length;
        ASSERT_TRUE(socket->DatagramPending()) << length;
        std::vector<std::uint8_t> buffer(112, 0);
        const ReceiveResult result = socket->ReceiveFrom(buffer);
        // An empty datagram and one longer than the buffer both count as not ok, with zero bytes
        // and port 0 in the result.
        const bool whole = length > 0 && length <= 112;
        EXPECT_EQ(result.ok, whole) << length;
        EXPECT_EQ(result.bytes, whole ? length : 0) << length;
        EXPECT_EQ(result.sourcePort, whole ? sender.Port() : 0) << length;
        // A refused datagram still leaves its start in the buffer: for 113 bytes ok is false, yet
        // all 112 places hold 0xA5. For length 3 only places 0 to 2 change and the rest keep their
        // zeros.
        const std::size_t kept = std::min<std::size_t>(length, 112);
        for (std::size_t i = 0; i < 112; ++i) {
            ASSERT_EQ(buffer[i], i < kept ? 0xA5 : 0) << length << " at " << i;
        }
    }
    EXPECT_FALSE(socket->DatagramPending());
}

TEST(UdpSocket, InterruptEndsTheWaitAtOnceAndForGood) {
    auto socket = Bound(5000);
    ASSERT_TRUE(socket);
    // Taken here, before the stopper exists, because this is the thread that will block. Inside
    // the lambda it would name the stopper itself.
    const pid_t waiter = test::ThreadId();
    std::thread stopper([&] {
        // Once this thread is blocked inside its wait.
        test::WaitUntilBlocked(waiter);
        socket->Interrupt();
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(socket->WaitReadable(60s));
    stopper.join();
    // Nobody interrupts a second time. The wait must still end without data, so the first
    // interrupt has to stay in force.
    EXPECT_FALSE(socket->WaitReadable(60s));
    // Far below either wait asked for: both were cut short.
    EXPECT_LT(std::chrono::steady_clock::now() - start, test::kWaitLimit + 10s);
}

TEST(UdpSocket, WaitTimesOutWithoutData) {
    auto socket = Bound(5000);
    ASSERT_TRUE(socket);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(socket->WaitReadable(100ms));
    // The start is read before the wait begins, so the measured time can't be shorter than a wait
    // that kept its full 100 ms.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
    EXPECT_FALSE(socket->DatagramPending());
}

TEST(UdpSocket, ReceiveBufferRequestReportsTheGrant) {
    auto socket = Bound(5000);
    ASSERT_TRUE(socket);
    // The system may grant another size than the 2 MiB asked for, so the test only requires a
    // positive number.
    const int granted = socket->RequestReceiveBuffer(2 * 1024 * 1024);
    EXPECT_GT(granted, 0);
}

}  // namespace
}  // namespace korvane::platform
