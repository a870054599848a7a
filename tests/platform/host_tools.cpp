// SPDX-License-Identifier: MIT
#include "tests/platform/host_tools.h"

#include <sys/stat.h>
#include <unistd.h>

namespace korvane::test {

bool Ip(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"ip"};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv).ExitCode() == 0;
}

std::string IpOutput(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"ip"};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv).out;
}

// PID 1 may live in a namespace of its own on a container host, so the comparison is with the
// parent: scripts/in-netns switches namespaces inside the test's own process.
bool InPrivateNetworkNamespace() {
    struct stat own {};
    struct stat parent {};
    const std::string parentNs = "/proc/" + std::to_string(::getppid()) + "/ns/net";
    return ::stat("/proc/self/ns/net", &own) == 0 && ::stat(parentNs.c_str(), &parent) == 0 &&
           (own.st_ino != parent.st_ino || own.st_dev != parent.st_dev);
}

CVethPair::CVethPair(std::string ifname, std::string peer) : name(std::move(ifname)) {
    if (!InPrivateNetworkNamespace()) return;
    ok = Ip({"link", "add", "name", name, "type", "veth", "peer", "name", peer}) &&
         Ip({"link", "set", "dev", name, "up"}) && Ip({"link", "set", "dev", peer, "up"});
}

CVethPair::~CVethPair() {
    if (InPrivateNetworkNamespace()) Ip({"link", "del", "dev", name});
}

}  // namespace korvane::test
