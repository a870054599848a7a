// SPDX-License-Identifier: MIT
// The notice that names the device, on the device host of fakes: who hears of a change the
// device takes, and what it says.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "protocol/address_change_notice.h"
#include "tests/responder/responder_fixture.h"

namespace korvane {
namespace {

using test::Entries;
using test::kMac;
using test::kRequester;
using test::ResponderTest;
using test::SetAddress;

DiscoveryPacket Packet(const test::SentDatagram& sent) {
    DiscoveryPacket packet;
    std::copy_n(sent.bytes.begin(), std::min(sent.bytes.size(), kPacketSize),
                packet.bytes.begin());
    return packet;
}

class ResponderNoticeTest : public ResponderTest {
protected:
    // What left after `from`, as "command port via interface".
    std::vector<test::SentDatagram> SentSince(std::size_t from) {
        const auto sent = host.network.Sent();
        return {sent.begin() + static_cast<std::ptrdiff_t>(std::min(from, sent.size())),
                sent.end()};
    }
    void SearchFrom(std::uint16_t port, std::uint32_t arrival) {
        host.network.Deliver({test::Bytes(BuildSearchRequest()), kRequester, port, arrival});
        ASSERT_TRUE(host.gate.Step());
        Settle();
    }
};

TEST_F(ResponderNoticeTest, AnAcceptedChangeIsToldByMacToTheRequesterAndTheRecentSearchers) {
    if (!encoderFolder) GTEST_SKIP() << test::kNoEncoderFolder;
    struct Case {
        const char* name;
        const char* dns;       // as the SetAddress carries it
        const char* toldDns;   // as the notice tells it
    };
    const Case cases[] = {
        {"servers named", "10.1.7.53;10.1.7.54;", "10.1.7.53,10.1.7.54"},
        {"one server, as a manager sends it", "10.1.7.53", "10.1.7.53"},
        // The servers stay as they are: those the device answered with.
        {"no server named", "0.0.0.0", "10.1.0.53,10.1.0.54"},
    };
    Start();
    Settle();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A watch on one port, the window on another out of a second interface.
        SearchFrom(5003, 2);
        SearchFrom(5100, 3);
        const std::size_t before = host.network.Sent().size();
        host.network.Deliver(
            {test::Bytes(SetAddress(kMac, "10.1.7.7", "10.1.7.1", "255.255.0.0", c.dns)),
             kRequester, 5004, 2});
        for (int sleeps = 0; sleeps < 5; ++sleeps) ASSERT_TRUE(host.gate.Step());
        std::vector<std::string> sends;
        for (const test::SentDatagram& sent : SentSince(before)) {
            const DiscoveryPacket packet = Packet(sent);
            sends.push_back(std::to_string(packet.CommandValue()) + " port " +
                            std::to_string(sent.port) + " via " +
                            std::to_string(sent.interfaceIndex));
            if (packet.CommandValue() != static_cast<std::int32_t>(Command::AddressChanged)) {
                continue;
            }
            const AddressChangeNotice notice = AddressChangeNoticeOf(packet);
            EXPECT_EQ(notice.mac, kMac);
            EXPECT_EQ(notice.settings,
                      Ipv4Settings("10.1.7.7", "255.255.0.0", "10.1.7.1", c.toldDns));
        }
        // One a port, out of the interface each came in on, before the AddressApplied notice.
        EXPECT_EQ(sends, (Entries{"6 port 5004 via 2", "6 port 5003 via 2", "6 port 5100 via 3",
                                  "4 port 5004 via 2"}));
        Settle();
    }
}

TEST_F(ResponderNoticeTest, ARefusedChangeIsToldByNoNoticeOfChange) {
    if (!encoderFolder) GTEST_SKIP() << test::kNoEncoderFolder;
    WriteConfig("netIds=eth0\nnetSetInf=" + deviceFile + "\nencoderDInf=" + encoderDFile +
                "\nmanagers=10.2.0.0/16\n");
    Start();
    Settle();
    SearchFrom(5003, 2);
    host.timeline.Clear();
    Deliver(SetAddress(kMac, "10.1.7.7", "10.1.7.1", "255.255.0.0", "10.1.7.53"), 5004);
    ASSERT_TRUE(host.gate.Step());
    Settle();
    EXPECT_EQ(Sends(), (Entries{"send 5 port 5004"}));
}

TEST_F(ResponderNoticeTest, AChangeThatFailsToApplyIsToldByNoNoticeOfChange) {
    if (!encoderFolder) GTEST_SKIP() << test::kNoEncoderFolder;
    Start();
    Settle();
    SearchFrom(5003, 2);
    host.shell.refuseAddress = "the address is in use";
    host.timeline.Clear();
    Deliver(SetAddress(kMac, "10.1.7.7", "10.1.7.1", "255.255.0.0", "10.1.7.53"), 5004);
    for (int sleeps = 0; sleeps < 2; ++sleeps) ASSERT_TRUE(host.gate.Step());
    Settle();
    EXPECT_TRUE(Sends().empty());
    EXPECT_THAT(host.timeline.Entries(), ::testing::Not(::testing::Contains("reboot refused")));
}

}  // namespace
}  // namespace korvane
