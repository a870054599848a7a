// SPDX-License-Identifier: MIT
// The window in the lab: run on the lab's manager host, it lists the lab's devices and its
// Change IP re-addresses one of them, which comes back after its reboot with the new address.
// The outer test (root only) builds a lab of its own and runs this same program on the
// manager host as the driver, then removes the lab.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QApplication>
#include <QLabel>
#include <QPushButton>

#include <cstdio>
#include <iostream>

#include "platform/host_services.h"
#include "tests/support/device_host.h"
#include "tests/support/process.h"
#include "tests/ui/qt/qt_support.h"

namespace korvane::qt {
namespace {

using namespace std::chrono_literals;
using korvane::test::RunShell;
using test::Cell;

int RowOf(const CDeviceDialog& dialog, const std::string& mac) {
    for (int r = 0; r < dialog.DeviceList()->rowCount(); ++r) {
        if (Cell(dialog, r, 0) == mac) return r;
    }
    return -1;
}

// The driver, on the lab's manager host: only when the outer test runs it. The keyboard alone,
// as a user without a mouse: Enter on Search, Tab into the list, the arrows to pick, the
// address typed, Tab on to Change IP and Enter; Tab back round to Search for the next ones.
TEST(LabDriver, ListsTheDevicesAndReaddressesTheFirst) {
    if (qEnvironmentVariableIsEmpty("KORVANE_LAB_DRIVER")) GTEST_SKIP() << "run by LabWindow";
    test::App();
    const auto system = std::move(platform::CreateHostServices({})->sockets);
    korvane::test::CDeviceHost host{{.sockets = system.get()}};
    CDeviceDialog dialog(host.sockets, korvane::test::Responder(host.services));
    ASSERT_NO_FATAL_FAILURE(test::Open(dialog));
    dialog.activateWindow();
    const auto focused = [&] { return test::FocusedControl(dialog); };
    const auto key = test::PressKey;
    // Device 1 and 2 of the lab's layout.
    const std::string mac1 = "0288ab000001", mac2 = "0288ab000002";
    ASSERT_TRUE(test::WaitFor([&] { return focused() == "1001"; })) << focused();
    key(Qt::Key_Return);
    // Both answers taken and handed over, then listed.
    ASSERT_TRUE(host.watched.WaitIdle(2));
    ASSERT_TRUE(test::WaitFor([&] { return dialog.DeviceList()->rowCount() >= 2; }));
    QCoreApplication::sendPostedEvents();
    ASSERT_EQ(dialog.DeviceList()->rowCount(), 2);
    const int r1 = RowOf(dialog, mac1);
    ASSERT_GE(r1, 0);
    ASSERT_GE(RowOf(dialog, mac2), 0);
    EXPECT_EQ(Cell(dialog, r1, 1), "10.88.1.1");
    EXPECT_EQ(Cell(dialog, r1, 2), "255.255.128.0");
    EXPECT_EQ(Cell(dialog, r1, 3), "10.88.0.101");
    EXPECT_EQ(Cell(dialog, r1, 4), "10.88.53.2");
    std::cout << "listed:";
    for (int r = 0; r < 2; ++r) std::cout << ' ' << Cell(dialog, r, 0) << '=' << Cell(dialog, r, 1);
    std::cout << std::endl;

    key(Qt::Key_Tab);
    ASSERT_EQ(focused(), "1003");
    for (int r = 0; r <= r1; ++r) key(Qt::Key_Down);
    ASSERT_EQ(dialog.MacLabel()->text().toStdString(), mac1);
    ASSERT_EQ(test::Shown(dialog, AddressField::Ip), "10.88.1.1");
    key(Qt::Key_Tab);
    ASSERT_EQ(focused(), "1006");
    for (const char c : std::string("10.88.1.77")) QTest::keyClick(QApplication::focusWidget(), c);
    ASSERT_EQ(test::Shown(dialog, AddressField::Ip), "10.88.1.77");
    for (const char* next : {"1007", "1008", "1009", "1010"}) {
        key(Qt::Key_Tab);
        ASSERT_EQ(focused(), next);
    }
    key(Qt::Key_Return);
    key(Qt::Key_Tab);
    ASSERT_EQ(focused(), "1001");

    // The device applies the change, reboots and answers again with its new settings.
    const auto start = std::chrono::steady_clock::now();
    bool readdressed = false;
    while (!readdressed && std::chrono::steady_clock::now() - start < 120s) {
        // Until both have answered, device 1 with its new address; a device that is down
        // answers no search: after a few seconds, ask again.
        key(Qt::Key_Return);
        readdressed = test::WaitFor(
            [&] {
                const int row = RowOf(dialog, mac1);
                return row >= 0 && Cell(dialog, row, 1) == "10.88.1.77" && RowOf(dialog, mac2) >= 0;
            },
            3s);
    }
    ASSERT_TRUE(readdressed) << "device 1 never answered with its new address";
    const int row = RowOf(dialog, mac1);
    EXPECT_EQ(Cell(dialog, row, 2), "255.255.128.0");
    EXPECT_EQ(Cell(dialog, row, 3), "10.88.0.101");
    EXPECT_EQ(Cell(dialog, RowOf(dialog, mac2), 1), "10.88.1.2");  // the other is untouched
    std::cout << "device 1 answered with 10.88.1.77 after "
              << std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() -
                                                                  start)
                     .count()
              << " s" << std::endl;
}

TEST(LabWindow, TheDialogOnTheManagerHostReaddressesALabDevice) {
    if (!qEnvironmentVariableIsEmpty("KORVANE_LAB_DRIVER")) GTEST_SKIP() << "the driver itself";
    if (geteuid() != 0) GTEST_SKIP() << "the lab needs root";
    const std::string id = "q" + std::to_string(getpid());
    const std::string env = "KORVANE_LAB_ID=" + id + " KORVANECTL=" KORVANECTL_PATH " ";
    int status = 0;
    const std::string up = RunShell(env + LAB_SCRIPT " up 2 2>&1", &status);
    ASSERT_EQ(status, 0) << up;
    char self[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    const std::string out =
        RunShell(env + LAB_SCRIPT " run manager env KORVANE_LAB_DRIVER=1 " +
                     "QT_QPA_PLATFORM=offscreen " + self + " --gtest_filter=LabDriver.* 2>&1",
                 &status);
    RunShell(env + LAB_SCRIPT " down 2>&1");
    EXPECT_EQ(RunShell("ip netns list | grep -c 'kvl-" + id + "-' || true"), "0\n");
    std::cout << out;
    EXPECT_EQ(status, 0);
    EXPECT_NE(out.find("[  PASSED  ] 1 test."), std::string::npos);
}

}  // namespace
}  // namespace korvane::qt
