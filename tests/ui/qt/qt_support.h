// SPDX-License-Identifier: MIT
#pragma once

#include <gtest/gtest.h>
#include <QApplication>
#include <QCoreApplication>
#include <QLineEdit>
#include <QTableWidget>
#include <QTest>
#include <chrono>
#include <functional>
#include <string>

#include "base/utf.h"
#include "tests/support/fake_view.h"
#include "tests/support/wait.h"
#include "ui/qt/device_dialog.h"

namespace korvane::qt::test {

inline QApplication*& AppSlot() {
    static QApplication* app = nullptr;
    return app;
}

// One application object per test process, made on first use on the platform that
// QT_QPA_PLATFORM names (offscreen unless the test chose one).
inline QApplication& App() {
    QApplication*& app = AppSlot();
    if (app == nullptr) {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
            qputenv("QT_QPA_PLATFORM", "offscreen");
        }
        static int argc = 1;
        static char name[] = "korvane_qt_test";
        static char* argv[] = {name, nullptr};
        app = new QApplication(argc, argv);
    }
    return *app;
}

// Ends the application object after the last test, before static destruction, where Qt's own
// objects would outlive what they depend on.
class CQtEnvironment final : public ::testing::Environment {
public:
    void TearDown() override {
        delete AppSlot();
        AppSlot() = nullptr;
    }
};
inline ::testing::Environment* const kQtEnvironment =
    ::testing::AddGlobalTestEnvironment(new CQtEnvironment);

// Runs the event loop until `done` holds or `timeout` passes.
inline bool WaitFor(const std::function<bool()>& done,
                    std::chrono::milliseconds timeout = korvane::test::kWaitLimit) {
    return korvane::test::WaitUntil(done, timeout, [](std::chrono::milliseconds pause) {
        QTest::qWait(static_cast<int>(pause.count()));
    });
}

// Initialises the dialog (a port bound) and puts it on screen.
inline void Open(CDeviceDialog& dialog) {
    ASSERT_TRUE(dialog.InitDialog());
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
}

// Types `digits` over the last part of the IP field, as a user re-addressing a device does.
inline void RetypeLastIpPart(CDeviceDialog& dialog, const char* digits) {
    QLineEdit* last = dialog.Field(AddressField::Ip)->Part(3);
    last->setFocus();
    last->selectAll();
    QTest::keyClicks(last, digits);
}

inline std::string Cell(const CDeviceDialog& dialog, int row, int column) {
    const auto* item = dialog.DeviceList()->item(row, column);
    return item != nullptr ? item->text().toStdString() : std::string("<none>");
}

// The field as shown, blank parts as "_".
inline std::string Shown(const CDeviceDialog& dialog, AddressField field) {
    std::string text;
    for (int i = 0; i < 4; ++i) {
        const QString part = dialog.Field(field)->PartText(i);
        if (i != 0) text += '.';
        text += part.isEmpty() ? std::string("_") : part.toStdString();
    }
    return text;
}

// Clicks the middle of a row's first cell, with `modifiers`.
inline void ClickRow(CDeviceDialog& dialog, int row,
                     Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTableWidget* list = dialog.DeviceList();
    const QRect cell = list->visualRect(list->model()->index(row, 0));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, modifiers, cell.center());
}

// The dialog's control (by its template id) that holds the keyboard focus, or "<none>".
inline std::string FocusedControl(const CDeviceDialog& dialog) {
    for (QWidget* w = QApplication::focusWidget(); w != nullptr; w = w->parentWidget()) {
        if (w->parentWidget() == &dialog) return w->objectName().toStdString();
    }
    return "<none>";
}

// A key pressed on whatever has the focus.
inline void PressKey(Qt::Key key) { QTest::keyClick(QApplication::focusWidget(), key); }

}  // namespace korvane::qt::test
