// SPDX-License-Identifier: MIT
// A range of 65 536 addresses for 10 000 devices, among 2 000 that keep theirs: planned well
// within a second.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "base/address_text.h"
#include "manager/plan_range.h"

namespace korvane {
namespace {

std::string Mac(std::uint32_t n) {
    char text[13];
    std::snprintf(text, sizeof text, "02%010x", n);
    return text;
}

TEST(PlanRangePerfTest, TenThousandDevicesTakeARangeOf65536AddressesWellWithinASecond) {
    std::vector<FoundDevice> devices;
    // In no order of MAC; those outside the plan hold addresses spread over the range.
    for (std::uint32_t n = 0; n < 12000; ++n) {
        const std::uint32_t id = (n * 7919u) % 12000u;
        const bool stays = id % 6 == 0;
        devices.push_back({{stays ? FormatIpv4(0x0A400000u + id * 5u) : "192.168.1.108",
                            "255.255.255.0", "192.168.1.1", ""},
                           Mac(id)});
    }
    RangeRequest request;
    request.first = *Ipv4Address::Parse("10.64.0.0");
    request.last = *Ipv4Address::Parse("10.64.255.255");
    request.mask = *Ipv4Address::Parse("255.254.0.0");
    request.gateway = *Ipv4Address::Parse("10.65.0.1");
    request.only = *Ipv4Address::Parse("192.168.1.108");
    double best = 1e9;
    for (const PlanOrder order : {PlanOrder::Mac, PlanOrder::Ip, PlanOrder::Mac}) {
        request.order = order;
        const auto begin = std::chrono::steady_clock::now();
        const auto rows = PlanFromRange(request, devices);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        best = std::min(best, seconds);
        ASSERT_TRUE(rows) << rows.reason();
        ASSERT_EQ(rows->size(), 10000u);
        // The first is the network's address, skipped; then every thirtieth is held.
        EXPECT_EQ(rows->front().now.ip, "10.64.0.1");
        EXPECT_EQ(rows->at(28).now.ip, "10.64.0.29");
        EXPECT_EQ(rows->at(29).now.ip, "10.64.0.31");
        std::printf("%zu devices planned in %.1f ms\n", rows->size(), seconds * 1000);
    }
    // Unoptimised it takes about 60 ms.
    EXPECT_LT(best, 0.5) << "seconds, the best of three";
}

}  // namespace
}  // namespace korvane
