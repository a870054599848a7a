// SPDX-License-Identifier: MIT
#pragma once

namespace korvane::platform {

class IRebooter {
public:
    virtual ~IRebooter() = default;
    // Restarts the host at once, asking no running application. False when the restart could
    // not be started (no privilege); the caller then carries on.
    virtual bool RebootHost() = 0;
};

}  // namespace korvane::platform
