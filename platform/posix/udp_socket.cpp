// SPDX-License-Identifier: MIT
#include "platform/posix/udp_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include "platform/posix/host_files.h"
#include "platform/posix/wake_pipe.h"

namespace korvane::platform {
namespace {

class CPosixUdpSocket final : public IDatagramSocket {
public:
    CPosixUdpSocket(CUniqueFd fd, CWakePipe wake) : fd(std::move(fd)), wake(std::move(wake)) {}
    CPosixUdpSocket(const CPosixUdpSocket&) = delete;
    CPosixUdpSocket& operator=(const CPosixUdpSocket&) = delete;

    bool Bind(std::uint16_t port) override {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        address.sin_port = htons(port);
        return ::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }

    bool EnableBroadcast() override {
        const int on = 1;
        return ::setsockopt(fd.Get(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on) == 0;
    }

    int RequestReceiveBuffer(int bytes) override {
        ::setsockopt(fd.Get(), SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
        int granted = 0;
        socklen_t length = sizeof granted;
        ::getsockopt(fd.Get(), SOL_SOCKET, SO_RCVBUF, &granted, &length);
#ifdef SO_RCVBUFFORCE
        if (granted < bytes) {
            // Beyond net.core.rmem_max only with CAP_NET_ADMIN; without it this changes nothing.
            ::setsockopt(fd.Get(), SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes);
            length = sizeof granted;
            ::getsockopt(fd.Get(), SOL_SOCKET, SO_RCVBUF, &granted, &length);
        }
#endif
        return granted;
    }

    bool DatagramPending() override {
        // poll, not FIONREAD: Linux reports the next datagram's size there, which is 0 for an
        // empty datagram that would then never be taken.
        // A pending error counts too: only a receive clears it.
        pollfd entry{fd.Get(), POLLIN, 0};
        return ::poll(&entry, 1, 0) == 1 && (entry.revents & (POLLIN | POLLERR)) != 0;
    }

    bool WaitReadable(std::chrono::milliseconds timeout) override {
        pollfd entries[2] = {{fd.Get(), POLLIN, 0}, {wake.ReadEnd(), POLLIN, 0}};
        const int result = ::poll(entries, 2, static_cast<int>(timeout.count()));
        return result > 0 && (entries[0].revents & (POLLIN | POLLERR)) != 0;
    }

    // Every later wait ends at once too.
    void Interrupt() override { wake.Signal(); }

    ReceiveResult ReceiveFrom(std::span<std::uint8_t> buffer) override {
        sockaddr_in source{};
        iovec chunk{buffer.data(), buffer.size()};
        msghdr message{};
        message.msg_name = &source;
        message.msg_namelen = sizeof source;
        message.msg_iov = &chunk;
        message.msg_iovlen = 1;
        ReceiveResult result;
        const ssize_t n = ::recvmsg(fd.Get(), &message, MSG_DONTWAIT);
        // A datagram longer than the buffer leaves its head there and counts as failed.
        if (n <= 0 || (message.msg_flags & MSG_TRUNC) != 0) return result;
        result.ok = true;
        result.bytes = static_cast<std::size_t>(n);
        result.sourceAddress = ntohl(source.sin_addr.s_addr);
        result.sourcePort = ntohs(source.sin_port);
        return result;
    }

    bool SendBroadcast(std::span<const std::uint8_t> datagram, std::uint16_t port) override {
        sockaddr_in destination{};
        destination.sin_family = AF_INET;
        destination.sin_addr.s_addr = htonl(INADDR_BROADCAST);
        destination.sin_port = htons(port);
        const ssize_t n =
            ::sendto(fd.Get(), datagram.data(), datagram.size(), 0,
                     reinterpret_cast<const sockaddr*>(&destination), sizeof destination);
        return n == static_cast<ssize_t>(datagram.size());
    }

private:
    CUniqueFd fd;
    CWakePipe wake;
};

}  // namespace

std::unique_ptr<IDatagramSocket> CPosixSocketFactory::CreateUdpSocket() {
    CUniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP));
    CWakePipe wake;
    if (fd.Get() < 0 || !wake.Open()) return nullptr;
    return std::make_unique<CPosixUdpSocket>(std::move(fd), std::move(wake));
}

}  // namespace korvane::platform
