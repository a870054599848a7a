// SPDX-License-Identifier: MIT
#include "platform/posix/syslog_sink.h"

#include <syslog.h>

#include <string>

#include "base/utf.h"

namespace korvane::platform {

void CSyslogEventSink::WriteEvent(std::u16string_view source, std::uint16_t /*type*/,
                                  std::u16string_view text) {
    // openlog keeps the pointer: the identity must outlive closelog.
    const std::string identity = Utf16ToUtf8(source);
    const std::string message = Utf16ToUtf8(text);
    ::openlog(identity.c_str(), LOG_PID, LOG_USER);
    ::syslog(LOG_INFO, "%s", message.c_str());
    ::closelog();
}

}  // namespace korvane::platform
