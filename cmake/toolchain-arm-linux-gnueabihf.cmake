# SPDX-License-Identifier: MIT
# Linux armhf (32-bit ARM, hard float) with Debian's cross compiler (crossbuild-essential-armhf).
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(KORVANE_CROSS_TRIPLE arm-linux-gnueabihf)
set(KORVANE_DEBIAN_ARCH armhf)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-linux-cross.cmake)
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/qemu-arm)
