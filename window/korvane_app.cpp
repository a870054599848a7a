// SPDX-License-Identifier: MIT
#include "window/korvane_app.h"

#include "common/version.h"
#include "common/version_record.h"

namespace korvane {

bool CkorvaneApp::InitInstance(platform::IProfileFiles& profiles,
                               const std::function<void()>& runDialog) {
    // Of the Windows start-up steps nothing remains here: the themed controls that
    // InitCommonControlsEx enables come from the toolkit's style, no window hosts an ActiveX
    // control, and with no per-user settings SetRegistryKey has nothing to name. The Help
    // command has no help to show either.
    CGlobalVersion::WriteVersionRecord(profiles, kVersionSection, kProgramVersion, kVersionFile);
    if (runDialog) runDialog();
    return false;
}

}  // namespace korvane
