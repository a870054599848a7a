// SPDX-License-Identifier: MIT
#pragma once

#include "platform/registry.h"

namespace korvane::platform {

// The system's registry: RegOpenKeyExW / RegCreateKeyExW below HKEY_LOCAL_MACHINE with
// KEY_ALL_ACCESS and the view's flag, RegQueryValueExW, RegSetValueExW, and RegCloseKey when
// the key object goes.
class CWin32Registry final : public IRegistry {
public:
    Result<std::unique_ptr<IRegistryKey>> OpenLocalMachineKey(std::u16string_view path,
                                                              RegistryView view) override;
    Result<std::unique_ptr<IRegistryKey>> CreateLocalMachineKey(std::u16string_view path,
                                                                RegistryView view) override;
    // KEY_READ and the view's flag.
    Result<std::unique_ptr<IRegistryKey>> OpenLocalMachineKeyToRead(std::u16string_view path,
                                                                    RegistryView view) override;
};

}  // namespace korvane::platform
