// SPDX-License-Identifier: MIT
#pragma once

#include <functional>
#include <string>

namespace korvane::platform {

// What a program tells the host backend about where this host keeps things, read once by its
// entry point. Empty texts take the backend's defaults; the Win32 backend needs neither.
struct HostConfig {
    // The tree that drive paths and the registry file map into on POSIX ("" for
    // /var/lib/korvane).
    std::string deviceRoot;
    // The resolver file reported and edited on POSIX ("" for /etc/resolv.conf).
    std::string resolverFile;
};

// The configuration from the program's environment, KORVANE_ROOT and KORVANE_RESOLV_CONF;
// `lookup` is the entry point's way of reading a variable (std::getenv), nullptr when unset.
inline HostConfig HostConfigFrom(const std::function<const char*(const char*)>& lookup) {
    const auto text = [&lookup](const char* name) {
        const char* value = lookup(name);
        return value != nullptr ? std::string(value) : std::string();
    };
    return {text("KORVANE_ROOT"), text("KORVANE_RESOLV_CONF")};
}

}  // namespace korvane::platform
