// SPDX-License-Identifier: MIT
#include "tests/platform/host_tools.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

extern char** environ;

namespace korvane::test {

ProgramResult RunTool(const std::vector<std::string>& argv) {
    ProgramResult result;
    int pipeFds[2];
    if (argv.empty() || ::pipe(pipeFds) != 0) return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    posix_spawn_file_actions_addclose(&actions, pipeFds[1]);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (rc == 0) {
        char chunk[4096];
        for (;;) {
            const ssize_t n = ::read(pipeFds[0], chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            result.output.append(chunk, static_cast<std::size_t>(n));
        }
        while (::waitpid(pid, &result.status, 0) < 0 && errno == EINTR) {
        }
        result.started = true;
    }
    ::close(pipeFds[0]);
    return result;
}

bool Ip(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"ip"};
    argv.insert(argv.end(), args.begin(), args.end());
    const ProgramResult r = RunTool(argv);
    return r.started && WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0;
}

std::string IpOutput(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"ip"};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunTool(argv).output;
}

// PID 1 may live in a namespace of its own on a container host, so the comparison is with the
// parent: scripts/in-netns switches namespaces inside the test's own process.
bool InPrivateNetworkNamespace() {
    struct stat own {};
    struct stat parent {};
    const std::string parentNs = "/proc/" + std::to_string(::getppid()) + "/ns/net";
    return ::stat("/proc/self/ns/net", &own) == 0 && ::stat(parentNs.c_str(), &parent) == 0 &&
           (own.st_ino != parent.st_ino || own.st_dev != parent.st_dev);
}

CVethPair::CVethPair(std::string ifname, std::string peer) : name(std::move(ifname)) {
    if (!InPrivateNetworkNamespace()) return;
    ok = Ip({"link", "add", "name", name, "type", "veth", "peer", "name", peer}) &&
         Ip({"link", "set", "dev", name, "up"}) && Ip({"link", "set", "dev", peer, "up"});
}

CVethPair::~CVethPair() {
    if (InPrivateNetworkNamespace()) Ip({"link", "del", "dev", name});
}

CTempDir::CTempDir() {
    std::string pattern = "/tmp/korvane-test-XXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr) path = pattern;
}

CTempDir::~CTempDir() {
    if (path.empty()) return;
    std::error_code ignored;
    // Undo the read-only modes tests set, so that removal works.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(path, ignored)) {
        ::chmod(entry.path().c_str(), 0700);
    }
    std::filesystem::remove_all(path, ignored);
}

CScopedEnv::CScopedEnv(std::string variable, const char* value) : name(std::move(variable)) {
    if (const char* current = std::getenv(name.c_str())) {
        had = true;
        old = current;
    }
    if (value != nullptr) {
        ::setenv(name.c_str(), value, 1);
    } else {
        ::unsetenv(name.c_str());
    }
}

CScopedEnv::~CScopedEnv() {
    if (had) {
        ::setenv(name.c_str(), old.c_str(), 1);
    } else {
        ::unsetenv(name.c_str());
    }
}

void WriteText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace korvane::test
