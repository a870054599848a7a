// SPDX-License-Identifier: MIT
// Stands in for the system's netsh.exe next to a test program: appends its own command line,
// as UTF-8 and one per line, to the file that KORVANE_NETSH_LOG names, and changes nothing.
#include <windows.h>

#include <string>

#include "base/utf.h"

int wmain() {
    wchar_t log[MAX_PATH];
    if (::GetEnvironmentVariableW(L"KORVANE_NETSH_LOG", log, MAX_PATH) == 0) return 2;
    const std::string line =
        korvane::Utf16ToUtf8(reinterpret_cast<const char16_t*>(::GetCommandLineW())) + "\n";
    HANDLE file = ::CreateFileW(log, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 3;
    DWORD written = 0;
    const bool ok =
        ::WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr) &&
        written == line.size();
    ::CloseHandle(file);
    return ok ? 0 : 4;
}
