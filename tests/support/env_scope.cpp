// SPDX-License-Identifier: MIT
#include "tests/support/env_scope.h"

#include <cstdlib>

namespace korvane::test {
namespace {

void Set(const std::string& name, const char* value) {
#ifdef _WIN32
    // An empty value removes the variable there, as a null one does.
    ::_putenv_s(name.c_str(), value != nullptr ? value : "");
#else
    if (value != nullptr) {
        ::setenv(name.c_str(), value, 1);
    } else {
        ::unsetenv(name.c_str());
    }
#endif
}

}  // namespace

CEnvScope::CEnvScope(std::string variable, const char* value) : name(std::move(variable)) {
    if (const char* current = std::getenv(name.c_str())) before = current;
    Set(name, value);
}

CEnvScope::~CEnvScope() { Set(name, before ? before->c_str() : nullptr); }

}  // namespace korvane::test
