// SPDX-License-Identifier: MIT
// 120 days of `watch --via` on a fake clock: the time the client takes for an envelope, and what
// it remembers, stay as they were on the first day.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "manager/relay_client.h"
#include "tests/support/fakes.h"
#include "tests/support/socket_decorators.h"

namespace korvane {
namespace {

constexpr std::uint32_t kRelayA = 0x0A470002;  // 10.71.0.2, answers
constexpr int kSearchesADay = 24 * 3600 / 5;

// Time that moves only when told and keeps no record: months of sleeps.
class CSteppedClock final : public platform::ISleeper {
public:
    void Sleep(std::chrono::milliseconds duration) override { now += duration; }
    void Wake() override {}
    TimePoint Now() override { return now; }

private:
    TimePoint now{};
};

class WatchThroughRelays {
public:
    WatchThroughRelays() {
        EXPECT_TRUE(endpoint.BindUdpPort(5000));
        client.Attach();
    }

    // One search of the watch: forwards, and a keep-alive a second until the next.
    void Search() {
        (void)client.Send(BuildSearchRequest());
        previous = current;
        current = LastId();
        From(RelayKind::Accepted, current);
        From(RelayKind::Forward, current);
        From(RelayKind::Forward, current);
        for (int second = 0; second < 5; ++second) {
            clock.Sleep(std::chrono::seconds(1));
            client.KeepAlive();
            From(RelayKind::Accepted, current);
        }
    }
    // The best of a few batches: the current request's forwards and acceptances, and late
    // forwards of the one before.
    double NanosPerEnvelope() {
        constexpr int kBatch = 100000;
        double best = 1e18;
        for (int run = 0; run < 5; ++run) {
            const auto begin = std::chrono::steady_clock::now();
            for (int i = 0; i < kBatch; ++i) {
                From(i % 3 == 0 ? RelayKind::Accepted : RelayKind::Forward,
                     i % 3 == 2 ? previous : current);
            }
            const std::chrono::duration<double, std::nano> took =
                std::chrono::steady_clock::now() - begin;
            best = std::min(best, took.count() / kBatch);
        }
        return best;
    }

    std::size_t forwards = 0;
    CRelayClient* operator->() { return &client; }

private:
    std::uint32_t LastId() {
        return DecodeRelayEnvelope(sockets.LastTo(kRelayA))->requestId;
    }
    void From(RelayKind kind, std::uint32_t id) {
        RelayEnvelope envelope;
        envelope.kind = kind;
        envelope.requestId = id;
        envelope.inner = reply;
        endpoint.envelopeHandler(envelope, kRelayA, kRelayPort);
    }

    test::FakeNetwork network;
    test::CFakeSocketFactory fake{network};
    test::CDiscardingSocketFactory sockets{fake};
    CSteppedClock clock;
    CManagerEndpoint endpoint{sockets};
    DiscoveryPacket reply = DiscoveryPacket::Make(Command::SearchReply);
    // The second relay is down all along: its requests are never answered.
    CRelayClient client{endpoint, clock,
                        {*ParseRelayTarget("10.71.0.2"), *ParseRelayTarget("10.72.0.2")},
                        [this](const DiscoveryPacket&, std::uint32_t, const std::string&) {
                            ++forwards;
                        }};
    std::uint32_t current = 0, previous = 0;
};

TEST(RelayClientPerf, AnEnvelopeTakesAsLongAfter120DaysOfSearchesAsOnTheFirst) {
    WatchThroughRelays watch;
    for (int search = 0; search < kSearchesADay; ++search) watch.Search();
    const std::size_t rememberedDay1 = watch->Remembered();
    const double day1 = watch.NanosPerEnvelope();
    for (int search = kSearchesADay; search < 120 * kSearchesADay; ++search) watch.Search();
    const std::size_t rememberedDay120 = watch->Remembered();
    const double day120 = watch.NanosPerEnvelope();
    std::printf("per envelope: %.0f ns after a day, %.0f ns after 120 days (%d searches); "
                "requests remembered: %zu, %zu\n",
                day1, day120, 120 * kSearchesADay, rememberedDay1, rememberedDay120);
    RecordProperty("ns_day1", static_cast<int>(day1));
    RecordProperty("ns_day120", static_cast<int>(day120));
    EXPECT_EQ(rememberedDay120, rememberedDay1);
    // Flat: a scan of every id ever given would take 100 times as long by now.
    EXPECT_LT(day120, 2 * day1 + 200);
    EXPECT_GE(watch.forwards, 2u * 120 * kSearchesADay);
}

}  // namespace
}  // namespace korvane
