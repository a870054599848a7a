// SPDX-License-Identifier: MIT
// Speed goals of the manager's side, with real waits: run once, serially, after the functional
// tests (label perf), inside this test process's private network namespace.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "window/korvane_dlg.h"
#include "manager/manager_endpoint.h"
#include "tests/support/device_host.h"
#include "tests/support/fake_view.h"
#include "tests/support/host_sockets.h"
#include "tests/support/process.h"
#include "tests/support/raw_udp.h"
#include "tests/support/socket_decorators.h"
#include "tests/support/wait.h"

namespace korvane {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Times how fast the manager endpoint and the window logic go away, how fast replies reach a
// handler, and how much memory a flood of replies costs. The teardown tests wait until the receive
// thread is in its wait, then read the steady clock on both sides of the destruction. Each figure
// is printed before it is checked, so a failed run still shows it. The burst and the flood
// broadcast from port 5001 to port 5000 on the host's sockets, while the teardown tests use fake
// sockets too.
std::chrono::milliseconds Since(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

// The handler counts on the receiving side while the test polls Count, so both go through the
// mutex. No MAC texts are compared: a repeated reply would count again.
struct Listed {
    std::mutex mutex;
    std::size_t count = 0;
    DatagramHandler Handler() {
        return [this](const DiscoveryPacket&, std::uint32_t) {
            std::lock_guard lock(mutex);
            ++count;
        };
    }
    std::size_t Count() {
        std::lock_guard lock(mutex);
        return count;
    }
};

// The receive thread is inside its one-second wait when the endpoint goes.
TEST(ManagerEndpointPerf, DestructionTakesUnder200Ms) {
    test::CHostSocketFactory system;
    test::FakeNetwork network;
    test::CFakeSocketFactory fake{network};
    for (platform::ISocketFactory* inner :
         std::initializer_list<platform::ISocketFactory*>{&fake, &system}) {
        test::CWatchedSocketFactory sockets{*inner};
        auto endpoint = std::make_unique<CManagerEndpoint>(sockets);
        ASSERT_TRUE(endpoint->OpenManagerEndpoint({}));
        // Without this the clock could start before the receive thread has entered its wait, and
        // the test would pass without a wait being cut short.
        ASSERT_TRUE(sockets.WaitIdle());
        const auto start = Clock::now();
        endpoint.reset();
        const auto took = Since(start);
        std::cout << (inner == &fake ? "fake" : "system") << " socket: destruction took "
                  << took.count() << " ms" << std::endl;
        // Since cuts to whole milliseconds: 199.9 ms reads as 199 and passes, 200.4 ms reads as
        // 200 and fails.
        EXPECT_LT(took, 200ms);
    }
}

TEST(ManagerEndpointPerf, ABurstOfAThousandRepliesIsListedWithinOneSecond) {
    test::CHostSocketFactory sockets;
    CManagerEndpoint endpoint(sockets);
    Listed listed;
    endpoint.replyHandler = listed.Handler();
    ASSERT_TRUE(endpoint.OpenManagerEndpoint({}));
    test::CRawUdp device(5001);
    const auto start = Clock::now();
    for (int i = 0; i < CManagerEndpoint::kBurstReplies; ++i) {
        device.Broadcast(test::HandMadeReply("m" + std::to_string(i), "", "", "", ""), 5000,
                         test::NetnsInterface());
    }
    // Sending counts too, since the clock started before the first broadcast. A wait that gives up
    // ends the test here, before the time is judged.
    ASSERT_TRUE(test::WaitUntil([&] { return listed.Count() >= 1000u; }));
    const auto took = Since(start);
    std::cout << "1000 replies listed " << took.count() << " ms after the first was sent"
              << std::endl;
    EXPECT_LT(took, 1s);
}

// The window's logic, both receive threads in their waits: the manager's socket wait and the
// responder's one-second sleep.
TEST(DialogLogicPerf, DestructionTakesUnder500MsAndUnder900MsWithTheResponderRunning) {
    for (const bool responder : {false, true}) {
        test::CDeviceHost host{{.files = test::CDeviceHost::Files::Real,
                                .sleeper = test::CDeviceHost::Sleeper::Steady}};
        test::CFakeView view;
        auto dlg =
            std::make_unique<CkorvaneDlg>(view, host.sockets, test::Responder(host.services));
        ASSERT_TRUE(dlg->OnInitDialog());
        if (responder) {
            dlg->OnTest();
            // The responder's socket is bound once it runs.
            ASSERT_TRUE(test::WaitUntil([&] {
                std::lock_guard lock(host.network.mutex);
                return host.network.socketsOpen == 2;
            }));
        }
        ASSERT_TRUE(host.watched.WaitIdle());
        const auto start = Clock::now();
        dlg.reset();
        const auto took = Since(start);
        std::cout << (responder ? "with" : "without") << " the responder: destruction took "
                  << took.count() << " ms" << std::endl;
        // Both limits lie under one second, so a destruction that sat out a full one-second wait
        // or sleep would fail in either case.
        EXPECT_LT(took, responder ? 900ms : 500ms);
    }
}

#ifndef _WIN32
// The window's logic under a hostile segment that answers with ever new MAC texts for 10 s,
// the test's thread acting as the user-interface thread. Peak memory is read from /proc.
TEST(DialogPerf, AFloodOfNewMacTextsListsTheBoundWithinASmallPeak) {
    test::CHostSocketFactory system;
    test::CDeviceHost host;
    test::CFakeView view;
    CkorvaneDlg dlg{view, system, test::Responder(host.services)};
    ASSERT_TRUE(dlg.OnInitDialog());
    // A peak never falls, so the later difference holds only what was added above the highest use
    // so far.
    const long before = test::PeakResidentKb();
    std::atomic<bool> flooding{true};
    std::atomic<std::uint64_t> sent{0};
    std::thread flood([&] {
        test::CRawUdp device(5001);
        for (std::uint64_t n = 0; flooding.load(); ++n) {
            device.Broadcast(test::HandMadeReply("f" + std::to_string(n), "10.9.9.9", "10.0.0.1",
                                                 "255.0.0.0", "10.0.0.53"),
                             5000, test::NetnsInterface());
            sent = n + 1;
        }
    });
    dlg.OnSearch();
    const auto start = Clock::now();
    while (Since(start) < 10s) view.DeliverArrived(dlg, 100ms);
    flooding = false;
    // Joined before the count is read, so that it is final; a thread still joinable at its
    // destruction would end the process.
    flood.join();
    const long after = test::PeakResidentKb();
    std::cout << "window logic, flood of " << sent.load()
              << " replies in 10 s: " << view.rows.size() << " listed, peak resident "
              << after / 1024 << " MB (" << (after - before) / 1024
              << " MB more than before the flood)" << std::endl;
    // Equality asks for a full list as well as a bounded one: too slow a flood fails here too.
    EXPECT_EQ(view.rows.size(), kMostDevicesPerSearch);
    EXPECT_LT(after - before, 200 * 1024);
}
#endif

}  // namespace
}  // namespace korvane
