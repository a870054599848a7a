// SPDX-License-Identifier: MIT
#pragma once

#include <optional>
#include <string>

namespace korvane::test {

// Sets an environment variable (a null value unsets it) for the object's lifetime, then puts
// back what was there before.
class CEnvScope {
public:
    CEnvScope(std::string name, const char* value);
    CEnvScope(std::string name, const std::string& value)
        : CEnvScope(std::move(name), value.c_str()) {}
    CEnvScope(const CEnvScope&) = delete;
    CEnvScope& operator=(const CEnvScope&) = delete;
    ~CEnvScope();

private:
    std::string name;
    std::optional<std::string> before;
};

}  // namespace korvane::test
