// SPDX-License-Identifier: MIT
#pragma once

#include "platform/registry.h"

namespace korvane::platform {

// The system's registry: RegOpenKeyExW below HKEY_LOCAL_MACHINE with KEY_ALL_ACCESS,
// RegQueryValueExW, and RegCloseKey when the key object goes.
class CWin32Registry final : public IRegistry {
public:
    Result<std::unique_ptr<IRegistryKey>> OpenLocalMachineKey(std::u16string_view path) override;
};

}  // namespace korvane::platform
