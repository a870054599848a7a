// SPDX-License-Identifier: MIT
#include "platform/win32/profile_files.h"

#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "base/ini_text.h"
#include "platform/win32/wide_text.h"

namespace korvane::platform {
namespace {

// Passes profile (INI) calls on to the system, with a check in front of the writes. Reads go
// straight through. Both write calls first refuse an unnamed file, then let SafeWrite judge
// section, key and value, and hand the system trimmed names with the untouched value. Throughout,
// a null argument must stay distinct from an empty one, because null tells the system to delete.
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

// An empty text gives a present but empty string, not nullopt: as a value, the first writes "key="
// and the second removes the key.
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

// Trims a narrow name for the system call and owns the trimmed copy, so the pointer from get() is
// good only while this object lives.
class NarrowName {
public:
    explicit NarrowName(const char* text) : present(text != nullptr) {
        if (present) trimmed = std::string(TrimIniName(std::string_view(text)));
    }
    const char* get() const { return present ? trimmed.c_str() : nullptr; }

private:
    // Kept apart from the text so that an empty name is not passed on as null: a null key would
    // make the system delete the whole section.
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

bool NotThere(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

// The POSIX backend's words where they exist, so that a reason reads the same on either host.
std::string ErrorReason(const std::string& path, DWORD error) {
    if (NotThere(error)) return path + ": " + std::strerror(ENOENT);
    if (error == ERROR_ACCESS_DENIED) return path + ": " + std::strerror(EACCES);
    return path + ": " + SystemMessage(error);
}

class CHandle {
public:
    explicit CHandle(HANDLE handle) : handle(handle) {}
    ~CHandle() {
        if (handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
    }
    CHandle(const CHandle&) = delete;
    CHandle& operator=(const CHandle&) = delete;
    HANDLE get() const { return handle; }
    bool valid() const { return handle != INVALID_HANDLE_VALUE; }

private:
    HANDLE handle;
};

// Opened for its attributes only: no data is read, so a pipe or device never blocks here.
HANDLE OpenForAttributes(const std::u16string& path) {
    return ::CreateFileW(AsWide(path.c_str()), FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// The upper-case drive letter of a full or final path ("D:\...", "\\?\D:\..."); 0 for
// other forms (a share).
char16_t DriveOf(std::u16string_view path) {
    if (path.starts_with(u"\\\\?\\")) path.remove_prefix(4);
    if (path.size() < 2 || path[1] != u':') return 0;
    const char16_t letter = path[0];
    return letter >= u'a' && letter <= u'z' ? char16_t(letter - u'a' + u'A') : letter;
}

std::u16string FullPath(const char16_t* file) {
    std::u16string full(MAX_PATH, u'\0');
    for (;;) {
        const DWORD length = ::GetFullPathNameW(AsWide(file), static_cast<DWORD>(full.size()),
                                                AsWide(full.data()), nullptr);
        if (length == 0) return std::u16string(file);
        if (length < full.size()) return full.substr(0, length);
        full.assign(length, u'\0');
    }
}

// Whether the open `handle` lies on the drive that `fullPath` names: a link (a symbolic link,
// a junction, a mount point) anywhere on the path may lead elsewhere. Where the system cannot
// say, the path counts as leaving.
bool StaysOnItsDrive(HANDLE handle, const std::u16string& fullPath) {
    std::u16string final(MAX_PATH, u'\0');
    DWORD length = ::GetFinalPathNameByHandleW(handle, AsWide(final.data()),
                                               static_cast<DWORD>(final.size()), VOLUME_NAME_DOS);
    if (length >= final.size()) {
        final.assign(length + 1, u'\0');
        length = ::GetFinalPathNameByHandleW(handle, AsWide(final.data()),
                                             static_cast<DWORD>(final.size()), VOLUME_NAME_DOS);
    }
    if (length == 0 || length >= final.size()) return false;
    const char16_t drive = DriveOf(fullPath);
    return drive != 0 && DriveOf(std::u16string_view(final).substr(0, length)) == drive;
}

// What the POSIX backend guarantees of every profile file, with the system's calls: a regular
// file (no folder, device, pipe or reparse point), at most kMaxProfileFileBytes; a write also
// only where every link on the way keeps it on the drive it names. Done for a file that is not
// there: a read gives the defaults, a write creates it (unless its name is a link to nothing).
Outcome CheckProfileFile(const char16_t* file, bool forWrite) {
    const std::string path = ToNarrow(file, CP_UTF8);
    const std::u16string full = FullPath(file);
    const auto notRegular = [&path] { return Outcome::Failed(path + ": not a regular file"); };
    const auto outside = [&path] { return Outcome::Failed(path + ": outside the device's drive"); };
    const CHandle handle(OpenForAttributes(full));
    if (!handle.valid()) {
        const DWORD error = ::GetLastError();
        if (!NotThere(error)) return Outcome::Failed(ErrorReason(path, error));
        if (!forWrite) return Outcome::Done();
        // Made here, empty, so that the system's write finds a file: a name that exists but
        // does not open is a link to nothing, which the write would create wherever it points.
        const CHandle made(::CreateFileW(AsWide(full.c_str()), FILE_READ_ATTRIBUTES | DELETE, 0,
                                         nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!made.valid()) {
            const DWORD createError = ::GetLastError();
            if (createError == ERROR_FILE_EXISTS || createError == ERROR_ALREADY_EXISTS) {
                return notRegular();
            }
            // A missing folder fails the write itself, with the system's reason.
            return NotThere(createError) ? Outcome::Done()
                                         : Outcome::Failed(ErrorReason(path, createError));
        }
        if (!StaysOnItsDrive(made.get(), full)) {
            FILE_DISPOSITION_INFO disposition{};
            disposition.DeleteFile = TRUE;
            ::SetFileInformationByHandle(made.get(), FileDispositionInfo, &disposition,
                                         sizeof disposition);
            return outside();
        }
        return Outcome::Done();
    }
    if (::GetFileType(handle.get()) != FILE_TYPE_DISK) return notRegular();
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle.get(), &info)) {
        return Outcome::Failed(ErrorReason(path, ::GetLastError()));
    }
    // The name's own attributes too: the handle's are those of a link's target.
    const DWORD own = ::GetFileAttributesW(AsWide(full.c_str()));
    constexpr DWORD kNotRegular =
        FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE | FILE_ATTRIBUTE_REPARSE_POINT;
    if ((info.dwFileAttributes & kNotRegular) != 0 ||
        (own != INVALID_FILE_ATTRIBUTES && (own & kNotRegular) != 0)) {
        return notRegular();
    }
    const std::uint64_t size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
    if (size > kMaxProfileFileBytes) return Outcome::Failed(TooLargeReason(path));
    if (forWrite && !StaysOnItsDrive(handle.get(), full)) return outside();
    return Outcome::Done();
}

bool ReadableFile(const char16_t* file) {
    return UsableFile(file) && CheckProfileFile(file, false);
}

// What the system answers for a file that is not there: the default without its trailing
// blanks, cut to the buffer; an empty list where names are listed.
template <typename Char>
std::uint32_t DefaultAnswer(const Char* defaultValue, bool listing, Char* buffer,
                            std::uint32_t size) {
    if (buffer == nullptr || size == 0) return 0;
    if (listing) {
        buffer[0] = 0;
        if (size > 1) buffer[1] = 0;
        return 0;
    }
    std::basic_string_view<Char> text =
        defaultValue != nullptr ? std::basic_string_view<Char>(defaultValue)
                                : std::basic_string_view<Char>();
    while (!text.empty() && text.back() == Char(' ')) text.remove_suffix(1);
    const std::size_t count = std::min<std::size_t>(text.size(), size - 1);
    std::copy_n(text.data(), count, buffer);
    buffer[count] = 0;
    return static_cast<std::uint32_t>(count);
}

}  // namespace

std::uint32_t CWin32ProfileFiles::GetPrivateProfileIntW(const char16_t* section,
                                                        const char16_t* key,
                                                        std::int32_t defaultValue,
                                                        const char16_t* file) {
    if (!ReadableFile(file)) return static_cast<std::uint32_t>(defaultValue);
    return ::GetPrivateProfileIntW(AsWide(section), AsWide(key), defaultValue, AsWide(file));
}

std::uint32_t CWin32ProfileFiles::GetPrivateProfileStringW(const char16_t* section,
                                                           const char16_t* key,
                                                           const char16_t* defaultValue,
                                                           char16_t* buffer, std::uint32_t size,
                                                           const char16_t* file) {
    if (!ReadableFile(file)) {
        return DefaultAnswer(defaultValue, section == nullptr || key == nullptr, buffer, size);
    }
    return ::GetPrivateProfileStringW(AsWide(section), AsWide(key), AsWide(defaultValue),
                                      AsWide(buffer), size, AsWide(file));
}

std::uint32_t CWin32ProfileFiles::GetPrivateProfileStringA(const char* section, const char* key,
                                                           const char* defaultValue, char* buffer,
                                                           std::uint32_t size, const char* file) {
    if (file == nullptr || file[0] == '\0' || !CheckProfileFile(ToWide(file, CP_ACP).c_str(), false)) {
        return DefaultAnswer(defaultValue, section == nullptr || key == nullptr, buffer, size);
    }
    return ::GetPrivateProfileStringA(section, key, defaultValue, buffer, size, file);
}

bool CWin32ProfileFiles::WritePrivateProfileStringW(const char16_t* section, const char16_t* key,
                                                    const char16_t* value, const char16_t* file) {
    // The system would take a missing file name for win.ini.
    if (!UsableFile(file)) return Refuse("no file named");
    const std::string path = ToNarrow(file, CP_UTF8);
    const std::optional<IniWrite> write = SafeWrite(section, key, value);
    if (!write) return Refuse(path + ": a text that would add lines of its own");
    // Without a section the system writes nothing and creates no file.
    if (const Outcome checked = section != nullptr ? CheckProfileFile(file, true) : Outcome::Done();
        !checked) {
        return Refuse(checked.reason());
    }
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
    if (const Outcome checked = section != nullptr
                                    ? CheckProfileFile(ToWide(file, CP_ACP).c_str(), true)
                                    : Outcome::Done();
        !checked) {
        return Refuse(checked.reason());
    }
    const NarrowName narrowSection(section);
    const NarrowName narrowKey(key);
    return Written(::WritePrivateProfileStringA(narrowSection.get(), narrowKey.get(), value, file),
                   file);
}

std::string CWin32ProfileFiles::LastWriteFailure() { return lastWriteFailure; }

Outcome CWin32ProfileFiles::Readable(const char16_t* file) {
    if (!UsableFile(file)) return Outcome::Failed("no file named");
    const DWORD attributes = ::GetFileAttributesW(AsWide(file));
    if (attributes == INVALID_FILE_ATTRIBUTES && NotThere(::GetLastError())) {
        return Outcome::Failed(ErrorReason(ToNarrow(file, CP_UTF8), ERROR_FILE_NOT_FOUND));
    }
    return CheckProfileFile(file, false);
}

}  // namespace korvane::platform
