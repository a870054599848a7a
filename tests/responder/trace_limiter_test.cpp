// SPDX-License-Identifier: MIT
// The device's traces of outside datagrams: each kind once a period, with what it held back;
// and a flood of every kind in turn through the responder stays a few lines a second.
#include "responder/trace_limiter.h"

#include <gtest/gtest.h>

#include <string>

#include "common/quenlow_global.h"
#include "responder/responder.h"
#include "tests/support/device_host.h"
#include "tests/support/event_sinks.h"

namespace korvane {
namespace {

using namespace std::chrono_literals;
using Kind = CTraceLimiter::Kind;
using Texts = std::vector<std::u16string>;

// Times are passed in, so the test needs neither a clock nor a wait. The period runs from a kind's
// last written line and ends inclusively: Malformed at 0 ms holds back 1 and 999 ms, then writes
// at 1000 ms with "2 more". Writing resets the count, so 5000 ms carries no suffix. Refused counts
// separately, and its line held at 1600 ms is reported only at 9000 ms, since a held count waits
// for the next line of its kind.
TEST(TraceLimiter, EachKindIsWrittenOnceAPeriodAndTellsWhatItHeldBack) {
    test::CMemoryEventSink events;
    CQuenlowGlobal::SetEventSink(&events);
    CTraceLimiter limiter;
    // Starting at the zero time point also shows that the first report of a kind is written
    // without a period having to pass first.
    const CTraceLimiter::TimePoint t0{};
    struct Step {
        std::chrono::milliseconds at;
        Kind kind;
        const char16_t* text;
    };
    const Step steps[] = {
        {0ms, Kind::Malformed, u"M"},   // written
        {0ms, Kind::Refused, u"R"},     // another kind: written
        {1ms, Kind::Malformed, u"M"},   // held
        {999ms, Kind::Malformed, u"M"}, // held
        {999ms, Kind::Refused, u"R2"},  // held, whatever its text
        {1000ms, Kind::Malformed, u"M"},
        {1500ms, Kind::Refused, u"R"},
        {1600ms, Kind::Refused, u"R"},  // held
        {5000ms, Kind::Malformed, u"M"},
        {9000ms, Kind::Refused, u"R"},
    };
    for (const Step& step : steps) limiter.Report(step.kind, step.text, t0 + step.at);
    EXPECT_EQ(events.Texts(), (Texts{u"M", u"R", u"M (2 more held back)", u"R (1 more held back)",
                                     u"M", u"R (1 more held back)"}));
    // The sink is a local object behind a global pointer, so it is detached before it goes out of
    // scope.
    CQuenlowGlobal::SetEventSink(nullptr);
}

// Admit has three kinds of answer: nullopt means hold the lines back, 0 means write them plainly,
// and a larger number means write them and tell how many were held since the last admission. The
// caller passes that number to WithHeldBack, which adds no suffix for 0.
TEST(TraceLimiter, AdmitCountsWhatItHoldsBackForACallerThatWritesSeveralLines) {
    CTraceLimiter limiter;
    const CTraceLimiter::TimePoint t0{};
    EXPECT_EQ(limiter.Admit(Kind::Search, t0), 0u);
    EXPECT_EQ(limiter.Admit(Kind::Search, t0 + 10ms), std::nullopt);
    EXPECT_EQ(limiter.Admit(Kind::Search, t0 + 20ms), std::nullopt);
    EXPECT_EQ(limiter.Admit(Kind::Valid, t0 + 20ms), 0u);
    EXPECT_EQ(limiter.Admit(Kind::Search, t0 + 1010ms), 2u);
    EXPECT_EQ(CTraceLimiter::WithHeldBack(u"vaildMark", 0), u"vaildMark");
    EXPECT_EQ(CTraceLimiter::WithHeldBack(u"vaildMark", 41), u"vaildMark (41 more held back)");
}

// Gateway, mask and DNS are fixed and well formed, so the address passed in is what sets one
// packet apart from another.
DiscoveryPacket SetAddress(const std::string& mac, const std::string& ip) {
    DiscoveryPacket packet = DiscoveryPacket::Make(Command::SetAddress);
    packet.SetText(kMacField, mac);
    packet.SetText(kIpField, ip);
    packet.SetText(kGatewayField, "10.1.0.1");
    packet.SetText(kMaskField, "255.255.255.0");
    packet.SetText(kDnsField, "10.1.0.53");
    return packet;
}

// 60 000 datagrams in 3 s, of every kind in turn: malformed changes from a manager, changes from
// a host that is not one, searches, other commands and wrong magic.
TEST(TraceLimiter, AFloodOfAlternatingKindsWritesAFewLinesASecond) {
    test::CDeviceHost host{{.files = test::CDeviceHost::Files::Real}};
    test::ConfigureDevice(host, {"10.1.0.53"});
    test::WriteFileText(host.Root() + "/config.ini",
                        test::ReadFileText(host.Root() + "/config.ini") + "managers=10.1.0.0/24\n");
    host.record.onSleep = [](std::chrono::milliseconds) {};
    test::CMemoryEventSink events;
    CQuenlowGlobal::SetEventSink(&events);
    {
        CResponder responder{host.services};
        ASSERT_TRUE(responder.PrepareResponder());
        constexpr std::uint32_t kManager = 0x0A010063;  // 10.1.0.99
        constexpr std::uint32_t kStranger = 0x0A1E0001;
        responder.HandleDatagram(BuildSearchRequest(), 5000, test::kConfiguredInterface, kManager);
        ASSERT_EQ(host.network.Sent().size(), 1u) << "the device knows its MAC text";
        // Taken after preparation and the first search, so their lines do not count towards the
        // flood's limit.
        const std::size_t before = events.Texts().size();

        // The last octet, 777, is out of range. It is sent from the manager's address, so it is
        // dropped for its form and not for its sender.
        const DiscoveryPacket malformed = SetAddress("02a0b0c0d0e1", "10.1.7.777");
        // A well-formed address, sent from the stranger, so the refusal rests on the sender alone.
        const DiscoveryPacket refused = SetAddress("02a0b0c0d0e1", "10.1.0.9");
        const DiscoveryPacket search = BuildSearchRequest();
        const DiscoveryPacket other = DiscoveryPacket::Make(Command::AddressApplied);
        DiscoveryPacket junk = malformed;
        // One changed byte at the start spoils the magic and leaves the rest of the packet as it
        // was.
        junk.bytes[0] = 'x';
        constexpr int kDatagrams = 60000;
        constexpr int kPerMillisecond = 20;
        for (int i = 0; i < kDatagrams; ++i) {
            const auto port = static_cast<std::uint16_t>(6000 + i % 7);
            // Five kinds in strict rotation, 12000 of each, so consecutive datagrams always differ
            // in kind. A limiter that only compared a line with the one before it would let them
            // all through.
            switch (i % 5) {
                case 0: responder.HandleDatagram(malformed, port, 2, kManager); break;
                case 1: responder.HandleDatagram(refused, port, 2, kStranger); break;
                case 2: responder.HandleDatagram(search, port, 2, kStranger + i % 3); break;
                case 3: responder.HandleDatagram(other, port, 2, kManager); break;
                default: responder.HandleDatagram(junk, port, 2, kManager); break;
            }
            // Runs after every 20th datagram, which makes 3000 sleeps of 1 ms, or 3 s in the
            // host's time.
            if (i % kPerMillisecond == kPerMillisecond - 1) host.record.Sleep(1ms);
        }
        const std::size_t lines = events.Texts().size() - before;
        // Each second at most "vaildMark", one answer's three lines, a malformed and a refused
        // change: six (the search before the flood took the first second's first two kinds).
        const double seconds = static_cast<double>(kDatagrams / kPerMillisecond) / 1000.0;
        std::printf("%zu trace lines for %d datagrams in %.0f s (%.1f a second)\n", lines,
                    kDatagrams, seconds, static_cast<double>(lines) / seconds);
        // 3 s at six lines gives at most 18, and at least 14 once the first second's four search
        // lines are taken off. The 3 is written out here, so changing kDatagrams or
        // kPerMillisecond means changing both bounds.
        EXPECT_LE(lines, 3u * 6u);
        EXPECT_GE(lines, 3u * 6u - 4u) << "every kind is still traced once a second";
        const Texts texts = events.Texts();
        const auto has = [&](const std::u16string& part) {
            for (const auto& text : texts) {
                if (text.find(part) != std::u16string::npos) return true;
            }
            return false;
        };
        EXPECT_TRUE(has(u"SetAddress dropped: malformed address: "));
        EXPECT_TRUE(has(u"SetAddress refused: 10.30.0.1 is not in managers ("));
        // The opening bracket matters: it matches only a line with a held-back count, not the
        // plain "vaildMark" written before the flood.
        EXPECT_TRUE(has(u"vaildMark ("));
        EXPECT_TRUE(has(u"UdpBCQuestIP ("));
        EXPECT_TRUE(has(u"more held back)"));
        // Looks at the last timeline entry; rfind from position 0 is a prefix test. The empty
        // check comes first because back() needs at least one entry.
        EXPECT_TRUE(host.timeline.Entries().empty() ||
                    host.timeline.Entries().back().rfind("address", 0) != 0)
            << "nothing applied";
    }
    // Detached after the inner scope has destroyed the responder and while the sink still exists.
    CQuenlowGlobal::SetEventSink(nullptr);
}

}  // namespace
}  // namespace korvane
