// SPDX-License-Identifier: MIT
// Helpers for tests that change real interfaces: only ever inside the test's own network
// namespace, which RequirePrivateNetworkNamespace proves before anything is changed.
#pragma once

#include <signal.h>

#include <string>
#include <vector>

#include "tests/support/env_scope.h"
#include "tests/support/process.h"

namespace korvane::test {

// SIGCHLD set to `handler` for the scope, as a supervisor or shell may leave it to a program.
class CSigchldScope {
public:
    explicit CSigchldScope(void (*handler)(int), int flags = 0) {
        struct sigaction set {};
        set.sa_handler = handler;
        set.sa_flags = flags;
        sigemptyset(&set.sa_mask);
        ok = ::sigaction(SIGCHLD, &set, &saved) == 0;
    }
    ~CSigchldScope() { ::sigaction(SIGCHLD, &saved, nullptr); }
    CSigchldScope(const CSigchldScope&) = delete;
    CSigchldScope& operator=(const CSigchldScope&) = delete;
    bool Ok() const { return ok; }

private:
    struct sigaction saved {};
    bool ok = false;
};

// Runs `ip` with these arguments; true when it exited with 0.
bool Ip(const std::vector<std::string>& args);
std::string IpOutput(const std::vector<std::string>& args);

// True when this process's network namespace is not that of its parent.
bool InPrivateNetworkNamespace();

// A veth pair, both ends up; deleted with the object.
class CVethPair {
public:
    CVethPair(std::string name, std::string peer);
    CVethPair(const CVethPair&) = delete;
    CVethPair& operator=(const CVethPair&) = delete;
    ~CVethPair();
    bool Ok() const { return ok; }

private:
    std::string name;
    bool ok = false;
};

}  // namespace korvane::test
