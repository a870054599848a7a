// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <vector>

namespace korvane {

// Where a datagram came from: the port a notice goes back to (0: none leaves), the
// interface it arrived on (0: not known) and its source address (0: not known).
struct Requester {
    std::uint16_t port = 0;  // host byte order, as the socket layer reports ports
    std::uint32_t arrival = 0;
    std::uint32_t address = 0;

    // Where an answer to it leaves: the interface it came in on, so that it needs no route;
    // every interface when the system did not say.
    std::vector<std::uint32_t> AnswerInterfaces() const {
        if (arrival == 0) return {};
        return {arrival};
    }
};

}  // namespace korvane
