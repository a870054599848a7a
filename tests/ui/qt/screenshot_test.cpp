// SPDX-License-Identifier: MIT
// The window drawn by a real X server (Xvfb, started and ended here by its PID), with rows
// listed: the picture is kept in the build tree as tests/ui/qt/korvane-dialog.png.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QImage>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QSet>

#include <cstdlib>
#include <string>

#include "tests/support/device_host.h"
#include "tests/support/env_scope.h"
#include "tests/support/raw_udp.h"
#include "tests/ui/qt/qt_support.h"
#include "ui/qt/dialog_units.h"

// The X platform's session bus library keeps one buffer until the process ends.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace korvane::qt {
namespace {

pid_t xServer = -1;

void EndXServer() {
    if (xServer > 0) {
        kill(xServer, SIGTERM);
        waitpid(xServer, nullptr, 0);
        xServer = -1;
    }
}

// Starts Xvfb on a display number that it picks itself; false when it does not come up.
bool StartXServer() {
    int fds[2];
    if (pipe(fds) != 0) return false;
    xServer = fork();
    if (xServer == 0) {
        close(fds[0]);
        const std::string fd = std::to_string(fds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten",
               "tcp", "-noreset", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    std::string display;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') display += c;
    close(fds[0]);
    if (display.empty()) return false;
    // Registered before the application object exists, so it runs after that is gone.
    std::atexit(EndXServer);
    // For the rest of the process: the application object is made after this.
    static const korvane::test::CEnvScope displayVariable("DISPLAY", ":" + display);
    static const korvane::test::CEnvScope platformVariable("QT_QPA_PLATFORM", "xcb");
    return true;
}

// Dark pixels (text) inside `area` of `image`.
int DarkPixels(const QImage& image, const QRect& area) {
    int dark = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (qGray(image.pixel(x, y)) < 100) ++dark;
        }
    }
    return dark;
}

TEST(Screenshot, TheDialogWithRowsListedIsDrawnAndSaved) {
    ASSERT_TRUE(StartXServer());
    test::App();
    korvane::test::CDeviceHost host;
    CDeviceDialog dialog(host.sockets, host.services);
    ASSERT_NO_FATAL_FAILURE(test::Open(dialog));
    QTest::mouseClick(dialog.findChild<QPushButton*>("1001"), Qt::LeftButton);
    const char* rows[][5] = {
        {"001a2b3c4d5e", "10.66.0.21", "255.255.255.0", "10.66.0.1", "10.66.0.53"},
        {"001a2b3c4d5f", "10.66.1.22", "255.255.0.0", "10.66.1.1", "8.8.8.8,8.8.4.4"},
        {"001A2B3C4D5E", "192.168.1.300", "255.255.255.128", "10.66.0.2", ""},
    };
    for (const auto& r : rows) {
        host.network.Deliver({korvane::test::HandMadeReply(r[0], r[1], r[3], r[2], r[4])});
    }
    ASSERT_TRUE(test::WaitFor([&] { return dialog.DeviceList()->rowCount() == 3; }));
    test::ClickRow(dialog, 1);
    // Until the X server has drawn the listed rows and the picked row's IP in its field.
    const QRect list = dialog.DeviceList()->geometry();
    const QRect rowsArea(list.left() + 4, list.top() + 25, 200, 50);
    QImage shot;
    ASSERT_TRUE(test::WaitFor([&] {
        shot = dialog.screen()->grabWindow(dialog.winId()).toImage();
        return DarkPixels(shot, rowsArea) > 50 &&
               DarkPixels(shot, DialogRect(51, 137, 100, 12)) > 20;
    }));

    const std::string dir = std::getenv("KORVANE_BUILD_DIR") != nullptr
                                ? std::string(std::getenv("KORVANE_BUILD_DIR")) + "/tests/ui/qt"
                                : std::string(".");
    const std::string path = dir + "/korvane-dialog.png";
    ASSERT_TRUE(shot.save(QString::fromStdString(path), "PNG")) << path;
    std::cout << "screenshot: " << path << std::endl;

    ASSERT_EQ(shot.size(), dialog.size());
    QHash<QRgb, int> colours;
    for (int y = 0; y < shot.height(); ++y) {
        for (int x = 0; x < shot.width(); ++x) ++colours[shot.pixel(x, y)];
    }
    int commonest = 0;
    for (const int n : colours) commonest = std::max(commonest, n);
    EXPECT_GT(colours.size(), 20);
    EXPECT_LT(commonest, shot.width() * shot.height() * 9 / 10);
    // Text where the template puts it: the notice and the labels.
    EXPECT_GT(DarkPixels(shot, DialogRect(114, 202, 151, 8)), 100);  // the Chinese notice
    EXPECT_GT(DarkPixels(shot, DialogRect(12, 125, 27, 64)), 50);
}

}  // namespace
}  // namespace korvane::qt
