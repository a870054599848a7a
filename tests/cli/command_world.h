// SPDX-License-Identifier: MIT
#pragma once
// search and set-address run against the fake network, and what a fake device puts on it.

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/command_context.h"
#include "cli/search_command.h"
#include "cli/set_address_command.h"
#include "tests/support/fakes.h"
#include "tests/support/process.h"
#include "tests/support/raw_udp.h"
#include "tests/support/wait.h"

namespace korvane::test {

enum class Which { Search, SetAddress };

inline const char* CommandName(Which which) {
    return which == Which::Search ? "search" : "set-address";
}

struct CommandWorld {
    CommandWorld() { network.interfaces = {{4, "kv0"}, {7, "kv2"}}; }
    ~CommandWorld() {
        std::fclose(out);
        std::fclose(err);
    }
    // A search printing JSON, or a SetAddress of 001a2b3c4d5e to 10.66.0.77/16.
    int Run(Which which, std::chrono::milliseconds wait = std::chrono::milliseconds(0)) {
        if (which == Which::Search) {
            return cli::RunSearch(context, {wait, cli::OutputFormat::Json});
        }
        cli::SetAddressRequest request{"001a2b3c4d5e", "10.66.0.77", "255.255.0.0",
                                       "10.66.0.1",    "10.66.0.53", wait};
        return cli::RunSetAddress(context, request);
    }
    std::vector<std::uint32_t> SentInterfaces() {
        std::vector<std::uint32_t> indexes;
        for (const auto& sent : network.Sent()) indexes.push_back(sent.interfaceIndex);
        return indexes;
    }
    std::string Out() { return DrainStream(out); }
    std::string Err() { return DrainStream(err); }

    FakeNetwork network;
    CFakeSocketFactory sockets{network};
    CFakeSleeper sleeper;
    std::FILE* out = test::CaptureStream();
    std::FILE* err = test::CaptureStream();
    cli::CommandContext context{sockets, sleeper, out, err, false, {}, {}};
};

// What a fake device puts on the segment during one pass of the command's wait; the pass ends
// only once the receive thread handled all of it.
inline void Settle(CommandWorld& world, std::vector<FakeDatagram> datagrams) {
    for (auto& datagram : datagrams) world.network.Deliver(std::move(datagram));
    world.network.Deliver({HandMadeHead(99)});  // taken after everything ahead of it
    EXPECT_TRUE(WaitUntil([&] { return world.network.Pending() == 0; }));
}

inline FakeDatagram Reply(const std::string& mac, const std::string& ip, const std::string& mask,
                          const std::string& gateway, const std::string& dns) {
    return {HandMadeReply(mac, ip, gateway, mask, dns), 0x0A420002, 5001, 4};
}

inline FakeDatagram Notice(std::uint32_t from) { return {HandMadeHead(4), from, 5001, 4}; }

}  // namespace korvane::test
