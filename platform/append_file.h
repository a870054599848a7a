// SPDX-License-Identifier: MIT
#pragma once
// Files that text is only ever added to, such as a record of changes: each addition is one
// write at the file's end, so two programs adding at once never lose or mix each other's lines.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/outcome.h"

namespace korvane::platform {

class IAppendFile {
public:
    virtual ~IAppendFile() = default;
    // `bytes` at the file's end, with one write; fails with the system's reason, also when the
    // system took only a part of them.
    virtual Outcome Append(std::string_view bytes) = 0;
};

// Why an append failed that the system took only a part of: the rest, in a second write, could
// land after another program's line.
inline std::string ShortAppendReason(const std::string& path, std::size_t written,
                                     std::size_t size) {
    return path + ": only " + std::to_string(written) + " of " + std::to_string(size) +
           " bytes written";
}

class IAppendFiles {
public:
    virtual ~IAppendFiles() = default;
    // `path` opened for adding only, created when missing (its missing folders too, with
    // `makeFolders`); fails with "PATH: why". Nothing is read of what the file holds.
    virtual Result<std::unique_ptr<IAppendFile>> OpenForAppend(const std::string& path,
                                                               bool makeFolders) = 0;
};

// Who runs the program and where such a user keeps what programs record for them; read once
// by the entry point. A text that cannot be found is empty.
struct UserPlace {
    // The user's state folder: XDG_STATE_HOME or ~/.local/state on POSIX, the local
    // application data folder on Windows.
    std::string stateFolder;
    std::string user;
    std::string host;
};

// `lookup` is the entry point's way of reading a variable (std::getenv), nullptr when unset.
UserPlace UserPlaceFrom(const std::function<const char*(const char*)>& lookup);

}  // namespace korvane::platform
