// SPDX-License-Identifier: MIT
// Helpers for tests that change real interfaces: only ever inside the test's own network
// namespace, which RequirePrivateNetworkNamespace proves before anything is changed.
#pragma once

#include <string>
#include <vector>

namespace korvane::test {

struct ProgramResult {
    bool started = false;
    int status = 0;      // as waitpid reports it
    std::string output;  // standard output
};

// Runs argv (argv[0] looked up in PATH) without a shell and waits for it.
ProgramResult RunTool(const std::vector<std::string>& argv);
// Runs `ip` with these arguments; true when it exited with 0.
bool Ip(const std::vector<std::string>& args);
std::string IpOutput(const std::vector<std::string>& args);

// True when this process's network namespace is not that of its parent.
bool InPrivateNetworkNamespace();

// A veth pair, both ends up; deleted with the object.
class CVethPair {
public:
    CVethPair(std::string name, std::string peer);
    CVethPair(const CVethPair&) = delete;
    CVethPair& operator=(const CVethPair&) = delete;
    ~CVethPair();
    bool Ok() const { return ok; }

private:
    std::string name;
    bool ok = false;
};

// A directory below /tmp, removed with the object.
class CTempDir {
public:
    CTempDir();
    CTempDir(const CTempDir&) = delete;
    CTempDir& operator=(const CTempDir&) = delete;
    ~CTempDir();
    const std::string& Path() const { return path; }
    std::string File(const std::string& name) const { return path + "/" + name; }

private:
    std::string path;
};

// Sets (or with a null value unsets) an environment variable for the object's lifetime.
class CScopedEnv {
public:
    CScopedEnv(std::string name, const char* value);
    CScopedEnv(const CScopedEnv&) = delete;
    CScopedEnv& operator=(const CScopedEnv&) = delete;
    ~CScopedEnv();

private:
    std::string name;
    bool had = false;
    std::string old;
};

void WriteText(const std::string& path, const std::string& text);
std::string ReadText(const std::string& path);

}  // namespace korvane::test
