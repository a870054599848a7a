// SPDX-License-Identifier: MIT
#include "tests/support/raw_udp.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace korvane::test {
namespace {

// One datagram's message: its address, its bytes and room for one IP_PKTINFO.
struct PacketMessage {
    // The message header points at the address and chunk inside this same object, so a copy would
    // still refer to the original's members. That is why copying is deleted.
    PacketMessage(void* bytes, std::size_t size) : chunk{bytes, size} {
        message.msg_name = &address;
        message.msg_namelen = sizeof address;
        message.msg_iov = &chunk;
        message.msg_iovlen = 1;
    }
    PacketMessage(const PacketMessage&) = delete;
    PacketMessage& operator=(const PacketMessage&) = delete;
    // Called only when control data is wanted; otherwise the length stays 0 and the kernel sees
    // none.
    void UseControl() {
        message.msg_control = control;
        message.msg_controllen = sizeof control;
    }

    sockaddr_in address{};
    iovec chunk;
    // CMSG_SPACE counts the header and padding as well as the payload, and the alignment lets the
    // bytes be used as a cmsghdr.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    msghdr message{};
};

}  // namespace

CRawUdp::CRawUdp(std::uint16_t port) {
    fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) throw std::runtime_error("socket");
    // Linux refuses sends to the broadcast address without SO_BROADCAST, and IP_PKTINFO makes each
    // receive report its arrival interface.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    ::setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
    // The zeroed address binds to all interfaces. With port 0 the system picks one, which Port
    // then reads back.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        throw std::runtime_error("bind " + std::to_string(port) + ": " + std::strerror(errno));
    }
}

CRawUdp::~CRawUdp() { ::close(fd); }

std::uint16_t CRawUdp::Port() const {
    sockaddr_in a{};
    socklen_t length = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    return ntohs(a.sin_port);
}

void CRawUdp::Broadcast(const std::vector<std::uint8_t>& bytes, std::uint16_t port,
                        std::uint32_t interfaceIndex) const {
    PacketMessage m(const_cast<std::uint8_t*>(bytes.data()), bytes.size());
    m.address.sin_family = AF_INET;
    m.address.sin_port = htons(port);
    m.address.sin_addr.s_addr = htonl(INADDR_BROADCAST);
    // Index 0 sends no control data and leaves the choice of interface to the routing table.
    if (interfaceIndex != 0) {
        m.UseControl();
        cmsghdr* c = CMSG_FIRSTHDR(&m.message);
        c->cmsg_level = IPPROTO_IP;
        c->cmsg_type = IP_PKTINFO;
        // The length covers header and payload without the trailing padding: on 64-bit Linux 16 +
        // 12 = 28, within a buffer of 32.
        c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
        in_pktinfo info{};
        info.ipi_ifindex = static_cast<int>(interfaceIndex);
        std::memcpy(CMSG_DATA(c), &info, sizeof info);
    }
    if (::sendmsg(fd, &m.message, 0) < 0) {
        throw std::runtime_error(std::string("sendmsg: ") + std::strerror(errno));
    }
}

std::optional<CRawUdp::Received> CRawUdp::Receive(std::chrono::milliseconds timeout) const {
    pollfd p{fd, POLLIN, 0};
    // A timeout and a poll error both give no result. A timeout of 0 only checks what is already
    // waiting.
    if (::poll(&p, 1, static_cast<int>(timeout.count())) != 1) return std::nullopt;
    // Larger than any UDP payload over IPv4 (65507 bytes at most), so nothing is cut off.
    std::vector<std::uint8_t> buffer(65536);
    PacketMessage m(buffer.data(), buffer.size());
    m.UseControl();
    const ssize_t n = ::recvmsg(fd, &m.message, 0);
    if (n < 0) return std::nullopt;
    // An empty datagram has n == 0 and is still returned, with no bytes.
    buffer.resize(static_cast<std::size_t>(n));
    std::uint32_t arrival = 0;
    for (cmsghdr* c = CMSG_FIRSTHDR(&m.message); c != nullptr; c = CMSG_NXTHDR(&m.message, c)) {
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
            in_pktinfo info{};
            std::memcpy(&info, CMSG_DATA(c), sizeof info);
            arrival = static_cast<std::uint32_t>(info.ipi_ifindex);
        }
    }
    return Received{buffer, ntohs(m.address.sin_port), arrival};
}

// Gives 0 when there is no such interface, which Broadcast takes as leaving the route to the
// system.
std::uint32_t NetnsInterface() { return ::if_nametoindex("kv0"); }

}  // namespace korvane::test
