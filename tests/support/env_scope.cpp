// SPDX-License-Identifier: MIT
#include "tests/support/env_scope.h"

#include <cstdlib>

namespace korvane::test {

CEnvScope::CEnvScope(std::string variable, const char* value) : name(std::move(variable)) {
    if (const char* current = std::getenv(name.c_str())) before = current;
    if (value != nullptr) {
        ::setenv(name.c_str(), value, 1);
    } else {
        ::unsetenv(name.c_str());
    }
}

CEnvScope::~CEnvScope() {
    if (before) {
        ::setenv(name.c_str(), before->c_str(), 1);
    } else {
        ::unsetenv(name.c_str());
    }
}

}  // namespace korvane::test
