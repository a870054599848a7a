// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <vector>

#include "tests/support/process.h"

namespace korvane::test {

// A device host: a network namespace held by a sleeping process, with dev0 (10.77.0.2/24)
// joined to dh0 (10.77.0.1/24) in the caller's namespace, which must be a test's private one.
class CDeviceNamespace {
public:
    CDeviceNamespace();
    std::string Pid() const { return std::to_string(holder.Pid()); }
    // `argv` run inside the device's network namespace.
    std::vector<std::string> Enter(std::vector<std::string> argv) const;
    // A test-owned shell command run inside it; throws when it fails.
    void Inside(const std::string& command) const;
    // dev0's MAC as a device reports it: twelve hexadecimal digits.
    std::string Mac() const;

private:
    std::string NetNs() const { return "/proc/" + Pid() + "/ns/net"; }
    CChildProcess holder;
};

}  // namespace korvane::test
