// SPDX-License-Identifier: MIT
#include "base/text_join.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvane {
namespace {

TEST(Join, PutsTheSeparatorBetweenEachTwoParts) {
    struct Case {
        std::vector<std::string> parts;
        const char* separator;
        std::string joined;
    };
    const Case cases[] = {
        {{}, ", ", ""},
        {{"eth0"}, ", ", "eth0"},
        {{"eth0", "eth1", "lo"}, ", ", "eth0, eth1, lo"},
        {{"10.0.0.1", "10.0.0.2"}, ",", "10.0.0.1,10.0.0.2"},
        // An empty part is still a part: its neighbours keep their separators.
        {{"", "b", ""}, ";", ";b;"},
        {{"a", "b"}, "", "ab"},
    };
    for (const Case& c : cases) EXPECT_EQ(Join(c.parts, c.separator), c.joined) << c.joined;
}

TEST(Join, TakesEachPartsTextFromTheGivenFunction) {
    struct Named {
        std::string name;
    };
    const std::vector<Named> adapters = {{"eth0"}, {"wlan0"}};
    EXPECT_EQ(Join(adapters, ", ", [](const Named& n) { return n.name; }), "eth0, wlan0");
    const char* const words[] = {"init", "show"};
    EXPECT_EQ(Join(words, " | "), "init | show");
}

}  // namespace
}  // namespace korvane
