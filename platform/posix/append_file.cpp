// SPDX-License-Identifier: MIT
#include "platform/posix/append_file.h"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "platform/posix/file_store.h"
#include "platform/posix/system_message.h"

namespace korvane::platform {
namespace {

class CPosixAppendFile final : public IAppendFile {
public:
    CPosixAppendFile(int fd, std::string path) : fd(fd), path(std::move(path)) {}
    ~CPosixAppendFile() override { ::close(fd); }
    CPosixAppendFile(const CPosixAppendFile&) = delete;
    CPosixAppendFile& operator=(const CPosixAppendFile&) = delete;

    Outcome Append(std::string_view bytes) override {
        ssize_t written = -1;
        do {
            written = ::write(fd, bytes.data(), bytes.size());
        } while (written < 0 && errno == EINTR);
        if (written < 0) return Outcome::Failed(path + ": " + SystemMessage(errno));
        if (static_cast<std::size_t>(written) != bytes.size()) {
            return Outcome::Failed(
                ShortAppendReason(path, static_cast<std::size_t>(written), bytes.size()));
        }
        return Outcome::Done();
    }

private:
    const int fd;
    const std::string path;
};

}  // namespace

Result<std::unique_ptr<IAppendFile>> CPosixAppendFiles::OpenForAppend(const std::string& path,
                                                                      bool makeFolders) {
    if (makeFolders) {
        const std::size_t cut = path.find_last_of('/');
        if (cut != std::string::npos && cut > 0) {
            if (const Outcome made = CPosixFileStore().CreateFolders(path.substr(0, cut)); !made) {
                return made;
            }
        }
    }
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) return Outcome::Failed(path + ": " + SystemMessage(errno));
    return std::unique_ptr<IAppendFile>(std::make_unique<CPosixAppendFile>(fd, path));
}

UserPlace UserPlaceFrom(const std::function<const char*(const char*)>& lookup) {
    const auto text = [&lookup](const char* name) {
        const char* value = lookup(name);
        return value != nullptr ? std::string(value) : std::string();
    };
    UserPlace place;
    // The XDG rule: a relative XDG_STATE_HOME is to be ignored.
    place.stateFolder = text("XDG_STATE_HOME");
    if (place.stateFolder.empty() || place.stateFolder.front() != '/') {
        const std::string home = text("HOME");
        place.stateFolder = home.empty() ? std::string() : home + "/.local/state";
    }
    place.user = text("USER");
    if (place.user.empty()) place.user = text("LOGNAME");
    if (place.user.empty()) {
        // The account itself, where a service or sudo left no name in the environment.
        if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr)
            place.user = entry->pw_name;
    }
    std::array<char, 256> name{};
    if (::gethostname(name.data(), name.size() - 1) == 0) place.host = name.data();
    return place;
}

}  // namespace korvane::platform
