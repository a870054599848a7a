// SPDX-License-Identifier: MIT
#include "platform/system.h"

#include "platform/posix/profile_files.h"
#include "platform/posix/syslog_sink.h"
#include "platform/posix/udp_socket.h"

namespace korvane::platform {

std::unique_ptr<ISocketFactory> CreateSystemSockets() {
    return std::make_unique<CPosixSocketFactory>();
}

std::unique_ptr<IEventSink> CreateSystemEventLog() { return std::make_unique<CSyslogEventSink>(); }

std::unique_ptr<IProfileFiles> CreateSystemProfileFiles() {
    return std::make_unique<CPosixProfileFiles>();
}

}  // namespace korvane::platform
