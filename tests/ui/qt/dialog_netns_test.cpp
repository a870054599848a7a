// SPDX-License-Identifier: MIT
// The window over the system's sockets against simulated devices, and the program itself;
// every process of this test runs in its own private network namespace. The speed goals are in
// dialog_perf_test.cpp.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <QLabel>
#include <QPushButton>

#include <filesystem>

#include "platform/host_services.h"
#include "tests/support/device_host.h"
#include "tests/support/process.h"
#include "tests/ui/qt/qt_support.h"

namespace korvane::qt {
namespace {

using korvane::test::CChildProcess;
using korvane::test::CSimDevice;
using test::Cell;
using test::WaitFor;

class DialogNetnsTest : public ::testing::Test {
protected:
    DialogNetnsTest() { test::App(); }
    static void Press(CDeviceDialog& dialog, const char* id) {
        QTest::mouseClick(dialog.findChild<QPushButton*>(id), Qt::LeftButton);
    }
    std::unique_ptr<platform::ISocketFactory> system =
        std::move(platform::CreateHostServices({})->sockets);
    // The system's sockets, watched; a hidden Test press would only trace its failure.
    korvane::test::CDeviceHost host{{.sockets = system.get()}};
};

TEST_F(DialogNetnsTest, ListsTheDevicesAndChangeIpAddressesThePickedOne) {
    CSimDevice devices(SIM_DEVICE_PATH,
                       {"--device", "001a2b3c4d5e,10.66.0.21,255.255.255.0,10.66.0.1,10.66.0.53",
                        "--device", "001a2b3c4d5f,10.66.1.22,255.255.0.0,10.66.1.1,8.8.8.8,8.8.4.4",
                        "--device", "001a2b3c4d5e,10.99.99.99,255.0.0.0,10.99.0.1,1.1.1.1"});
    CDeviceDialog dialog(host.sockets, korvane::test::Responder(host.services));
    ASSERT_NO_FATAL_FAILURE(test::Open(dialog));
    Press(dialog, "1001");
    // All three replies taken and handed over, then listed: the repeated MAC text once.
    ASSERT_TRUE(host.watched.WaitIdle(3)) << host.watched.Taken() << " taken";
    ASSERT_TRUE(WaitFor([&] { return dialog.DeviceList()->rowCount() >= 2; }));
    QCoreApplication::sendPostedEvents();
    ASSERT_EQ(dialog.DeviceList()->rowCount(), 2);
    EXPECT_EQ(Cell(dialog, 0, 0), "001a2b3c4d5e");
    EXPECT_EQ(Cell(dialog, 0, 1), "10.66.0.21");
    EXPECT_EQ(Cell(dialog, 1, 0), "001a2b3c4d5f");
    EXPECT_EQ(Cell(dialog, 1, 4), "8.8.8.8,8.8.4.4");
    EXPECT_THAT(devices.NextLine(), ::testing::StartsWith("answered port 5000 with 3 replies"));

    test::ClickRow(dialog, 1);
    EXPECT_EQ(test::Shown(dialog, AddressField::Ip), "10.66.1.22");
    test::RetypeLastIpPart(dialog, "99");
    EXPECT_EQ(test::Shown(dialog, AddressField::Ip), "10.66.1.99");
    Press(dialog, "1010");
    EXPECT_EQ(devices.NextLine(), "command 3 mac=001a2b3c4d5f from port 5000");
}

// The keyboard alone: Enter on Search, Tab into the list, the arrows to pick, typing into the
// IP field, Tab on to Change IP and Enter.
TEST_F(DialogNetnsTest, TheKeyboardAloneSearchesPicksEditsAndChangesTheAddress) {
    CSimDevice devices(SIM_DEVICE_PATH,
                       {"--show", "addresses", "--device",
                        "001a2b3c4d5e,10.66.0.21,255.255.255.0,10.66.0.1,10.66.0.53", "--device",
                        "001a2b3c4d5f,10.66.1.22,255.255.0.0,10.66.1.1,8.8.8.8,8.8.4.4"});
    CDeviceDialog dialog(host.sockets, korvane::test::Responder(host.services));
    ASSERT_NO_FATAL_FAILURE(test::Open(dialog));
    dialog.activateWindow();
    const auto focused = [&] { return test::FocusedControl(dialog); };
    const auto key = test::PressKey;
    ASSERT_TRUE(WaitFor([&] { return focused() == "1001"; })) << focused();
    key(Qt::Key_Return);
    ASSERT_TRUE(host.watched.WaitIdle(2));
    ASSERT_TRUE(WaitFor([&] { return dialog.DeviceList()->rowCount() == 2; }));
    EXPECT_THAT(devices.NextLine(), ::testing::StartsWith("answered port 5000 with 2 replies"));
    key(Qt::Key_Tab);
    EXPECT_EQ(focused(), "1003");
    EXPECT_EQ(dialog.MacLabel()->text().toStdString(), "");  // tabbing in picks nothing
    key(Qt::Key_Down);
    EXPECT_EQ(dialog.MacLabel()->text().toStdString(), "001a2b3c4d5e");
    key(Qt::Key_Down);
    EXPECT_EQ(dialog.MacLabel()->text().toStdString(), "001a2b3c4d5f");
    EXPECT_EQ(test::Shown(dialog, AddressField::Ip), "10.66.1.22");
    key(Qt::Key_Tab);
    EXPECT_EQ(focused(), "1006");
    // Each key to whatever has the focus then: '.' moves on to the next part.
    for (const char c : std::string("10.66.1.99")) QTest::keyClick(QApplication::focusWidget(), c);
    EXPECT_EQ(test::Shown(dialog, AddressField::Ip), "10.66.1.99");
    for (const char* next : {"1007", "1008", "1009", "1010"}) {
        key(Qt::Key_Tab);
        EXPECT_EQ(focused(), next);
    }
    key(Qt::Key_Return);
    EXPECT_EQ(devices.NextLine(),
              "command 3 mac=001a2b3c4d5f ip=10.66.1.99 mask=255.255.0.0 gateway=10.66.1.1 "
              "dns=8.8.8.8 from port 5000");
}

TEST_F(DialogNetnsTest, ABurstOfAThousandRepliesIsListedWhole) {
    CSimDevice devices(SIM_DEVICE_PATH, {"--burst", "1000"});
    CDeviceDialog dialog(host.sockets, korvane::test::Responder(host.services));
    ASSERT_NO_FATAL_FAILURE(test::Open(dialog));
    Press(dialog, "1001");
    ASSERT_TRUE(WaitFor([&] { return dialog.DeviceList()->rowCount() >= 1000; }))
        << dialog.DeviceList()->rowCount() << " listed";
    EXPECT_EQ(dialog.DeviceList()->rowCount(), 1000);
    EXPECT_EQ(Cell(dialog, 999, 0), "0200000003e7");
}

// The program as a user starts it: the version record first, then the window on screen.
TEST(ProgramStart, TheWindowComesUpAndTheRecordIsWrittenWhenItsFolderExists) {
    korvane::test::CTempDir root;
    namespace fs = std::filesystem;
    fs::create_directories(root.Path() + "/d/encoder");
    const auto start = [&] {
        CChildProcess program(
            {KORVANE_PATH},
            {"QT_QPA_PLATFORM=offscreen", "KORVANE_SHOWN_NOTICE=1", "KORVANE_ROOT=" + root.Path()});
        EXPECT_EQ(program.NextLine(korvane::test::kWaitLimit), "shown");
    };
    start();
    EXPECT_THAT(korvane::test::ReadFileText(root.Path() + "/d/encoder/version.ini"),
                ::testing::ContainsRegex("^\\[Kvn\\]\r?\nversion=2\\.2\\.2\r?\n"
                                         "buildtime=20[0-9-]+ [0-9:]+\r?\n"
                                         "uptime=20[0-9-]+ [0-9:]+"));
    // Without the folder the window opens all the same and no record appears.
    fs::remove_all(root.Path() + "/d");
    start();
    EXPECT_FALSE(fs::exists(root.Path() + "/d"));
}

}  // namespace
}  // namespace korvane::qt
