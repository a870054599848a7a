// SPDX-License-Identifier: MIT
// The window drawn by a real X server (Xvfb, started and ended here by its PID), with rows
// listed: the picture is kept in the build tree as tests/ui/qt/korvane-dialog.png.
#include <gtest/gtest.h>
#include <QClipboard>
#include <QImage>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QSet>

#include <string>

#include "tests/support/device_host.h"
#include "tests/support/raw_udp.h"
#include "tests/ui/qt/qt_support.h"
#include "tests/ui/qt/x_server.h"
#include "ui/qt/dialog_units.h"
#include "ui/qt/translations.h"

// The X platform's session bus library keeps one buffer until the process ends.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace korvane::qt {
namespace {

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

class Screenshot : public ::testing::TestWithParam<UiLanguage> {};

// The picture in each language: tests/ui/qt/korvane-dialog.png with the original texts,
// korvane-dialog-en.png in English.
TEST_P(Screenshot, TheDialogWithRowsListedIsDrawnAndSaved) {
    ASSERT_TRUE(test::XServerPid() > 0 || test::StartXServer());
    test::App();
    ASSERT_TRUE(UseLanguage(GetParam()));
    korvane::test::CDeviceHost host;
    CDeviceDialog dialog(host.sockets, korvane::test::Responder(host.services));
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

    const std::string path =
        test::ArtefactDir() +
        (GetParam() == UiLanguage::Chinese ? "/korvane-dialog.png" : "/korvane-dialog-en.png");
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
    EXPECT_GT(DarkPixels(shot, DialogRect(114, 202, 151, 8)), 100);  // the notice
    EXPECT_GT(DarkPixels(shot, DialogRect(12, 125, 27, 64)), 50);
}
INSTANTIATE_TEST_SUITE_P(Languages, Screenshot,
                         ::testing::Values(UiLanguage::Chinese, UiLanguage::English));

// The X selection, pasted with the middle button as X programs do, fills an address field as
// the clipboard does; text that is no address changes nothing.
TEST(Selection, TheMiddleButtonPastesTheSelectionIntoAnAddressField) {
    ASSERT_TRUE(test::XServerPid() > 0 || test::StartXServer());
    test::App();
    korvane::test::CDeviceHost host;
    CDeviceDialog dialog(host.sockets, korvane::test::Responder(host.services));
    ASSERT_NO_FATAL_FAILURE(test::Open(dialog));
    QClipboard* clipboard = QApplication::clipboard();
    ASSERT_TRUE(clipboard->supportsSelection());
    CIpAddressEdit* field = dialog.Field(AddressField::Dns);
    field->SetAddress({1, 2, 3, 4});
    const struct {
        const char* selection;
        const char* shown;
    } cases[] = {{"abc", "1.2.3.4"}, {"10.66.0.53", "10.66.0.53"}, {"8.8.4.4 x", "10.66.0.53"}};
    for (const auto& c : cases) {
        clipboard->setText(c.selection, QClipboard::Selection);
        ASSERT_TRUE(
            test::WaitFor([&] { return clipboard->text(QClipboard::Selection) == c.selection; }));
        QLineEdit* part = field->Part(2);
        QTest::mouseClick(part, Qt::MiddleButton, Qt::NoModifier, part->rect().center());
        EXPECT_EQ(test::Shown(dialog, AddressField::Dns), c.shown) << c.selection;
    }
}

}  // namespace
}  // namespace korvane::qt
