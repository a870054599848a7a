// SPDX-License-Identifier: MIT
// The program `korvane`: the device list window.
#include <QApplication>
#include <QWindow>
#include <cstdio>
#include <cstdlib>

#include "window/korvane_app.h"
#include "common/quenlow_global.h"
#include "common/steady_sleeper.h"
#include "platform/host_services.h"
#include "responder/responder.h"
#include "ui/qt/app_icon.h"
#include "ui/qt/device_dialog.h"
#include "ui/qt/translations.h"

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
    using namespace korvane;
    // QApplication's start-up stands for the framework's own instance initialisation; its
    // style provides the themed controls.
    QApplication application(argc, argv);
    // Wayland and the desktop match the window to korvane.desktop by this name.
    QApplication::setDesktopFileName(QStringLiteral("korvane"));
    QApplication::setWindowIcon(qt::AppIcon());
    qt::UseLanguage(qt::ProgramLanguage());
    CShownNotice shown;
    if (std::getenv("KORVANE_SHOWN_NOTICE") != nullptr) application.installEventFilter(&shown);

    const auto host = platform::CreateHostServices(
        platform::HostConfigFrom([](const char* name) { return std::getenv(name); }));
    CQuenlowGlobal::SetEventSink(host->eventLog.get());
    CSteadySleeper sleeper;  // for the responder that the hidden Test button starts
    theApp.InitInstance(*host->profiles, [&] {
        qt::CDeviceDialog dialog(*host->sockets, std::make_unique<CResponderPeer<CResponder>>(
                                                     ResponderServices::FromHost(*host, sleeper)));
        dialog.InitDialog();
        dialog.exec();
    });
    CQuenlowGlobal::SetEventSink(nullptr);
    return 0;
}
