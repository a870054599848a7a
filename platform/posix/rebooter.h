// SPDX-License-Identifier: MIT
#pragma once

#include "platform/rebooter.h"

namespace korvane::platform {

// sync(), then reboot(RB_AUTOBOOT): no application is asked. Without CAP_SYS_BOOT the call
// fails and RebootHost says why. Inside a PID namespace other than the first, the kernel
// ends that namespace instead (its init dies of SIGHUP) and the call does not return.
class CSystemRebooter final : public IRebooter {
public:
    Outcome RebootHost() override;
};

}  // namespace korvane::platform
