// SPDX-License-Identifier: MIT
// The program `korvane`: the device list window.
#include <QApplication>
#include <QWindow>
#include <cstdio>
#include <cstdlib>

#include "app/korvane_app.h"
#include "common/quenlow_global.h"
#include "common/steady_sleeper.h"
#include "platform/qt/app_icon.h"
#include "platform/qt/device_dialog.h"
#include "platform/qt/dialog_units.h"
#include "platform/system.h"

namespace {

korvane::CkorvaneApp theApp;

// With KORVANE_SHOWN_NOTICE set, prints "shown" on stdout when the window is first exposed:
// how start-up time is measured from outside.
class CShownNotice final : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Expose) {
            auto* window = qobject_cast<QWindow*>(watched);
            if (window != nullptr && window->isExposed()) {
                std::fputs("shown\n", stdout);
                std::fflush(stdout);
                qApp->removeEventFilter(this);
            }
        }
        return QObject::eventFilter(watched, event);
    }
};

}  // namespace

int main(int argc, char** argv) {
    // QApplication's start-up stands for the framework's own instance initialisation; its
    // style provides the themed controls.
    QApplication application(argc, argv);
    QApplication::setWindowIcon(korvane::qt::AppIcon());
    QFont font(korvane::qt::kDialogFontFamily);
    font.setPixelSize(korvane::qt::kDialogFontPixels);
    QApplication::setFont(font);
    CShownNotice shown;
    if (std::getenv("KORVANE_SHOWN_NOTICE") != nullptr) application.installEventFilter(&shown);

    const auto eventLog = korvane::platform::CreateSystemEventLog();
    korvane::CQuenlowGlobal::SetEventSink(eventLog.get());
    const auto sockets = korvane::platform::CreateSystemSockets();
    const auto profiles = korvane::platform::CreateSystemProfileFiles();
    // For the responder that the hidden Test button starts.
    const auto registry = korvane::platform::CreateSystemRegistry(*profiles);
    const auto adapters = korvane::platform::CreateSystemAdapterTable();
    const auto shell = korvane::platform::CreateSystemNetworkShell();
    const auto rebooter = korvane::platform::CreateSystemRebooter();
    korvane::CSteadySleeper sleeper;
    const korvane::ResponderServices responderServices{*sockets, *profiles, *registry, *adapters,
                                                       *shell,   *rebooter, sleeper};

    theApp.InitInstance(*profiles, [&] {
        korvane::qt::CDeviceDialog dialog(*sockets, responderServices);
        dialog.InitDialog();
        dialog.exec();
    });
    korvane::CQuenlowGlobal::SetEventSink(nullptr);
    return 0;
}
