// SPDX-License-Identifier: MIT
#pragma once

#include "base/outcome.h"

namespace korvane::platform {

class IRebooter {
public:
    virtual ~IRebooter() = default;
    // Restarts the host: at once, asking no running application, or where systemd runs the
    // machine through its orderly reboot. Fails, saying why, when the restart could not be
    // started (no privilege); the caller then carries on.
    virtual Outcome RebootHost() = 0;
};

}  // namespace korvane::platform
