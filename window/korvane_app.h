// SPDX-License-Identifier: MIT
#pragma once

#include <functional>

#include "platform/profile_files.h"

namespace korvane {

// The application object: records the version, then runs the one window until it closes.
// Holds nothing; what it works with is handed to InitInstance.
class CkorvaneApp {
public:
    // `runDialog` constructs the window, runs it modally and destroys it. Returns false: the
    // application ends when the window does.
    bool InitInstance(platform::IProfileFiles& profiles, const std::function<void()>& runDialog);
};

}  // namespace korvane
