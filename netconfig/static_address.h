// SPDX-License-Identifier: MIT
#pragma once

#include <string>

#include "platform/network_shell.h"
#include "platform/registry.h"
#include "platform/sleeper.h"

namespace korvane {

struct AddressApplicationServices {
    platform::IRegistry& registry;
    platform::INetworkShell& shell;
    platform::ISleeper& sleeper;
};

// Gives the adapter's connection a static address, mask and gateway and up to two DNS servers
// ("a;" or "a;b;"). Each change started is followed by its pause: 8, 12 or 16 seconds in all.
// Returns early, and silently, at the first text or lookup that fails.
void ApplyStaticAddress(const AddressApplicationServices& services, const std::string& adapterId,
                        const std::string& ip, const std::string& gateway, const std::string& mask,
                        const std::string& dns);

}  // namespace korvane
