// SPDX-License-Identifier: MIT
// The address fields and the group box as a real X server draws them at the scale that
// QT_SCALE_FACTOR sets for this process (ctest runs it at 1, 1.25, 1.5 and 2). The pictures are
// kept in the build tree as tests/ui/qt/korvane-scale-<factor>.png.
#include <gtest/gtest.h>
#include <QGroupBox>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QStyleOptionGroupBox>

#include <cmath>
#include <string>

#include "tests/support/device_host.h"
#include "tests/ui/qt/qt_support.h"
#include "tests/ui/qt/x_server.h"

extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace korvane::qt {
namespace {

double Scale() {
    const QByteArray factor = qgetenv("QT_SCALE_FACTOR");
    return factor.isEmpty() ? 1.0 : factor.toDouble();
}

class ScaledDrawingTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(test::StartXServer()); }
    ScaledDrawingTest() { test::App(); }
    void SetUp() override {
        dialog = std::make_unique<CDeviceDialog>(host.sockets, host.services);
        ASSERT_NO_FATAL_FAILURE(test::Open(*dialog));
        dialog->Field(AddressField::Ip)->SetAddress({192, 168, 100, 200});
        dialog->Field(AddressField::Mask)->SetAddress({255, 255, 255, 0});
        dialog->Field(AddressField::Gateway)->SetAddress({10, 1, 1, 1});
        // The DNS field stays blank: its dots stand alone.
    }
    // The window in device pixels, once the X server has drawn the IP field's text.
    QImage Shot() {
        QImage shot;
        const QRect ip = Device(dialog->Field(AddressField::Ip)->geometry());
        EXPECT_TRUE(test::WaitFor([&] {
            shot = dialog->screen()->grabWindow(dialog->winId()).toImage();
            return shot.width() >= ip.right() && Dark(shot, ip) > 20;
        }));
        return shot;
    }
    static QRect Device(const QRect& logical) {
        const double s = Scale();
        const int left = static_cast<int>(std::lround(logical.left() * s));
        const int top = static_cast<int>(std::lround(logical.top() * s));
        const int right = static_cast<int>(std::lround((logical.right() + 1) * s));
        const int bottom = static_cast<int>(std::lround((logical.bottom() + 1) * s));
        return QRect(QPoint(left, top), QPoint(right - 1, bottom - 1));
    }
    static int Dark(const QImage& image, const QRect& area) {
        int dark = 0;
        for (int y = area.top(); y <= area.bottom(); ++y) {
            for (int x = area.left(); x <= area.right(); ++x) {
                if (qGray(image.pixel(x, y)) < 100) ++dark;
            }
        }
        return dark;
    }

    korvane::test::CDeviceHost host;
    std::unique_ptr<CDeviceDialog> dialog;
};

TEST_F(ScaledDrawingTest, SavesThePicture) {
    const QImage shot = Shot();
    const std::string path =
        test::ArtefactDir() + "/korvane-scale-" + std::to_string(Scale()).substr(0, 4) + ".png";
    ASSERT_TRUE(shot.save(QString::fromStdString(path), "PNG")) << path;
    std::cout << "screenshot: " << path << " " << shot.width() << "x" << shot.height()
              << std::endl;
}

}  // namespace
}  // namespace korvane::qt
