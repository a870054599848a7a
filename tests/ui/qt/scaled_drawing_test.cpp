// SPDX-License-Identifier: MIT
// The address fields and the group box as a real X server draws them at the scale that
// QT_SCALE_FACTOR sets for this process (ctest runs it at 1, 1.25, 1.5 and 2). The pictures are
// kept in the build tree as tests/ui/qt/korvane-scale-<factor>.png.
#include <gtest/gtest.h>
#include <QGroupBox>
#include <QImage>
#include <QPixmap>
#include <QScreen>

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
        dialog =
            std::make_unique<CDeviceDialog>(host.sockets, korvane::test::Responder(host.services));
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

// Device pixels that `logical` pixels cover, rounded up: how far an edge may move.
int Span(double logical) { return static_cast<int>(std::ceil(logical * Scale())); }

bool DarkerBy(QRgb pixel, QRgb than, int levels) { return qGray(than) - qGray(pixel) >= levels; }

// The first column in [from, to] whose pixels in `rows` all hold `edge`, or -1.
template <typename Edge>
int Column(const QImage& shot, int from, int to, int top, int bottom, Edge edge) {
    for (int x = from; x <= to; ++x) {
        bool all = true;
        for (int y = top; y <= bottom && all; ++y) all = edge(shot.pixel(x, y));
        if (all) return x;
    }
    return -1;
}
template <typename Edge>
int Row(const QImage& shot, int from, int to, int left, int right, Edge edge) {
    for (int y = from; y <= to; ++y) {
        bool all = true;
        for (int x = left; x <= right && all; ++x) all = edge(shot.pixel(x, y));
        if (all) return y;
    }
    return -1;
}

TEST_F(ScaledDrawingTest, AddressFieldsHaveWholeFramesAndCleanDots) {
    const QImage shot = Shot();
    const std::string name = std::to_string(Scale()).substr(0, 4);
    const std::string path = test::ArtefactDir() + "/korvane-scale-" + name + ".png";
    ASSERT_TRUE(shot.save(QString::fromStdString(path), "PNG")) << path;
    std::cout << "screenshot: " << path << std::endl;

    for (const auto f :
         {AddressField::Ip, AddressField::Mask, AddressField::Gateway, AddressField::Dns}) {
        CIpAddressEdit* field = dialog->Field(f);
        const QRgb base = field->palette().color(QPalette::Base).rgb();
        auto edge = [&](QRgb pixel) { return DarkerBy(pixel, base, 30); };
        const QRect r = Device(field->geometry());
        // Every edge is there along its whole length, corners aside: under the parts as
        // under the dots.
        const int corner = Span(3);
        EXPECT_GE(
            Column(shot, r.left(), r.left() + Span(2), r.top() + corner, r.bottom() - corner, edge),
            0)
            << "left edge, field " << static_cast<int>(f);
        EXPECT_GE(Column(shot, r.right() - Span(2), r.right(), r.top() + corner,
                         r.bottom() - corner, edge),
                  0)
            << "right edge";
        EXPECT_GE(
            Row(shot, r.top(), r.top() + Span(2), r.left() + corner, r.right() - corner, edge), 0)
            << "top edge";
        EXPECT_GE(Row(shot, r.bottom() - Span(2), r.bottom(), r.left() + corner, r.right() - corner,
                      edge),
                  0)
            << "bottom edge";
        // Between two parts, inside the frame, nothing but the dot itself.
        for (int i = 0; i < 3; ++i) {
            const QPoint origin = field->geometry().topLeft();
            const int left = Device(field->Part(i)->geometry().translated(origin)).right() + 1;
            const int right = Device(field->Part(i + 1)->geometry().translated(origin)).left() - 1;
            QRect ink;
            for (int y = r.top() + Span(2) + 1; y <= r.bottom() - Span(2) - 1; ++y) {
                for (int x = left; x <= right; ++x) {
                    if (DarkerBy(shot.pixel(x, y), base, 40)) ink |= QRect(x, y, 1, 1);
                }
            }
            EXPECT_FALSE(ink.isEmpty()) << "no dot " << i;
            EXPECT_LE(ink.width(), Span(3)) << "dot " << i;
            EXPECT_LE(ink.height(), Span(3)) << "dot " << i;
        }
    }
}

// The caption sits on the frame's top line, set in from its left edge; the frame stands out
// from the dialog's background.
TEST_F(ScaledDrawingTest, TheGroupBoxCaptionIsInsideAVisibleFrame) {
    const QImage shot = Shot();
    auto* group = dialog->findChild<QGroupBox*>("machine");
    ASSERT_NE(group, nullptr);
    const QRect g = Device(group->geometry());
    const QRect list = Device(dialog->DeviceList()->geometry());
    const QRgb background = dialog->palette().color(QPalette::Window).rgb();
    auto line = [&](QRgb pixel) { return DarkerBy(pixel, background, 40); };

    // The caption: text pixels above the list.
    QRect caption;
    for (int y = g.top(); y < list.top(); ++y) {
        for (int x = g.left(); x <= g.right(); ++x) {
            if (qGray(shot.pixel(x, y)) < 100) caption |= QRect(x, y, 1, 1);
        }
    }
    ASSERT_FALSE(caption.isEmpty());
    const int frameLeft =
        Column(shot, g.left(), g.left() + Span(2), caption.bottom() + 1, list.top() - 1, line);
    ASSERT_GE(frameLeft, 0) << "the left edge is missing or too faint";
    EXPECT_GE(caption.left() - frameLeft, Span(4)) << "the caption touches the frame's edge";
    // The frame's left edge runs down to its bottom, beside the list.
    EXPECT_GE(Column(shot, frameLeft, frameLeft, caption.bottom() + 1, g.bottom() - Span(3), line),
              0);
    // The top line runs from the left edge to the caption and on from it to the right edge,
    // level with the caption's baseline.
    const int top = Row(shot, caption.top(), caption.bottom() + Span(3), caption.right() + Span(6),
                        g.right() - Span(3), line);
    ASSERT_GE(top, 0) << "no top line beside the caption";
    EXPECT_GE(Row(shot, top - Span(1), top + Span(1), frameLeft + Span(2), caption.left() - Span(4),
                  line),
              0)
        << "no top line before the caption";
    EXPECT_LT(caption.right(), g.right() - Span(8));
}

}  // namespace
}  // namespace korvane::qt
