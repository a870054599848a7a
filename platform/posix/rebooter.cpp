// SPDX-License-Identifier: MIT
#include "platform/posix/rebooter.h"

#include <sys/reboot.h>
#include <unistd.h>

namespace korvane::platform {

bool CSystemRebooter::RebootHost() {
    // A forced restart skips the orderly shutdown, so the files just written must reach the disk.
    ::sync();
    return ::reboot(RB_AUTOBOOT) == 0;
}

}  // namespace korvane::platform
