# SPDX-License-Identifier: MIT
# Linux arm64 with Debian's cross compiler (crossbuild-essential-arm64).
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(KORVANE_CROSS_TRIPLE aarch64-linux-gnu)
set(KORVANE_DEBIAN_ARCH arm64)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-linux-cross.cmake)
# Through a registered binfmt handler: with -L the emulator picks up the multiarch libc and
# hangs at the first thread start.
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/qemu-aarch64)
