// SPDX-License-Identifier: MIT
#include "platform/posix/wake_pipe.h"

#include <fcntl.h>
#include <unistd.h>

namespace korvane::platform {

bool CWakePipe::Open() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    readEnd = CUniqueFd(ends[0]);
    writeEnd = CUniqueFd(ends[1]);
    return true;
}

void CWakePipe::Signal() {
    // A full pipe is as readable as one byte: a failed write changes nothing.
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(writeEnd.Get(), &byte, 1);
}

}  // namespace korvane::platform
