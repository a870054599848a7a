// SPDX-License-Identifier: MIT
#include "platform/posix/file_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/file_replace.h"
#include "platform/posix/host_files.h"
#include "platform/posix/system_message.h"

namespace korvane::platform {

FileKind CPosixFileStore::Kind(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return errno == ENOENT || errno == ENOTDIR ? FileKind::Missing : FileKind::Other;
    }
    return S_ISREG(info.st_mode) ? FileKind::Regular : FileKind::Other;
}

Outcome CPosixFileStore::CreateFolders(const std::string& folder) {
    std::size_t next = 0;
    while (next != std::string::npos) {
        next = folder.find('/', next + 1);
        const std::string part = folder.substr(0, next);
        if (part.empty()) continue;
        if (::mkdir(part.c_str(), 0755) == 0 || errno == EEXIST) continue;
        return Outcome::Failed(part + ": " + SystemMessage(errno));
    }
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        return Outcome::Failed(folder + ": not a folder");
    }
    return Outcome::Done();
}

Result<std::string> CPosixFileStore::ReadWholeFile(const std::string& path, std::size_t limit) {
    CUniqueFd fd(OpenRegularForRead(path));
    std::string bytes;
    if (fd.Get() < 0 || !ReadAtMost(fd.Get(), limit, bytes)) {
        if (errno == EFBIG) {
            return Outcome::Failed(path + ": larger than " + std::to_string(limit) + " bytes");
        }
        return Outcome::Failed(FileReason(path, errno));
    }
    return bytes;
}

Outcome CPosixFileStore::WriteWholeFile(const std::string& path, std::string_view bytes,
                                        bool replace) {
    return PutWholeFile(path, bytes, replace);
}

Outcome CPosixFileStore::RemoveLeftover(const std::string& path) { return RemoveLeftoverOf(path); }

}  // namespace korvane::platform
