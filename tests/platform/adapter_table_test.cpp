// SPDX-License-Identifier: MIT
// The adapter table of real interfaces, each test process in a network namespace of its own.
#include "platform/posix/adapter_table.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "platform/posix/host_files.h"
#include "platform/posix/resolver_file.h"
#include "tests/platform/host_tools.h"

namespace korvane::platform {
namespace {

using test::CTempDir;
using test::CVethPair;
using test::Ip;

// The pointer aims into the caller's vector, so it is good only while that vector lives unchanged.
// nullptr means that no record carries the name.
const AdapterRecord* Find(const std::vector<AdapterRecord>& records, const std::string& name) {
    const auto found = std::find_if(records.begin(), records.end(),
                                    [&](const AdapterRecord& r) { return r.adapterName == name; });
    return found == records.end() ? nullptr : &*found;
}

// The servers, or nullopt when the query failed.
std::optional<std::vector<std::string>> Servers(const Result<std::vector<std::string>>& servers) {
    // Keeping failure apart from an empty list lets one EXPECT_EQ check both success and content:
    // nullopt never equals a vector, not even an empty one.
    if (!servers) return std::nullopt;
    return servers.value();
}

class AdapterTableTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The tests add and delete links, addresses and routes, which would otherwise change the
        // machine's own network. A fatal failure in SetUp keeps the test body from running.
        ASSERT_TRUE(test::InPrivateNetworkNamespace()) << "run through scripts/in-netns";
    }

    // Built without a HostConfig. Tests that need a resolver file of their own hide this member
    // with a local table.
    CNetlinkAdapterTable table;
};

TEST_F(AdapterTableTest, ReportsEveryFieldOfAnInterface) {
    const CVethPair pair("kt0", "kt1");
    ASSERT_TRUE(pair.Ok());
    ASSERT_TRUE(Ip({"link", "set", "dev", "kt0", "address", "00:1a:2b:3c:4d:5e"}));
    ASSERT_TRUE(Ip({"addr", "add", "10.77.0.5/24", "dev", "kt0"}));
    ASSERT_TRUE(Ip({"addr", "add", "10.78.3.9/16", "dev", "kt0"}));
    ASSERT_TRUE(Ip({"addr", "add", "10.77.0.6/24", "dev", "kt0"}));  // a secondary one
    // Of two default routes the one with the lower metric must win: 7 beats 50, so the gateway is
    // 10.77.0.1.
    ASSERT_TRUE(Ip({"route", "add", "default", "via", "10.77.0.1", "dev", "kt0", "metric", "7"}));
    ASSERT_TRUE(Ip({"route", "add", "default", "via", "10.78.0.1", "dev", "kt0", "metric", "50"}));
    ASSERT_TRUE(Ip({"route", "add", "10.99.0.0/16", "via", "10.77.0.4", "dev", "kt0"}));
    // Routes that are not the interface's default route in the main table.
    ASSERT_TRUE(Ip({"route", "add", "default", "via", "10.77.0.3", "dev", "kt0", "table", "100"}));

    const auto records = table.QueryAdapters();
    ASSERT_TRUE(records);
    const AdapterRecord* kt0 = Find(*records, "kt0");
    ASSERT_NE(kt0, nullptr);
    EXPECT_EQ(kt0->index, ::if_nametoindex("kt0"));
    EXPECT_EQ(kt0->ipAddress, "10.77.0.5");
    EXPECT_EQ(kt0->ipMask, "255.255.255.0");
    EXPECT_EQ(kt0->gateway, "10.77.0.1");
    // The address field holds eight bytes. The six of the hardware address set above come first,
    // the rest stay zero, and addressLength says how many count.
    const std::array<std::uint8_t, 8> mac = {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e, 0, 0};
    EXPECT_EQ(kt0->address, mac);
    EXPECT_EQ(kt0->addressLength, 6u);
    // The addresses were added without a lifetime, so they are permanent.
    EXPECT_FALSE(kt0->dhcpEnabled);

    const AdapterRecord* kt1 = Find(*records, "kt1");
    ASSERT_NE(kt1, nullptr);
    EXPECT_EQ(kt1->ipAddress, "0.0.0.0");
    EXPECT_EQ(kt1->ipMask, "0.0.0.0");
    EXPECT_EQ(kt1->gateway, "0.0.0.0");
    EXPECT_EQ(kt1->addressLength, 6u);
    EXPECT_NE(kt1->address, kt0->address);
    // Every network namespace has a loopback interface, and the table leaves it out.
    EXPECT_EQ(Find(*records, "lo"), nullptr);

    // A change shows at the next query: nothing is cached.
    ASSERT_TRUE(Ip({"route", "del", "default", "via", "10.77.0.1", "dev", "kt0", "metric", "7"}));
    ASSERT_TRUE(Ip({"addr", "del", "10.77.0.5/24", "dev", "kt0"}));
    const auto after = table.QueryAdapters();
    ASSERT_TRUE(after);
    kt0 = Find(*after, "kt0");
    ASSERT_NE(kt0, nullptr);
    EXPECT_EQ(kt0->ipAddress, "10.78.3.9");
    EXPECT_EQ(kt0->ipMask, "255.255.0.0");
    EXPECT_EQ(kt0->gateway, "10.78.0.1");
}

TEST_F(AdapterTableTest, MasksAndLifetimes) {
    struct Case {
        const char* name;
        const char* address;
        const char* lifetime;  // nullptr: a permanent address
        const char* ip;
        const char* mask;
    };
    // The mask is the prefix length written out: /17 is two full bytes plus the top bit of the
    // third, 255.255.128.0. With /0 the mask equals that of an interface without an address, so
    // only ipAddress tells the two apart.
    const Case cases[] = {
        {"km0", "10.1.2.3/8", nullptr, "10.1.2.3", "255.0.0.0"},
        {"km1", "10.1.2.3/17", nullptr, "10.1.2.3", "255.255.128.0"},
        {"km2", "10.2.2.2/30", "3600", "10.2.2.2", "255.255.255.252"},
        {"km3", "10.3.3.3/32", nullptr, "10.3.3.3", "255.255.255.255"},
        {"km4", "10.4.4.4/0", "forever", "10.4.4.4", "0.0.0.0"},
    };
    // Holds the pairs beyond the loop that makes them, so that one query sees all five interfaces
    // together.
    std::vector<std::unique_ptr<CVethPair>> pairs;
    for (const Case& c : cases) {
        pairs.push_back(std::make_unique<CVethPair>(c.name, std::string(c.name) + "p"));
        ASSERT_TRUE(pairs.back()->Ok());
        std::vector<std::string> args = {"addr", "add", c.address, "dev", c.name};
        if (c.lifetime != nullptr) {
            // Both lifetimes get the same value because the kernel refuses a preferred lifetime
            // longer than the valid one.
            args.insert(args.end(), {"valid_lft", c.lifetime, "preferred_lft", c.lifetime});
        }
        ASSERT_TRUE(Ip(args));
    }
    const auto records = table.QueryAdapters();
    ASSERT_TRUE(records);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        const AdapterRecord* record = Find(*records, c.name);
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->ipAddress, c.ip);
        EXPECT_EQ(record->ipMask, c.mask);
        // Only a limited lifetime is taken for an address a DHCP client installed.
        const bool limited = c.lifetime != nullptr && std::string(c.lifetime) != "forever";
        // 3600 on km2 gives true. The nullptr cases give false, and so does km4, where "forever"
        // is spelled out but means a permanent address.
        EXPECT_EQ(record->dhcpEnabled, limited);
    }
}

TEST_F(AdapterTableTest, OrderedByIndexWhateverTheOrderOfCreation) {
    const CVethPair late("ko-a", "ko-b");  // created first, with the highest indexes
    ASSERT_TRUE(late.Ok());
    // Explicit indexes make the index order differ from the order of names and of creation: these
    // four must come out as ko-e 300, ko-d 9000, ko-f 15000, ko-c 20000.
    ASSERT_TRUE(Ip({"link", "add", "name", "ko-c", "index", "20000", "type", "veth", "peer", "name",
                    "ko-d", "index", "9000"}));
    ASSERT_TRUE(Ip({"link", "add", "name", "ko-e", "index", "300", "type", "veth", "peer", "name",
                    "ko-f", "index", "15000"}));
    const auto records = table.QueryAdapters();
    ASSERT_TRUE(records);
    std::vector<std::uint32_t> indexes;
    for (const AdapterRecord& record : *records) {
        // Asking the system for the index by name shows that name and index in one record belong
        // to the same interface.
        EXPECT_EQ(record.index, ::if_nametoindex(record.adapterName.c_str())) << record.adapterName;
        indexes.push_back(record.index);
    }
    // An empty or incomplete list would pass as sorted too, hence the lookup of each name that
    // follows.
    EXPECT_TRUE(std::is_sorted(indexes.begin(), indexes.end()));
    for (const char* name : {"ko-a", "ko-b", "ko-c", "ko-d", "ko-e", "ko-f"}) {
        EXPECT_NE(Find(*records, name), nullptr) << name;
    }
    EXPECT_EQ(Find(*records, "ko-e")->index, 300u);
    EXPECT_EQ(Find(*records, "ko-c")->index, 20000u);
    // No CVethPair owns these two pairs, so they are removed by hand. Deleting one end of a veth
    // pair takes its peer along.
    Ip({"link", "del", "dev", "ko-c"});
    Ip({"link", "del", "dev", "ko-e"});
}

TEST_F(AdapterTableTest, DnsServersFromTheResolverFile) {
    const CTempDir dir;
    const std::string file = dir.File("resolv.conf");
    // One table serves all the cases, so each rewrite of the file must show at the next query.
    CNetlinkAdapterTable table{HostConfig{{}, file}};
    struct Case {
        const char* text;
        std::vector<std::string> servers;
    };
    const Case cases[] = {
        {"nameserver 10.0.0.1\nnameserver 10.0.0.2\n", {"10.0.0.1", "10.0.0.2"}},
        {"# resolver\nsearch example.test\nnameserver 10.0.0.1\noptions ndots:2\n"
         "nameserver\t10.0.0.2 # second\nnameserver 10.0.0.3",
         {"10.0.0.1", "10.0.0.2", "10.0.0.3"}},
        {"nameserver ::1\nnameserver 10.0.0.9\nnameserver fe80::1%eth0\n", {"10.0.0.9"}},
        {"#nameserver 10.0.0.1\n; nameserver 10.0.0.2\n nameserver 10.0.0.3\n"
         "nameservers 10.0.0.4\nnameserver\nnameserver 10.0.0.5;x\r\n",
         {"10.0.0.5"}},
        {"search example.test\n", {}},
        {"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        test::WriteFileText(file, c.text);
        // The servers come from one file for the whole system, so the interface index must make no
        // difference.
        for (const std::uint32_t index : {1U, 2U, 77U}) {
            EXPECT_EQ(Servers(table.QueryDnsServers(index)), c.servers);
        }
    }
    ASSERT_EQ(::unlink(file.c_str()), 0);
    // A missing file is a success with no servers, whereas a path that exists but cannot be read
    // as a file is a failure with a reason.
    EXPECT_EQ(Servers(table.QueryDnsServers(1)), std::vector<std::string>{});
    const auto directory = CNetlinkAdapterTable(HostConfig{{}, dir.Path()}).QueryDnsServers(1);
    EXPECT_FALSE(directory);
    EXPECT_EQ(directory.reason(), "cannot read " + dir.Path() + ": not a regular file");
}

// A FIFO, a device or a file that is not a resolver file at all never hangs a search: it
// reads as a failure at once. A lock held elsewhere only delays the answer.
TEST_F(AdapterTableTest, ResolverFilesThatAreNotWhatTheySeem) {
    const CTempDir dir;
    // Nothing ever opens the other end, so an ordinary blocking open for reading would wait here
    // forever.
    const std::string fifo = dir.File("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    const std::string big = dir.File("big");
    // The file is 21 bytes over the limit, with its only server after the limit. Reading just the
    // permitted part would give an empty list that looks like a success, so the whole file must be
    // refused.
    test::WriteFileText(big, std::string(kMaxResolverFileBytes, '#') + "\nnameserver 10.0.0.1\n");
    struct Case {
        std::string path;
        std::string reason;
    };
    const Case cases[] = {
        {fifo, "cannot read " + fifo + ": not a regular file"},
        {"/dev/zero", "cannot read /dev/zero: not a regular file"},
        {big, "cannot read " + big + ": larger than the 1 MiB that this system reads"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const auto servers = CNetlinkAdapterTable(HostConfig{{}, c.path}).QueryDnsServers(1);
        EXPECT_FALSE(servers);
        EXPECT_EQ(servers.reason(), c.reason);
    }
    const std::string file = dir.File("resolv.conf");
    test::WriteFileText(file, "nameserver 10.0.0.1\n");
    CNetlinkAdapterTable table{HostConfig{{}, file}};
    CUniqueFd holder(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_GE(holder.Get(), 0);
    // flock locks belong to the open file description, so this one conflicts with a lock taken
    // through another open, even in the same process. It is held until the test ends, so the query
    // has to answer without ever getting the lock.
    ASSERT_EQ(::flock(holder.Get(), LOCK_EX), 0);
    EXPECT_EQ(Servers(table.QueryDnsServers(1)), std::vector<std::string>{"10.0.0.1"});
}

// Without file descriptors neither the netlink socket nor the resolver file opens; the
// answer must be a failure, not an empty table.
TEST_F(AdapterTableTest, FailedQueriesReportFailure) {
    const CTempDir dir;
    const std::string file = dir.File("resolv.conf");
    test::WriteFileText(file, "nameserver 10.0.0.1\n");
    CNetlinkAdapterTable table{HostConfig{{}, file}};
    // Shows that the query works while descriptors are available, so that the failure in the child
    // comes from the limit.
    ASSERT_TRUE(table.QueryAdapters());
    // The limit is lowered in a child because the test process still needs descriptors. The child
    // reports through its exit status and leaves by _exit, which skips the cleanup that belongs to
    // the parent.
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The limit stops new descriptors only; those already open stay usable. Exit status 2
        // means that the limit could not be set, so nothing was tested.
        const rlimit none{0, 0};
        if (::setrlimit(RLIMIT_NOFILE, &none) != 0) ::_exit(2);
        const bool adaptersFailed = !table.QueryAdapters();
        const bool dnsFailed = !table.QueryDnsServers(1);
        ::_exit((adaptersFailed ? 0 : 4) | (dnsFailed ? 0 : 8));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // A child that died from a signal has no exit status to decode, so a crash is caught here.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "4: adapters, 8: DNS servers did not fail";
}

}  // namespace
}  // namespace korvane::platform
