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

    // Opens `path` below HKEY_LOCAL_MACHINE in `view` with full access; fails, saying why, when
    // that is refused.
    Outcome Open(platform::IRegistry& registry, std::u16string_view path,
                 platform::RegistryView view) {
        return Take(registry.OpenLocalMachineKey(path, view));
    }
    // The same with read access only.
    Outcome OpenToRead(platform::IRegistry& registry, std::u16string_view path,
                       platform::RegistryView view) {
        return Take(registry.OpenLocalMachineKeyToRead(path, view));
    }
    platform::IRegistryKey* Key() const { return hKey.get(); }

private:
    Outcome Take(Result<std::unique_ptr<platform::IRegistryKey>> opened) {
        hKey.reset();
        if (!opened) return opened.outcome();
        hKey = std::move(*opened);
        return Outcome::Done();
    }

    std::unique_ptr<platform::IRegistryKey> hKey;
};

}  // namespace korvane
