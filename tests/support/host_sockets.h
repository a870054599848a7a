// SPDX-License-Identifier: MIT
#pragma once
// The real sockets of the host the tests are built for.

#ifdef _WIN32
#include "platform/win32/winsock_socket.h"
#else
#include "platform/posix/udp_socket.h"
#endif

namespace korvane::test {

#ifdef _WIN32
using CHostSocketFactory = platform::CWinsockSocketFactory;
#else
using CHostSocketFactory = platform::CPosixSocketFactory;
#endif

}  // namespace korvane::test
