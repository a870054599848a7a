// SPDX-License-Identifier: MIT
// The program `korvane.exe`: the device list window on Windows.
#include <windows.h>

#include <commctrl.h>

#include <cstdlib>

#include "window/korvane_app.h"
#include "common/quenlow_global.h"
#include "common/steady_sleeper.h"
#include "platform/host_services.h"
#include "responder/responder.h"
#include "ui/win32/device_dialog.h"

namespace {

korvane::CkorvaneApp theApp;

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
    using namespace korvane;
    INITCOMMONCONTROLSEX controls{};
    controls.dwSize = 8;
    controls.dwICC = 0xFF;  // ICC_WIN95_CLASSES
    InitCommonControlsEx(&controls);
    // No ActiveX control sits in the dialog, and with no per-user setting written no registry
    // key for them is named.
    const auto host = platform::CreateHostServices(
        platform::HostConfigFrom([](const char* name) { return std::getenv(name); }));
    CQuenlowGlobal::SetEventSink(host->eventLog.get());
    CSteadySleeper sleeper;  // for the responder that the hidden Test button starts
    theApp.InitInstance(*host->profiles, [&] {
        win32::CDeviceDialog dialog(instance, *host->sockets,
                                    std::make_unique<CResponderPeer<CResponder>>(
                                        ResponderServices::FromHost(*host, sleeper)));
        dialog.RunModal();
    });
    CQuenlowGlobal::SetEventSink(nullptr);
    return 0;
}
