// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/outcome.h"

namespace korvane::platform {

enum class FileKind {
    Missing,
    Regular,
    Other,  // a folder, device, socket, ... or a path that cannot be examined
};

// The one name beside `path` that a whole-file write of it goes through (".NAME.korvane-new"),
// so that what a killed write left is found, and replaced or removed, by the next one. `path`
// may separate its folders with '/' or '\'.
inline std::string TemporaryPathFor(const std::string& path) {
    const std::size_t cut = path.find_last_of("/\\") + 1;  // 0 when there is no separator
    // Short enough for any file system's name limit, whatever the file's own name.
    return path.substr(0, cut) + "." + path.substr(cut, 120) + ".korvane-new";
}

// Why a write failed that found another write of the same path under way.
inline std::string WriteUnderWayReason(const std::string& path) {
    return path + ": another write of it is under way";
}

// Whole files at host paths (after HostPath), for tools that lay out a device's files.
class IFileStore {
public:
    virtual ~IFileStore() = default;
    // Symbolic links are followed, as the profile calls follow them.
    virtual FileKind Kind(const std::string& path) = 0;
    // Creates every missing folder of `folder`; fails with the system's reason.
    virtual Outcome CreateFolders(const std::string& folder) = 0;
    // The whole of a regular file of at most `limit` bytes; fails with the reason otherwise.
    virtual Result<std::string> ReadWholeFile(const std::string& path, std::size_t limit) = 0;
    // Puts `bytes` at `path` as one step, through TemporaryPathFor(path): a reader sees the old
    // file or the new one, never a part, and a kill leaves at most the temporary file. Without
    // `replace` an existing file stays and the call fails. A write of the same path under way
    // elsewhere makes it fail rather than wait. A failure says the system's reason.
    virtual Outcome WriteWholeFile(const std::string& path, std::string_view bytes,
                                   bool replace) = 0;
    // Removes the temporary file that a killed write of `path` left; done when there is none.
    virtual Outcome RemoveLeftover(const std::string& path) = 0;
};

}  // namespace korvane::platform
