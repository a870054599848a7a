# SPDX-License-Identifier: MIT
# Windows x86 (32-bit) with Debian's mingw-w64 (g++-mingw-w64-i686-posix), for the encoder
# boxes that run 32-bit Windows. The wine wrapper, not wine64, starts a PE32 program; it runs
# in the same 64-bit prefix as the x64 suite once wine32 is installed.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(KORVANE_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw.cmake)
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/wine)
# msvcrt's 64-bit time functions (_time64, _localtime64) instead of mingw's 32-bit default for
# x86, so that a device's times hold past January 2038 as on every other build.
set(CMAKE_C_FLAGS_INIT "${CMAKE_C_FLAGS_INIT} -D__MINGW_USE_VC2005_COMPAT")
set(CMAKE_CXX_FLAGS_INIT "${CMAKE_CXX_FLAGS_INIT} -D__MINGW_USE_VC2005_COMPAT")
