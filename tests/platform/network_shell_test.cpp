// SPDX-License-Identifier: MIT
// Real `ip` runs on interfaces of the test's own network namespace, and edits of a test resolver
// file named by the host configuration.
#include "platform/posix/network_shell.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "platform/posix/adapter_table.h"
#include "platform/posix/host_files.h"
#include "platform/posix/resolver_file.h"
#include "tests/platform/host_tools.h"
#include "tests/support/wait.h"

namespace korvane::platform {
namespace {

using test::CSigchldScope;
using test::CTempDir;
using test::CVethPair;
using test::Ip;
using test::IpOutput;
using test::ReadFileText;
using test::ReturnsWithin;
using test::WriteFileText;

// The interface's IPv4 addresses as "A/P" and its default routes as ip prints them.
struct InterfaceState {
    std::vector<std::string> addresses;
    std::string defaultRoutes;
    // Compares the addresses in order and the route text exactly, so one comparison of before and
    // after shows any change in either.
    bool operator==(const InterfaceState&) const = default;
};

// gtest finds this function through the argument's namespace and uses it to print a failed
// comparison as readable text.
void PrintTo(const InterfaceState& state, std::ostream* out) {
    for (const std::string& address : state.addresses) *out << address << " ";
    *out << "routes: " << state.defaultRoutes;
}

// Asks ip rather than the shell under test, so that a mistake in the shell's own view of the
// interface cannot hide itself.
InterfaceState StateOf(const std::string& dev) {
    InterfaceState state;
    const std::string lines = IpOutput({"-4", "-o", "addr", "show", "dev", dev});
    std::size_t pos = 0;
    while ((pos = lines.find(" inet ", pos)) != std::string::npos) {
        pos += 6;
        state.addresses.push_back(lines.substr(pos, lines.find(' ', pos) - pos));
    }
    // One route per line, without the blank some versions of ip leave at the end.
    for (const char c : IpOutput({"-4", "route", "show", "default", "dev", dev})) {
        // Blanks are cut only when the newline arrives, so those between words stay: "metric 1 \n"
        // becomes "metric 1\n".
        if (c == '\n') {
            while (!state.defaultRoutes.empty() && state.defaultRoutes.back() == ' ') {
                state.defaultRoutes.pop_back();
            }
        }
        state.defaultRoutes += c;
    }
    return state;
}

::testing::AssertionResult Done(const Outcome& outcome) {
    // Being done is not enough: a call that succeeds but still gives a reason counts as a failure
    // here.
    if (outcome.done() && outcome.reason().empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "not done: " << outcome.reason();
}

// waitpid fails with ECHILD only if the process has no child at all. A return of 0 means that one
// still runs, and a pid means that one had ended without being waited for, so both give false. The
// call reaps the child it finds.
bool NoChildLeft() {
    int status = 0;
    return ::waitpid(-1, &status, WNOHANG) < 0 && errno == ECHILD;
}

class NetworkShellTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The pair is a member and so is built before this check, but outside a private namespace
        // CVethPair makes nothing and is merely not Ok. This assertion comes first so that the
        // message gives the cause.
        ASSERT_TRUE(test::InPrivateNetworkNamespace()) << "run through scripts/in-netns";
        ASSERT_TRUE(pair.Ok());
        // Two subnets and two default routes, so that a change that clears just one of them shows.
        // The addresses must come before the routes, because the kernel refuses a gateway that it
        // cannot reach through an existing subnet.
        ASSERT_TRUE(Ip({"addr", "add", "10.88.0.5/24", "dev", "ks0"}));
        ASSERT_TRUE(Ip({"addr", "add", "10.88.7.7/24", "dev", "ks0"}));
        ASSERT_TRUE(
            Ip({"route", "add", "default", "via", "10.88.0.1", "dev", "ks0", "metric", "5"}));
        ASSERT_TRUE(
            Ip({"route", "add", "default", "via", "10.88.7.1", "dev", "ks0", "metric", "20"}));
    }

    // gtest builds a new fixture for each test, so each starts with a new pair. Deleting ks0 takes
    // ks1 and the addresses and routes of both with it.
    CVethPair pair{"ks0", "ks1"};
    CIpNetworkShell shell;
};

TEST_F(NetworkShellTest, SetsOnlyTheNewAddressAndDefaultRoute) {
    struct Case {
        const char* ip;
        const char* mask;
        const char* gateway;
        const char* address;  // as ip shows it
        const char* route;
    };
    const Case cases[] = {
        // In the subnet of an old address: the old one goes, the new one stays.
        {"10.88.0.9", "255.255.255.0", "10.88.0.1", "10.88.0.9/24", "10.88.0.1"},
        {"10.90.1.20", "255.255.255.0", "10.90.1.1", "10.90.1.20/24", "10.90.1.1"},
        {"10.91.2.3", "255.255.0.0", "10.91.200.1", "10.91.2.3/16", "10.91.200.1"},
        {"10.92.0.9", "255.0.0.0", "10.1.1.1", "10.92.0.9/8", "10.1.1.1"},
        {"10.93.0.130", "255.255.255.128", "10.93.0.129", "10.93.0.130/25", "10.93.0.129"},
        // Groups with leading zeros are decimal, not octal.
        {"010.094.001.020", "255.255.255.000", "010.094.001.001", "10.94.1.20/24", "10.94.1.1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ip);
        ASSERT_TRUE(Done(shell.SetStaticAddress("ks0", {c.ip, c.mask, c.gateway, ""})));
        EXPECT_TRUE(NoChildLeft());
        const InterfaceState state = StateOf("ks0");
        // The whole list is compared, so an old address left beside the new one fails as well.
        EXPECT_EQ(state.addresses, std::vector<std::string>{c.address});
        EXPECT_EQ(state.defaultRoutes, "default via " + std::string(c.route) + " metric 1\n");
        const auto records = CNetlinkAdapterTable().QueryAdapters();
        ASSERT_TRUE(records);
        for (const AdapterRecord& record : *records) {
            if (record.adapterName != "ks0") continue;
            EXPECT_EQ(record.gateway, c.route);
            const std::string shown = c.address;
            EXPECT_EQ(record.ipAddress, shown.substr(0, shown.find('/')));
        }
    }
    // Other interfaces keep theirs.
    EXPECT_TRUE(StateOf("ks1").addresses.empty());
}

// Another interface's default route with the same metric stays, and the new one goes first.
TEST_F(NetworkShellTest, OtherInterfacesKeepTheirDefaultRoutes) {
    const CVethPair other("kr0", "kr1");
    ASSERT_TRUE(other.Ok());
    ASSERT_TRUE(Ip({"addr", "add", "10.89.0.2/24", "dev", "kr0"}));
    ASSERT_TRUE(Ip({"route", "add", "default", "via", "10.89.0.1", "dev", "kr0", "metric", "1"}));
    // The result is ignored, because the route need not exist. If it stayed, its metric 0 would
    // beat metric 1 and the lookup at the end would not choose ks0.
    Ip({"route", "del", "default", "dev", "kv0"});  // the namespace's own, metric 0
    const InterfaceState before = StateOf("kr0");

    ASSERT_TRUE(Done(shell.SetStaticAddress("ks0", {"10.90.1.20", "255.255.255.0", "10.90.1.1", ""})));
    EXPECT_EQ(StateOf("kr0"), before);
    EXPECT_EQ(StateOf("ks0").defaultRoutes, "default via 10.90.1.1 metric 1\n");
    const std::string chosen = IpOutput({"-4", "route", "get", "10.200.0.1"});
    EXPECT_NE(chosen.find("via 10.90.1.1 dev ks0"), std::string::npos) << chosen;
}

// An interface without an IPv4 address can still hold a default route; it goes too.
TEST_F(NetworkShellTest, ReplacesADefaultRouteOfAnInterfaceWithoutAddress) {
    ASSERT_TRUE(Ip({"-4", "addr", "flush", "dev", "ks1"}));
    // Without a gateway the route needs no address on ks1, so the kernel takes it right after the
    // flush. Its metric 3 differs from the metric 1 of the new route, so it does not vanish by
    // being overwritten; it has to be deleted.
    ASSERT_TRUE(Ip({"route", "add", "default", "dev", "ks1", "metric", "3"}));
    ASSERT_TRUE(Done(shell.SetStaticAddress("ks1", {"10.96.0.2", "255.255.255.0", "10.96.0.1", ""})));
    EXPECT_EQ(StateOf("ks1").defaultRoutes, "default via 10.96.0.1 metric 1\n");
}

TEST_F(NetworkShellTest, RefusedArgumentsChangeNothing) {
    const InterfaceState before = StateOf("ks0");
    // Makes sure that there is something to lose: with an empty state, the comparisons below would
    // pass without proving anything.
    ASSERT_EQ(before.addresses.size(), 2u);
    struct Case {
        const char* name;
        const char* ip;
        const char* mask;
        const char* gateway;
    };
    const Case cases[] = {
        {"ks0", "10.90.1.20", "255.0.255.0", "10.90.1.1"},
        {"ks0", "10.90.1.20", "255.255.255.1", "10.90.1.1"},
        {"ks0", "10.90.1.20", "0.255.255.255", "10.90.1.1"},
        {"ks0", "10.90.1.20", "255.255.254.255", "10.90.1.1"},
        {"ks0", "10.90.1.20 dev ks1", "255.255.255.0", "10.90.1.1"},
        {"ks0", "-h", "255.255.255.0", "10.90.1.1"},
        {"ks0", "10.90.1.20", "24", "10.90.1.1"},
        {"ks0", "10.90.1.20", "255.255.255.0", "10.90.1.1;reboot"},
        {"ks0", "10.90.1.256", "255.255.255.0", "10.90.1.1"},
        {"ks0", "10.90.1", "255.255.255.0", "10.90.1.1"},
        {"ks0", "10.90.1.0020", "255.255.255.0", "10.90.1.1"},
        {"ks0 ", "10.90.1.20", "255.255.255.0", "10.90.1.1"},
        {"ks0 ks1", "10.90.1.20", "255.255.255.0", "10.90.1.1"},
        {"-h", "10.90.1.20", "255.255.255.0", "10.90.1.1"},
        {"nothere0", "10.90.1.20", "255.255.255.0", "10.90.1.1"},
        {"", "10.90.1.20", "255.255.255.0", "10.90.1.1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.ip + " " + c.mask + " " + c.gateway);
        const Outcome outcome = shell.SetStaticAddress(c.name, {c.ip, c.mask, c.gateway, ""});
        EXPECT_FALSE(outcome.done());
        EXPECT_FALSE(outcome.reason().empty());
        // Compared after each case and not once at the end, so that the trace names the arguments
        // that changed something.
        EXPECT_EQ(StateOf("ks0"), before);
    }
}

TEST_F(NetworkShellTest, MissingInterfaceFailsWithItsName) {
    const Outcome outcome =
        shell.SetStaticAddress("nothere0", {"10.90.1.20", "255.255.255.0", "10.90.1.1", ""});
    EXPECT_FALSE(outcome.done());
    EXPECT_EQ(outcome.reason(), "no interface nothere0");
}

// The connection of an adapter is the interface of that name, letter case and all.
TEST_F(NetworkShellTest, ConnectionNameIsTheInterfacesOwn) {
    // Fifteen characters are the most that Linux allows in an interface name, as its 16 bytes
    // include the closing zero. The sixteen of "longname-16chars" below are one too many.
    const CVethPair longest("longname-15char", "ln15peer");
    ASSERT_TRUE(longest.Ok());
    for (const std::string name : {"ks0", "ks1", "longname-15char"}) {
        const auto connection = shell.ConnectionName(name);
        ASSERT_TRUE(connection) << connection.reason();
        EXPECT_EQ(connection.value(), name);
    }
    // The name with a zero byte is built with its length, 5, so that the byte and the x after it
    // are kept. Code that stopped at the zero would see "ks0" and find a real interface. KS0 fails
    // because Linux tells interface names apart by letter case.
    for (const std::string& name :
         std::vector<std::string>{"KS0", "ks9", "", "ks0\\Extra", "ks0 ks1", "ks0,ks1",
                                  std::string("ks0\0x", 5), "longname-16chars"}) {
        SCOPED_TRACE(name);
        const auto connection = shell.ConnectionName(name);
        EXPECT_FALSE(connection);
        EXPECT_EQ(connection.reason(), "no network connection for " + name);
    }
}

TEST_F(NetworkShellTest, MissingIpProgramIsNotReadyAndChangesNothing) {
    // The second argument lists the places where ip is looked for, and neither exists; the reason
    // below names both in that order.
    CIpNetworkShell without({}, {"/nonexistent/sbin/ip", "/nonexistent/bin/ip"});
    const Outcome ready = without.CheckReady();
    EXPECT_FALSE(ready.done());
    EXPECT_EQ(ready.reason(), "no ip program at /nonexistent/sbin/ip, /nonexistent/bin/ip");
    const InterfaceState before = StateOf("ks0");
    const Outcome outcome =
        without.SetStaticAddress("ks0", {"10.90.1.20", "255.255.255.0", "10.90.1.1", ""});
    EXPECT_FALSE(outcome.done());
    // The change fails with the same reason as the check, so a caller that never asked CheckReady
    // learns as much.
    EXPECT_EQ(outcome.reason(), ready.reason());
    EXPECT_EQ(StateOf("ks0"), before);
    // The fixture's shell is ready on the same host, so the failure above came from the two paths
    // and not from the machine.
    EXPECT_TRUE(Done(shell.CheckReady()));
}

// A gateway that no subnet of the interface covers still gives a default route that is used.
TEST_F(NetworkShellTest, GatewayOutsideTheNewSubnetGetsAnOnlinkRoute) {
    Ip({"route", "del", "default", "dev", "kv0"});  // the namespace's own, metric 0
    struct Case {
        const char* ip;
        const char* mask;
        const char* gateway;
    };
    const Case cases[] = {
        {"10.97.1.5", "255.255.255.0", "10.97.9.1"},
        {"10.97.1.5", "255.255.255.252", "10.97.1.1"},
        {"10.97.1.5", "255.255.255.255", "10.97.0.1"},
        // Given twice: the route the kernel has already is kept.
        {"10.97.1.5", "255.255.255.255", "10.97.0.1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.ip) + " " + c.mask + " " + c.gateway);
        ASSERT_TRUE(Done(shell.SetStaticAddress("ks0", {c.ip, c.mask, c.gateway, ""})));
        const InterfaceState state = StateOf("ks0");
        EXPECT_EQ(state.defaultRoutes,
                  "default via " + std::string(c.gateway) + " metric 1 onlink\n");
        ASSERT_EQ(state.addresses.size(), 1u);
        EXPECT_EQ(state.addresses[0].substr(0, state.addresses[0].find('/')), c.ip);
        const std::string chosen = IpOutput({"-4", "route", "get", "10.200.0.1"});
        EXPECT_NE(chosen.find("via " + std::string(c.gateway) + " dev ks0"), std::string::npos)
            << chosen;
    }
}

// The old address and default routes stay until the kernel has taken the new route; when it
// refuses it, the interface is left exactly as it was, and the reason is the kernel's.
TEST_F(NetworkShellTest, RefusedRouteLeavesTheOldSettings) {
    const InterfaceState before = StateOf("ks0");
    for (const char* gateway : {"10.97.1.255", "224.0.0.9", "255.255.255.255"}) {
        SCOPED_TRACE(gateway);
        const Outcome outcome =
            shell.SetStaticAddress("ks0", {"10.97.1.5", "255.255.255.0", gateway, ""});
        EXPECT_FALSE(outcome.done());
        // The failure must come from the route step itself. Had a check refused the arguments
        // before any change, the unchanged state below would say nothing about a change that fails
        // halfway.
        EXPECT_NE(outcome.reason().find("ip route prepend default via"), std::string::npos)
            << outcome.reason();
        EXPECT_NE(outcome.reason().find("gateway"), std::string::npos) << outcome.reason();
        EXPECT_EQ(StateOf("ks0"), before);
        EXPECT_TRUE(NoChildLeft());
    }
}

TEST_F(NetworkShellTest, GatewayZeroRemovesTheDefaultRoutesAndKeepsTheAddress) {
    // Both texts mean no gateway, so it is the value that counts and not the spelling. The second
    // pass also sets an address that the interface already has, which must succeed too.
    for (const char* gateway : {"0.0.0.0", "000.0.00.0"}) {
        SCOPED_TRACE(gateway);
        ASSERT_TRUE(Done(shell.SetStaticAddress("ks0", {"10.90.1.20", "255.255.255.0", gateway, ""})));
        const InterfaceState state = StateOf("ks0");
        EXPECT_EQ(state.addresses, std::vector<std::string>{"10.90.1.20/24"});
        EXPECT_EQ(state.defaultRoutes, "");
    }
    // And a gateway again later brings the route back.
    ASSERT_TRUE(Done(shell.SetStaticAddress("ks0", {"10.90.1.20", "255.255.255.0", "10.90.1.1", ""})));
    EXPECT_EQ(StateOf("ks0").defaultRoutes, "default via 10.90.1.1 metric 1\n");
}

// With a shell in between, these names would run commands that leave a file in the working
// directory; passed as one argument each, they only name the interface.
TEST_F(NetworkShellTest, HostileInterfaceNamesStayOneArgument) {
    const CTempDir dir;
    const auto cwd = std::filesystem::current_path();
    // The working directory belongs to the whole process, so it is set back at the end for the
    // tests that follow.
    std::filesystem::current_path(dir.Path());
    // Linux refuses a slash or white space in an interface name but takes these characters, so
    // such interfaces can exist. A shell would create the file pwned from the first name and kz
    // from the others.
    for (const std::string name : {"k;>pwned", "k`id>kz`", "k$(id>kz)", "k|id>kz"}) {
        SCOPED_TRACE(name);
        // Deleted at the end of each pass, which frees the peer name kh1 for the next one.
        const CVethPair hostile(name, "kh1");
        ASSERT_TRUE(hostile.Ok());
        ASSERT_TRUE(Done(shell.SetStaticAddress(name, {"10.95.0.2", "255.255.255.0", "10.95.0.1", ""})));
        const InterfaceState state = StateOf(name);
        EXPECT_EQ(state.addresses, std::vector<std::string>{"10.95.0.2/24"});
        EXPECT_EQ(state.defaultRoutes, "default via 10.95.0.1 metric 1\n");
        EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
    }
    std::filesystem::current_path(cwd);
}

class ResolverFileTest : public ::testing::Test {
protected:
    // The path in file is built from dir before this runs, so a missing directory has to end the
    // test before anything is written there.
    void SetUp() override { ASSERT_FALSE(dir.Path().empty()); }

    // Gives 0 when stat fails, so two failures would compare as equal; the first test therefore
    // asserts a number other than 0 before it relies on the comparison. stat follows links, so for
    // a link this is the target's number.
    ino_t Inode() const {
        struct stat info {};
        return ::stat(file.c_str(), &info) == 0 ? info.st_ino : 0;
    }

    // The order of these three members matters, since they are initialised as declared: file needs
    // dir, and shell takes its resolver path from file. That path keeps the edits away from the
    // host's own /etc/resolv.conf.
    CTempDir dir;
    std::string file = dir.File("resolv.conf");
    CIpNetworkShell shell{HostConfig{{}, file}};
};

TEST_F(ResolverFileTest, PrimaryThenSecondKeepEveryOtherLineAndTheInode) {
    WriteFileText(file,
                  "# written by hand\nsearch example.test\nnameserver 10.0.0.1\noptions ndots:2\n"
                  "nameserver 10.0.0.2\n; note\nnameserver 10.0.0.3\nsortlist 10.0.0.0/8\n");
    const ino_t inode = Inode();
    ASSERT_NE(inode, 0u);
    // The new primary takes the place of the first server line, 10.0.0.1. The other two server
    // lines go, even though options and a comment stand between them.
    EXPECT_TRUE(Done(shell.SetPrimaryDns("ks0", "10.9.9.9")));
    EXPECT_EQ(ReadFileText(file),
              "# written by hand\nsearch example.test\nnameserver 10.9.9.9\noptions ndots:2\n"
              "; note\nsortlist 10.0.0.0/8\n");
    EXPECT_TRUE(Done(shell.AddDns("ks0", "10.8.8.8", 2)));
    EXPECT_EQ(ReadFileText(file),
              "# written by hand\nsearch example.test\nnameserver 10.9.9.9\nnameserver 10.8.8.8\n"
              "options ndots:2\n; note\nsortlist 10.0.0.0/8\n");
    // The same inode shows that the file was rewritten in place. A new file renamed over it would
    // have another number, and a bind mount or hard link would keep showing the old text.
    EXPECT_EQ(Inode(), inode);
}

TEST_F(ResolverFileTest, AddPutsTheServerAtItsPosition) {
    struct Case {
        const char* before;
        int index;
        const char* after;
    };
    // Positions start at 1, and 0 counts as 1. A position past the end, such as 9 with two
    // servers, means right after the last server and not after the options below it. With no
    // server at all the line goes to the end of the file, and a last line without a newline,
    // "options x", gets one first so that the two do not run together.
    const Case cases[] = {
        {"nameserver 10.0.0.1\nnameserver 10.0.0.2\n", 1,
         "nameserver 10.0.0.7\nnameserver 10.0.0.1\nnameserver 10.0.0.2\n"},
        {"nameserver 10.0.0.1\nnameserver 10.0.0.2\n", 2,
         "nameserver 10.0.0.1\nnameserver 10.0.0.7\nnameserver 10.0.0.2\n"},
        {"nameserver 10.0.0.1\nnameserver 10.0.0.2\n", 3,
         "nameserver 10.0.0.1\nnameserver 10.0.0.2\nnameserver 10.0.0.7\n"},
        {"nameserver 10.0.0.1\nsearch a\nnameserver 10.0.0.2\noptions x\n", 9,
         "nameserver 10.0.0.1\nsearch a\nnameserver 10.0.0.2\nnameserver 10.0.0.7\noptions x\n"},
        {"nameserver 10.0.0.1\n", 0, "nameserver 10.0.0.7\nnameserver 10.0.0.1\n"},
        {"search a\noptions x", 2, "search a\noptions x\nnameserver 10.0.0.7\n"},
        {"", 2, "nameserver 10.0.0.7\n"},
        // Listed already: nothing to add.
        {"nameserver 10.0.0.7\nnameserver 10.0.0.1\n", 2,
         "nameserver 10.0.0.7\nnameserver 10.0.0.1\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.before) + " @" + std::to_string(c.index));
        WriteFileText(file, c.before);
        const ino_t inode = Inode();
        EXPECT_TRUE(Done(shell.AddDns("ks0", "10.0.0.7", c.index)));
        EXPECT_EQ(ReadFileText(file), c.after);
        EXPECT_EQ(Inode(), inode);
    }
}

TEST_F(ResolverFileTest, PrimaryReplacesEveryServer) {
    struct Case {
        const char* before;
        const char* after;
    };
    // A line is a server only if the keyword starts it, so "#nameserver" and " nameserver" with a
    // blank in front stay as they are, while the IPv6 server ::1 is replaced like the others.
    // Lines that are kept hold on to their \r\n, but the new line ends in \n alone.
    const Case cases[] = {
        {"search a\nnameserver 10.0.0.1\nnameserver 10.0.0.2\n", "search a\nnameserver 10.0.0.7\n"},
        {"search a\n", "search a\nnameserver 10.0.0.7\n"},
        {"search a", "search a\nnameserver 10.0.0.7\n"},
        {"#nameserver 10.0.0.1\n nameserver 10.0.0.2\nnameserver ::1\n",
         "#nameserver 10.0.0.1\n nameserver 10.0.0.2\nnameserver 10.0.0.7\n"},
        {"options a\r\nnameserver 10.0.0.1\r\n", "options a\r\nnameserver 10.0.0.7\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before);
        WriteFileText(file, c.before);
        // The address is written without its leading zeros, as 10.0.0.7. Kept as given, 010 could
        // be read as octal, that is 8, by functions such as inet_aton.
        EXPECT_TRUE(Done(shell.SetPrimaryDns("ks0", "010.000.000.007")));
        EXPECT_EQ(ReadFileText(file), c.after);
    }
    // With its folder in place, a missing file is no failure: the edit creates it with the one
    // server line.
    ASSERT_EQ(::unlink(file.c_str()), 0);
    EXPECT_TRUE(Done(shell.SetPrimaryDns("ks0", "10.0.0.7")));
    EXPECT_EQ(ReadFileText(file), "nameserver 10.0.0.7\n");
}

// A resolver file that is a symbolic link (as /etc/resolv.conf often is) is edited where it
// points, and the link stays.
TEST_F(ResolverFileTest, EditsThroughALink) {
    const std::string target = dir.File("real.conf");
    WriteFileText(target, "nameserver 10.0.0.1\n");
    ASSERT_EQ(::symlink(target.c_str(), file.c_str()), 0);
    ASSERT_TRUE(Done(shell.AddDns("ks0", "10.0.0.2", 2)));
    EXPECT_EQ(ReadFileText(target), "nameserver 10.0.0.1\nnameserver 10.0.0.2\n");
    struct stat info {};
    // lstat looks at the link itself; stat would follow it and report the regular file behind it,
    // whether or not the link was still there.
    ASSERT_EQ(::lstat(file.c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    ASSERT_TRUE(Done(shell.SetPrimaryDns("ks0", "10.0.0.3")));
    EXPECT_EQ(ReadFileText(target), "nameserver 10.0.0.3\n");
    ASSERT_EQ(::lstat(file.c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
}

TEST_F(ResolverFileTest, UnreachableFileFailsWithItsPath) {
    // Here the folder is missing and not just the file, so opening cannot create it and the edit
    // has to fail.
    const std::string missing = dir.File("no-such-dir") + "/resolv.conf";
    CIpNetworkShell elsewhere{HostConfig{{}, missing}};
    // Both edits have run by the time the loop body starts, and the list that holds their outcomes
    // lives until the loop ends.
    for (const Outcome& outcome :
         {elsewhere.SetPrimaryDns("ks0", "10.0.0.7"), elsewhere.AddDns("ks0", "10.0.0.8", 2)}) {
        EXPECT_FALSE(outcome.done());
        EXPECT_EQ(outcome.reason(), "cannot open " + missing + ": No such file or directory");
    }
}

TEST_F(ResolverFileTest, HostileServersChangeNothing) {
    const std::string text = "search a\nnameserver 10.0.0.1\n";
    // The first text would bring in a server line of its own and the second a further word on the
    // same line. "::1" is refused here although such a line may stand in the file already, because
    // these calls take IPv4 addresses only.
    for (const std::string server : {"10.0.0.9\nnameserver 10.6.6.6", "10.0.0.9 10.6.6.6",
                                     "10.0.0.9#", "", "::1", "10.0.0.256", "example.test"}) {
        SCOPED_TRACE(server);
        WriteFileText(file, text);
        EXPECT_FALSE(shell.SetPrimaryDns("ks0", server).done());
        EXPECT_FALSE(shell.AddDns("ks0", server, 2).done());
        EXPECT_EQ(ReadFileText(file), text);
    }
}

}  // namespace
}  // namespace korvane::platform

namespace korvane::platform {
namespace {

// What sits at the resolver file's path must never hang an edit or make it read without end.
TEST_F(ResolverFileTest, FilesThatAreNotWhatTheySeemFailAtOnce) {
    // Opening a FIFO to read normally waits until someone opens it to write, and /dev/zero never
    // comes to an end. A size limit alone would not help with the first, so the kind of file has
    // to be checked as well.
    const std::string fifo = dir.File("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    const std::string big = dir.File("big");
    {
        CUniqueFd fd(::open(big.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
        ASSERT_GE(fd.Get(), 0);
        // One byte over the limit is the smallest size that must be refused. ftruncate leaves a
        // hole, so the file takes up next to no disk space.
        ASSERT_EQ(::ftruncate(fd.Get(), static_cast<off_t>(kMaxResolverFileBytes) + 1), 0);
    }
    struct Case {
        std::string path;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {fifo, "cannot edit " + fifo + ": not a regular file"},
        {"/dev/zero", "cannot edit /dev/zero: not a regular file"},
        {big, "cannot read " + big + ": larger than the 1 MiB that this system reads"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        CIpNetworkShell elsewhere{HostConfig{{}, c.path}};
        // Starts with a reason of its own, so that an edit that never finished is not mistaken for
        // one of the expected refusals.
        Outcome outcome = Outcome::Failed("did not return");
        ASSERT_TRUE(ReturnsWithin([&] { outcome = elsewhere.SetPrimaryDns("ks0", "10.0.0.7"); },
                                  [&] {
                                      // Opens the FIFO's other end, so that a hung read returns.
                                      CUniqueFd end(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));
                                  }));
        EXPECT_FALSE(outcome.done());
        EXPECT_EQ(outcome.reason(), c.reason);
    }
    struct stat info {};
    ASSERT_EQ(::stat(big.c_str(), &info), 0);
    // An edit that emptied the file before it looked at the size would show here as a shorter
    // file.
    EXPECT_EQ(info.st_size, static_cast<off_t>(kMaxResolverFileBytes) + 1);
}

TEST_F(ResolverFileTest, LockKeptByAnotherProcessEndsTheEditAfterTheWait) {
    WriteFileText(file, "nameserver 10.0.0.1\n");
    // flock locks belong to the open file and not to the process, so this second open holds out
    // the edit just as another process would.
    CUniqueFd holder(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_GE(holder.Get(), 0);
    // A shared lock is enough to hold up an edit that wants an exclusive one, so this also shows
    // that mere readers holding a lock are respected.
    ASSERT_EQ(::flock(holder.Get(), LOCK_SH), 0);
    Outcome outcome = Outcome::Failed("did not return");
    // The second function drops the lock, so that an edit that waits without a limit still comes
    // back and the test fails instead of hanging.
    EXPECT_TRUE(ReturnsWithin([&] { outcome = shell.SetPrimaryDns("ks0", "10.0.0.7"); },
                              [&] { ::flock(holder.Get(), LOCK_UN); }));
    EXPECT_FALSE(outcome.done());
    EXPECT_EQ(outcome.reason(), "cannot edit " + file + ": locked by another process");
    EXPECT_EQ(ReadFileText(file), "nameserver 10.0.0.1\n");
    ASSERT_EQ(::flock(holder.Get(), LOCK_UN), 0);
    // The same call works once the lock is free, so the refused edit left no lock of its own
    // behind.
    EXPECT_TRUE(shell.SetPrimaryDns("ks0", "10.0.0.7").done());
    EXPECT_EQ(ReadFileText(file), "nameserver 10.0.0.7\n");
}

}  // namespace
}  // namespace korvane::platform

namespace korvane::platform {
namespace {

// A program that ignores SIGCHLD still learns that a step failed, and keeps its old settings.
TEST_F(NetworkShellTest, RefusedRouteLeavesTheOldSettingsWithSigchldIgnored) {
    const InterfaceState before = StateOf("ks0");
    // With SIGCHLD ignored, the kernel discards ended children at once and waitpid reports ECHILD
    // instead of an exit status. A shell that took this for success would go on to remove the old
    // settings after the route was refused. The old handling comes back at the end of the test.
    const CSigchldScope ignored(SIG_IGN);
    ASSERT_TRUE(ignored.Ok());
    const Outcome outcome = shell.SetStaticAddress("ks0", {"10.97.1.5", "255.255.255.0", "10.97.1.255", ""});
    EXPECT_FALSE(outcome.done());
    EXPECT_NE(outcome.reason().find("ip route prepend default via 10.97.1.255"), std::string::npos)
        << outcome.reason();
    EXPECT_EQ(StateOf("ks0"), before);
}

// /proc/sys mounted read-only for this test's process, as in a container or under
// ProtectKernelTunables: in a mount namespace of its own whose mounts propagate nowhere.
class CReadOnlyProcSys {
public:
    CReadOnlyProcSys() {
        // The order counts. A mount namespace of its own comes first, then every mount in it is
        // made private so that nothing spreads back to the host, and only then is /proc/sys bound
        // onto itself, because the remount below needs a mount point there. The chain stops at the
        // first step that fails.
        ok = ::unshare(CLONE_NEWNS) == 0 &&
             ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
             ::mount("/proc/sys", "/proc/sys", nullptr, MS_BIND, nullptr) == 0;
        // Noted before the remount, so that the bind mount is taken down even when making it
        // read-only fails and Ok() is false.
        mounted = ok;
        // A second call is needed because Linux ignores the read-only flag when a bind mount is
        // first made.
        ok = ok && ::mount(nullptr, "/proc/sys", nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY,
                           nullptr) == 0;
    }
    ~CReadOnlyProcSys() {
        // Removes the bind mount only; the process stays in its new mount namespace. MNT_DETACH
        // lets the unmount succeed even while a file below it is still open.
        if (mounted) ::umount2("/proc/sys", MNT_DETACH);
    }
    CReadOnlyProcSys(const CReadOnlyProcSys&) = delete;
    CReadOnlyProcSys& operator=(const CReadOnlyProcSys&) = delete;
    bool Ok() const { return ok; }

private:
    bool ok = false;
    bool mounted = false;
};

// Where secondaries cannot be promoted, a new address in an old one's subnet must not go with
// it: the interface ends with the new address, never with none.
TEST_F(NetworkShellTest, ChangesInTheOldSubnetKeepTheNewAddressWithProcSysReadOnly) {
    ASSERT_TRUE(Ip({"addr", "add", "10.88.0.6/24", "dev", "ks0"}));  // a secondary of 10.88.0.5
    const std::string promote = "/proc/sys/net/ipv4/conf/ks0/promote_secondaries";
    ASSERT_EQ(ReadFileText(promote), "0\n");
    const CReadOnlyProcSys readOnly;
    ASSERT_TRUE(readOnly.Ok()) << std::strerror(errno);
    struct Case {
        const char* ip;
        const char* mask;
        const char* gateway;
        const char* address;
    };
    const Case cases[] = {
        {"10.88.0.9", "255.255.255.0", "10.88.0.1", "10.88.0.9/24"},
        {"10.88.0.10", "255.255.255.0", "10.88.0.1", "10.88.0.10/24"},
        {"10.88.0.10", "255.255.0.0", "10.88.0.1", "10.88.0.10/16"},
        {"10.88.3.3", "255.255.0.0", "0.0.0.0", "10.88.3.3/16"},
        {"10.88.3.4", "255.255.0.0", "10.88.200.1", "10.88.3.4/16"},
        {"10.88.3.5", "255.255.255.255", "10.88.3.1", "10.88.3.5/32"},
        {"10.88.3.6", "255.255.255.254", "10.88.3.7", "10.88.3.6/31"},
        {"10.88.3.7", "255.255.255.254", "10.88.3.6", "10.88.3.7/31"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_TRUE(Done(shell.SetStaticAddress("ks0", {c.ip, c.mask, c.gateway, ""})));
        // Still 0 after each change, so the new address was kept without the kernel promoting it.
        EXPECT_EQ(ReadFileText(promote), "0\n");
        const InterfaceState state = StateOf("ks0");
        EXPECT_EQ(state.addresses, std::vector<std::string>{c.address});
        const std::string route = c.gateway;
        const std::string onlink =
            std::string(c.mask) == "255.255.255.255" ? " onlink" : "";
        EXPECT_EQ(state.defaultRoutes,
                  route == "0.0.0.0" ? "" : "default via " + route + " metric 1" + onlink + "\n");
        EXPECT_TRUE(NoChildLeft());
    }
}

}  // namespace
}  // namespace korvane::platform
