// SPDX-License-Identifier: MIT
#include "platform/posix/profile_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/utf.h"
#include "base/utf16le.h"
#include "platform/posix/host_files.h"
#include "platform/posix/ini_text.h"
#include "platform/windows_path.h"

namespace korvane::platform {
namespace {

using Name = std::optional<std::u16string>;

struct FileData {
    bool utf16 = false;
    std::string narrow;   // the whole file unless it is UTF-16
    std::u16string wide;  // the units after the BOM
    std::string oddTail;  // a UTF-16 file's odd last byte, put back where it was
    struct stat info {};
};

enum class Load { kOk, kMissing, kFailed };

Load ReadFile(const std::string& path, FileData& data) {
    // O_NONBLOCK only so that a FIFO by that name cannot hang the call.
    CUniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.Get() < 0) return errno == ENOENT ? Load::kMissing : Load::kFailed;
    if (::fstat(fd.Get(), &data.info) != 0 || !S_ISREG(data.info.st_mode)) return Load::kFailed;
    std::string bytes;
    if (!ReadAll(fd.Get(), bytes)) return Load::kFailed;
    // Only the UTF-16LE mark counts; Windows reads a UTF-8 mark as part of the first line.
    if (bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE') {
        data.utf16 = true;
        data.wide = DecodeUtf16Le(std::string_view(bytes).substr(2));
        if ((bytes.size() - 2) % 2 != 0) data.oddTail = bytes.back();
    } else {
        data.narrow = std::move(bytes);
    }
    return Load::kOk;
}

std::string Utf16LeBytes(std::u16string_view units, std::string_view tail) {
    return "\xFF\xFE" + EncodeUtf16Le(units) + std::string(tail);
}

std::string DirectoryOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A hidden name beside the file (a rename cannot cross file systems), short enough for
// NAME_MAX whatever the file's own name.
std::string TempNameFor(const std::string& path) {
    static std::atomic<unsigned> counter{0};
    const std::size_t cut = path.rfind('/') + 1;  // 0 when there is no '/'
    const auto tick = std::chrono::steady_clock::now().time_since_epoch().count();
    return path.substr(0, cut) + "." + path.substr(cut, 120) + "." + std::to_string(::getpid()) +
           "-" + std::to_string(counter++) + "-" + std::to_string(tick % 1000000007) + ".tmp";
}

void SyncDirectory(const std::string& dir) {
    CUniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.Get() >= 0) ::fsync(fd.Get());
}

// Puts a complete new file in place by rename, so that no reader, crash or full disk ever
// meets half a file.
bool ReplaceFile(const std::string& path, std::string_view bytes, const struct stat* old) {
    const mode_t mode = old != nullptr ? (old->st_mode & 07777) : 0666;
    std::string temp;
    int raw = -1;
    for (int attempt = 0; attempt < 16 && raw < 0; ++attempt) {
        temp = TempNameFor(path);
        raw = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (raw < 0 && errno != EEXIST) return false;
    }
    if (raw < 0) return false;
    CUniqueFd fd(raw);
    bool ok = WriteAll(fd.Get(), bytes);
    if (ok && old != nullptr) {
        // Owner first: chown clears set-id bits, which the chmod then restores. Keeping the
        // group alone is the best an unprivileged caller can do.
        if (::fchown(fd.Get(), old->st_uid, old->st_gid) != 0 &&
            ::fchown(fd.Get(), static_cast<uid_t>(-1), old->st_gid) != 0) {
            // The file stays ours; its permission bits below still match the old file.
        }
        ok = ::fchmod(fd.Get(), mode) == 0;
    }
    ok = ok && ::fsync(fd.Get()) == 0;
    ok = fd.Close() && ok;
    ok = ok && ::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) {
        ::unlink(temp.c_str());
        return false;
    }
    SyncDirectory(DirectoryOf(path));
    return true;
}

// Writing through a symbolic link updates its target and keeps the link.
std::string LinkTarget(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
    char* real = ::realpath(path.c_str(), nullptr);
    if (real == nullptr) return path;
    std::string target(real);
    std::free(real);
    return target;
}

// What a get call hands back before it is cut to the caller's buffer.
struct Answer {
    std::u16string text;
    bool list = false;  // names, each ended by a NUL
};

Answer Query(const Name& section, const Name& key, std::u16string fallback, const char* file) {
    FileData data;
    const bool loaded =
        file != nullptr && *file != '\0' && ReadFile(HostPath(file), data) == Load::kOk;
    const auto visit = [&data](const auto& fn) {
        return data.utf16 ? fn(CIniText<char16_t>(data.wide)) : fn(CIniText<char>(data.narrow));
    };
    if (!section || !key) {
        Answer answer{{}, true};
        if (!loaded) return answer;
        const auto names = visit(
            [&](const auto& doc) { return section ? doc.KeyNames(*section) : doc.SectionNames(); });
        for (const std::u16string& name : names) {
            answer.text += name;
            answer.text += u'\0';
        }
        return answer;
    }
    while (!fallback.empty() && fallback.back() == u' ') fallback.pop_back();
    if (loaded) {
        auto value = visit([&](const auto& doc) { return doc.Value(*section, *key); });
        if (value) return {std::move(*value), false};
    }
    return {std::move(fallback), false};
}

template <class C>
std::uint32_t CopyOut(std::basic_string_view<C> text, bool list, C* buffer, std::uint32_t size) {
    if (buffer == nullptr || size == 0) return 0;
    if (!list) {
        const std::size_t n = std::min<std::size_t>(text.size(), size - 1);
        std::copy_n(text.data(), n, buffer);
        buffer[n] = C{};
        return static_cast<std::uint32_t>(n);
    }
    if (text.size() < size) {
        std::copy_n(text.data(), text.size(), buffer);
        buffer[text.size()] = C{};
        if (text.empty() && size > 1) buffer[1] = C{};
        return static_cast<std::uint32_t>(text.size());
    }
    if (size < 2) {
        buffer[0] = C{};
        return 0;
    }
    std::copy_n(text.data(), size - 2, buffer);
    buffer[size - 2] = C{};
    buffer[size - 1] = C{};
    return size - 2;
}

bool Write(const Name& section, const Name& key, const Name& value, const char* file) {
    if (!section || file == nullptr || *file == '\0') return false;
    const auto request = CheckIniWrite(*section, key, value);
    if (!request) return false;
    const std::string path = LinkTarget(HostPath(file));
    FileData data;
    switch (ReadFile(path, data)) {
        case Load::kFailed:
            return false;
        case Load::kMissing:
            if (!request->key || !request->value) {
                // Windows leaves an empty file behind after deleting from a missing one. No
                // O_TRUNC: a file that appeared meanwhile keeps its content.
                CUniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
                return fd.Get() >= 0 && fd.Close();
            }
            return ReplaceFile(path, CIniText<char>({}).Apply(*request), nullptr);
        case Load::kOk:
            break;
    }
    std::string bytes;
    if (data.utf16) {
        const std::u16string edited = CIniText<char16_t>(data.wide).Apply(*request);
        if (edited == data.wide) return true;
        bytes = Utf16LeBytes(edited, data.oddTail);
    } else {
        bytes = CIniText<char>(data.narrow).Apply(*request);
        if (bytes == data.narrow) return true;
    }
    return MayWriteFile(path) && ReplaceFile(path, bytes, &data.info);
}

Name FromWide(const char16_t* s) { return s != nullptr ? Name(s) : std::nullopt; }
Name FromNarrow(const char* s) { return s != nullptr ? Name(Utf8ToUtf16(s)) : std::nullopt; }

std::string FileName(const char16_t* file) {
    return file != nullptr ? Utf16ToUtf8(file) : std::string();
}

}  // namespace

std::uint32_t CPosixProfileFiles::GetPrivateProfileIntW(const char16_t* section,
                                                        const char16_t* key,
                                                        std::int32_t defaultValue,
                                                        const char16_t* file) {
    const auto fallback = static_cast<std::uint32_t>(defaultValue);
    if (section == nullptr || key == nullptr || file == nullptr) return fallback;
    const std::u16string text =
        Query(FromWide(section), FromWide(key), u"", FileName(file).c_str()).text;
    if (text.empty()) return fallback;
    return ParseProfileInteger(text);
}

std::uint32_t CPosixProfileFiles::GetPrivateProfileStringW(const char16_t* section,
                                                           const char16_t* key,
                                                           const char16_t* defaultValue,
                                                           char16_t* buffer, std::uint32_t size,
                                                           const char16_t* file) {
    if (buffer == nullptr || size == 0) return 0;
    const std::string name = FileName(file);
    const Answer answer =
        Query(FromWide(section), FromWide(key), defaultValue != nullptr ? defaultValue : u"",
              file != nullptr ? name.c_str() : nullptr);
    return CopyOut<char16_t>(answer.text, answer.list, buffer, size);
}

std::uint32_t CPosixProfileFiles::GetPrivateProfileStringA(const char* section, const char* key,
                                                           const char* defaultValue, char* buffer,
                                                           std::uint32_t size, const char* file) {
    if (buffer == nullptr || size == 0) return 0;
    const Answer answer =
        Query(FromNarrow(section), FromNarrow(key),
              defaultValue != nullptr ? Utf8ToUtf16(defaultValue) : std::u16string(), file);
    // Counted in bytes, so a cut may split a character, as a double-byte code page does on
    // Windows; it always ends inside the buffer.
    return CopyOut<char>(Utf16ToUtf8(answer.text), answer.list, buffer, size);
}

bool CPosixProfileFiles::WritePrivateProfileStringW(const char16_t* section, const char16_t* key,
                                                    const char16_t* value, const char16_t* file) {
    const std::string name = FileName(file);
    return Write(FromWide(section), FromWide(key), FromWide(value),
                 file != nullptr ? name.c_str() : nullptr);
}

bool CPosixProfileFiles::WritePrivateProfileStringA(const char* section, const char* key,
                                                    const char* value, const char* file) {
    return Write(FromNarrow(section), FromNarrow(key), FromNarrow(value), file);
}

}  // namespace korvane::platform
