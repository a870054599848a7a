// SPDX-License-Identifier: MIT
#include "tests/support/device_namespace.h"

#include <signal.h>

#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace korvane::test {

// Builds a second network namespace held by a sleeping child process and joins it to the caller's
// by a veth pair. The child must have left the caller's namespace before the pair is made, or dev0
// would land on the caller's side, and an old dh0 must be gone because the name is used again.
// Everything later finds the namespace through the child's PID.
CDeviceNamespace::CDeviceNamespace()
    : holder({"/usr/bin/unshare", "-n", "--", "/bin/sleep", "600"}) {
    const std::string own = RunShell("readlink /proc/self/ns/net");
    if (!WaitUntil([&] { return NetNs() != own; })) {
        throw std::runtime_error("no device namespace");
    }
    // An earlier device's namespace goes in the kernel's own time, and its dh0 with it.
    if (!WaitUntil([] { return RunShell("ip link show dh0 2>/dev/null").empty(); })) {
        throw std::runtime_error("dh0 of an earlier device namespace is still there");
    }
    RunShellStep("ip link add dh0 type veth peer name dev0 netns " + Pid());
    RunShellStep("ip addr add 10.77.0.1/24 broadcast + dev dh0");
    RunShellStep("ip link set dh0 up");
    Inside("ip link set lo up");
    Inside("ip addr add 10.77.0.2/24 broadcast + dev dev0");
    Inside("ip link set dev0 up");
}

std::vector<std::string> CDeviceNamespace::Enter(std::vector<std::string> argv) const {
    // `{"prog", "x"}` becomes `nsenter -t PID -n prog x`.
    argv.insert(argv.begin(), {"/usr/bin/nsenter", "-t", Pid(), "-n"});
    return argv;
}

void CDeviceNamespace::Inside(const std::string& command) const {
    RunShellStep("nsenter -t " + Pid() + " -n " + command);
}

std::string CDeviceNamespace::Mac() const {
    std::string mac =
        RunShell("nsenter -t " + Pid() + " -n ip -br link show dev dev0 | awk '{print $3}'");
    // The third column is the colon-separated address; 02:10:20:30:40:50 comes out as
    // 021020304050.
    std::erase_if(mac, [](char c) { return c == ':' || c == '\n'; });
    return mac;
}

std::string CDeviceNamespace::NetNs() const {
    return RunShell("readlink /proc/" + Pid() + "/ns/net");
}

pid_t CDeviceNamespace::ProcessInside(const std::string& name) const {
    const std::string netns = NetNs();
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string pid = entry.path().filename();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        // The kernel cuts comm to 15 characters, so a longer `name` finds nothing.
        if (ReadFileText(entry.path() / "comm") != name + "\n") continue;
        // A process may end during the scan; its link then fails to read and it is passed over.
        const auto ns = std::filesystem::read_symlink(entry.path() / "ns" / "net", error);
        if (!error && ns.string() + "\n" == netns) return std::stoi(pid);
    }
    return -1;
}

CStopInside::~CStopInside() {
    const pid_t pid = device.ProcessInside(name);
    // The check matters: `kill` with -1 would signal every process the caller may signal.
    if (pid > 0) ::kill(pid, SIGTERM);
}

}  // namespace korvane::test
