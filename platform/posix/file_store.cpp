// SPDX-License-Identifier: MIT
#include "platform/posix/file_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/posix/host_files.h"

namespace korvane::platform {
namespace {

std::string Reason(const std::string& what, int error) {
    return what + ": " + std::strerror(error);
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
        return Outcome::Failed(Reason(part, errno));
    }
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        return Outcome::Failed(folder + ": not a folder");
    }
    return Outcome::Done();
}

Outcome CPosixFileStore::WriteWholeFile(const std::string& path, std::string_view bytes,
                                        bool replace) {
    std::string pattern = path + ".XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    CUniqueFd fd(::mkstemp(name.data()));
    if (fd.Get() < 0) return Outcome::Failed(Reason(path, errno));
    const std::string temporary(name.data());
    const auto fail = [&](int code) {
        ::unlink(temporary.c_str());
        return Outcome::Failed(Reason(path, code));
    };
    if (::fchmod(fd.Get(), 0644) != 0 || !WriteAll(fd.Get(), bytes) || ::fsync(fd.Get()) != 0) {
        return fail(errno);
    }
    if (!fd.Close()) return fail(errno);
    if (replace) {
        if (::rename(temporary.c_str(), path.c_str()) != 0) return fail(errno);
        return Outcome::Done();
    }
    if (::link(temporary.c_str(), path.c_str()) != 0) return fail(errno);
    ::unlink(temporary.c_str());
    return Outcome::Done();
}

}  // namespace korvane::platform
