// SPDX-License-Identifier: MIT
#pragma once

#include <gtest/gtest.h>
#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTableWidget>
#include <QTest>
#include <chrono>
#include <functional>
#include <string>

#include "base/utf.h"
#include "common/steady_sleeper.h"
#include "tests/support/device_fakes.h"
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

// The device side's host for the hidden Test button: fakes, with no registry key, so a press
// only traces its failure. Sockets come from the test.
struct FakeResponderHost {
    explicit FakeResponderHost(platform::ISocketFactory& sockets) : sockets(sockets) {}
    platform::ISocketFactory& sockets;
    korvane::test::FakeNetwork unusedNetwork;
    korvane::test::CEmptyProfileFiles profiles;
    korvane::test::CFakeRegistry registry;
    korvane::test::CFakeAdapterTable adapters;
    korvane::test::Timeline timeline;
    korvane::test::CFakeNetworkShell shell{timeline};
    korvane::test::CFakeRebooter rebooter{timeline};
    CSteadySleeper sleeper;
    ResponderServices services{sockets, profiles, registry, adapters, shell, rebooter, sleeper};
};

// Runs the event loop until `done` holds or `timeout` passes.
inline bool WaitFor(const std::function<bool()>& done,
                    std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeout.count()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QTest::qWait(1);
    }
    return true;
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

}  // namespace korvane::qt::test
