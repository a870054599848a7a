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
// Gateway "0.0.0.0" leaves the connection without a default route. Returns early at the first
// text, lookup or change that fails, tracing "address step failed: <reason>".
void ApplyStaticAddress(const AddressApplicationServices& services, const std::string& adapterId,
                        const std::string& ip, const std::string& gateway, const std::string& mask,
                        const std::string& dns);

}  // namespace korvane
