// SPDX-License-Identifier: MIT
#include "platform/posix/file_replace.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file_store.h"
#include "platform/posix/host_files.h"
#include "platform/posix/system_message.h"

namespace korvane::platform {
namespace {

// The temporary file of `path`, opened and locked as the one write of `path` under way, or -1
// with errno (EWOULDBLOCK: another write holds it). A leftover regular file is taken over; a
// leftover that is anything else, or a second name of a file a killed write put in place
// (linked, not yet unlinked), is removed first, never written through.
CUniqueFd ClaimTemporary(const std::string& temporary, bool create) {
    for (int attempt = 0; attempt < 4; ++attempt) {
        const int flags = O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (create ? O_CREAT : 0);
        // Readable by this process alone until the new file's own mode is set.
        CUniqueFd fd(::open(temporary.c_str(), flags, 0600));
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

void SyncFolder(const std::string& folder) {
    CUniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.Get() >= 0) ::fsync(fd.Get());
}

// Owner first: chown clears set-id bits, which the chmod then restores.
bool TakeModeAndOwner(int fd, const struct stat* like) {
    if (like == nullptr) return ::fchmod(fd, 0644) == 0;
    if (::fchown(fd, like->st_uid, like->st_gid) != 0 &&
        ::fchown(fd, static_cast<uid_t>(-1), like->st_gid) != 0) {
        // The file stays ours, which is the best an unprivileged caller can do; its permission
        // bits below still match the old file.
    }
    return ::fchmod(fd, like->st_mode & 07777) == 0;
}

}  // namespace

Outcome PutWholeFile(const std::string& path, std::string_view bytes, bool replace,
                     const struct stat* like) {
    const std::string temporary = TemporaryPathFor(path);
    CUniqueFd fd = ClaimTemporary(temporary, true);
    if (fd.Get() < 0) {
        return Outcome::Failed(errno == EWOULDBLOCK ? WriteUnderWayReason(path)
                                                    : path + ": " + SystemMessage(errno));
    }
    // The lock is held until the temporary name is gone, so no other write takes the file
    // over once it is in place. The reason is the failed step's, not the clean-up's.
    const auto fail = [&](int error) {
        ::unlink(temporary.c_str());
        return Outcome::Failed(path + ": " + SystemMessage(error));
    };
    // The mode last, as a write by anyone but root clears set-id bits.
    if (::ftruncate(fd.Get(), 0) != 0 || !WriteAll(fd.Get(), bytes) ||
        !TakeModeAndOwner(fd.Get(), like) || ::fsync(fd.Get()) != 0) {
        return fail(errno);
    }
    if (replace) {
        if (::rename(temporary.c_str(), path.c_str()) != 0) return fail(errno);
    } else {
        // A link, unlike a rename, fails when the target exists.
        if (::link(temporary.c_str(), path.c_str()) != 0) return fail(errno);
        ::unlink(temporary.c_str());
    }
    SyncFolder(FolderOf(path));
    if (!fd.Close()) return Outcome::Failed(path + ": " + SystemMessage(errno));
    return Outcome::Done();
}

Outcome RemoveLeftoverOf(const std::string& path) {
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
