// SPDX-License-Identifier: MIT
// The real restart call, made only by reboot_probe as the first process of a private PID
// namespace (the probe checks that itself), inside the test's private network namespace.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <csignal>
#include <string>
#include <vector>

#include "tests/platform/host_tools.h"

namespace korvane::platform {
namespace {

const std::vector<std::string> kPrivatePidNamespace = {"unshare", "--pid", "--fork", "--mount-proc",
                                                       "--"};

test::ProgramResult InPidNamespace(std::vector<std::string> prefix,
                                   const std::vector<std::string>& command) {
    prefix.insert(prefix.end(), kPrivatePidNamespace.begin(), kPrivatePidNamespace.end());
    prefix.insert(prefix.end(), command.begin(), command.end());
    return test::RunProgram(prefix);
}

class RebooterTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(test::InPrivateNetworkNamespace()) << "run through scripts/in-netns";
    }
};

// The kernel ends the namespace: its first process dies of SIGHUP, which unshare passes on.
TEST_F(RebooterTest, RestartEndsThePidNamespace) {
    const auto result = InPidNamespace({}, {KORVANE_REBOOT_PROBE});
    ASSERT_TRUE(result.started);
    EXPECT_EQ(result.out, "calling RebootHost\n");
    ASSERT_TRUE(WIFSIGNALED(result.status)) << "status " << result.status;
    EXPECT_EQ(WTERMSIG(result.status), SIGHUP);
}

TEST_F(RebooterTest, WithoutTheRightItReturnsFalseAndTheProgramGoesOn) {
    const auto result =
        InPidNamespace({"setpriv", "--bounding-set=-sys_boot", "--inh-caps=-sys_boot", "--"},
                       {KORVANE_REBOOT_PROBE});
    ASSERT_TRUE(result.started);
    EXPECT_EQ(result.out, "calling RebootHost\nRebootHost returned false\n");
    ASSERT_TRUE(WIFEXITED(result.status)) << "status " << result.status;
    EXPECT_EQ(WEXITSTATUS(result.status), 0);
}

// As the second process of a namespace (timeout forks it), the probe must not call at all.
TEST_F(RebooterTest, ProbeRefusesOutsideTheFirstProcess) {
    const auto result = InPidNamespace({}, {"timeout", "30", KORVANE_REBOOT_PROBE});
    ASSERT_TRUE(result.started);
    EXPECT_EQ(result.out, "refused: not the first process of a private PID namespace\n");
    ASSERT_TRUE(WIFEXITED(result.status));
    EXPECT_EQ(WEXITSTATUS(result.status), 3);
}

}  // namespace
}  // namespace korvane::platform
