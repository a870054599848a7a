# SPDX-License-Identifier: MIT
# What the Linux ARM toolchains share; toolchain-aarch64-linux-gnu.cmake and
# toolchain-arm-linux-gnueabihf.cmake set KORVANE_CROSS_TRIPLE, the processor, the Debian
# architecture and the emulator, then include this file.
# Debian's cross compilers (crossbuild-essential-*) with the target's libraries from its
# multiarch -dev packages (scripts/deps arm); header-only libraries come from the host.
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER ${KORVANE_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${KORVANE_CROSS_TRIPLE}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${KORVANE_CROSS_TRIPLE})
set(CMAKE_LIBRARY_ARCHITECTURE ${KORVANE_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config reads the target's .pc files, never the host's.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${KORVANE_CROSS_TRIPLE}/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
