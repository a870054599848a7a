// SPDX-License-Identifier: MIT
#include "platform/posix/wake_pipe.h"

#include <fcntl.h>
#include <unistd.h>

namespace korvane::platform {

CWakePipe::~CWakePipe() {
    if (readEnd >= 0) ::close(readEnd);
    if (writeEnd >= 0) ::close(writeEnd);
}

bool CWakePipe::Open() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    readEnd = ends[0];
    writeEnd = ends[1];
    return true;
}

void CWakePipe::Signal() {
    // A full pipe is as readable as one byte: a failed write changes nothing.
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(writeEnd, &byte, 1);
}

}  // namespace korvane::platform
