// SPDX-License-Identifier: MIT
#include "platform/posix/rebooter.h"

#include <sys/reboot.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace korvane::platform {

Outcome CSystemRebooter::RebootHost() {
    // A forced restart skips the orderly shutdown, so the files just written must reach the disk.
    ::sync();
    if (::reboot(RB_AUTOBOOT) == 0) return Outcome::Done();
    return Outcome::Failed(std::string("reboot: ") + std::strerror(errno));
}

}  // namespace korvane::platform
