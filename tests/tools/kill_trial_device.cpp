// SPDX-License-Identifier: MIT
// The responder with the host's own profile files and registry file below $KORVANE_ROOT, and
// fakes for everything that would touch the network or the machine: a scripted socket, an
// adapter table with one adapter "kt0", a network shell that changes nothing, a rebooter that
// refuses. It keeps the responder writing its device files as fast as it can: a search, an
// address change (alternating between two sets of values), and every third round "Status" = 1
// set as other software sets it, so that the stored settings are re-applied. It prints "ready"
// once the responder runs and never ends by itself: the kill trials end it with SIGKILL.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "common/quenlow_global.h"
#include "platform/host_services.h"
#include "protocol/discovery_packet.h"
#include "responder/responder.h"
#include "tests/support/device_fakes.h"
#include "tests/support/event_sinks.h"
#include "tests/support/fakes.h"

namespace {

using namespace korvane;

constexpr std::array<std::uint8_t, 6> kMac{0x02, 0x6b, 0x74, 0x00, 0x00, 0x01};
constexpr char kMacText[] = "026b74000001";
constexpr char kSettingsFile[] = "D:\\encoder\\NetSet.ini";

std::vector<std::uint8_t> Bytes(const DiscoveryPacket& packet) {
    return {packet.Wire().begin(), packet.Wire().end()};
}

}  // namespace

int main() {
    test::CMemoryEventSink events;
    CQuenlowGlobal::SetEventSink(&events);
    const auto host = platform::CreateHostServices(
        platform::HostConfigFrom([](const char* name) { return std::getenv(name); }));
    test::FakeNetwork network;
    test::CFakeSocketFactory sockets(network);
    test::CFakeAdapterTable adapters;
    adapters.adapters.push_back(
        test::MakeAdapter("kt0", 7, "10.69.0.5", "255.255.255.0", "10.69.0.1", kMac));
    adapters.dns[7] = {};
    test::Timeline timeline;
    test::CFakeNetworkShell shell(timeline);
    test::CFakeRebooter rebooter(timeline);
    test::CFakeSleeper sleeper;
    int round = 0;
    sleeper.onSleep = [&](std::chrono::milliseconds) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (network.Pending() > 0) return;
        ++round;
        timeline.Clear();
        if (round % 3 == 0) {
            host->profiles->WritePrivateProfileStringA("Device 0", "Status", "1", kSettingsFile);
        }
        const bool first = round % 2 == 0;
        network.Deliver({Bytes(BuildSearchRequest())});
        network.Deliver(
            {Bytes(first ? BuildSetAddress(kMacText, {10, 70, 1, 11}, {255, 255, 255, 0},
                                           {10, 70, 1, 1}, {10, 70, 1, 2})
                         : BuildSetAddress(kMacText, {10, 71, 2, 22}, {255, 255, 0, 0},
                                           {10, 71, 0, 1}, {10, 71, 0, 2}))});
    };
    CResponder responder(
        {sockets, *host->profiles, *host->registry, adapters, shell, rebooter, sleeper});
    if (!responder.StartResponder()) {
        std::printf("not started\n");
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(60));
}
