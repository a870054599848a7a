// SPDX-License-Identifier: MIT
// The system-log sink against a log socket of the test's own: a child process in a private
// mount namespace puts a fresh /dev over the machine's and listens at /dev/log there.
#include "platform/posix/syslog_sink.h"

#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace korvane::platform {
namespace {

// What the sink sent, as the log daemon would have received it; "" on any failure.
std::string CaptureOneEvent(std::u16string_view source, std::u16string_view text) {
    int result[2];
    if (pipe(result) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        close(result[0]);
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("none", "/dev", "tmpfs", 0, nullptr) != 0) {
            _exit(1);
        }
        const int log = socket(AF_UNIX, SOCK_DGRAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "/dev/log");
        if (bind(log, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) _exit(2);
        CSyslogEventSink().WriteEvent(source, 4, text);
        pollfd p{log, POLLIN, 0};
        if (poll(&p, 1, 2000) != 1) _exit(3);
        char datagram[2048];
        const ssize_t n = recv(log, datagram, sizeof datagram, 0);
        if (n <= 0 || write(result[1], datagram, static_cast<std::size_t>(n)) != n) _exit(4);
        _exit(0);
    }
    close(result[1]);
    std::string received;
    char chunk[2048];
    ssize_t n;
    while ((n = read(result[0], chunk, sizeof chunk)) > 0) received.append(chunk, n);
    close(result[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? received : std::string();
}

TEST(SyslogEventSink, OneInformationMessagePerEventUnderTheSourceName) {
    if (geteuid() != 0) GTEST_SKIP() << "a private mount namespace needs root";
    const std::string received = CaptureOneEvent(u"QuenlowService", u"vaildMark 设备");
    // <14> is the user facility at information priority; the identity carries the PID.
    EXPECT_THAT(received, ::testing::StartsWith("<14>"));
    EXPECT_THAT(received,
                ::testing::MatchesRegex(
                    "<14>[A-Z][a-z][a-z] [ 0-9][0-9] [0-9:]{8} QuenlowService\\[[0-9]+\\]: "
                    "vaildMark \xE8\xAE\xBE\xE5\xA4\x87"));
}

TEST(SyslogEventSink, ATextIsNeverTakenAsAFormat) {
    if (geteuid() != 0) GTEST_SKIP() << "a private mount namespace needs root";
    const std::string received = CaptureOneEvent(u"QuenlowService", u"%s%n%x");
    EXPECT_THAT(received, ::testing::EndsWith(": %s%n%x"));
}

}  // namespace
}  // namespace korvane::platform
