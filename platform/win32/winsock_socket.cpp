// SPDX-License-Identifier: MIT
#include "platform/win32/winsock_socket.h"

// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <mswsock.h>
#include <iphlpapi.h>
// clang-format on

#include <algorithm>
#include <cstring>
#include <mutex>

#include "base/utf.h"
#include "platform/win32/wide_text.h"

namespace korvane::platform {
namespace {

std::vector<BroadcastInterface> UpBroadcastInterfaces() {
    std::vector<BroadcastInterface> found;
    ULONG size = 16 * 1024;
    std::vector<std::uint8_t> buffer;
    ULONG status = ERROR_BUFFER_OVERFLOW;
    for (int attempt = 0; status == ERROR_BUFFER_OVERFLOW && attempt < 4; ++attempt) {
        buffer.assign(size, 0);
        status = ::GetAdaptersAddresses(
            AF_INET, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER,
            nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
    }
    if (status != ERROR_SUCCESS) return found;
    for (const auto* entry = reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(buffer.data());
         entry != nullptr; entry = entry->Next) {
        if (entry->OperStatus != IfOperStatusUp || entry->IfType == IF_TYPE_SOFTWARE_LOOPBACK ||
            entry->FirstUnicastAddress == nullptr || entry->IfIndex == 0) {
            continue;
        }
        std::string name;
        if (entry->FriendlyName != nullptr) {
            name = Utf16ToUtf8(reinterpret_cast<const char16_t*>(entry->FriendlyName));
        }
        if (name.empty()) name = entry->AdapterName;
        std::vector<std::uint32_t> addresses;
        for (const auto* unicast = entry->FirstUnicastAddress; unicast != nullptr;
             unicast = unicast->Next) {
            const SOCKADDR* address = unicast->Address.lpSockaddr;
            if (address == nullptr || address->sa_family != AF_INET) continue;
            addresses.push_back(
                ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr));
        }
        found.push_back({entry->IfIndex, name, std::move(addresses)});
    }
    return found;
}

// Winsock error codes have their texts in the system's message table, so SystemMessage can word
// them.
std::string SocketReason(int code) { return SystemMessage(static_cast<unsigned long>(code)); }

// Owns the socket, two events and one reference on the Winsock library. Copying is deleted because
// a second destructor would release the same handles again.
class CWinsockSocket final : public IDatagramSocket {
public:
    CWinsockSocket() = default;
    CWinsockSocket(const CWinsockSocket&) = delete;
    CWinsockSocket& operator=(const CWinsockSocket&) = delete;

    // Open can stop at any step, so each resource is checked before its release. WSACleanup comes
    // last because the calls before it still need the library.
    ~CWinsockSocket() override {
        if (handle != INVALID_SOCKET) ::closesocket(handle);
        if (readEvent != WSA_INVALID_EVENT) ::WSACloseEvent(readEvent);
        if (interruptEvent != WSA_INVALID_EVENT) ::WSACloseEvent(interruptEvent);
        if (started) ::WSACleanup();
    }

    bool Open() {
        WSADATA data{};
        started = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
        if (!started) return false;
        // Child processes don't inherit the handle; otherwise one could keep the port in use after
        // this socket is closed.
        handle =
            ::WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
        if (handle == INVALID_SOCKET) return false;
        readEvent = ::WSACreateEvent();
        // Manual reset and never reset: every later wait ends at once too.
        interruptEvent = ::WSACreateEvent();
        if (readEvent == WSA_INVALID_EVENT || interruptEvent == WSA_INVALID_EVENT) return false;
        // WSAEventSelect also makes the socket non-blocking, so a receive with nothing queued
        // fails at once instead of hanging.
        if (::WSAEventSelect(handle, readEvent, FD_READ) != 0) return false;
        // Each datagram then says which interface it came in on, the one to answer through.
        const DWORD on = 1;
        if (::setsockopt(handle, IPPROTO_IP, IP_PKTINFO, reinterpret_cast<const char*>(&on),
                         sizeof on) == 0) {
            // WSARecvMsg has to be looked up at run time through the socket. If that or the option
            // fails, `recvMsg` stays null, Open still succeeds, and ReceiveFrom falls back to
            // recvfrom without an interface index.
            GUID id = WSAID_WSARECVMSG;
            DWORD bytes = 0;
            if (::WSAIoctl(handle, SIO_GET_EXTENSION_FUNCTION_POINTER, &id, sizeof id, &recvMsg,
                           sizeof recvMsg, &bytes, nullptr, nullptr) != 0) {
                recvMsg = nullptr;
            }
        }
        return true;
    }

    // Listens on all local IPv4 addresses. `port` is in host byte order, and 0 lets the system
    // pick a free one.
    Outcome Bind(std::uint16_t port) override {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        address.sin_port = htons(port);
        if (::bind(handle, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            return Outcome::Failed("bind to port " + std::to_string(port) + ": " +
                                   SocketReason(::WSAGetLastError()));
        }
        return Outcome::Done();
    }

    // Must succeed before SendBroadcast, since Winsock refuses a send to the broadcast address
    // without this option.
    Outcome EnableBroadcast() override {
        const char on = 1;
        if (::setsockopt(handle, SOL_SOCKET, SO_BROADCAST, &on, 1) != 0) {
            return Outcome::Failed("SO_BROADCAST: " + SocketReason(::WSAGetLastError()));
        }
        return Outcome::Done();
    }

    int RequestReceiveBuffer(int bytes) override {
        ::setsockopt(handle, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&bytes),
                     sizeof bytes);
        // The size is read back because the system may not grant what was asked; if the query
        // fails too, the result is 0.
        int granted = 0;
        int length = sizeof granted;
        ::getsockopt(handle, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<char*>(&granted), &length);
        return granted;
    }

    bool DatagramPending() override {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(handle, &readable);
        timeval now{0, 0};
        // A zero timeout makes this a poll that leaves the datagram queued. Winsock ignores the
        // first argument, and an error (-1) counts as nothing pending.
        return ::select(0, &readable, nullptr, nullptr, &now) == 1;
    }

    // Returns true only when select confirms a datagram; false stands for a timeout, an interrupt
    // or a failed wait alike. The interrupt is checked first, so it wins over data already queued.
    // A timeout of 0 still polls once, because the deadline is tested after DatagramPending.
    bool WaitReadable(std::chrono::milliseconds timeout) override {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            if (::WaitForSingleObject(interruptEvent, 0) == WAIT_OBJECT_0) return false;
            // Reset before asking, so a datagram that comes after the answer sets it again.
            ::WSAResetEvent(readEvent);
            if (DatagramPending()) return true;
            // Rounded up, and checked again on waking: the system's timer may end a wait early.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            // With 0.4 ms left, `left` is 1 and the wait goes on; cut down to 0, it would end
            // before the deadline.
            if (left.count() <= 0) return false;
            // The wait reports the lowest signalled index, so the interrupt goes first to win when
            // both events are set.
            const WSAEVENT events[2] = {interruptEvent, readEvent};
            const DWORD result = ::WSAWaitForMultipleEvents(
                2, events, FALSE, static_cast<DWORD>(left.count()), FALSE);
            if (result == WSA_WAIT_EVENT_0) return false;
            if (result == WSA_WAIT_TIMEOUT) continue;
            // A signalled read event only starts another round: it may stem from a datagram that
            // has already been read, so select decides.
            if (result != WSA_WAIT_EVENT_0 + 1) return false;
        }
    }

    // Works from another thread, and also before a wait begins, since the event stays set until
    // WaitReadable looks at it.
    void Interrupt() override { ::WSASetEvent(interruptEvent); }

    // `ok` is set only after a datagram of at least one byte has been read whole; every other
    // outcome returns early.
    ReceiveResult ReceiveFrom(std::span<std::uint8_t> buffer) override {
        sockaddr_in source{};
        ReceiveResult result;
        WSABUF chunk{static_cast<ULONG>(buffer.size()), reinterpret_cast<char*>(buffer.data())};
        if (recvMsg != nullptr) {
            // The control headers are read in place, hence the alignment. There is room for one
            // IN_PKTINFO, the only control data Open asks for.
            alignas(WSACMSGHDR) char control[WSA_CMSG_SPACE(sizeof(IN_PKTINFO))] = {};
            WSAMSG message{};
            message.name = reinterpret_cast<sockaddr*>(&source);
            message.namelen = sizeof source;
            message.lpBuffers = &chunk;
            message.dwBufferCount = 1;
            message.Control = {sizeof control, control};
            DWORD bytes = 0;
            // A datagram longer than the buffer fails with WSAEMSGSIZE, its head in the buffer.
            if (recvMsg(handle, &message, &bytes, nullptr, nullptr) != 0 || bytes == 0 ||
                (message.dwFlags & MSG_TRUNC) != 0) {
                return result;
            }
            result.bytes = bytes;
            for (WSACMSGHDR* c = WSA_CMSG_FIRSTHDR(&message); c != nullptr;
                 c = WSA_CMSG_NXTHDR(&message, c)) {
                if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
                    IN_PKTINFO info{};
                    std::memcpy(&info, WSA_CMSG_DATA(c), sizeof info);
                    result.interfaceIndex = info.ipi_ifindex;
                }
            }
        } else {
            int length = sizeof source;
            const int n = ::recvfrom(handle, reinterpret_cast<char*>(buffer.data()),
                                     static_cast<int>(buffer.size()), 0,
                                     reinterpret_cast<sockaddr*>(&source), &length);
            // A datagram too long for the buffer makes recvfrom return SOCKET_ERROR, so it is
            // dropped here as on the other path.
            if (n <= 0) return result;
            result.bytes = static_cast<std::size_t>(n);
        }
        result.ok = true;
        result.sourceAddress = ntohl(source.sin_addr.s_addr);
        result.sourcePort = ntohs(source.sin_port);
        return result;
    }

    // An empty `interfaces` means every one that UpBroadcastInterfaces finds. Otherwise the given
    // indexes are used as they are, and the lookup only supplies names: an unlisted 7 is still
    // tried, under the name "7".
    SendOutcome SendBroadcast(std::span<const std::uint8_t> datagram, std::uint16_t port,
                              std::span<const std::uint32_t> interfaces) override {
        std::vector<BroadcastInterface> targets;
        if (interfaces.empty()) {
            targets = UpBroadcastInterfaces();
        } else {
            const std::vector<BroadcastInterface> known = UpBroadcastInterfaces();
            for (const std::uint32_t index : interfaces) {
                const auto it = std::find_if(known.begin(), known.end(),
                                             [index](const auto& k) { return k.index == index; });
                targets.push_back({index, it != known.end() ? it->name : std::to_string(index)});
            }
        }
        return SendOnEach(
            targets, [&](std::uint32_t index) { return SendOut(datagram, port, index); },
            [](int error) { return SocketReason(error); });
    }

    Outcome SendTo(std::span<const std::uint8_t> datagram, std::uint32_t address,
                   std::uint16_t port) override {
        sockaddr_in destination{};
        destination.sin_family = AF_INET;
        destination.sin_addr.s_addr = htonl(address);
        destination.sin_port = htons(port);
        // Under the lock: a broadcast may have the socket's way out named just now.
        std::lock_guard lock(sending);
        const int n = ::sendto(handle, reinterpret_cast<const char*>(datagram.data()),
                               static_cast<int>(datagram.size()), 0,
                               reinterpret_cast<const sockaddr*>(&destination), sizeof destination);
        if (n == SOCKET_ERROR) return Outcome::Failed(SocketReason(::WSAGetLastError()));
        // A datagram that went out short is reported as an error, not as a partial success.
        if (n != static_cast<int>(datagram.size())) return Outcome::Failed(SocketReason(WSAEMSGSIZE));
        return Outcome::Done();
    }

private:
    // Out of interface `index` (0: where the routing table sends it); 0 or the Winsock error.
    int SendOut(std::span<const std::uint8_t> datagram, std::uint16_t port, std::uint32_t index) {
        sockaddr_in destination{};
        destination.sin_family = AF_INET;
        destination.sin_addr.s_addr = htonl(INADDR_BROADCAST);
        destination.sin_port = htons(port);
        // Naming the interface sends a limited broadcast out of it without any route. The
        // choice holds for the socket, so one send at a time sets it, sends and clears it.
        std::lock_guard lock(sending);
        // IP_UNICAST_IF takes the index in network byte order: 7 is passed as 0x07000000 on a
        // little-endian host.
        const DWORD outgoing = htonl(index);
        if (::setsockopt(handle, IPPROTO_IP, IP_UNICAST_IF,
                         reinterpret_cast<const char*>(&outgoing), sizeof outgoing) != 0) {
            return ::WSAGetLastError();
        }
        const int n = ::sendto(handle, reinterpret_cast<const char*>(datagram.data()),
                               static_cast<int>(datagram.size()), 0,
                               reinterpret_cast<const sockaddr*>(&destination), sizeof destination);
        // Saved now, because the setsockopt below can overwrite the last error.
        const int error = n == SOCKET_ERROR ? ::WSAGetLastError() : 0;
        // Without this reset, a later SendTo would still be forced out of this interface. For
        // index 0 the option already holds 0.
        if (index != 0) {
            const DWORD any = 0;
            ::setsockopt(handle, IPPROTO_IP, IP_UNICAST_IF, reinterpret_cast<const char*>(&any),
                         sizeof any);
        }
        if (error != 0) return error;
        return n == static_cast<int>(datagram.size()) ? 0 : WSAEMSGSIZE;
    }

    // True once WSAStartup has succeeded, which is when the destructor owes a WSACleanup.
    bool started = false;
    SOCKET handle = INVALID_SOCKET;
    WSAEVENT readEvent = WSA_INVALID_EVENT;
    WSAEVENT interruptEvent = WSA_INVALID_EVENT;
    // Null selects the recvfrom path in ReceiveFrom.
    LPFN_WSARECVMSG recvMsg = nullptr;
    // Held from setting the outgoing interface until it is cleared, and around each send in
    // SendTo.
    std::mutex sending;
};

}  // namespace

// Asks the system anew on each call, so the list follows interfaces as they go up and down.
std::vector<BroadcastInterface> CWinsockSocketFactory::BroadcastInterfaces() {
    return UpBroadcastInterfaces();
}

// If Open fails, the socket's destructor releases whatever had been acquired by then.
Result<std::unique_ptr<IDatagramSocket>> CWinsockSocketFactory::CreateUdpSocket() {
    auto socket = std::make_unique<CWinsockSocket>();
    if (!socket->Open()) return Outcome::Failed("UDP socket: " + SocketReason(::WSAGetLastError()));
    return std::unique_ptr<IDatagramSocket>(std::move(socket));
}

}  // namespace korvane::platform
