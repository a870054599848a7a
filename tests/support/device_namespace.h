// SPDX-License-Identifier: MIT
#pragma once

#include <sys/types.h>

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
    // The first process in the namespace whose name (/proc/PID/comm) is `name`; -1: none.
    pid_t ProcessInside(const std::string& name) const;

private:
    CChildProcess holder;
};

// Ends the `name` process that a test started in `device` (SIGTERM, by its PID) when it goes:
// a PID namespace's `unshare --fork` waits for its child and ignores the SIGTERM that ends the
// test's child process, so the program itself is asked to stop first.
class CStopInside {
public:
    CStopInside(const CDeviceNamespace& device, std::string name)
        : device(device), name(std::move(name)) {}
    ~CStopInside();
    CStopInside(const CStopInside&) = delete;
    CStopInside& operator=(const CStopInside&) = delete;

private:
    const CDeviceNamespace& device;
    std::string name;
};

}  // namespace korvane::test
