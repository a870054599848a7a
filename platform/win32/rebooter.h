// SPDX-License-Identifier: MIT
#pragma once

#include "platform/rebooter.h"

namespace korvane::platform {

// Enables SeShutdownPrivilege on the process token, then a forced restart (EWX_REBOOT |
// EWX_FORCE, reason 0). Fails when either step does, naming it.
class CWin32Rebooter final : public IRebooter {
public:
    Outcome RebootHost() override;
};

}  // namespace korvane::platform
