// SPDX-License-Identifier: MIT
#pragma once
// search and set-address run against the fake network, and what a fake device puts on it.

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "cli/command_context.h"
#include "cli/search_command.h"
#include "cli/set_address_command.h"
#include "protocol/address_change_notice.h"
#include "protocol/relay_envelope.h"
#include "tests/support/fakes.h"
#include "tests/support/process.h"
#include "tests/support/raw_udp.h"
#include "tests/support/wait.h"

namespace korvane::test {

// Change logs in memory: every line added, by path; a path can refuse to open or to take more.
class CFakeAppendFiles final : public platform::IAppendFiles {
public:
    struct File {
        std::vector<std::string> lines;
        bool opens = true, takes = true;
    };

    Result<std::unique_ptr<platform::IAppendFile>> OpenForAppend(const std::string& path,
                                                                 bool makeFolders) override {
        opened.push_back(path + (makeFolders ? " (folders made)" : ""));
        File& file = files[path];
        if (!file.opens) return Outcome::Failed(path + ": Permission denied");
        return std::unique_ptr<platform::IAppendFile>(std::make_unique<CAppend>(file, path));
    }

    std::map<std::string, File> files;
    std::vector<std::string> opened;

private:
    class CAppend final : public platform::IAppendFile {
    public:
        CAppend(File& file, std::string path) : file(file), path(std::move(path)) {}
        Outcome Append(std::string_view bytes) override {
            if (!file.takes) return Outcome::Failed(path + ": No space left on device");
            file.lines.emplace_back(bytes);
            return Outcome::Done();
        }

    private:
        File& file;
        const std::string path;
    };
};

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
        cli::SetAddressRequest request{
            {"10.66.0.77", "255.255.0.0", "10.66.0.1", "10.66.0.53"}, "001a2b3c4d5e", wait};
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
    CFakeAppendFiles logs;
    cli::CommandContext context{sockets,
                                sleeper,
                                out,
                                err,
                                false,
                                {},
                                {},
                                false,
                                &logs,
                                {"/home/tech/.local/state", "tech", "bench-7"},
                                [] { return std::string("2027-01-04T10:03:00Z"); }};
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

// The notice that names a device, from its new address.
inline FakeDatagram NamedNotice(const std::string& mac, const Ipv4Settings& settings) {
    const DiscoveryPacket packet = BuildAddressChanged({mac, settings});
    const auto from = Ipv4Address::Parse(settings.ip);
    return {{packet.bytes.begin(), packet.bytes.end()}, from ? from->Value() : 0, 5001, 4};
}

// A relay on the fake network as a command meets it: a request or keep-alive without its
// cookie gets the cookie; with it, a request is refused with `refusal` when there is one, or
// else accepted and answered with `forwards` (device datagrams, each with the device's address)
// forwarded, and a keep-alive is accepted. Down, it answers nothing.
struct ScriptedRelay {
    std::uint32_t address = 0;
    bool up = true;
    std::optional<RelayRefusal> refusal;
    std::vector<std::pair<std::vector<std::uint8_t>, std::uint32_t>> forwards;
    RelayCookie cookie{5, 5, 5, 5, 5, 5, 5, 5};
};

// The relays' answers to what the command sent them since `seen`, until it sends nothing more
// (a request again with the cookie is answered in the same pass).
inline void AnswerRelays(CommandWorld& world, std::vector<ScriptedRelay>& relays,
                         std::size_t& seen) {
    for (int round = 0; round < 4; ++round) {
        const auto sent = world.network.Sent();
        if (sent.size() == seen) return;
        std::vector<FakeDatagram> out;
        for (; seen < sent.size(); ++seen) {
            if (sent[seen].port != kRelayPort) continue;
            const auto envelope = DecodeRelayEnvelope(sent[seen].bytes);
            for (const ScriptedRelay& relay : relays) {
                if (relay.address != sent[seen].address || !relay.up || !envelope) continue;
                RelayEnvelope answer;
                answer.requestId = envelope->requestId;
                answer.kind = envelope->cookie != relay.cookie ? RelayKind::Cookie
                              : envelope->kind == RelayKind::Request && relay.refusal
                                  ? RelayKind::Refused
                                  : RelayKind::Accepted;
                answer.cookie = relay.cookie;
                if (relay.refusal) answer.refusal = *relay.refusal;
                out.push_back({EncodeRelayEnvelope(answer), relay.address, kRelayPort, 4});
                if (answer.kind != RelayKind::Accepted || envelope->kind != RelayKind::Request) {
                    continue;
                }
                for (const auto& [bytes, device] : relay.forwards) {
                    RelayEnvelope forward;
                    forward.kind = RelayKind::Forward;
                    forward.requestId = envelope->requestId;
                    forward.deviceAddress = device;
                    forward.devicePort = 5001;
                    forward.interfaceName = "eth0";
                    std::copy_n(bytes.begin(), kPacketSize, forward.inner.bytes.begin());
                    out.push_back({EncodeRelayEnvelope(forward), relay.address, kRelayPort, 4});
                }
            }
        }
        Settle(world, out);
    }
}

}  // namespace korvane::test
