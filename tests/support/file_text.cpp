// SPDX-License-Identifier: MIT
// Whole files as text, the same on every host.
#include <fstream>
#include <sstream>

#include "tests/support/process.h"

namespace korvane::test {

std::string ReadFileText(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

void WriteFileText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

}  // namespace korvane::test
