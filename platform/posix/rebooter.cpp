// SPDX-License-Identifier: MIT
#include "platform/posix/rebooter.h"

#include <sys/reboot.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>

#include "platform/posix/system_message.h"

namespace korvane::platform {
namespace {

// systemd stops the service early in a reboot, after the units that came up after it; those
// have 90 s each (systemd's default stop timeout). One that still runs after this was never
// stopped: the reboot did not happen.
constexpr std::chrono::seconds kOrderlyRebootBound{120};

Outcome ForceReboot() {
    // A forced restart skips the orderly shutdown, so the files just written must reach the disk.
    ::sync();
    if (::reboot(RB_AUTOBOOT) == 0) return Outcome::Done();
    return Outcome::Failed("reboot: " + SystemMessage(errno));
}

// Whether PID 1 of this process's own PID namespace is systemd, the system's manager: then its
// reboot stops every service in order. A signal to PID 1 reaches the init of the namespace the
// process lives in, so the checks only need to tell a systemd there from anything else; a
// mistake must never signal an init that is not systemd, which the signal would end.
bool SystemdIsThisNamespacesInit() {
    // sd_booted(): systemd made this folder at its start.
    struct stat run {};
    if (::stat("/run/systemd/system", &run) != 0 || !S_ISDIR(run.st_mode)) return false;
    // A service's main process is PID 1's own child.
    if (::getppid() != 1) return false;
    // More than one entry: /proc is that of an outer namespace, whose PID 1 is not ours.
    std::ifstream status("/proc/self/status");
    std::string line;
    bool nsPidSeen = false;
    while (std::getline(status, line)) {
        if (line.rfind("NSpid:", 0) != 0) continue;
        std::istringstream pids(line.substr(6));
        int count = 0;
        for (std::string pid; pids >> pid;) ++count;
        if (count != 1) return false;
        nsPidSeen = true;
    }
    if (!nsPidSeen) return false;
    // The unit's ProtectProc=invisible hides PID 1; where it shows, it must be systemd.
    std::ifstream comm("/proc/1/comm");
    std::string name;
    if (comm && std::getline(comm, name) && name != "systemd") return false;
    return true;
}

}  // namespace

Outcome CSystemRebooter::RebootHost() {
    // SIGRTMIN+5 is systemd's "start reboot.target, replacing every other job": the same as
    // systemctl reboot, without a bus to talk to.
    if (SystemdIsThisNamespacesInit() && ::kill(1, SIGRTMIN + 5) == 0) {
        // The orderly reboot ends this process; should it not come, the forced one follows.
        // Detached, so that stopping the responder in the meantime is not held up by the wait.
        try {
            std::thread([] {
                std::this_thread::sleep_for(kOrderlyRebootBound);
                // Nobody is left to tell should it fail: the host runs on as it would have.
                static_cast<void>(ForceReboot());
            }).detach();
        } catch (const std::system_error&) {
            // No thread for the fallback: systemd has the reboot, which is the likely outcome.
        }
        return Outcome::Done();
    }
    return ForceReboot();
}

}  // namespace korvane::platform
