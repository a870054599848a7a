// SPDX-License-Identifier: MIT
// How one broadcast out of several interfaces reports what it did.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/datagram_socket.h"

namespace korvane::platform {
namespace {

// Runs SendOnEach over a table of interface lists with a scripted send function, then checks the
// outcome and the number of tries. The send lambda answers an index with the error its case lists,
// or 0 for a send that worked. One success is enough for the broadcast to count as done, and a
// reason is left only when no try succeeded.
TEST(SendOnEach, NamesTheInterfacesItLeftThroughOrTheLastReason) {
    struct Case {
        std::vector<BroadcastInterface> targets;
        std::map<std::uint32_t, int> errors;  // by index; absent: sent
        bool done;
        std::vector<std::string> through;
        std::string reason;
    };
    const std::vector<BroadcastInterface> two = {{4, "kv0"}, {7, "kv2"}};
    // An empty list still makes one try, under index 0, so an error keyed 0 fails it. With 101 for
    // index 4 and 113 for index 7, the later failure gives the reason, led by its interface name:
    // "kv2: error 113".
    const Case cases[] = {
        {{}, {}, true, {}, ""},
        {{}, {{0, 101}}, false, {}, "error 101"},
        {two, {}, true, {"kv0", "kv2"}, ""},
        {two, {{4, 101}}, true, {"kv2"}, ""},
        {two, {{7, 113}}, true, {"kv0"}, ""},
        {two, {{4, 101}, {7, 113}}, false, {}, "kv2: error 113"},
    };
    for (const Case& c : cases) {
        std::vector<std::uint32_t> tried;
        const SendOutcome outcome = SendOnEach(
            c.targets,
            [&](std::uint32_t index) {
                tried.push_back(index);
                const auto found = c.errors.find(index);
                return found == c.errors.end() ? 0 : found->second;
            },
            [](int code) { return "error " + std::to_string(code); });
        SCOPED_TRACE(c.reason);
        EXPECT_EQ(outcome.done(), c.done);
        EXPECT_EQ(outcome.reason(), c.reason);
        if (outcome) {
            EXPECT_EQ(outcome.value(), c.through);
        }
        // A success or failure on one interface must not end the round early.
        EXPECT_EQ(tried.size(), c.targets.empty() ? 1u : c.targets.size());
    }
}

}  // namespace
}  // namespace korvane::platform
