// SPDX-License-Identifier: MIT
// A stand-in for devices, written against the system's sockets and the wire table directly so
// that it shares no code with what it tests. It answers every SearchRequest on its port with
// one SearchReply per configured device (or a burst of generated ones) and records every other
// valid datagram on stdout, answering out of the interface the request came in on. Only ever
// run inside a private network namespace.
//
//   sim_device [--port P] [--device MAC,IP,MASK,GATEWAY,DNS]... [--burst N] [--raw HEX]...
//              [--flood SECONDS] [--show addresses]
//
// --flood answers a search with replies of ever new MAC texts, as fast as they go, for that
// long: a hostile segment.
// --raw sends the given bytes (hex) before the replies of each answer: a way to put hostile
// datagrams in front of good ones. It prints "ready" once bound.
// --show addresses adds the four address texts of every recorded datagram to its line.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/raw_udp.h"

namespace {

struct Device {
    std::string mac, ip, mask, gateway, dns;
};

std::vector<std::string> Split(const std::string& text, char separator, std::size_t parts) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (out.size() + 1 < parts) {
        const std::size_t at = text.find(separator, start);
        if (at == std::string::npos) break;
        out.push_back(text.substr(start, at - start));
        start = at + 1;
    }
    out.push_back(text.substr(start));
    return out;
}

std::vector<std::uint8_t> FromHex(const std::string& hex) {
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

}  // namespace

int main(int argc, char** argv) {
    int port = 5001;
    int burst = 0;
    int floodSeconds = 0;
    bool showAddresses = false;
    std::vector<Device> devices;
    std::vector<std::vector<std::uint8_t>> raws;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) {
            std::fprintf(stderr, "sim_device: %s needs a value\n", arg.c_str());
            return 2;
        }
        const std::string value = argv[++i];
        if (arg == "--port") {
            port = std::stoi(value);
        } else if (arg == "--burst") {
            burst = std::stoi(value);
        } else if (arg == "--flood") {
            floodSeconds = std::stoi(value);
        } else if (arg == "--show" && value == "addresses") {
            showAddresses = true;
        } else if (arg == "--raw") {
            raws.push_back(FromHex(value));
        } else if (arg == "--device") {
            const auto f = Split(value, ',', 5);
            if (f.size() != 5) {
                std::fprintf(stderr, "sim_device: --device MAC,IP,MASK,GATEWAY,DNS\n");
                return 2;
            }
            devices.push_back({f[0], f[1], f[2], f[3], f[4]});
        } else {
            std::fprintf(stderr, "sim_device: unknown option %s\n", arg.c_str());
            return 2;
        }
    }
    for (int n = 0; n < burst; ++n) {
        char mac[24];
        std::snprintf(mac, sizeof mac, "02%010x", n);
        char ip[32];
        std::snprintf(ip, sizeof ip, "10.%d.%d.%d", 100 + n / 65536, (n / 256) % 256, n % 256);
        devices.push_back({mac, ip, "255.0.0.0", "10.0.0.1", "10.0.0.53"});
    }

    korvane::test::CRawUdp socket(static_cast<std::uint16_t>(port));
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) {
        const auto request = socket.Receive(std::chrono::hours(1));
        if (!request) continue;
        const auto& b = request->bytes;
        if (b.size() < 12 || std::memcmp(b.data(), "KVNP\0", 5) != 0) continue;
        const std::uint32_t command =
            b[8] | (b[9] << 8) | (b[10] << 16) | (static_cast<std::uint32_t>(b[11]) << 24);
        if (command != 1) {
            std::string mac(reinterpret_cast<const char*>(b.data()) + 12,
                            strnlen(reinterpret_cast<const char*>(b.data()) + 12, 18));
            std::string addresses;
            if (showAddresses) {
                const auto f = korvane::test::DecodeWire(b);
                addresses =
                    " ip=" + f.ip + " mask=" + f.mask + " gateway=" + f.gateway + " dns=" + f.dns;
            }
            std::printf("command %u mac=%s%s from port %u\n", command, mac.c_str(),
                        addresses.c_str(), request->sourcePort);
            std::fflush(stdout);
            continue;
        }
        const auto start = std::chrono::steady_clock::now();
        // Out of the arrival interface: the way back needs no route.
        const std::uint32_t via = request->interfaceIndex;
        for (const auto& raw : raws) socket.Broadcast(raw, request->sourcePort, via);
        std::uint64_t flooded = 0;
        for (const auto end = start + std::chrono::seconds(floodSeconds);
             std::chrono::steady_clock::now() < end;) {
            for (int i = 0; i < 256; ++i, ++flooded) {
                char mac[24];
                std::snprintf(mac, sizeof mac, "f%011llx",
                              static_cast<unsigned long long>(flooded));
                // A full queue at the receiver drops it there; the sender goes on.
                socket.Broadcast(korvane::test::HandMadeReply(mac, "10.9.9.9", "10.0.0.1",
                                                              "255.0.0.0", "10.0.0.53"),
                                 request->sourcePort, via);
            }
        }
        if (floodSeconds > 0) {
            std::printf("flooded port %u with %llu replies\n", request->sourcePort,
                        static_cast<unsigned long long>(flooded));
        }
        for (const auto& d : devices) {
            socket.Broadcast(korvane::test::HandMadeReply(d.mac, d.ip, d.gateway, d.mask, d.dns),
                             request->sourcePort, via);
        }
        const auto took = std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::steady_clock::now() - start);
        std::printf("answered port %u with %zu replies in %lld us\n", request->sourcePort,
                    devices.size(), static_cast<long long>(took.count()));
        std::fflush(stdout);
    }
}
