// SPDX-License-Identifier: MIT
#pragma once

#include <memory>
#include <string_view>

#include "platform/registry.h"

namespace korvane {

// Owner of one open registry key, so that every way out of a function closes it.
class CRegeditCtrl {
public:
    CRegeditCtrl() = default;
    CRegeditCtrl(const CRegeditCtrl&) = delete;
    CRegeditCtrl& operator=(const CRegeditCtrl&) = delete;
    virtual ~CRegeditCtrl() = default;

    // Opens `path` below HKEY_LOCAL_MACHINE with full access; false when that is refused.
    bool Open(platform::IRegistry& registry, std::u16string_view path) {
        hKey = registry.OpenLocalMachineKey(path);
        return hKey != nullptr;
    }
    platform::IRegistryKey* Key() const { return hKey.get(); }

private:
    std::unique_ptr<platform::IRegistryKey> hKey;
};

}  // namespace korvane
