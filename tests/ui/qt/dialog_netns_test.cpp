// SPDX-License-Identifier: MIT
// The window over the system's sockets against simulated devices, and the program itself;
// every process of this test runs in its own private network namespace.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "platform/host_services.h"
#include "tests/support/process.h"
#include "tests/ui/qt/qt_support.h"

namespace korvane::qt {
namespace {

using namespace std::chrono_literals;
using korvane::test::CChildProcess;
using test::Cell;
using test::WaitFor;
using Clock = std::chrono::steady_clock;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

class SimDevices : public CChildProcess {
public:
    explicit SimDevices(std::vector<std::string> args)
        : CChildProcess([&] {
              args.insert(args.begin(), SIM_DEVICE_PATH);
              return args;
          }()) {
        if (NextLine() != "ready") throw std::runtime_error("sim_device did not start");
    }
};

class DialogNetnsTest : public ::testing::Test {
protected:
    DialogNetnsTest() { test::App(); }
    void Open(CDeviceDialog& dialog) {
        ASSERT_TRUE(dialog.InitDialog());
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    }
    static void Press(CDeviceDialog& dialog, const char* id) {
        QTest::mouseClick(dialog.findChild<QPushButton*>(id), Qt::LeftButton);
    }
    std::unique_ptr<platform::ISocketFactory> sockets =
        std::move(platform::CreateHostServices()->sockets);
    test::FakeResponderHost responder{*sockets};
};

TEST_F(DialogNetnsTest, ListsTheDevicesAndChangeIpAddressesThePickedOne) {
    SimDevices devices({"--device", "001a2b3c4d5e,10.66.0.21,255.255.255.0,10.66.0.1,10.66.0.53",
                        "--device", "001a2b3c4d5f,10.66.1.22,255.255.0.0,10.66.1.1,8.8.8.8,8.8.4.4",
                        "--device", "001a2b3c4d5e,10.99.99.99,255.0.0.0,10.99.0.1,1.1.1.1"});
    CDeviceDialog dialog(*sockets, responder.services);
    Open(dialog);
    Press(dialog, "1001");
    ASSERT_TRUE(WaitFor([&] { return dialog.DeviceList()->rowCount() >= 2; }, 3000ms));
    QTest::qWait(200);
    ASSERT_EQ(dialog.DeviceList()->rowCount(), 2);
    EXPECT_EQ(Cell(dialog, 0, 0), "001a2b3c4d5e");
    EXPECT_EQ(Cell(dialog, 0, 1), "10.66.0.21");
    EXPECT_EQ(Cell(dialog, 1, 0), "001a2b3c4d5f");
    EXPECT_EQ(Cell(dialog, 1, 4), "8.8.8.8,8.8.4.4");
    EXPECT_THAT(devices.NextLine(), ::testing::StartsWith("answered port 5000 with 3 replies"));

    test::ClickRow(dialog, 1);
    EXPECT_EQ(test::Shown(dialog, AddressField::Ip), "10.66.1.22");
    CIpAddressEdit* ip = dialog.Field(AddressField::Ip);
    ip->Part(3)->setFocus();
    ip->Part(3)->selectAll();
    QTest::keyClicks(ip->Part(3), "99");
    EXPECT_EQ(test::Shown(dialog, AddressField::Ip), "10.66.1.99");
    Press(dialog, "1010");
    EXPECT_EQ(devices.NextLine(), "command 3 mac=001a2b3c4d5f from port 5000");
}

// 1000 distinct replies in one burst: all listed, and the user-interface thread never stalls
// for more than 50 ms while they arrive (a 5 ms heartbeat records the longest gap).
TEST_F(DialogNetnsTest, ABurstOfAThousandRepliesIsListedWhileTheWindowStaysResponsive) {
    SimDevices devices({"--burst", "1000"});
    CDeviceDialog dialog(*sockets, responder.services);
    Open(dialog);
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
    QTest::qWait(50);
    longest = {};
    last = Clock::now();
    const auto start = Clock::now();
    Press(dialog, "1001");
    ASSERT_TRUE(WaitFor([&] { return dialog.DeviceList()->rowCount() >= 1000; }, 10s))
        << dialog.DeviceList()->rowCount() << " listed";
    const auto listed = Clock::now() - start;
    QTest::qWait(100);
    heartbeat.stop();
    EXPECT_EQ(dialog.DeviceList()->rowCount(), 1000);
    EXPECT_EQ(Cell(dialog, 999, 0), "0200000003e7");
    const auto ms = [](Clock::duration d) {
        return std::chrono::duration<double, std::milli>(d).count();
    };
    std::cout << "burst: 1000 rows listed " << ms(listed) << " ms after Search; longest gap of the "
              << "5 ms heartbeat " << ms(longest) << " ms; " << devices.NextLine() << std::endl;
    // The sanitizers slow every step several times over; there the figure is only reported.
    EXPECT_LE(longest, kSanitized ? 200ms : 50ms);
}

// The program as a user starts it: the version record first, then the window on screen
// within 300 ms of the process's start.
TEST(ProgramStart, TheWindowIsOnScreenSoonAfterStartAndTheRecordIsWritten) {
    namespace fs = std::filesystem;
    const fs::path root = fs::temp_directory_path() / ("korvane-start-" + std::to_string(getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "d" / "encoder");
    std::vector<double> startTimes;
    // One start of the program, timed from fork to its first expose.
    const auto startOnce = [&] {
        const auto start = Clock::now();
        CChildProcess program({KORVANE_PATH},
                              {"QT_QPA_PLATFORM=offscreen", "KORVANE_SHOWN_NOTICE=1",
                               "KORVANE_ROOT=" + root.string()});
        ASSERT_EQ(program.NextLine(10s), "shown");
        startTimes.push_back(
            std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    };
    for (int run = 0; run < 5; ++run) ASSERT_NO_FATAL_FAILURE(startOnce());
    std::ifstream in(root / "d" / "encoder" / "version.ini");
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_THAT(text.str(), ::testing::ContainsRegex("^\\[Kvn\\]\r?\nversion=2\\.2\\.2\r?\n"
                                                     "buildtime=20[0-9-]+ [0-9:]+\r?\n"
                                                     "uptime=20[0-9-]+ [0-9:]+"));

    // Without the folder the window opens all the same and no record appears.
    fs::remove_all(root / "d");
    ASSERT_NO_FATAL_FAILURE(startOnce());
    EXPECT_FALSE(fs::exists(root / "d"));
    fs::remove_all(root);

    std::cout << "start to window exposed (ms):";
    for (const double t : startTimes) std::cout << ' ' << t;
    std::cout << std::endl;
    const double limit = kSanitized ? 3000 : 300;
    for (const double t : startTimes) EXPECT_LT(t, limit);
}

}  // namespace
}  // namespace korvane::qt
