// SPDX-License-Identifier: MIT
#pragma once

#include <functional>

#include "platform/profile_files.h"

namespace korvane {

// The application object: records the version, then runs the one window until it closes.
// Holds nothing; what it works with is handed to InitInstance.
class CkorvaneApp {
public:
    // The registry key that per-user settings would live under, below HKEY_CURRENT_USER's
    // Software and above the application's name; the program writes none, so nothing opens it.
    static constexpr const char16_t* kRegistryKeyName = u"应用程序向导生成的本地应用程序";

    // `runDialog` constructs the window, runs it modally and destroys it. Returns false: the
    // application ends when the window does.
    bool InitInstance(platform::IProfileFiles& profiles, const std::function<void()>& runDialog);
};

}  // namespace korvane
