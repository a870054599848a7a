// SPDX-License-Identifier: MIT
#include "platform/posix/file_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/posix/host_files.h"
#include "platform/posix/system_message.h"

namespace korvane::platform {
namespace {

std::string DirectoryOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The temporary file of `path`, opened and locked as the one write of `path` under way, or -1
// with errno (EWOULDBLOCK: another write holds it). A leftover regular file is taken over; a
// leftover that is anything else, or a second name of a file a killed write put in place
// (linked, not yet unlinked), is removed first, never written through.
CUniqueFd ClaimTemporary(const std::string& temporary, bool create) {
    for (int attempt = 0; attempt < 4; ++attempt) {
        const int flags = O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (create ? O_CREAT : 0);
        CUniqueFd fd(::open(temporary.c_str(), flags, 0644));
        if (fd.Get() < 0) {
            if (errno != ELOOP && errno != ENXIO && errno != EISDIR) return CUniqueFd();
            // A link or something that is no file: its name only is in the way.
            if (::unlink(temporary.c_str()) != 0 && errno != ENOENT) return CUniqueFd();
            continue;
        }
        if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) return CUniqueFd();
        struct stat held {};
        struct stat named {};
        if (::fstat(fd.Get(), &held) != 0) return CUniqueFd();
        // Another write may have renamed or removed it between the open and the lock.
        if (::lstat(temporary.c_str(), &named) != 0 || held.st_dev != named.st_dev ||
            held.st_ino != named.st_ino) {
            continue;
        }
        if (!S_ISREG(held.st_mode) || held.st_nlink > 1) {
            if (::unlink(temporary.c_str()) != 0) return CUniqueFd();
            continue;
        }
        return fd;
    }
    errno = EAGAIN;
    return CUniqueFd();
}

void SyncDirectory(const std::string& dir) {
    CUniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.Get() >= 0) ::fsync(fd.Get());
}

}  // namespace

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
    const std::string temporary = TemporaryPathFor(path);
    CUniqueFd fd = ClaimTemporary(temporary, true);
    if (fd.Get() < 0) {
        return Outcome::Failed(errno == EWOULDBLOCK ? WriteUnderWayReason(path)
                                                    : path + ": " + SystemMessage(errno));
    }
    // The lock is held until the temporary name is gone, so no other write takes the file
    // over once it is in place.
    const auto fail = [&](int code) {
        ::unlink(temporary.c_str());
        return Outcome::Failed(path + ": " + SystemMessage(code));
    };
    if (::ftruncate(fd.Get(), 0) != 0 || ::fchmod(fd.Get(), 0644) != 0 ||
        !WriteAll(fd.Get(), bytes) || ::fsync(fd.Get()) != 0) {
        return fail(errno);
    }
    if (replace) {
        if (::rename(temporary.c_str(), path.c_str()) != 0) return fail(errno);
    } else {
        // A link, unlike a rename, fails when the target exists.
        if (::link(temporary.c_str(), path.c_str()) != 0) return fail(errno);
        ::unlink(temporary.c_str());
    }
    SyncDirectory(DirectoryOf(path));
    if (!fd.Close()) return Outcome::Failed(path + ": " + SystemMessage(errno));
    return Outcome::Done();
}

Outcome CPosixFileStore::RemoveLeftover(const std::string& path) {
    const std::string temporary = TemporaryPathFor(path);
    const CUniqueFd fd = ClaimTemporary(temporary, false);
    if (fd.Get() < 0) {
        if (errno == ENOENT) return Outcome::Done();
        return Outcome::Failed(errno == EWOULDBLOCK ? WriteUnderWayReason(path)
                                                    : temporary + ": " + SystemMessage(errno));
    }
    if (::unlink(temporary.c_str()) != 0) {
        return Outcome::Failed(temporary + ": " + SystemMessage(errno));
    }
    return Outcome::Done();
}

}  // namespace korvane::platform
