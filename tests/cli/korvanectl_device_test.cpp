// SPDX-License-Identifier: MIT
// korvanectl device init and show with the real program, and a real responder on what init
// wrote, in a device namespace of its own below this test's private one.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/device_namespace.h"
#include "tests/support/env_scope.h"
#include "tests/support/process.h"

namespace korvane::test {
namespace {

using namespace std::chrono_literals;

const std::string kCtl = KORVANECTL_PATH;

TEST(KorvanectlDevice, InitGivesAResponderThatAnswersASearchWithTheInterfacesSettings) {
    CTempDir dir;
    WriteFileText(dir.File("resolv.conf"), "nameserver 10.77.0.53\n");
    const CEnvScope resolver("KORVANE_RESOLV_CONF", dir.File("resolv.conf"));
    const std::string root = dir.File("device");
    CDeviceNamespace device;

    const auto init =
        RunProgram(device.Enter({kCtl, "device", "init", "--interface", "dev0", "--root", root}));
    ASSERT_EQ(init.ExitCode(), 0) << init.err;
    EXPECT_NE(init.out.find("wrote " + root + "/registry.ini\n"), std::string::npos) << init.out;
    EXPECT_NE(init.out.find("wrote " + root + "/d/encoder/Encoder.cfg\n"), std::string::npos);
    // Laying out changes no setting of the interface.
    EXPECT_NE(RunShell("nsenter -t " + device.Pid() + " -n ip -4 addr show dev dev0")
                  .find("10.77.0.2/24"),
              std::string::npos);

    const auto show = RunProgram(device.Enter({kCtl, "device", "show", "--json", "--root", root}));
    ASSERT_EQ(show.ExitCode(), 0) << show.out << show.err;
    const auto report = nlohmann::json::parse(show.out);
    EXPECT_EQ(report["adapter"]["name"], "dev0");
    EXPECT_EQ(report["adapter"]["ip"], "10.77.0.2");
    EXPECT_EQ(report["adapter"]["mac"], device.Mac());
    EXPECT_EQ(report["deviceSettings"]["section"], "Device 0");
    EXPECT_EQ(report["config"]["values"]["netIds"]["value"], "dev0");
    EXPECT_EQ(report["config"]["values"]["udpport"]["value"], 5001);
    EXPECT_EQ(report["answers"], true);
    EXPECT_EQ(report["problems"].size(), 0U);

    CChildProcess responder(device.Enter({kCtl, "responder"}), {"KORVANE_ROOT=" + root});
    nlohmann::json found;
    // The responder re-applies the stored settings first, with its pauses, then answers.
    const bool answered = WaitUntil(
        [&] {
            const auto search =
                RunProgram({kCtl, "search", "--json", "--wait", "2", "--interface", "dh0"});
            if (search.ExitCode() != 0) return false;
            found = nlohmann::json::parse(search.out);
            return !found.empty();
        },
        std::chrono::milliseconds(90s));
    ASSERT_TRUE(answered);
    ASSERT_EQ(found.size(), 1U) << found.dump();
    EXPECT_EQ(found[0]["mac"], device.Mac());
    EXPECT_EQ(found[0]["ip"], "10.77.0.2");
    EXPECT_EQ(found[0]["mask"], "255.255.255.0");
    EXPECT_EQ(found[0]["gateway"], "0.0.0.0");
    EXPECT_EQ(found[0]["dns"], "10.77.0.53");
}

TEST(KorvanectlDevice, InitRefusesMissingInterfacesAndExistingFilesUnlessForced) {
    CTempDir dir;
    const std::string root = dir.File("device");
    const auto initOn = [&](const std::string& name, std::vector<std::string> more = {}) {
        std::vector<std::string> argv{kCtl, "device", "init", "--interface", name, "--root", root};
        argv.insert(argv.end(), more.begin(), more.end());
        return RunProgram(argv);
    };
    // kv1, the other end of this namespace's kv0, has no address.
    const auto bare = initOn("kv1");
    EXPECT_EQ(bare.ExitCode(), 1);
    EXPECT_EQ(bare.err, "korvanectl: interface kv1 has no IPv4 address\n");
    const auto missing = initOn("kv9");
    EXPECT_EQ(missing.ExitCode(), 1);
    EXPECT_NE(missing.err.find("korvanectl: no interface kv9 (adapters: "), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(root));

    ASSERT_EQ(initOn("kv0").ExitCode(), 0);
    const std::string config = root + "/c/korvane/config.ini";
    WriteFileText(config, "[service]\nnetIds=kv1\n");
    const auto again = initOn("kv0");
    EXPECT_EQ(again.ExitCode(), 1);
    EXPECT_NE(again.err.find(config + " exists (--force replaces it)"), std::string::npos);
    EXPECT_EQ(again.out, "");
    EXPECT_EQ(ReadFileText(config), "[service]\nnetIds=kv1\n");

    const auto broken = RunProgram({kCtl, "device", "show", "--root", root});
    EXPECT_EQ(broken.ExitCode(), 1);
    EXPECT_NE(broken.out.find("problem: netSetInf is empty"), std::string::npos) << broken.out;

    const auto forced = initOn("kv0", {"--force"});
    ASSERT_EQ(forced.ExitCode(), 0) << forced.err;
    EXPECT_NE(ReadFileText(config).find("netIds=kv0\n"), std::string::npos);
    const auto good = RunProgram({kCtl, "device", "show", "--root", root});
    EXPECT_EQ(good.ExitCode(), 0) << good.out;
    EXPECT_NE(good.out.find("  ip              10.66.0.1\n"), std::string::npos) << good.out;
}

}  // namespace
}  // namespace korvane::test
