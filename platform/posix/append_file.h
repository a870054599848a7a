// SPDX-License-Identifier: MIT
#pragma once

#include "platform/append_file.h"

namespace korvane::platform {

// O_APPEND: the system puts each write at the end as one step, whoever else writes.
class CPosixAppendFiles final : public IAppendFiles {
public:
    Result<std::unique_ptr<IAppendFile>> OpenForAppend(const std::string& path,
                                                       bool makeFolders) override;
};

}  // namespace korvane::platform
