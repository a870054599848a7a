// SPDX-License-Identifier: MIT
#pragma once

#include "platform/file_store.h"

namespace korvane::platform {

// New files get mode 0644; the temporary file sits next to the target, so that the last step
// is a rename (replace) or a link, which fails when the target exists. The temporary file's
// flock marks the write under way: a kill releases it, so the next write takes the file over.
class CPosixFileStore final : public IFileStore {
public:
    FileKind Kind(const std::string& path) override;
    Outcome CreateFolders(const std::string& folder) override;
    Result<std::string> ReadWholeFile(const std::string& path, std::size_t limit) override;
    Outcome WriteWholeFile(const std::string& path, std::string_view bytes, bool replace) override;
    Outcome RemoveLeftover(const std::string& path) override;
};

}  // namespace korvane::platform
