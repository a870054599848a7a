// SPDX-License-Identifier: MIT
// The window's speed goals, over the system's sockets inside this test process's private network
// namespace: run once, serially, after the functional tests (label perf).
#include <gtest/gtest.h>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <iostream>
#include <string>

#include "platform/host_services.h"
#include "tests/support/device_host.h"
#include "tests/support/process.h"
#include "tests/ui/qt/qt_support.h"

namespace korvane::qt {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// 1000 distinct replies in one burst: the user-interface thread never stalls for more than
// 50 ms while they arrive (a 5 ms heartbeat records the longest gap).
TEST(DialogPerf, TheWindowStaysResponsiveWhileABurstOfAThousandRepliesIsListed) {
    test::App();
    korvane::test::CSimDevice devices(SIM_DEVICE_PATH, {"--burst", "1000"});
    const auto system = std::move(platform::CreateHostServices({})->sockets);
    korvane::test::CDeviceHost host{{.sockets = system.get()}};
    CDeviceDialog dialog(host.sockets, korvane::test::Responder(host.services));
    ASSERT_NO_FATAL_FAILURE(test::Open(dialog));
    QTimer heartbeat;
    heartbeat.setTimerType(Qt::PreciseTimer);
    auto last = Clock::now();
    Clock::duration longest{};
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        const auto now = Clock::now();
        longest = std::max(longest, now - last);
        last = now;
    });
    heartbeat.start(5);
    // The first beats set the timer going; the gap is measured from the press on.
    ASSERT_TRUE(test::WaitFor([&] { return longest > Clock::duration{}; }));
    longest = {};
    last = Clock::now();
    const auto start = Clock::now();
    QTest::mouseClick(dialog.findChild<QPushButton*>("1001"), Qt::LeftButton);
    ASSERT_TRUE(test::WaitFor([&] { return dialog.DeviceList()->rowCount() >= 1000; }))
        << dialog.DeviceList()->rowCount() << " listed";
    const auto listed = Clock::now() - start;
    QTest::qWait(100);  // measured a little past the last row, so that a late stall counts too
    heartbeat.stop();
    std::cout << "burst: 1000 rows listed " << Ms(listed) << " ms after Search; longest gap of the "
              << "5 ms heartbeat " << Ms(longest) << " ms; " << devices.NextLine() << std::endl;
    // The sanitizers slow every step several times over.
    EXPECT_LE(longest, kSanitized ? 200ms : 50ms);
}

// A hostile segment answers Search with ever new MAC texts for 10 s: the window lists its
// bound, and its memory stays small (the user-interface thread is busy all along).
TEST(DialogPerf, AFloodOfNewMacTextsListsTheBoundWithinASmallPeak) {
    test::App();
    korvane::test::CSimDevice flood(SIM_DEVICE_PATH, {"--flood", "10"});
    const auto system = std::move(platform::CreateHostServices({})->sockets);
    korvane::test::CDeviceHost host{{.sockets = system.get()}};
    CDeviceDialog dialog(host.sockets, korvane::test::Responder(host.services));
    ASSERT_NO_FATAL_FAILURE(test::Open(dialog));
    const long before = korvane::test::PeakResidentKb();
    const auto start = Clock::now();
    QTest::mouseClick(dialog.findChild<QPushButton*>("1001"), Qt::LeftButton);
    // The whole flood and a second past it, with the event loop running throughout.
    while (Clock::now() - start < 11s) QTest::qWait(50);
    const long after = korvane::test::PeakResidentKb();
    std::cout << "window under a 10 s flood of new MAC texts: " << dialog.DeviceList()->rowCount()
              << " rows, peak resident " << after / 1024 << " MB (" << (after - before) / 1024
              << " MB more than before the flood); " << flood.NextLine() << std::endl;
    EXPECT_EQ(dialog.DeviceList()->rowCount(), 65536);
    EXPECT_LT(after - before, 400 * 1024);
}

// From fork of the program to the first expose of its window, five starts.
TEST(DialogPerf, TheWindowIsOnScreenWithin300MsOfTheProgramsStart) {
    korvane::test::CTempDir root;
    std::vector<double> startTimes;
    for (int run = 0; run < 5; ++run) {
        const auto start = Clock::now();
        korvane::test::CChildProcess program(
            {KORVANE_PATH},
            {"QT_QPA_PLATFORM=offscreen", "KORVANE_SHOWN_NOTICE=1", "KORVANE_ROOT=" + root.Path()});
        ASSERT_EQ(program.NextLine(korvane::test::kWaitLimit), "shown");
        startTimes.push_back(Ms(Clock::now() - start));
    }
    std::cout << "start to window exposed (ms):";
    for (const double t : startTimes) std::cout << ' ' << t;
    std::cout << std::endl;
    const double limit = kSanitized ? 3000 : 300;
    for (const double t : startTimes) EXPECT_LT(t, limit);
}

}  // namespace
}  // namespace korvane::qt
