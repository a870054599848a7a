// SPDX-License-Identifier: MIT
#include "platform/posix/profile_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/ini_text.h"
#include "base/utf.h"
#include "base/utf16le.h"
#include "platform/posix/file_replace.h"
#include "platform/posix/host_files.h"
#include "platform/windows_path.h"

namespace korvane::platform {
namespace {

constexpr std::chrono::milliseconds kSettleTime{2100};
constexpr std::size_t kCachedFiles = 16;

using Name = std::optional<std::u16string>;

struct FileData {
    bool utf16 = false;
    std::string narrow;   // the whole file unless it is UTF-16
    std::u16string wide;  // the units after the BOM
    std::string oddTail;  // a UTF-16 file's odd last byte, put back where it was
    struct stat info {};
};

// Only the UTF-16LE mark counts; Windows reads a UTF-8 mark as part of the first line.
void Decode(std::string& bytes, FileData& data) {
    if (bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE') {
        data.utf16 = true;
        data.wide = DecodeUtf16Le(std::string_view(bytes).substr(2));
        if ((bytes.size() - 2) % 2 != 0) data.oddTail = bytes.back();
    } else {
        data.narrow = std::move(bytes);
    }
}

// The locked descriptor's file, whole, within the size limit; errno says why not.
bool ReadLocked(int fd, FileData& data) {
    if (data.info.st_size > static_cast<off_t>(kMaxProfileFileBytes)) {
        errno = EFBIG;
        return false;
    }
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(data.info.st_size));
    if (::lseek(fd, 0, SEEK_SET) != 0 || !ReadAtMost(fd, kMaxProfileFileBytes, bytes)) {
        return false;
    }
    Decode(bytes, data);
    return true;
}

std::string Utf16LeBytes(std::u16string_view units, std::string_view tail) {
    return "\xFF\xFE" + EncodeUtf16Le(units) + std::string(tail);
}

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Opens `path` for an edit and takes its exclusive lock, on the file that the path still names
// once the lock is granted (another writer may have replaced it meanwhile). A missing file is
// created empty, as Windows leaves one. -1 with errno set when it cannot.
int LockForEdit(const std::string& path, struct stat& info) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + kFileLockWait;
    for (;;) {
        // No following: `path` is a link's target already, so a link here dangles, and creating
        // what it points to could put a file anywhere.
        CUniqueFd fd(
            ::open(path.c_str(), O_RDONLY | O_CREAT | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (fd.Get() < 0) return -1;
        if (::fstat(fd.Get(), &info) != 0) return -1;
        if (!S_ISREG(info.st_mode)) {
            errno = EINVAL;
            return -1;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (!LockWithin(fd.Get(), LOCK_EX, std::max(left, std::chrono::milliseconds{0}))) {
            return -1;
        }
        struct stat now {};
        if (::stat(path.c_str(), &now) == 0 && SameFile(now, info)) {
            // The size and times as they are under the lock.
            if (::fstat(fd.Get(), &info) != 0) return -1;
            return fd.Release();
        }
        if (Clock::now() >= deadline) {
            errno = EWOULDBLOCK;
            return -1;
        }
    }
}

// What a get call hands back before it is cut to the caller's buffer.
struct Answer {
    std::u16string text;
    bool list = false;   // names, each ended by a NUL
    bool found = false;  // the file was read, and held the value asked for
};

// The file times compared and subtracted here and the sizes checked hold past 2038 and 2 GiB
// only in 64 bits (a 32-bit target builds with _TIME_BITS=64 and _FILE_OFFSET_BITS=64).
static_assert(sizeof(time_t) >= 8 && sizeof(off_t) >= 8, "32-bit file times or sizes");

bool SameState(const struct stat& a, const struct stat& b) {
    return SameFile(a, b) && a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
           a.st_mtim.tv_nsec == b.st_mtim.tv_nsec && a.st_ctim.tv_sec == b.st_ctim.tv_sec &&
           a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// A file changed in place within one tick of the file system's clock keeps its times, so only
// a file that has been left alone for a while can be known unchanged by them.
bool Settled(const struct stat& info) {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const auto age = [&now](const struct timespec& t) {
        return std::chrono::seconds(now.tv_sec - t.tv_sec) +
               std::chrono::nanoseconds(now.tv_nsec - t.tv_nsec);
    };
    return age(info.st_mtim) >= kSettleTime && age(info.st_ctim) >= kSettleTime;
}

}  // namespace

// The last state of the files read, so that a file that has not changed is neither read nor
// parsed again for every poll.
struct CPosixProfileFiles::Cache {
    explicit Cache(const HostConfig& host) : config(host), deviceRoot(DeviceRoot(host)) {}

    const HostConfig config;
    const std::string deviceRoot;
    struct Entry {
        struct stat info {};
        std::shared_ptr<const FileData> data;
        std::map<std::u16string, Answer> answers;
    };
    std::mutex mutex;
    std::map<std::string, Entry> files;
};

namespace {

using Cache = CPosixProfileFiles::Cache;

// What names the answer of one lookup in the file.
std::u16string AnswerKey(const Name& section, const Name& key) {
    std::u16string out;
    out += section ? u's' : u'-';
    if (section) out += *section;
    out += u'\0';
    out += key ? u'k' : u'-';
    if (key) out += *key;
    return out;
}

Answer Compute(const FileData& data, const Name& section, const Name& key) {
    const auto visit = [&data](const auto& fn) {
        return data.utf16 ? fn(CIniText<char16_t>(data.wide)) : fn(CIniText<char>(data.narrow));
    };
    if (!section || !key) {
        Answer answer{{}, true, true};
        const auto names = visit(
            [&](const auto& doc) { return section ? doc.KeyNames(*section) : doc.SectionNames(); });
        for (const std::u16string& name : names) {
            answer.text += name;
            answer.text += u'\0';
        }
        return answer;
    }
    auto value = visit([&](const auto& doc) { return doc.Value(*section, *key); });
    if (!value) return {};
    return {std::move(*value), false, true};
}

// The answer of the file as it is now, or none when it cannot be read (errno says why).
std::optional<Answer> Lookup(Cache& cache, const std::string& path, const Name& section,
                             const Name& key) {
    CUniqueFd fd(OpenRegularForRead(path));
    if (fd.Get() < 0) {
        const int error = errno;
        std::lock_guard lock(cache.mutex);
        cache.files.erase(path);
        errno = error;
        return std::nullopt;
    }
    struct stat info {};
    if (::fstat(fd.Get(), &info) != 0) return std::nullopt;
    const std::u16string answerKey = AnswerKey(section, key);
    std::shared_ptr<const FileData> data;
    {
        std::lock_guard lock(cache.mutex);
        const auto found = cache.files.find(path);
        if (found != cache.files.end() && SameState(found->second.info, info)) {
            const auto answer = found->second.answers.find(answerKey);
            if (answer != found->second.answers.end()) return answer->second;
            data = found->second.data;
        }
    }
    if (!data) {
        if (!LockWithin(fd.Get(), LOCK_SH, kFileLockWait)) return std::nullopt;
        auto fresh = std::make_shared<FileData>();
        if (::fstat(fd.Get(), &fresh->info) != 0 || !ReadLocked(fd.Get(), *fresh)) {
            return std::nullopt;
        }
        info = fresh->info;
        data = std::move(fresh);
    }
    Answer answer = Compute(*data, section, key);
    if (Settled(info)) {
        std::lock_guard lock(cache.mutex);
        if (cache.files.size() >= kCachedFiles && cache.files.count(path) == 0) {
            cache.files.clear();
        }
        Cache::Entry& entry = cache.files[path];
        if (entry.data != data) entry = {info, data, {}};
        entry.answers[answerKey] = answer;
    }
    return answer;
}

Answer Query(Cache& cache, const Name& section, const Name& key, std::u16string fallback,
             const char* file) {
    std::optional<Answer> found;
    if (file != nullptr && *file != '\0') {
        found = Lookup(cache, HostPath(cache.config, file), section, key);
    }
    if (!section || !key) return found.value_or(Answer{{}, true, false});
    while (!fallback.empty() && fallback.back() == u' ') fallback.pop_back();
    if (found && found->found) return {std::move(found->text), false, true};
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

using KeyValues = std::vector<std::pair<Name, Name>>;

// Why this thread's last write failed; the backend's answer to LastWriteFailure.
thread_local std::string lastWriteFailure;

bool Refuse(std::string reason) {
    lastWriteFailure = std::move(reason);
    return false;
}

// faccessat leaves errno at 0 when only the file's mode bits refuse.
std::string WriteRefusal(const std::string& path) {
    const int error = errno;
    return error == 0 ? path + ": this process may not write it" : FileReason(path, error);
}

bool Write(Cache& cache, const Name& section, const KeyValues& keyValues, const char* file) {
    if (file == nullptr || *file == '\0') return Refuse("no file named");
    if (!section) return Refuse(std::string(file) + ": no section named");
    std::vector<IniWrite> requests;
    for (const auto& [key, value] : keyValues) {
        auto request = CheckIniWrite(*section, key, value);
        if (!request) return Refuse(std::string(file) + ": a text that would add lines of its own");
        requests.push_back(std::move(*request));
    }
    const std::string hostPath = HostPath(cache.config, file);
    const std::string path = LinkTarget(hostPath);
    // A drive path names a file of the device's tree; a link must not carry a write elsewhere.
    if (hostPath != file && !BelowRoot(cache.deviceRoot, path)) {
        return Refuse(path + ": outside the device's root");
    }
    {
        std::lock_guard lock(cache.mutex);
        cache.files.erase(path);
    }
    FileData data;
    // Held until the new file is in place: another process's read-modify-replace between our
    // read and our replace would otherwise be lost.
    CUniqueFd fd(LockForEdit(path, data.info));
    if (fd.Get() < 0 || !ReadLocked(fd.Get(), data)) {
        return Refuse(FileReason(path, errno, kMaxProfileFileBytes));
    }
    // One text at a time besides the one being built, so that a large file costs a few times
    // its size, not one copy per key.
    bool changed = false;
    const auto edit = [&requests, &changed](auto text) {
        for (const IniWrite& request : requests) {
            auto next = CIniText<typename decltype(text)::value_type>(text).Apply(request);
            if (next != text) changed = true;
            text = std::move(next);
        }
        return text;
    };
    std::string bytes;
    if (data.utf16) {
        const std::u16string edited = edit(std::move(data.wide));
        if (!changed) return true;
        bytes = Utf16LeBytes(edited, data.oddTail);
    } else {
        bytes = edit(std::move(data.narrow));
        if (!changed) return true;
    }
    errno = 0;
    if (!MayWriteFile(path)) return Refuse(WriteRefusal(path));
    const Outcome replaced = PutWholeFile(path, bytes, true, &data.info);
    if (!replaced) return Refuse(replaced.reason());
    return true;
}

Name FromWide(const char16_t* s) { return s != nullptr ? Name(s) : std::nullopt; }
Name FromNarrow(const char* s) { return s != nullptr ? Name(Utf8ToUtf16(s)) : std::nullopt; }

std::string FileName(const char16_t* file) {
    return file != nullptr ? Utf16ToUtf8(file) : std::string();
}

}  // namespace

CPosixProfileFiles::CPosixProfileFiles(const HostConfig& config)
    : cache(std::make_unique<Cache>(config)) {}

CPosixProfileFiles::~CPosixProfileFiles() = default;

std::uint32_t CPosixProfileFiles::GetPrivateProfileIntW(const char16_t* section,
                                                        const char16_t* key,
                                                        std::int32_t defaultValue,
                                                        const char16_t* file) {
    const auto fallback = static_cast<std::uint32_t>(defaultValue);
    if (section == nullptr || key == nullptr || file == nullptr) return fallback;
    const std::u16string text =
        Query(*cache, FromWide(section), FromWide(key), u"", FileName(file).c_str()).text;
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
    const Answer answer = Query(*cache, FromWide(section), FromWide(key),
                                defaultValue != nullptr ? defaultValue : u"",
                                file != nullptr ? name.c_str() : nullptr);
    return CopyOut<char16_t>(answer.text, answer.list, buffer, size);
}

std::uint32_t CPosixProfileFiles::GetPrivateProfileStringA(const char* section, const char* key,
                                                           const char* defaultValue, char* buffer,
                                                           std::uint32_t size, const char* file) {
    if (buffer == nullptr || size == 0) return 0;
    const Answer answer =
        Query(*cache, FromNarrow(section), FromNarrow(key),
              defaultValue != nullptr ? Utf8ToUtf16(defaultValue) : std::u16string(), file);
    // Counted in bytes, so a cut may split a character, as a double-byte code page does on
    // Windows; it always ends inside the buffer.
    return CopyOut<char>(Utf16ToUtf8(answer.text), answer.list, buffer, size);
}

bool CPosixProfileFiles::WritePrivateProfileStringW(const char16_t* section, const char16_t* key,
                                                    const char16_t* value, const char16_t* file) {
    const std::string name = FileName(file);
    return Write(*cache, FromWide(section), {{FromWide(key), FromWide(value)}},
                 file != nullptr ? name.c_str() : nullptr);
}

bool CPosixProfileFiles::WritePrivateProfileStringA(const char* section, const char* key,
                                                    const char* value, const char* file) {
    return Write(*cache, FromNarrow(section), {{FromNarrow(key), FromNarrow(value)}}, file);
}

bool CPosixProfileFiles::WritePrivateProfileEntriesA(const char* section,
                                                     std::span<const ProfileEntryA> entries,
                                                     const char* file) {
    KeyValues keyValues;
    for (const ProfileEntryA& entry : entries) {
        keyValues.emplace_back(FromNarrow(entry.key), FromNarrow(entry.value));
    }
    return Write(*cache, FromNarrow(section), keyValues, file);
}

std::string CPosixProfileFiles::LastWriteFailure() { return lastWriteFailure; }

Outcome CPosixProfileFiles::Readable(const char16_t* file) {
    const std::string name = FileName(file);
    if (name.empty()) return Outcome::Failed("no file named");
    const std::string path = HostPath(cache->config, name);
    CUniqueFd fd(OpenRegularForRead(path));
    struct stat info {};
    if (fd.Get() < 0 || ::fstat(fd.Get(), &info) != 0) {
        return Outcome::Failed(FileReason(path, errno));
    }
    if (info.st_size > static_cast<off_t>(kMaxProfileFileBytes)) {
        return Outcome::Failed(FileReason(path, EFBIG, kMaxProfileFileBytes));
    }
    if (!LockWithin(fd.Get(), LOCK_SH, kFileLockWait)) {
        return Outcome::Failed(FileReason(path, errno));
    }
    return Outcome::Done();
}

}  // namespace korvane::platform
