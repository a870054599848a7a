// SPDX-License-Identifier: MIT
#pragma once
// The one way the POSIX backend puts a new file in place: whole, through the one temporary
// name beside it (TemporaryPathFor), so that no reader, kill, crash or full disk meets half a
// file and what a killed write left is found by the next one.

#include <sys/stat.h>

#include <string>
#include <string_view>

#include "base/outcome.h"

namespace korvane::platform {

// `bytes` at `path` as one step: a rename over it with `replace`, otherwise a link, which fails
// when `path` exists. The temporary file's flock marks the write under way until its name is
// gone: a kill releases it, so the next write takes a leftover over (a link or anything but a
// plain file by that name is removed, never written through), and a write under way elsewhere
// makes this one fail rather than wait. The new file gets the mode, owner and group of `like`
// (the group alone where the owner cannot be given away), or 0644 and this process's. A
// failure names `path` with the system's reason.
Outcome PutWholeFile(const std::string& path, std::string_view bytes, bool replace,
                     const struct stat* like = nullptr);

// Removes the temporary file that a killed write of `path` left; done when there is none.
Outcome RemoveLeftoverOf(const std::string& path);

}  // namespace korvane::platform
