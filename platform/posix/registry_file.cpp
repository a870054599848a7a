// SPDX-License-Identifier: MIT
#include "platform/posix/registry_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <vector>

#include "base/utf.h"
#include "base/utf16le.h"
#include "platform/posix/host_files.h"
#include "platform/posix/profile_files.h"

namespace korvane::platform {
namespace {

// Presents an INI file as the registry's local-machine tree: a key is a section named by this
// prefix plus the key's path, and a value is an entry in that section. OpenKey checks the path,
// the view and write permission, then looks for the section in the file's own list and hands out a
// CFileKey bound to the spelling found there, or to the requested one when creating. The key keeps
// no values: queries and sets go back through the profile calls, so the file stays the one source
// of truth.
constexpr std::u16string_view kRoot = u"HKEY_LOCAL_MACHINE\\";

char16_t FoldAscii(char16_t c) {
    return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 0x20) : c;
}

// Key and value names are ASCII in practice; other letters compare exactly.
bool SameName(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
    }
    return true;
}

// A profile call that lists names or reads a value, with a buffer that grows until the answer
// fits. `cut` is how many units short of the buffer a cut answer comes back.
template <class Call>
std::u16string ReadGrowing(Call call, std::uint32_t cut) {
    std::vector<char16_t> buffer(1024);
    for (;;) {
        const std::uint32_t size = static_cast<std::uint32_t>(buffer.size());
        // A cut answer comes back as exactly size - cut, so that count means "ask again". With
        // 1024 units a cut list returns 1022, and 1022 + 2 is not below 1024, so the buffer grows
        // to 4096. A whole string of 1023 units looks the same as a cut one and merely costs one
        // more round.
        const std::uint32_t n = call(buffer.data(), size);
        // No answer is longer than the largest file the profile calls read.
        if (n + cut < size || size > kMaxProfileFileBytes) return std::u16string(buffer.data(), n);
        buffer.resize(buffer.size() * 4);
    }
}

// Splits at the NULs, so "a", NUL, "b", NUL gives two names. Empty names are dropped, and a last
// name without its NUL still counts.
std::vector<std::u16string> SplitList(const std::u16string& list) {
    std::vector<std::u16string> names;
    std::size_t begin = 0;
    while (begin < list.size()) {
        std::size_t end = list.find(u'\0', begin);
        if (end == std::u16string::npos) end = list.size();
        if (end > begin) names.push_back(list.substr(begin, end - begin));
        begin = end + 1;
    }
    return names;
}

// True only for ENOENT: a file hidden by a permission or I/O error is not missing, and OpenKey
// must not treat it as new. As stat follows links, a dangling link counts as missing.
bool Missing(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) != 0 && errno == ENOENT;
}

// The result is a view into the caller's text, which has to outlive it. A path of backslashes
// alone becomes empty.
std::u16string_view WithoutTrailingBackslashes(std::u16string_view path) {
    while (!path.empty() && path.back() == u'\\') path.remove_suffix(1);
    return path;
}

// The entry of `names` that stands for `name`, as the file spells it.
std::optional<std::u16string> Listed(const std::vector<std::u16string>& names,
                                     std::u16string_view name) {
    // With names that differ only in ASCII case, the first in the file's order wins.
    for (const std::u16string& entry : names) {
        if (SameName(entry, name)) return entry;
    }
    return std::nullopt;
}

bool CopyString(std::u16string_view text, std::span<std::uint8_t> buffer, std::uint32_t& size) {
    // Sizes are in bytes and include the terminating NUL: "abc" needs (3 + 1) * 2 = 8. When the
    // buffer is smaller, nothing is copied and `size` tells the caller what to provide.
    const std::size_t bytes = (text.size() + 1) * 2;
    if (bytes > buffer.size()) {
        size = static_cast<std::uint32_t>(bytes);
        return false;
    }
    const std::string data = EncodeUtf16Le(text);
    std::copy(data.begin(), data.end(), buffer.begin());
    buffer[bytes - 2] = 0;
    buffer[bytes - 1] = 0;
    size = static_cast<std::uint32_t>(bytes);
    return true;
}

// The profile calls are held by reference and must outlive the key; the file and section names are
// its own copies, so their c_str() stays valid for each call.
class CFileKey final : public IRegistryKey {
public:
    CFileKey(IProfileFiles& profileFiles, std::u16string fileName, std::u16string sectionName)
        : profiles(profileFiles), file(std::move(fileName)), section(std::move(sectionName)) {}

    bool QueryValue(std::u16string_view name, std::span<std::uint8_t> buffer,
                    std::uint32_t& size) override {
        // The name list tells an absent value from an empty one.
        const auto names = SplitList(ReadGrowing(
            [this](char16_t* out, std::uint32_t n) {
                return profiles.GetPrivateProfileStringW(section.c_str(), nullptr, u"", out, n,
                                                         file.c_str());
            },
            2));
        const auto key = Listed(names, name);
        // `size` is left as it was here, whereas a buffer that is too small sets it to the bytes
        // needed; both return false.
        if (!key) return false;
        // Asks with the spelling from the file's list rather than the caller's.
        const std::u16string value = ReadGrowing(
            [this, &key](char16_t* out, std::uint32_t n) {
                return profiles.GetPrivateProfileStringW(section.c_str(), key->c_str(), u"", out, n,
                                                         file.c_str());
            },
            1);
        return CopyString(value, buffer, size);
    }

    Outcome SetStringValue(std::u16string_view name, std::u16string_view value) override {
        // A view need not end in a NUL, which the profile call relies on, hence the copies. An
        // empty value is still passed as a non-null pointer, so it stays distinct from a null one.
        const std::u16string key(name);
        const std::u16string data(value);
        if (!profiles.WritePrivateProfileStringW(section.c_str(), key.c_str(), data.c_str(),
                                                 file.c_str())) {
            return Outcome::Failed(Utf16ToUtf8(file) + ": " + Utf16ToUtf8(key) +
                                   " cannot be written");
        }
        return Outcome::Done();
    }

private:
    IProfileFiles& profiles;
    std::u16string file;
    std::u16string section;
};

}  // namespace

std::string RegistryFilePath(const HostConfig& config) {
    return DeviceRoot(config) + "/registry.ini";
}

CRegistryFile::CRegistryFile(IProfileFiles& profileFiles, const HostConfig& config)
    : profiles(profileFiles), filePath(RegistryFilePath(config)) {}

Result<std::unique_ptr<IRegistryKey>> CRegistryFile::OpenLocalMachineKey(std::u16string_view path,
                                                                         RegistryView view) {
    return OpenKey(path, view, Access::Full);
}

Result<std::unique_ptr<IRegistryKey>> CRegistryFile::CreateLocalMachineKey(std::u16string_view path,
                                                                           RegistryView view) {
    return OpenKey(path, view, Access::Create);
}

Result<std::unique_ptr<IRegistryKey>> CRegistryFile::OpenLocalMachineKeyToRead(
    std::u16string_view path, RegistryView view) {
    return OpenKey(path, view, Access::Read);
}

Result<std::unique_ptr<IRegistryKey>> CRegistryFile::OpenKey(std::u16string_view path,
                                                             RegistryView view, Access access) {
    const bool create = access == Access::Create;
    path = WithoutTrailingBackslashes(path);
    if (path.empty()) return Outcome::Failed("no key named");
    if (view != RegistryView::Bits64) {
        return Outcome::Failed(filePath + ": a registry file has no " + RegistryViewText(view));
    }
    const std::u16string file = Utf8ToUtf16(filePath);
    if (access != Access::Read && !MayWriteFile(filePath)) {
        const Outcome readable = profiles.Readable(file.c_str());
        return readable ? Outcome::Failed(filePath + ": this process may not write it") : readable;
    }

    const std::u16string section = std::u16string(kRoot) + std::u16string(path);
    const auto sections = SplitList(ReadGrowing(
        [this, &file](char16_t* out, std::uint32_t n) {
            return profiles.GetPrivateProfileStringW(nullptr, nullptr, u"", out, n, file.c_str());
        },
        2));
    // The file's own spelling of the section, which may end in a backslash too, is the one
    // the profile calls find.
    for (const std::u16string& name : sections) {
        if (SameName(WithoutTrailingBackslashes(name), section)) {
            return std::unique_ptr<IRegistryKey>(std::make_unique<CFileKey>(profiles, file, name));
        }
    }
    const Outcome readable = profiles.Readable(file.c_str());
    // A section, and a missing file, come with the first value set; a file that is there but
    // cannot be read gets nothing added.
    if (create && (readable || Missing(filePath))) {
        return std::unique_ptr<IRegistryKey>(std::make_unique<CFileKey>(profiles, file, section));
    }
    if (!readable) return readable;
    return Outcome::Failed(filePath + ": no section [" + Utf16ToUtf8(section) + "]");
}

}  // namespace korvane::platform
