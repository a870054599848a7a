// SPDX-License-Identifier: MIT
// The one compile of the test headers that every test reuses (tests/CMakeLists.txt).
