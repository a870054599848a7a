// SPDX-License-Identifier: MIT
#include "platform/win32/profile_files.h"

#include <windows.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/win32/wide_text.h"

namespace korvane::platform {
namespace {

bool IsBlank(char16_t c) {
    return c == u' ' || c == u'\t' || (c >= 0x0A && c <= 0x0D) || c == 0x1A;
}

std::u16string_view Trim(std::u16string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

bool HoldsLineBreak(std::u16string_view s) {
    return s.find_first_of(u"\r\n") != std::u16string_view::npos;
}

// Null stays null (a null key or value deletes); names lose their outer blanks, which reading
// ignores and which the system would otherwise write into the file.
class Name {
public:
    explicit Name(const char16_t* text) : present(text != nullptr) {
        if (present) trimmed = std::u16string(Trim(text));
    }
    const wchar_t* get() const { return present ? AsWide(trimmed.c_str()) : nullptr; }

private:
    bool present;
    std::u16string trimmed;
};

class NarrowName {
public:
    explicit NarrowName(const char* text) : present(text != nullptr) {
        if (!present) return;
        std::string_view view(text);
        const auto blank = [](char c) { return IsBlank(static_cast<unsigned char>(c)); };
        while (!view.empty() && blank(view.front())) view.remove_prefix(1);
        while (!view.empty() && blank(view.back())) view.remove_suffix(1);
        trimmed = std::string(view);
    }
    const char* get() const { return present ? trimmed.c_str() : nullptr; }

private:
    bool present;
    std::string trimmed;
};

bool UsableFile(const char16_t* file) { return file != nullptr && file[0] != u'\0'; }

// Null stands for a null argument, which deletes rather than writes.
bool SafeWrite(const char16_t* section, const char16_t* key, const char16_t* value) {
    if (section != nullptr) {
        const std::u16string_view text(section);
        if (HoldsLineBreak(text) || Trim(text).find(u']') != std::u16string_view::npos) {
            return false;
        }
    }
    if (key != nullptr) {
        const std::u16string_view text(key);
        const std::u16string_view trimmed = Trim(text);
        if (HoldsLineBreak(text) || trimmed.find(u'=') != std::u16string_view::npos ||
            (!trimmed.empty() && (trimmed.front() == u'[' || trimmed.front() == u';'))) {
            return false;
        }
    }
    return value == nullptr || !HoldsLineBreak(value);
}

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
    if (!UsableFile(file) || !SafeWrite(section, key, value)) return false;
    return ::WritePrivateProfileStringW(Name(section).get(), Name(key).get(), AsWide(value),
                                        AsWide(file)) != 0;
}

bool CWin32ProfileFiles::WritePrivateProfileStringA(const char* section, const char* key,
                                                    const char* value, const char* file) {
    if (file == nullptr || file[0] == '\0') return false;
    if (!SafeWrite(AnsiArgument(section).get(), AnsiArgument(key).get(),
                   AnsiArgument(value).get())) {
        return false;
    }
    // Blanks are single bytes in every ANSI code page, never part of a double-byte character.
    const NarrowName narrowSection(section);
    const NarrowName narrowKey(key);
    return ::WritePrivateProfileStringA(narrowSection.get(), narrowKey.get(), value, file) != 0;
}

std::string CWin32ProfileFiles::ReadProblem(const char16_t* file) {
    if (!UsableFile(file)) return "no file named";
    const std::string path = ToNarrow(file, CP_UTF8);
    const DWORD attributes = ::GetFileAttributesW(AsWide(file));
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = ::GetLastError();
        // The words the POSIX backend uses, so that a reason reads the same on either host.
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
            return path + ": " + std::strerror(ENOENT);
        }
        if (error == ERROR_ACCESS_DENIED) return path + ": " + std::strerror(EACCES);
        return path + ": " + SystemMessage(error);
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return path + ": not a regular file";
    return {};
}

}  // namespace korvane::platform
