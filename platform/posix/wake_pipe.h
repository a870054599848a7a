// SPDX-License-Identifier: MIT
#pragma once

namespace korvane::platform {

// Ends a blocked poll from another thread: the read end goes into the poll set, Signal makes
// it readable and keeps it so, since the byte is never read back.
class CWakePipe {
public:
    CWakePipe() = default;
    CWakePipe(const CWakePipe&) = delete;
    CWakePipe& operator=(const CWakePipe&) = delete;
    ~CWakePipe();

    // False when the system refuses the pipe.
    bool Open();
    int ReadEnd() const { return readEnd; }
    // Safe from any thread, any number of times.
    void Signal();

private:
    int readEnd = -1;
    int writeEnd = -1;
};

}  // namespace korvane::platform
