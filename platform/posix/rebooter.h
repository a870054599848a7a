// SPDX-License-Identifier: MIT
#pragma once

#include "platform/rebooter.h"

namespace korvane::platform {

// Where systemd is PID 1 of the process's own PID namespace (a service of a systemd machine),
// asks it for its orderly reboot and is done; should the process still run two minutes later,
// the forced one follows. Anywhere else the forced one at once: sync(), then
// reboot(RB_AUTOBOOT), no application is asked. Without CAP_SYS_BOOT that call fails and
// RebootHost says why. Inside a PID namespace other than the first, the kernel ends that
// namespace instead (its init dies of SIGHUP) and the call does not return.
class CSystemRebooter final : public IRebooter {
public:
    Outcome RebootHost() override;
};

}  // namespace korvane::platform
