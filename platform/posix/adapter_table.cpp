// SPDX-License-Identifier: MIT
#include "platform/posix/adapter_table.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <libmnl/libmnl.h>
#include <linux/if.h>
#include <linux/if_addr.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <map>
#include <string_view>
#include <vector>

#include "platform/posix/host_files.h"
#include "platform/posix/resolver_file.h"
#include "platform/posix/system_message.h"

namespace korvane::platform {
namespace {

// Large enough for any dump message; a smaller buffer would make the kernel truncate them.
constexpr std::size_t kReceiveSize = 32768;

// Carries libmnl's C callback over to a C++ callable: `data` is the address of the `fn` that
// ForEachAttribute holds, cast back to its own type. The result is MNL_CB_OK whatever the callable
// did, so a visitor cannot end the walk early, and a later valid attribute of a type overrides an
// earlier one.
template <class Fn>
int VisitAttribute(const nlattr* attr, void* data) {
    (*static_cast<Fn*>(data))(attr);
    return MNL_CB_OK;
}

// Calls `fn` for every attribute behind the message's fixed header of `headerSize` bytes.
template <class Fn>
bool ForEachAttribute(const nlmsghdr* nlh, std::size_t headerSize, Fn fn) {
    // Attributes start behind the fixed header, so a payload shorter than that header is malformed
    // and the walk would begin past its end.
    if (mnl_nlmsg_get_payload_len(nlh) < headerSize) return false;
    return mnl_attr_parse(nlh, static_cast<unsigned>(headerSize), &VisitAttribute<Fn>, &fn) >=
           MNL_CB_STOP;
}

// Keeps mnl_attr_get_u32 from reading past a payload shorter than four bytes. Callers ignore an
// attribute that fails this and keep the value they had.
bool IsU32(const nlattr* attr) { return mnl_attr_validate(attr, MNL_TYPE_U32) >= 0; }

// Ipv4Text reads four bytes whatever the attribute's length, so the length is checked before a
// payload is kept; a 16-byte IPv6 address is passed over.
bool IsIpv4(const nlattr* attr) { return mnl_attr_get_payload_len(attr) == sizeof(in_addr); }

std::string Ipv4Text(const void* bytes) {
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, bytes, text, sizeof text);
    return text;
}

std::string MaskText(unsigned prefix) {
    const std::uint32_t mask = prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - std::min(prefix, 32U));
    const std::uint32_t net = htonl(mask);
    return Ipv4Text(&net);
}

// One rtnetlink socket for the dumps of a query, run one after the other. The constructor reports
// no failure: `bound` stays false and Dump then fails. A dump that failed midway can leave answers
// queued on the socket, which a next dump would read first, so a session is not used again after a
// failure.
class NetlinkSession {
public:
    NetlinkSession() : socket(mnl_socket_open(NETLINK_ROUTE)) {
        // Port 0 with MNL_SOCKET_AUTOPID lets the kernel choose the port id, so several sessions
        // in one process do not collide. The id is read back because mnl_cb_run checks the answers
        // against it.
        if (socket != nullptr && mnl_socket_bind(socket, 0, MNL_SOCKET_AUTOPID) == 0) {
            portId = mnl_socket_get_portid(socket);
            bound = true;
        }
    }
    NetlinkSession(const NetlinkSession&) = delete;
    NetlinkSession& operator=(const NetlinkSession&) = delete;
    ~NetlinkSession() {
        if (socket != nullptr) mnl_socket_close(socket);
    }

    // Dumps `type` with `header` as the request's family header and hands every answer to
    // `fn`, which returns false for a malformed one. False when any step fails, the dump was
    // interrupted by a change (its data would be inconsistent) or an answer was malformed.
    template <class Header, class Fn>
    bool Dump(std::uint16_t type, const Header& header, Fn fn) {
        if (!bound) return false;
        // Holds the request first and the answers afterwards; `nlh` points into it and must not be
        // used once receiving has begun.
        std::vector<char> buffer(kReceiveSize);
        nlmsghdr* nlh = mnl_nlmsg_put_header(buffer.data());
        nlh->nlmsg_type = type;
        nlh->nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
        // A new number for each dump lets mnl_cb_run reject an answer that belongs to an earlier
        // request.
        nlh->nlmsg_seq = ++sequence;
        std::memcpy(mnl_nlmsg_put_extra_header(nlh, sizeof(Header)), &header, sizeof(Header));
        if (mnl_socket_sendto(socket, nlh, nlh->nlmsg_len) < 0) return false;

        // libmnl takes a plain function pointer, which a lambda converts to only without captures,
        // so `fn` and the verdict travel through the callback's data pointer.
        struct Context {
            Fn& fn;
            bool ok = true;
        } context{fn};
        const mnl_cb_t callback = [](const nlmsghdr* message, void* data) -> int {
            auto* ctx = static_cast<Context*>(data);
            if ((message->nlmsg_flags & NLM_F_DUMP_INTR) != 0 || !ctx->fn(message)) {
                ctx->ok = false;
                return MNL_CB_ERROR;
            }
            return MNL_CB_OK;
        };
        // A dump usually spans several datagrams. MNL_CB_OK means that more follow, MNL_CB_STOP
        // that the closing message was reached, and a negative result that the kernel or the
        // callback reported an error.
        for (;;) {
            const ssize_t n = mnl_socket_recvfrom(socket, buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            const int result = mnl_cb_run(buffer.data(), static_cast<std::size_t>(n), sequence,
                                          portId, callback, &context);
            if (result == MNL_CB_STOP) return context.ok;
            if (result < 0) return false;
        }
    }

private:
    mnl_socket* socket;
    unsigned portId = 0;
    unsigned sequence = static_cast<unsigned>(std::time(nullptr));
    bool bound = false;
};

struct Link {
    std::uint32_t index = 0;
    std::string name;
    unsigned flags = 0;
    std::vector<std::uint8_t> address;
};

struct FirstAddress {
    std::string ip;
    std::string mask;
    // Set when the address lacks IFA_F_PERMANENT.
    bool dynamic = false;
};

struct DefaultRoute {
    std::string gateway;
    // Serves to compare candidate routes in ReadDefaultRoutes; it does not reach the adapter
    // record.
    std::uint32_t metric = 0;
};

// Appends the links in the order of the dump. After a failure `links` may hold part of the
// interfaces, so the caller must not use it.
bool ReadLinks(NetlinkSession& session, std::vector<Link>& links) {
    ifinfomsg request{};
    request.ifi_family = AF_UNSPEC;
    return session.Dump(RTM_GETLINK, request, [&links](const nlmsghdr* nlh) {
        if (nlh->nlmsg_type != RTM_NEWLINK) return true;
        if (mnl_nlmsg_get_payload_len(nlh) < sizeof(ifinfomsg)) return false;
        ifinfomsg info{};
        // Copied out rather than read through a cast pointer, which would rest on the buffer's
        // alignment and type.
        std::memcpy(&info, mnl_nlmsg_get_payload(nlh), sizeof info);
        Link link;
        link.index = static_cast<std::uint32_t>(info.ifi_index);
        link.flags = info.ifi_flags;
        const bool ok = ForEachAttribute(nlh, sizeof(ifinfomsg), [&link](const nlattr* attr) {
            const auto* bytes = static_cast<const std::uint8_t*>(mnl_attr_get_payload(attr));
            switch (mnl_attr_get_type(attr)) {
                case IFLA_IFNAME:
                    // mnl_attr_get_str hands out the raw payload, so its terminating NUL is
                    // checked first; a name without one stays empty.
                    if (mnl_attr_validate(attr, MNL_TYPE_NUL_STRING) >= 0) {
                        link.name = mnl_attr_get_str(attr);
                    }
                    break;
                case IFLA_ADDRESS:
                    link.address.assign(bytes, bytes + mnl_attr_get_payload_len(attr));
                    break;
                default:
                    break;
            }
        });
        if (ok) links.push_back(std::move(link));
        return ok;
    });
}

bool ReadAddresses(NetlinkSession& session, std::map<std::uint32_t, FirstAddress>& first) {
    ifaddrmsg request{};
    request.ifa_family = AF_INET;
    return session.Dump(RTM_GETADDR, request, [&first](const nlmsghdr* nlh) {
        if (nlh->nlmsg_type != RTM_NEWADDR) return true;
        if (mnl_nlmsg_get_payload_len(nlh) < sizeof(ifaddrmsg)) return false;
        ifaddrmsg info{};
        std::memcpy(&info, mnl_nlmsg_get_payload(nlh), sizeof info);
        if (info.ifa_family != AF_INET) return true;
        // Both point into the receive buffer, which the next receive overwrites, so the address is
        // turned into text before the callback returns.
        const void* local = nullptr;
        const void* peer = nullptr;
        // The header has room for eight flag bits; IFA_FLAGS, where present, carries all 32 and
        // replaces them.
        std::uint32_t flags = info.ifa_flags;
        const bool ok = ForEachAttribute(nlh, sizeof(ifaddrmsg), [&](const nlattr* attr) {
            switch (mnl_attr_get_type(attr)) {
                case IFA_LOCAL:
                    if (IsIpv4(attr)) local = mnl_attr_get_payload(attr);
                    break;
                case IFA_ADDRESS:
                    if (IsIpv4(attr)) peer = mnl_attr_get_payload(attr);
                    break;
                case IFA_FLAGS:
                    if (IsU32(attr)) flags = mnl_attr_get_u32(attr);
                    break;
                default:
                    break;
            }
        });
        // IFA_LOCAL is the interface's own address; IFA_ADDRESS is the peer's on a
        // point-to-point link and the same as IFA_LOCAL elsewhere.
        const void* own = local != nullptr ? local : peer;
        // A malformed message ends the dump with false, while a well-formed one without a usable
        // IPv4 address is just skipped.
        if (!ok || own == nullptr) return ok;
        // The kernel lists an interface's addresses in the order they were added.
        first.try_emplace(info.ifa_index, FirstAddress{Ipv4Text(own), MaskText(info.ifa_prefixlen),
                                                       (flags & IFA_F_PERMANENT) == 0});
        return true;
    });
}

bool ReadDefaultRoutes(NetlinkSession& session, std::map<std::uint32_t, DefaultRoute>& best) {
    rtmsg request{};
    request.rtm_family = AF_INET;
    return session.Dump(RTM_GETROUTE, request, [&best](const nlmsghdr* nlh) {
        if (nlh->nlmsg_type != RTM_NEWROUTE) return true;
        if (mnl_nlmsg_get_payload_len(nlh) < sizeof(rtmsg)) return false;
        rtmsg info{};
        std::memcpy(&info, mnl_nlmsg_get_payload(nlh), sizeof info);
        std::uint32_t table = info.rtm_table;
        std::uint32_t metric = 0;
        std::uint32_t oif = 0;
        const void* gateway = nullptr;
        const nlattr* multipath = nullptr;
        const bool ok = ForEachAttribute(nlh, sizeof(rtmsg), [&](const nlattr* attr) {
            switch (mnl_attr_get_type(attr)) {
                case RTA_TABLE:
                    if (IsU32(attr)) table = mnl_attr_get_u32(attr);
                    break;
                case RTA_PRIORITY:
                    if (IsU32(attr)) metric = mnl_attr_get_u32(attr);
                    break;
                case RTA_OIF:
                    if (IsU32(attr)) oif = mnl_attr_get_u32(attr);
                    break;
                case RTA_GATEWAY:
                    if (IsIpv4(attr)) gateway = mnl_attr_get_payload(attr);
                    break;
                case RTA_MULTIPATH:
                    multipath = attr;
                    break;
                default:
                    break;
            }
        });
        if (!ok) return false;
        if (info.rtm_family != AF_INET || info.rtm_dst_len != 0 || table != RT_TABLE_MAIN ||
            info.rtm_type != RTN_UNICAST) {
            return true;
        }
        const auto offer = [&best, metric](std::uint32_t index, const void* via) {
            if (index == 0 || via == nullptr) return;
            const auto found = best.find(index);
            if (found == best.end() || metric < found->second.metric) {
                best[index] = DefaultRoute{Ipv4Text(via), metric};
            }
        };
        offer(oif, gateway);
        if (multipath != nullptr) {
            const auto* data = static_cast<const char*>(mnl_attr_get_payload(multipath));
            std::size_t left = mnl_attr_get_payload_len(multipath);
            while (left >= sizeof(rtnexthop)) {
                rtnexthop hop{};
                std::memcpy(&hop, data, sizeof hop);
                if (hop.rtnh_len < sizeof hop || hop.rtnh_len > left) break;
                const void* hopGateway = nullptr;
                // Netlink keeps every attribute on a 4-byte boundary of the aligned receive
                // buffer (RTNH_ALIGN, MNL_ALIGN), so the cast reads aligned on a 32-bit ARM too.
                const void* first = data + RTNH_ALIGN(sizeof hop);
                const auto* attr = static_cast<const nlattr*>(first);
                int attrLeft = static_cast<int>(hop.rtnh_len - RTNH_ALIGN(sizeof hop));
                while (attrLeft > 0 && mnl_attr_ok(attr, attrLeft)) {
                    if (mnl_attr_get_type(attr) == RTA_GATEWAY && IsIpv4(attr)) {
                        hopGateway = mnl_attr_get_payload(attr);
                    }
                    attrLeft -= static_cast<int>(MNL_ALIGN(attr->nla_len));
                    attr = mnl_attr_next(attr);
                }
                offer(static_cast<std::uint32_t>(hop.rtnh_ifindex), hopGateway);
                const std::size_t step = std::min<std::size_t>(RTNH_ALIGN(hop.rtnh_len), left);
                data += step;
                left -= step;
            }
        }
        return true;
    });
}

}  // namespace

Result<std::vector<AdapterRecord>> CNetlinkAdapterTable::QueryAdapters() {
    NetlinkSession session;
    std::vector<Link> links;
    std::map<std::uint32_t, FirstAddress> addresses;
    std::map<std::uint32_t, DefaultRoute> routes;
    if (!ReadLinks(session, links) || !ReadAddresses(session, addresses) ||
        !ReadDefaultRoutes(session, routes)) {
        return Outcome::Failed("the rtnetlink dump failed: " + SystemMessage(errno));
    }
    std::sort(links.begin(), links.end(),
              [](const Link& a, const Link& b) { return a.index < b.index; });
    std::vector<AdapterRecord> records;
    for (const Link& link : links) {
        if ((link.flags & IFF_LOOPBACK) != 0) continue;
        AdapterRecord record;
        record.adapterName = link.name;
        record.index = link.index;
        if (const auto found = addresses.find(link.index); found != addresses.end()) {
            record.ipAddress = found->second.ip;
            record.ipMask = found->second.mask;
            record.dhcpEnabled = found->second.dynamic;
        }
        if (const auto found = routes.find(link.index); found != routes.end()) {
            record.gateway = found->second.gateway;
        }
        const std::size_t length = std::min(link.address.size(), record.address.size());
        std::copy_n(link.address.begin(), length, record.address.begin());
        record.addressLength = static_cast<std::uint32_t>(length);
        records.push_back(std::move(record));
    }
    return records;
}

CNetlinkAdapterTable::CNetlinkAdapterTable(const HostConfig& config)
    : resolverFile(ResolverFilePath(config)) {}

Result<std::vector<std::string>> CNetlinkAdapterTable::QueryDnsServers(std::uint32_t /*index*/) {
    const CUniqueFd fd(OpenRegularForRead(resolverFile));
    if (fd.Get() < 0) {
        if (errno == ENOENT) return std::vector<std::string>{};
        return Outcome::Failed("cannot read " + FileReason(resolverFile, errno));
    }
    // Waits for an edit in progress, but a lock that another process keeps longer does not
    // keep the search from being answered: the file is then read as it is.
    static_cast<void>(LockWithin(fd.Get(), LOCK_SH, kFileLockWait));
    std::string text;
    // A file above the limit is a failure rather than a shortened list, so servers are not
    // silently lost.
    if (!ReadAtMost(fd.Get(), kMaxResolverFileBytes, text)) {
        return Outcome::Failed("cannot read " +
                               FileReason(resolverFile, errno, kMaxResolverFileBytes));
    }
    std::vector<std::string> servers;
    for (const std::string& line : SplitLines(text)) {
        const auto server = NameserverOf(line);
        if (!server) continue;
        // The resolver reads the address with inet_aton; so does this, to report what it uses.
        const std::string token(*server);
        in_addr address{};
        if (::inet_aton(token.c_str(), &address) != 0) servers.push_back(Ipv4Text(&address));
    }
    return servers;
}

}  // namespace korvane::platform
