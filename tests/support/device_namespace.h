// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <vector>

#include "tests/support/process.h"

namespace korvane::test {

// A device host: a network namespace held by a sleeping process, with dev0 (10.77.0.2/24)
// joined to dh0 (10.77.0.1/24) in the caller's own (private) namespace.
class CDeviceNamespace {
public:
    CDeviceNamespace();
    std::string Pid() const { return std::to_string(holder.Pid()); }
    // `argv` run inside the device's network namespace.
    std::vector<std::string> Enter(std::vector<std::string> argv) const;
    void Inside(const std::string& command) const;
    std::string Mac() const;
    // The namespace's identity as /proc/PID/ns/net shows it ("net:[...]").
    std::string NetNs() const;

private:
    CChildProcess holder;
};

}  // namespace korvane::test
