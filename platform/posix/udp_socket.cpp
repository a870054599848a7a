// SPDX-License-Identifier: MIT
#include "platform/posix/udp_socket.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/posix/host_files.h"
#include "platform/posix/system_message.h"
#include "platform/posix/wake_pipe.h"

namespace korvane::platform {
namespace {

// One datagram's message: its peer address, its bytes and room for one IP_PKTINFO.
struct PacketMessage {
    PacketMessage(sockaddr_in& peer, void* bytes, std::size_t size) : chunk{bytes, size} {
        header.msg_name = &peer;
        header.msg_namelen = sizeof peer;
        header.msg_iov = &chunk;
        header.msg_iovlen = 1;
    }
    // `header` points at `chunk` and `control` inside this same object, so a copy would still
    // refer to the original's buffers.
    PacketMessage(const PacketMessage&) = delete;
    PacketMessage& operator=(const PacketMessage&) = delete;
    // Until this is called the message has no control data: a send leaves the interface to
    // routing, and a receive loses the IP_PKTINFO.
    void UseControl() {
        header.msg_control = control;
        header.msg_controllen = sizeof control;
    }

    iovec chunk;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    msghdr header{};
};

std::vector<BroadcastInterface> UpBroadcastInterfaces() {
    std::vector<BroadcastInterface> found;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return found;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
        const unsigned flags = entry->ifa_flags;
        if ((flags & IFF_UP) == 0 || (flags & IFF_BROADCAST) == 0 || (flags & IFF_LOOPBACK) != 0) {
            continue;
        }
        // One entry per address: an interface with two addresses is still one way out.
        const auto listed = std::find_if(found.begin(), found.end(), [entry](const auto& known) {
            return known.name == entry->ifa_name;
        });
        // Copied out: a sockaddr promises less alignment than the sockaddr_in read from it.
        sockaddr_in in{};
        std::memcpy(&in, entry->ifa_addr, sizeof in);
        const std::uint32_t address = ntohl(in.sin_addr.s_addr);
        if (listed != found.end()) {
            listed->addresses.push_back(address);
            continue;
        }
        const unsigned index = ::if_nametoindex(entry->ifa_name);
        if (index != 0) found.push_back({index, entry->ifa_name, {address}});
    }
    ::freeifaddrs(list);
    return found;
}

class CPosixUdpSocket final : public IDatagramSocket {
public:
    CPosixUdpSocket(CUniqueFd fd, CWakePipe wake) : fd(std::move(fd)), wake(std::move(wake)) {}
    CPosixUdpSocket(const CPosixUdpSocket&) = delete;
    CPosixUdpSocket& operator=(const CPosixUdpSocket&) = delete;

    Outcome Bind(std::uint16_t port) override {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        address.sin_port = htons(port);
        if (::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            return Outcome::Failed("bind to port " + std::to_string(port) + ": " +
                                   SystemMessage(errno));
        }
        return Outcome::Done();
    }

    Outcome EnableBroadcast() override {
        const int on = 1;
        if (::setsockopt(fd.Get(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
            return Outcome::Failed("SO_BROADCAST: " + SystemMessage(errno));
        }
        return Outcome::Done();
    }

    int RequestReceiveBuffer(int bytes) override {
        ::setsockopt(fd.Get(), SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
        // Stays 0 if the size can't be read back. Linux reports twice what it set, to cover its
        // own overhead, so a request of 65536 granted in full returns 131072.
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

    // False covers a timeout, an Interrupt and a signal that broke the poll, so callers must not
    // take it to mean that the time ran out. A negative timeout waits without limit. Data already
    // queued still gives true after an Interrupt, because only the socket's own entry is tested.
    bool WaitReadable(std::chrono::milliseconds timeout) override {
        pollfd entries[2] = {{fd.Get(), POLLIN, 0}, {wake.ReadEnd(), POLLIN, 0}};
        const int result = ::poll(entries, 2, static_cast<int>(timeout.count()));
        return result > 0 && (entries[0].revents & (POLLIN | POLLERR)) != 0;
    }

    // Every later wait ends at once too.
    void Interrupt() override { wake.Signal(); }

    ReceiveResult ReceiveFrom(std::span<std::uint8_t> buffer) override {
        sockaddr_in source{};
        PacketMessage packet(source, buffer.data(), buffer.size());
        packet.UseControl();
        msghdr& message = packet.header;
        ReceiveResult result;
        // An error, an empty queue and an empty datagram all return the default result, yet the
        // call has still cleared the pending error or taken the datagram, so a loop on
        // DatagramPending moves on. MSG_DONTWAIT matters because a datagram that poll announced
        // can be dropped before it is read.
        const ssize_t n = ::recvmsg(fd.Get(), &message, MSG_DONTWAIT);
        // A datagram longer than the buffer leaves its head there and counts as failed.
        if (n <= 0 || (message.msg_flags & MSG_TRUNC) != 0) return result;
        result.ok = true;
        result.bytes = static_cast<std::size_t>(n);
        result.sourceAddress = ntohl(source.sin_addr.s_addr);
        result.sourcePort = ntohs(source.sin_port);
        for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
            if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
                in_pktinfo info{};
                std::memcpy(&info, CMSG_DATA(c), sizeof info);
                result.interfaceIndex = static_cast<std::uint32_t>(info.ipi_ifindex);
            }
        }
        return result;
    }

    SendOutcome SendBroadcast(std::span<const std::uint8_t> datagram, std::uint16_t port,
                              std::span<const std::uint32_t> interfaces) override {
        std::vector<BroadcastInterface> targets;
        if (interfaces.empty()) {
            targets = UpBroadcastInterfaces();
        } else {
            for (const std::uint32_t index : interfaces) {
                char name[IF_NAMESIZE] = {};
                const bool known = ::if_indextoname(index, name) != nullptr;
                targets.push_back({index, known ? name : std::to_string(index)});
            }
        }
        return SendOnEach(
            targets, [&](std::uint32_t index) { return SendOut(datagram, port, index); },
            [](int error) { return SystemMessage(error); });
    }

    Outcome SendTo(std::span<const std::uint8_t> datagram, std::uint32_t address,
                   std::uint16_t port) override {
        sockaddr_in destination{};
        destination.sin_family = AF_INET;
        destination.sin_addr.s_addr = htonl(address);
        destination.sin_port = htons(port);
        for (;;) {
            const ssize_t n =
                ::sendto(fd.Get(), datagram.data(), datagram.size(), 0,
                         reinterpret_cast<const sockaddr*>(&destination), sizeof destination);
            if (n == static_cast<ssize_t>(datagram.size())) return Outcome::Done();
            if (n < 0 && errno == EINTR) continue;
            return Outcome::Failed(SystemMessage(n < 0 ? errno : EMSGSIZE));
        }
    }

private:
    // Out of interface `index` (0: where the routing table sends it); 0 or the errno.
    int SendOut(std::span<const std::uint8_t> datagram, std::uint16_t port, std::uint32_t index) {
        sockaddr_in destination{};
        destination.sin_family = AF_INET;
        destination.sin_addr.s_addr = htonl(INADDR_BROADCAST);
        destination.sin_port = htons(port);
        PacketMessage packet(destination, const_cast<std::uint8_t*>(datagram.data()),
                             datagram.size());
        msghdr& message = packet.header;
        if (index != 0) {
            // Naming the interface routes a limited broadcast out of it without any route.
            packet.UseControl();
            cmsghdr* c = CMSG_FIRSTHDR(&message);
            c->cmsg_level = IPPROTO_IP;
            c->cmsg_type = IP_PKTINFO;
            // This length leaves out the padding after the data, which msg_controllen includes: on
            // 64-bit Linux, 16 + 12 = 28 here against 32 there.
            c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
            // The zeroed source address leaves that choice to the kernel.
            in_pktinfo info{};
            info.ipi_ifindex = static_cast<int>(index);
            std::memcpy(CMSG_DATA(c), &info, sizeof info);
        }
        for (;;) {
            const ssize_t n = ::sendmsg(fd.Get(), &message, 0);
            if (n == static_cast<ssize_t>(datagram.size())) return 0;
            if (n < 0 && errno == EINTR) continue;
            return n < 0 ? errno : EMSGSIZE;
        }
    }

    CUniqueFd fd;
    CWakePipe wake;
};

}  // namespace

std::vector<BroadcastInterface> CPosixSocketFactory::BroadcastInterfaces() {
    return UpBroadcastInterfaces();
}

Result<std::unique_ptr<IDatagramSocket>> CPosixSocketFactory::CreateUdpSocket() {
    CUniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP));
    if (fd.Get() < 0) return Outcome::Failed("UDP socket: " + SystemMessage(errno));
    CWakePipe wake;
    if (!wake.Open()) return Outcome::Failed("wake pipe: " + SystemMessage(errno));
    // Each datagram then says which interface it came in on, the one to answer through.
    const int on = 1;
    if (::setsockopt(fd.Get(), IPPROTO_IP, IP_PKTINFO, &on, sizeof on) != 0) {
        return Outcome::Failed("IP_PKTINFO: " + SystemMessage(errno));
    }
    return std::unique_ptr<IDatagramSocket>(
        std::make_unique<CPosixUdpSocket>(std::move(fd), std::move(wake)));
}

}  // namespace korvane::platform
