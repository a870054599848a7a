// SPDX-License-Identifier: MIT
#pragma once

#include "platform/file_store.h"

namespace korvane::platform {

// Paths in UTF-8, '\' or '/' between folders. The temporary file sits next to the target, so
// the last step is a MoveFileEx in the same folder.
class CWin32FileStore final : public IFileStore {
public:
    FileKind Kind(const std::string& path) override;
    Outcome CreateFolders(const std::string& folder) override;
    Result<std::string> ReadWholeFile(const std::string& path, std::size_t limit) override;
    Outcome WriteWholeFile(const std::string& path, std::string_view bytes, bool replace) override;
    Outcome RemoveLeftover(const std::string& path) override;
};

}  // namespace korvane::platform
