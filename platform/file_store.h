// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <string_view>

namespace korvane::platform {

enum class FileKind {
    Missing,
    Regular,
    Other,  // a folder, device, socket, ... or a path that cannot be examined
};

// Whole files at host paths (after HostPath), for tools that lay out a device's files.
class IFileStore {
public:
    virtual ~IFileStore() = default;
    // Symbolic links are followed, as the profile calls follow them.
    virtual FileKind Kind(const std::string& path) = 0;
    // Creates every missing folder of `folder`; false with the system's reason in `error`.
    virtual bool CreateFolders(const std::string& folder, std::string& error) = 0;
    // Puts `bytes` at `path` as one step: a reader sees the old file or the new one, never a
    // part. Without `replace` an existing file stays and the call fails. False with the
    // system's reason in `error`.
    virtual bool WriteWholeFile(const std::string& path, std::string_view bytes, bool replace,
                                std::string& error) = 0;
};

}  // namespace korvane::platform
