// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <string_view>

#include "base/outcome.h"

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
    // Creates every missing folder of `folder`; fails with the system's reason.
    virtual Outcome CreateFolders(const std::string& folder) = 0;
    // Puts `bytes` at `path` as one step: a reader sees the old file or the new one, never a
    // part. Without `replace` an existing file stays and the call fails. A failure says the
    // system's reason.
    virtual Outcome WriteWholeFile(const std::string& path, std::string_view bytes,
                                   bool replace) = 0;
};

}  // namespace korvane::platform
