// SPDX-License-Identifier: MIT
// The independent peer of the socket tests written against Winsock directly.
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <mswsock.h>
#include <iphlpapi.h>
// clang-format on

#include <cstring>
#include <stdexcept>

#include "tests/support/raw_udp.h"

namespace korvane::test {
namespace {

// Opens one IPv4 UDP socket through Winsock, broadcasts on it, and receives datagrams together
// with the index of the interface they came in on. The constructor keeps the socket as an int in
// fd, and the other members turn it back through Handle. An index from Receive or NetnsInterface
// can go straight into Broadcast, where 0 leaves the choice to the routing table.
SOCKET Handle(int fd) { return static_cast<SOCKET>(fd); }

// Looks up a Winsock extension function by its GUID at run time. The result stays null when the
// lookup fails, so the caller has to check it before the call.
template <class Fn>
Fn Extension(SOCKET s, GUID id) {
    Fn fn = nullptr;
    DWORD bytes = 0;
    ::WSAIoctl(s, SIO_GET_EXTENSION_FUNCTION_POINTER, &id, sizeof id, &fn, sizeof fn, &bytes,
               nullptr, nullptr);
    return fn;
}

}  // namespace

CRawUdp::CRawUdp(std::uint16_t port) {
    WSADATA data{};
    if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) throw std::runtime_error("WSAStartup");
    const SOCKET s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s == INVALID_SOCKET) throw std::runtime_error("socket");
    const DWORD on = 1;
    ::setsockopt(s, SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&on), sizeof on);
    ::setsockopt(s, IPPROTO_IP, IP_PKTINFO, reinterpret_cast<const char*>(&on), sizeof on);
    // The zeroed address is the wildcard. With port 0 the system picks a free port, which Port()
    // reads back from the socket.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        // Read before closesocket, which may replace the thread's last error.
        const int error = ::WSAGetLastError();
        ::closesocket(s);
        throw std::runtime_error("bind " + std::to_string(port) + ": " + std::to_string(error));
    }
    fd = static_cast<int>(s);
}

CRawUdp::~CRawUdp() {
    ::closesocket(Handle(fd));
    ::WSACleanup();
}

std::uint16_t CRawUdp::Port() const {
    sockaddr_in a{};
    int length = sizeof a;
    ::getsockname(Handle(fd), reinterpret_cast<sockaddr*>(&a), &length);
    return ntohs(a.sin_port);
}

// The interface choice stays on the socket, so each call sets it again: a call with 0 undoes the
// index of the call before.
void CRawUdp::Broadcast(const std::vector<std::uint8_t>& bytes, std::uint16_t port,
                        std::uint32_t interfaceIndex) const {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_BROADCAST);
    // The interface, in network order, for the sends that follow (0: the routing table's).
    const DWORD outgoing = htonl(interfaceIndex);
    ::setsockopt(Handle(fd), IPPROTO_IP, IP_UNICAST_IF, reinterpret_cast<const char*>(&outgoing),
                 sizeof outgoing);
    if (::sendto(Handle(fd), reinterpret_cast<const char*>(bytes.data()),
                 static_cast<int>(bytes.size()), 0, reinterpret_cast<const sockaddr*>(&to),
                 sizeof to) == SOCKET_ERROR) {
        throw std::runtime_error("sendto: " + std::to_string(::WSAGetLastError()));
    }
}

std::optional<CRawUdp::Received> CRawUdp::Receive(std::chrono::milliseconds timeout) const {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(Handle(fd), &readable);
    // Split into seconds and microseconds: 1500 ms becomes 1 s and 500000 us.
    timeval wait{static_cast<long>(timeout.count() / 1000),
                 static_cast<long>(timeout.count() % 1000 * 1000)};
    // A timeout gives 0 and a failure SOCKET_ERROR; both come back as no datagram. Winsock ignores
    // the first argument.
    if (::select(0, &readable, nullptr, nullptr, &wait) != 1) return std::nullopt;
    // Larger than the biggest IPv4 UDP payload (65507 bytes), so a datagram is not cut short.
    std::vector<std::uint8_t> buffer(65536);
    sockaddr_in from{};
    WSABUF chunk{static_cast<ULONG>(buffer.size()), reinterpret_cast<char*>(buffer.data())};
    // Room for one IP_PKTINFO record, which the constructor asked for; recvfrom could not deliver
    // it, hence WSARecvMsg below.
    alignas(WSACMSGHDR) char control[WSA_CMSG_SPACE(sizeof(IN_PKTINFO))] = {};
    WSAMSG message{};
    message.name = reinterpret_cast<sockaddr*>(&from);
    message.namelen = sizeof from;
    message.lpBuffers = &chunk;
    message.dwBufferCount = 1;
    message.Control = {sizeof control, control};
    const auto recvMsg = Extension<LPFN_WSARECVMSG>(Handle(fd), WSAID_WSARECVMSG);
    DWORD n = 0;
    if (recvMsg == nullptr || recvMsg(Handle(fd), &message, &n, nullptr, nullptr) != 0) {
        return std::nullopt;
    }
    // A datagram without payload gives an empty vector, which stays distinct from nullopt.
    buffer.resize(n);
    // Remains 0 when no packet info came along, which Broadcast takes as the routing table's
    // choice.
    std::uint32_t arrival = 0;
    for (WSACMSGHDR* c = WSA_CMSG_FIRSTHDR(&message); c != nullptr;
         c = WSA_CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
            IN_PKTINFO info{};
            std::memcpy(&info, WSA_CMSG_DATA(c), sizeof info);
            arrival = info.ipi_ifindex;
        }
    }
    return Received{buffer, ntohs(from.sin_port), arrival};
}

// Wine names each adapter after its Linux interface in the description.
std::uint32_t NetnsInterface() {
    ULONG size = 0;
    // This call only asks for the size. With no adapters it does not report an overflow, and the
    // result is 0.
    if (::GetAdaptersInfo(nullptr, &size) != ERROR_BUFFER_OVERFLOW) return 0;
    std::vector<std::uint8_t> buffer(size);
    auto* table = reinterpret_cast<IP_ADAPTER_INFO*>(buffer.data());
    if (::GetAdaptersInfo(table, &size) != ERROR_SUCCESS) return 0;
    // The entries are linked inside buffer and valid only while it lives.
    for (const IP_ADAPTER_INFO* info = table; info != nullptr; info = info->Next) {
        if (std::strcmp(info->Description, "kv0") == 0) return info->Index;
    }
    return 0;
}

}  // namespace korvane::test
