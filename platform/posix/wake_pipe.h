// SPDX-License-Identifier: MIT
#pragma once

#include "platform/posix/host_files.h"

namespace korvane::platform {

// Ends a blocked poll from another thread: the read end goes into the poll set, Signal makes
// it readable and keeps it so, since the byte is never read back.
class CWakePipe {
public:
    CWakePipe() = default;

    // False when the system refuses the pipe.
    bool Open();
    int ReadEnd() const { return readEnd.Get(); }
    // Safe from any thread, any number of times.
    void Signal();

private:
    CUniqueFd readEnd;
    CUniqueFd writeEnd;
};

}  // namespace korvane::platform
