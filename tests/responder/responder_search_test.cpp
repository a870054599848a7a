// SPDX-License-Identifier: MIT
// Searches that come faster than a requester's answers: a running responder on a clock that
// the test moves in small steps.
#include <gtest/gtest.h>

#include "tests/support/device_world.h"

namespace korvane {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kManager = 0x0A010032;

std::vector<std::uint8_t> SearchBytes() {
    const DiscoveryPacket request = BuildSearchRequest();
    return {request.bytes.begin(), request.bytes.end()};
}

TEST(ResponderSearch, FourSearchesWithinASecondFromOnePortEndWithAnAnswerToTheLast) {
    test::CDeviceWorld world(1);
    ASSERT_TRUE(world.Started());
    // 0, 200, 400 and 600 ms: three in hand, the fourth held.
    std::vector<std::size_t> answers;
    for (int search = 0; search < 4; ++search) {
        if (search > 0) {
            ASSERT_TRUE(world.Advance(200ms));
        }
        ASSERT_TRUE(world.Deliver(SearchBytes(), kManager, 5000));
        answers.push_back(world.TakeSent().size());
    }
    EXPECT_EQ(answers, (std::vector<std::size_t>{1, 1, 1, 0}));
    // A second after the first answer the port has earned one back: then, and not before.
    std::vector<DiscoveryPacket> held;
    int steps = 0;
    for (; held.empty() && steps < 20; ++steps) {
        ASSERT_TRUE(world.Advance(50ms));
        held = world.TakeSent();
    }
    EXPECT_EQ(steps, 8) << "answered at 600 + 50 * steps ms";
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0].CommandValue(), static_cast<std::int32_t>(Command::SearchReply));
    EXPECT_EQ(held[0].Text(kMacField), "02a0b0c0d010");
    // One answer for what was held; nothing more comes of it.
    ASSERT_TRUE(world.Advance(3s));
    EXPECT_TRUE(world.TakeSent().empty());
}

}  // namespace
}  // namespace korvane
