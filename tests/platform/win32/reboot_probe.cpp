// SPDX-License-Identifier: MIT
// Never run on its own: only scripts/check-reboot starts it, in a Wine prefix of its own.
#include <windows.h>

#include <cstdio>

#include "platform/win32/rebooter.h"

int main() {
    std::printf("rebooting\n");
    std::fflush(stdout);
    if (!korvane::platform::CWin32Rebooter().RebootHost()) {
        std::printf("refused\n");
        return 4;
    }
    // A restart ends this process; still running after this long, it did not happen.
    ::Sleep(20000);
    std::printf("survived\n");
    return 3;
}
