// SPDX-License-Identifier: MIT
#include "platform/win32/rebooter.h"

#include <windows.h>

#include <string>

#include "platform/win32/wide_text.h"

namespace korvane::platform {
namespace {

// Restarts the machine in two steps: the process first switches on its shutdown privilege, then
// asks the system for a forced reboot. The order matters, because a process token normally holds
// this privilege disabled and ExitWindowsEx refuses without it.
bool EnableShutdownPrivilege() {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) {
        return false;
    }
    TOKEN_PRIVILEGES privileges{};
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    bool enabled =
        ::LookupPrivilegeValueW(nullptr, SE_SHUTDOWN_NAME, &privileges.Privileges[0].Luid);
    if (enabled) {
        // Succeeds also when the privilege is not held: only the error code tells.
        enabled = ::AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr) &&
                  ::GetLastError() == ERROR_SUCCESS;
    }
    ::CloseHandle(token);
    return enabled;
}

}  // namespace

Outcome CWin32Rebooter::RebootHost() {
    if (!EnableShutdownPrivilege()) {
        return Outcome::Failed("SeShutdownPrivilege: " + SystemMessage(::GetLastError()));
    }
    // EWX_FORCE keeps programs from holding up the restart, so their unsaved data is lost. The
    // call only begins the shutdown and returns, so Done means accepted, and the caller's code
    // still runs for a while.
    if (::ExitWindowsEx(EWX_REBOOT | EWX_FORCE, 0) == 0) {
        return Outcome::Failed("ExitWindowsEx: " + SystemMessage(::GetLastError()));
    }
    return Outcome::Done();
}

}  // namespace korvane::platform
