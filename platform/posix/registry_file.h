// SPDX-License-Identifier: MIT
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/profile_files.h"
#include "platform/registry.h"

namespace korvane::platform {

// HKEY_LOCAL_MACHINE as a profile file, registry.ini in the configuration's device root
// (default /var/lib/korvane): one section per key, named with its full path from
// "HKEY_LOCAL_MACHINE\", one entry per string value. Paths compare without letter case; a
// trailing backslash is ignored.
//
// Full access is the right to change the file: a key opens only when this process may write
// registry.ini. A file with no write bit at all is read-only for every user, root too, as the
// profile layer treats it.
class CRegistryFile final : public IRegistry {
public:
    // `profiles` must outlive this and every key.
    CRegistryFile(IProfileFiles& profiles, const HostConfig& config);
    // Only the 64-bit view: the file is one registry.
    Result<std::unique_ptr<IRegistryKey>> OpenLocalMachineKey(std::u16string_view path,
                                                              RegistryView view) override;
    // The section, and the file, appear with the first value set.
    Result<std::unique_ptr<IRegistryKey>> CreateLocalMachineKey(std::u16string_view path,
                                                                RegistryView view) override;
    // Also when this process may not write registry.ini; setting a value then fails.
    Result<std::unique_ptr<IRegistryKey>> OpenLocalMachineKeyToRead(std::u16string_view path,
                                                                    RegistryView view) override;

    // The file that this registry reads.
    const std::string& FilePath() const { return filePath; }

private:
    enum class Access { Read, Full, Create };
    Result<std::unique_ptr<IRegistryKey>> OpenKey(std::u16string_view path, RegistryView view,
                                                  Access access);

    IProfileFiles& profiles;
    std::string filePath;
};

}  // namespace korvane::platform
