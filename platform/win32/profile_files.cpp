// SPDX-License-Identifier: MIT
#include "platform/win32/profile_files.h"

#include <windows.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "base/ini_text.h"
#include "platform/win32/wide_text.h"

namespace korvane::platform {
namespace {

bool UsableFile(const char16_t* file) { return file != nullptr && file[0] != u'\0'; }

// Why this thread's last write failed; the backend's answer to LastWriteFailure.
thread_local std::string lastWriteFailure;

bool Refuse(std::string reason) {
    lastWriteFailure = std::move(reason);
    return false;
}

// The system's word on a write it refused, in the POSIX backend's words where they exist.
bool Written(BOOL result, const std::string& path) {
    if (result != 0) return true;
    const DWORD error = ::GetLastError();
    if (error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL) {
        return Refuse(path + ": " + std::strerror(ENOSPC));
    }
    if (error == ERROR_ACCESS_DENIED) return Refuse(path + ": " + std::strerror(EACCES));
    if (error == ERROR_WRITE_PROTECT) return Refuse(path + ": " + std::strerror(EROFS));
    return Refuse(path + ": " + SystemMessage(error));
}

std::optional<std::u16string> Optional(const char16_t* text) {
    if (text == nullptr) return std::nullopt;
    return std::u16string(text);
}

// The shared rule on a call's arguments; null stands for a null argument, which deletes rather
// than writes. The names come back trimmed: the system would otherwise write their outer
// blanks into the file, which reading ignores.
std::optional<IniWrite> SafeWrite(const char16_t* section, const char16_t* key,
                                  const char16_t* value) {
    return CheckIniWrite(section != nullptr ? std::u16string_view(section) : std::u16string_view(),
                         Optional(key), Optional(value));
}

class NarrowName {
public:
    explicit NarrowName(const char* text) : present(text != nullptr) {
        if (present) trimmed = std::string(TrimIniName(std::string_view(text)));
    }
    const char* get() const { return present ? trimmed.c_str() : nullptr; }

private:
    bool present;
    std::string trimmed;
};

// The narrow calls' texts in the code page that the system reads them in.
class AnsiArgument {
public:
    explicit AnsiArgument(const char* text) {
        if (text != nullptr) wide = ToWide(text, CP_ACP);
        present = text != nullptr;
    }
    const char16_t* get() const { return present ? wide.c_str() : nullptr; }

private:
    std::u16string wide;
    bool present = false;
};

}  // namespace

std::uint32_t CWin32ProfileFiles::GetPrivateProfileIntW(const char16_t* section,
                                                        const char16_t* key,
                                                        std::int32_t defaultValue,
                                                        const char16_t* file) {
    return ::GetPrivateProfileIntW(AsWide(section), AsWide(key), defaultValue, AsWide(file));
}

std::uint32_t CWin32ProfileFiles::GetPrivateProfileStringW(const char16_t* section,
                                                           const char16_t* key,
                                                           const char16_t* defaultValue,
                                                           char16_t* buffer, std::uint32_t size,
                                                           const char16_t* file) {
    return ::GetPrivateProfileStringW(AsWide(section), AsWide(key), AsWide(defaultValue),
                                      AsWide(buffer), size, AsWide(file));
}

std::uint32_t CWin32ProfileFiles::GetPrivateProfileStringA(const char* section, const char* key,
                                                           const char* defaultValue, char* buffer,
                                                           std::uint32_t size, const char* file) {
    return ::GetPrivateProfileStringA(section, key, defaultValue, buffer, size, file);
}

bool CWin32ProfileFiles::WritePrivateProfileStringW(const char16_t* section, const char16_t* key,
                                                    const char16_t* value, const char16_t* file) {
    // The system would take a missing file name for win.ini.
    if (!UsableFile(file)) return Refuse("no file named");
    const std::string path = ToNarrow(file, CP_UTF8);
    const std::optional<IniWrite> write = SafeWrite(section, key, value);
    if (!write) return Refuse(path + ": a text that would add lines of its own");
    const wchar_t* sectionName = section != nullptr ? AsWide(write->section.c_str()) : nullptr;
    const wchar_t* keyName = write->key ? AsWide(write->key->c_str()) : nullptr;
    return Written(::WritePrivateProfileStringW(sectionName, keyName, AsWide(value), AsWide(file)),
                   path);
}

bool CWin32ProfileFiles::WritePrivateProfileStringA(const char* section, const char* key,
                                                    const char* value, const char* file) {
    if (file == nullptr || file[0] == '\0') return Refuse("no file named");
    if (!SafeWrite(AnsiArgument(section).get(), AnsiArgument(key).get(),
                   AnsiArgument(value).get())) {
        return Refuse(std::string(file) + ": a text that would add lines of its own");
    }
    const NarrowName narrowSection(section);
    const NarrowName narrowKey(key);
    return Written(::WritePrivateProfileStringA(narrowSection.get(), narrowKey.get(), value, file),
                   file);
}

std::string CWin32ProfileFiles::LastWriteFailure() { return lastWriteFailure; }

Outcome CWin32ProfileFiles::Readable(const char16_t* file) {
    if (!UsableFile(file)) return Outcome::Failed("no file named");
    const std::string path = ToNarrow(file, CP_UTF8);
    const DWORD attributes = ::GetFileAttributesW(AsWide(file));
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = ::GetLastError();
        // The words the POSIX backend uses, so that a reason reads the same on either host.
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
            return Outcome::Failed(path + ": " + std::strerror(ENOENT));
        }
        if (error == ERROR_ACCESS_DENIED) {
            return Outcome::Failed(path + ": " + std::strerror(EACCES));
        }
        return Outcome::Failed(path + ": " + SystemMessage(error));
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return Outcome::Failed(path + ": not a regular file");
    }
    return Outcome::Done();
}

}  // namespace korvane::platform
