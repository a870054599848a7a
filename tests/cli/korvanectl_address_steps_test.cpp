// SPDX-License-Identifier: MIT
// A real responder's address steps where the host gets in their way: a read-only /proc/sys, and
// SIGCHLD ignored by whatever started it. Each device runs in a namespace of its own below this
// test's private one, in a PID namespace of its own, where the reboot after a change ends only
// it.
#include <net/if.h>

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <ostream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/device_namespace.h"
#include "tests/support/env_scope.h"
#include "tests/support/process.h"
#include "tests/support/raw_udp.h"

namespace korvane::test {
namespace {

using namespace std::chrono_literals;

const std::string kCtl = KORVANECTL_PATH;
const std::string kSigchldIgnored = SIGCHLD_IGNORED_PATH;

// dev0's IPv4 addresses ("A/P") and default routes as ip prints them.
struct DeviceState {
    std::vector<std::string> addresses;
    std::string routes;
    bool operator==(const DeviceState&) const = default;
};

void PrintTo(const DeviceState& state, std::ostream* out) {
    *out << "addresses:";
    for (const std::string& address : state.addresses) *out << " " << address;
    *out << "; routes: " << state.routes;
}

DeviceState StateOf(const CDeviceNamespace& device) {
    DeviceState state;
    const auto dump = nlohmann::json::parse(
        RunProgram(device.Enter({"ip", "-j", "-4", "addr", "show", "dev", "dev0"})).out, nullptr,
        false);
    if (dump.is_array()) {
        for (const auto& link : dump) {
            for (const auto& info : link.value("addr_info", nlohmann::json::array())) {
                state.addresses.push_back(info.value("local", std::string()) + "/" +
                                          std::to_string(info.value("prefixlen", -1)));
            }
        }
    }
    state.routes = RunProgram(device.Enter({"ip", "-4", "route", "show", "default"})).out;
    return state;
}

// The "ip" of a device's answer; "" for none.
std::string IpOf(const nlohmann::json& found) {
    return found.is_object() ? found.value("ip", std::string()) : std::string();
}

// One device: laid out by `korvanectl device init` on dev0, its responder started through
// `launch` (words put before the responder's command line) with its output in Lines().
class CDeviceUnderTest {
public:
    explicit CDeviceUnderTest(const std::string& resolver) {
        WriteFileText(resolver, "nameserver 10.77.0.53\n");
    }

    int Init() const {
        return RunProgram(device.Enter({kCtl, "device", "init", "--interface", "dev0", "--root",
                                        root}))
            .ExitCode();
    }

    // `wrap`: a shell command that ends in "exec" of its arguments ("$@").
    void Start(const std::string& wrap) {
        std::vector<std::string> inside = device.Enter(
            {"/usr/bin/unshare", "--mount", "--pid", "--fork", "--kill-child", "--mount-proc",
             "/bin/sh", "-c", wrap, "sh", kCtl, "responder", "--verbose"});
        std::string command = "exec";
        for (const auto& word : inside) command += " '" + word + "'";
        responder = std::make_unique<CChildProcess>(
            std::vector<std::string>{"/bin/sh", "-c", command + " 2>&1"},
            std::vector<std::string>{"KORVANE_ROOT=" + root});
        stop = std::make_unique<CStopInside>(device, "korvanectl");
    }

    // The device's answer to a search from dh0 once the responder answers.
    nlohmann::json Found() {
        nlohmann::json found;
        WaitUntil(
            [&] {
                const auto search =
                    RunProgram({kCtl, "search", "--json", "--wait", "1", "--interface", "dh0"});
                found = nlohmann::json::parse(search.out, nullptr, false);
                return found.is_array() && !found.empty();
            },
            90s);
        return found.is_array() && !found.empty() ? found[0] : nlohmann::json();
    }

    void SendSetAddress(const std::string& mac, const std::string& ip, const std::string& gateway,
                        const std::string& mask) const {
        const CRawUdp peer;
        peer.Broadcast(HandMadeSetAddress(mac, ip, gateway, mask, "10.77.0.60"), 5001,
                       if_nametoindex("dh0"));
    }

    // `korvanectl set-address` to the device from dh0, waiting `wait` seconds for its notice:
    // what it printed, and its exit code in `code`.
    std::string SetAddress(const std::string& mac, const std::string& ip,
                           const std::string& gateway, int wait, int& code) const {
        int status = 0;
        const std::string out = RunShell(kCtl + " set-address --mac " + mac + " --ip " + ip +
                                             " --gateway " + gateway +
                                             " --dns 10.77.0.60 --interface dh0 --wait " +
                                             std::to_string(wait) + " 2>&1",
                                         &status);
        code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return out;
    }

    // Reads the responder's output until a line holds `text`; false when none had by `limit`.
    bool ReadUntilSeen(const std::string& text, std::chrono::milliseconds limit) {
        return WaitUntil(
            [&] {
                const std::string line = responder->NextLine(100ms);
                if (!line.empty()) lines += line + "\n";
                return lines.find(text) != std::string::npos;
            },
            limit);
    }

    // The device file's text as the device wrote it.
    std::string DeviceFile() const { return ReadFileText(root + "/d/encoder/NetSet.ini"); }
    std::string EncoderFile() const { return ReadFileText(root + "/d/encoder/Encoder.cfg"); }

    // Reads the responder's output until it has ended (the reboot after a change ends its PID
    // namespace); false when it had not by `limit`.
    bool ReadUntilEnded(std::chrono::milliseconds limit) {
        return WaitUntil(
            [&] {
                const std::string line = responder->NextLine(100ms);
                if (!line.empty()) lines += line + "\n";
                return line.empty() && device.ProcessInside("korvanectl") < 0;
            },
            limit);
    }

private:
    CTempDir dir;

public:
    CDeviceNamespace device;
    std::string root = dir.File("device");
    std::string lines;

private:
    std::unique_ptr<CChildProcess> responder;
    std::unique_ptr<CStopInside> stop;
};

// Without a writable /proc/sys the kernel cannot be told to promote secondaries. The start's
// re-application of the stored address, and a change, each in the subnet of the address the
// interface has, leave the interface with the new address and not with none.
TEST(KorvanectlAddressSteps, SameSubnetAddressesStayWithProcSysReadOnly) {
    CTempDir files;
    const CEnvScope resolver("KORVANE_RESOLV_CONF", files.File("resolv.conf"));
    CDeviceUnderTest unit(files.File("resolv.conf"));
    ASSERT_EQ(unit.Init(), 0);  // stores 10.77.0.2/24
    unit.device.Inside("ip addr flush dev dev0");
    unit.device.Inside("ip addr add 10.77.0.3/24 broadcast + dev dev0");
    ASSERT_EQ(StateOf(unit.device).addresses, std::vector<std::string>{"10.77.0.3/24"});

    unit.Start("mount -o bind,ro /proc/sys /proc/sys && "
               "! (echo 1 >/proc/sys/net/ipv4/conf/dev0/promote_secondaries) 2>/dev/null && "
               "exec \"$@\"");
    const nlohmann::json found = unit.Found();
    EXPECT_EQ(found.value("ip", ""), "10.77.0.2") << found.dump();
    EXPECT_EQ(StateOf(unit.device).addresses, std::vector<std::string>{"10.77.0.2/24"});
    ASSERT_TRUE(found.contains("mac"));

    unit.SendSetAddress(found["mac"], "10.77.0.9", "10.77.0.1", "255.255.255.0");
    EXPECT_TRUE(unit.ReadUntilEnded(60s)) << unit.lines;
    EXPECT_EQ(unit.lines.find("address step failed"), std::string::npos) << unit.lines;
    EXPECT_EQ(StateOf(unit.device),
              (DeviceState{{"10.77.0.9/24"}, "default via 10.77.0.1 dev dev0 metric 1 \n"}))
        << unit.lines;
    // Told nothing: the kernel still does not promote.
    EXPECT_EQ(RunProgram(unit.device.Enter({"cat", "/proc/sys/net/ipv4/conf/dev0/promote_secondaries"}))
                  .out,
              "0\n");
}

// A responder that its supervisor started with SIGCHLD ignored still sees the kernel refuse a
// step: the refused route is traced, the device keeps its address and default route, its files
// go back to what they held, and it neither announces the change nor reboots: it would come
// back on a gateway that fails at every start.
TEST(KorvanectlAddressSteps, RefusedRouteIsTracedAndChangesNothingWithSigchldIgnored) {
    CTempDir files;
    const CEnvScope resolver("KORVANE_RESOLV_CONF", files.File("resolv.conf"));
    CDeviceUnderTest unit(files.File("resolv.conf"));
    unit.device.Inside("ip route add default via 10.77.0.1 dev dev0");
    ASSERT_EQ(unit.Init(), 0);
    unit.Start("exec '" + kSigchldIgnored + "' \"$@\"");
    const nlohmann::json found = unit.Found();
    ASSERT_TRUE(found.contains("mac")) << found.dump();
    const DeviceState before = StateOf(unit.device);
    ASSERT_EQ(before.addresses, std::vector<std::string>{"10.77.0.2/24"});
    ASSERT_NE(before.routes.find("default via 10.77.0.1 dev dev0"), std::string::npos);

    const std::string devices = unit.DeviceFile();
    const std::string encoder = unit.EncoderFile();

    // Outside the new subnet, so the device takes it, but the broadcast address of the old
    // one, which is still on the interface when the route is added: no gateway the kernel takes.
    unit.SendSetAddress(found["mac"], "10.77.5.9", "10.77.0.255", "255.255.255.0");
    EXPECT_TRUE(unit.ReadUntilSeen("SetAddress not applied", 60s)) << unit.lines;
    EXPECT_NE(unit.lines.find("address step failed: /usr/sbin/ip route prepend default via "
                              "10.77.0.255 dev dev0 metric 1 onlink: "),
              std::string::npos)
        << unit.lines;
    EXPECT_EQ(StateOf(unit.device), before) << unit.lines;
    EXPECT_EQ(unit.DeviceFile(), devices);
    EXPECT_EQ(unit.EncoderFile(), encoder);
    EXPECT_EQ(IpOf(unit.Found()), "10.77.0.2") << "still there, on its old settings";
    EXPECT_GE(unit.device.ProcessInside("korvanectl"), 0) << "no reboot";
}

// A device whose files cannot be kept (a full disk, a read-only one) stays on its old settings
// and says why: it answers searches, runs no step, announces nothing and does not reboot, so
// `set-address --wait` ends without the notice (exit 3). Each file system is mounted in the
// responder's own mount namespace, below this test's folder.
TEST(KorvanectlAddressSteps, FilesThatCannotBeWrittenKeepTheDeviceOnItsOldSettings) {
    struct Case {
        std::string name;
        std::string mount;  // shell commands on ROOT, the device's root, before the start
        std::string trace;  // in the responder's output, ROOT for the root
        std::string warning;  // at the start, "" for none
        int exit;             // of set-address --wait: 3 without a notice, 1 refused aloud
        std::string told;     // what set-address says of it
    };
    const std::string full =
        "cp -a ROOT/d ROOT/d.kept && mount -t tmpfs -o size=256k tmpfs ROOT/d && "
        "cp -a ROOT/d.kept/. ROOT/d/ && { dd if=/dev/zero of=ROOT/d/filler bs=4k 2>/dev/null; "
        "true; }";
    const std::string readOnly = "mount --bind ROOT ROOT && mount -o remount,bind,ro ROOT";
    const Case cases[] = {
        {"full disk", full,
         "SetAddress not recorded: Golbal/ServerIP of D:\\encoder\\Encoder.cfg not written: "
         "ROOT/d/encoder/Encoder.cfg: No space left on device",
         "", 3, "no AddressApplied notice from 10.77.0.9 within 20 s"},
        {"read-only drive", "mount --bind ROOT/d ROOT/d && mount -o remount,bind,ro ROOT/d",
         "SetAddress not recorded: Golbal/ServerIP of D:\\encoder\\Encoder.cfg not written: "
         "ROOT/d/encoder/Encoder.cfg: Read-only file system",
         "", 3, "no AddressApplied notice from 10.77.0.9 within 20 s"},
        {"read-only root", readOnly,
         "SetAddress refused: ROOT/registry.ini: this process may not write it",
         "Init Regedit Entry Failure: ROOT/registry.ini: this process may not write it: "
         "searches are answered, no SetAddress is acted on until it can be written",
         1, "korvanectl: refused by device: its configuration is read-only (after "},
    };
    const auto replace = [](std::string text, const std::string& root) {
        for (std::size_t at = text.find("ROOT"); at != std::string::npos;
             at = text.find("ROOT", at + root.size())) {
            text.replace(at, 4, root);
        }
        return text;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CTempDir files;
        const CEnvScope resolver("KORVANE_RESOLV_CONF", files.File("resolv.conf"));
        CDeviceUnderTest unit(files.File("resolv.conf"));
        ASSERT_EQ(unit.Init(), 0);  // stores 10.77.0.2/24
        const DeviceState before = StateOf(unit.device);
        const std::string devices = unit.DeviceFile();
        const std::string encoder = unit.EncoderFile();
        unit.Start(replace(c.mount, unit.root) + " && exec \"$@\"");
        const nlohmann::json found = unit.Found();
        ASSERT_TRUE(found.contains("mac")) << found.dump() << unit.lines;
        if (!c.warning.empty()) {
            EXPECT_TRUE(unit.ReadUntilSeen(replace(c.warning, unit.root), 10s)) << unit.lines;
        }

        // Room for the 12 s of address steps and the notice after them, had they run.
        int code = -1;
        const auto asked = std::chrono::steady_clock::now();
        const std::string out =
            unit.SetAddress(found["mac"], "10.77.0.9/24", "10.77.0.1", 20, code);
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - asked);
        std::cout << "[ figures  ] " << c.name << ": set-address --wait 20 exit " << code
                  << " after " << took.count() << " ms:\n" << out;
        EXPECT_EQ(code, c.exit) << out;
        // A refusal is told at once, not after the wait.
        if (c.exit == 1) {
            EXPECT_LT(took, 1s) << out;
        }
        EXPECT_NE(out.find(c.told), std::string::npos) << out;
        EXPECT_TRUE(unit.ReadUntilSeen(replace(c.trace, unit.root), 10s)) << unit.lines;
        std::cout << "[ figures  ] " << c.name << ": responder said:\n" << unit.lines;
        EXPECT_EQ(unit.lines.find("address step failed"), std::string::npos) << unit.lines;
        EXPECT_EQ(StateOf(unit.device), before) << unit.lines;
        EXPECT_EQ(IpOf(unit.Found()), "10.77.0.2") << "still answering, as before";
        EXPECT_GE(unit.device.ProcessInside("korvanectl"), 0) << "no reboot";
        // What the responder's namespace saw is the files' own text outside it too, but for the
        // tmpfs, which only the responder sees.
        if (c.name != "full disk") {
            EXPECT_EQ(unit.DeviceFile(), devices);
            EXPECT_EQ(unit.EncoderFile(), encoder);
        }
    }
}

TEST(KorvanectlAddressSteps, ADeviceWhosePolicyRefusesTheManagerSaysWhyWithinASecond) {
    struct Case {
        std::string keys;  // of section "service", after device init's
        std::string told;
    };
    const Case cases[] = {
        {"managers=10.77.0.200, 10.78.0.0/16\n",
         "korvanectl: refused by device: 10.77.0.1 is not in managers (after "},
        {"commissionMinutes=0\n", "korvanectl: refused by device: commissioning window closed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        CTempDir files;
        const CEnvScope resolver("KORVANE_RESOLV_CONF", files.File("resolv.conf"));
        CDeviceUnderTest unit(files.File("resolv.conf"));
        ASSERT_EQ(unit.Init(), 0);
        const std::string config = unit.root + "/c/korvane/config.ini";
        WriteFileText(config, ReadFileText(config) + c.keys);
        const DeviceState before = StateOf(unit.device);
        unit.Start("exec \"$@\"");
        const nlohmann::json found = unit.Found();
        ASSERT_TRUE(found.contains("mac")) << found.dump() << unit.lines;
        int code = -1;
        const auto asked = std::chrono::steady_clock::now();
        const std::string out =
            unit.SetAddress(found["mac"], "10.77.0.9/24", "10.77.0.1", 20, code);
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - asked);
        std::cout << "[ figures  ] " << c.keys.substr(0, c.keys.find('=')) << ": set-address --wait "
                  << "20 exit " << code << " after " << took.count() << " ms:\n" << out;
        EXPECT_EQ(code, 1) << out;
        EXPECT_NE(out.find(c.told), std::string::npos) << out;
        EXPECT_LT(took, 1s) << out;
        EXPECT_EQ(StateOf(unit.device), before) << unit.lines;
        EXPECT_GE(unit.device.ProcessInside("korvanectl"), 0) << "no reboot";
    }
}

}  // namespace
}  // namespace korvane::test
