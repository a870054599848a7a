// SPDX-License-Identifier: MIT
// The window in high-contrast palettes, as a real X server draws it: every text stands out from
// its background in the palette's colours, backgrounds are the palette's, and the keyboard's
// focus shows on every tab stop. The pictures are kept in the build tree as
// tests/ui/qt/korvane-contrast-<palette>.png.
#include <gtest/gtest.h>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>

#include <string>

#include "tests/support/device_host.h"
#include "tests/support/raw_udp.h"
#include "tests/ui/qt/qt_support.h"
#include "tests/ui/qt/x_server.h"
#include "ui/qt/translations.h"

namespace korvane::qt {
namespace {

struct ContrastPalette {
    const char* name;
    QColor background, text, highlight, highlightedText;
};

QPalette Make(const ContrastPalette& p) {
    QPalette palette;
    for (const auto role : {QPalette::Window, QPalette::Base, QPalette::Button,
                            QPalette::AlternateBase, QPalette::ToolTipBase}) {
        palette.setColor(role, p.background);
    }
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText,
                            QPalette::BrightText, QPalette::ToolTipText, QPalette::Light,
                            QPalette::Midlight, QPalette::Dark, QPalette::Mid, QPalette::Shadow}) {
        palette.setColor(role, p.text);
    }
    palette.setColor(QPalette::Highlight, p.highlight);
    palette.setColor(QPalette::HighlightedText, p.highlightedText);
    return palette;
}

// Pixels of `area` that stand out from `background` as text does.
int Standing(const QImage& image, const QRect& area, QColor background) {
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (std::abs(qGray(image.pixel(x, y)) - qGray(background.rgb())) > 120) ++n;
        }
    }
    return n;
}

class ContrastDrawingTest : public ::testing::TestWithParam<ContrastPalette> {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(test::XServerPid() > 0 || test::StartXServer()); }
    void SetUp() override {
        test::App();
        ASSERT_TRUE(UseLanguage(UiLanguage::Chinese));
        before = QApplication::palette();
        QApplication::setPalette(Make(GetParam()));
        dialog =
            std::make_unique<CDeviceDialog>(host.sockets, korvane::test::Responder(host.services));
        ASSERT_NO_FATAL_FAILURE(test::Open(*dialog));
        dialog->activateWindow();
        QTest::mouseClick(dialog->findChild<QPushButton*>("1001"), Qt::LeftButton);
        host.network.Deliver({korvane::test::HandMadeReply("001a2b3c4d5e", "10.66.0.21",
                                                           "10.66.0.1", "255.255.255.0", "")});
        host.network.Deliver({korvane::test::HandMadeReply("001a2b3c4d5f", "10.66.1.22",
                                                           "10.66.1.1", "255.255.0.0", "8.8.8.8")});
        ASSERT_TRUE(host.watched.WaitIdle(2));
        ASSERT_TRUE(test::WaitFor([&] { return dialog->DeviceList()->rowCount() == 2; }));
        test::ClickRow(*dialog, 1);
    }
    void TearDown() override {
        dialog.reset();
        QApplication::setPalette(before);
    }
    // The window once the X server has drawn the picked row's IP in its field.
    QImage Shot() {
        QImage shot;
        const QRect ip = dialog->Field(AddressField::Ip)->geometry();
        EXPECT_TRUE(test::WaitFor([&] {
            shot = dialog->screen()->grabWindow(dialog->winId()).toImage();
            return shot.width() >= ip.right() && Standing(shot, ip, GetParam().background) > 40;
        }));
        return shot;
    }
    QRect Rect(const char* name) const {
        auto* w = dialog->findChild<QWidget*>(name);
        return w != nullptr ? w->geometry() : QRect();
    }

    korvane::test::CDeviceHost host;
    std::unique_ptr<CDeviceDialog> dialog;
    QPalette before;
};

TEST_P(ContrastDrawingTest, EveryTextStandsOutAndTheBackgroundsAreThePalettes) {
    const ContrastPalette& p = GetParam();
    dialog->findChild<QWidget*>("1001")->setFocus();
    const QImage shot = Shot();
    const std::string path = test::ArtefactDir() + "/korvane-contrast-" + p.name + ".png";
    ASSERT_TRUE(shot.save(QString::fromStdString(path), "PNG")) << path;
    std::cout << "screenshot: " << path << std::endl;

    // Each text, in the palette's text colour on its background.
    for (const char* name : {"1001", "labelMAC", "labelIP", "labelMask", "labelGateway", "labelDNS",
                             "1005", "1006", "1007", "1008", "1009", "1010", "notice"}) {
        EXPECT_GT(Standing(shot, Rect(name), p.background), 15) << name;
    }
    const QRect group = Rect("machine");
    EXPECT_GT(Standing(shot, QRect(group.left(), group.top(), group.width() / 4, 14), p.background),
              15)
        << "the frame's caption";
    // The unpicked row's cells and the headings; the picked row in the highlight's colours.
    QTableWidget* list = dialog->DeviceList();
    const QPoint origin = list->viewport()->mapTo(dialog.get(), QPoint(0, 0));
    const QRect row0 = list->visualRect(list->model()->index(0, 0)).translated(origin);
    const QRect row1 = list->visualRect(list->model()->index(1, 1)).translated(origin);
    EXPECT_GT(Standing(shot, row0.adjusted(2, 1, -2, -1), p.background), 15) << "row 0";
    EXPECT_GT(Standing(shot, row1.adjusted(2, 1, -2, -1), p.highlight), 15) << "row 1";
    // Where nothing is drawn, the palette's background: no colour of the code's own.
    const QRect field = Rect("1009");
    const QRect empty(origin.x() + 10, row1.bottom() + 10, 40, 20);
    for (const QRect& r : {empty, QRect(field.right() - 8, field.top() + 3, 4, 4),
                           QRect(2, dialog->height() - 10, 20, 6)}) {
        for (int y = r.top(); y <= r.bottom(); ++y) {
            for (int x = r.left(); x <= r.right(); ++x) {
                ASSERT_LT(std::abs(qGray(shot.pixel(x, y)) - qGray(p.background.rgb())), 40)
                    << x << "," << y;
            }
        }
    }
}

// Each tab stop looks different with the keyboard's focus than without it.
TEST_P(ContrastDrawingTest, TheFocusShowsOnEveryTabStop) {
    // Focus shows once the keyboard moved it, as on the platform's dialogs.
    dialog->findChild<QWidget*>("1010")->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_TRUE(dialog->findChild<QWidget*>("1001")->hasFocus());
    QImage previous = Shot();
    QString previousName = "1001";
    for (const char* name : {"1003", "1006", "1007", "1008", "1009", "1010", "1001"}) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QImage now;
        const QRect r = Rect(name);
        const QRect before = Rect(previousName.toUtf8().constData());
        // Drawn anew: the control that has it and the one that had it both changed.
        EXPECT_TRUE(test::WaitFor([&] {
            now = dialog->screen()->grabWindow(dialog->winId()).toImage();
            return now.copy(r) != previous.copy(r) && now.copy(before) != previous.copy(before);
        })) << name
            << (now.copy(r) != previous.copy(r) ? " (gained: drawn)" : " (gained: same)")
            << (now.copy(before) != previous.copy(before) ? " (lost: drawn)" : " (lost: same)");
        previous = now;
        previousName = name;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Palettes, ContrastDrawingTest,
    ::testing::Values(ContrastPalette{"black", Qt::black, Qt::white, QColor(26, 235, 255),
                                      Qt::black},
                      ContrastPalette{"white", Qt::white, Qt::black, QColor(55, 0, 110), Qt::white},
                      ContrastPalette{"dark", QColor(32, 32, 32), QColor(230, 230, 230),
                                      QColor(0, 90, 160), Qt::white}),
    [](const ::testing::TestParamInfo<ContrastPalette>& palette) {
        return std::string(palette.param.name);
    });

}  // namespace
}  // namespace korvane::qt
