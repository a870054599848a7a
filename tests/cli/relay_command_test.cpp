// SPDX-License-Identifier: MIT
#include "cli/relay_command.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/support/fakes.h"
#include "tests/support/process.h"

namespace korvane {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// What one relay run left behind. RelayWith fills it by value, so a test can still read the exit
// code, the stderr text and the ports after the fake network and the streams are gone.
struct Started {
    int code;
    std::string err;
    std::vector<std::uint16_t> bound;
};

// The relay started with `options` and asked to stop at once.
Started RelayWith(const cli::RelayCommandOptions& options) {
    test::FakeNetwork network;
    test::CFakeSocketFactory sockets{network};
    test::CFakeSleeper sleeper;
    std::FILE* out = test::CaptureStream();
    std::FILE* err = test::CaptureStream();
    cli::CommandContext context{sockets, sleeper, out, err, false, {}, {}};
    // The stop callback says true from its first call, so a relay whose options are accepted
    // returns at once instead of serving on and hanging the test.
    const int code = cli::RunRelay(context, options, [] { return true; });
    // The stderr text is drained into the result before the stream is closed below; after fclose
    // it could no longer be read.
    Started run{code, test::DrainStream(err), network.bindAttempts};
    std::fclose(out);
    std::fclose(err);
    return run;
}

TEST(RelayCommandTest, ThePortsOfTheDevicesAndOfTheManagersAreRefused) {
    struct Case {
        std::uint16_t port;
        const char* refusal;  // nullptr: taken
    };
    // Taken ports sit right beside refused ones (5002 after 5001, 7731 after 7730), so a check
    // that refuses a whole range instead of the single numbers fails here.
    const Case cases[] = {
        {5001, "the devices' port"},
        {5000, "a port of the manager's sequence"},
        {5100, "a port of the manager's sequence"},
        {7730, "a port of the manager's sequence"},
        {5002, nullptr},
        {5003, nullptr},
        {7731, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.port);
        const Started run = RelayWith({{"10.20.0.0/16"}, {}, c.port});
        if (c.refusal == nullptr) {
            EXPECT_EQ(run.code, cli::kExitOk) << run.err;
            // One bind attempt, on the port asked for. The braces make a vector holding that one
            // number, not a vector of c.port zeros.
            EXPECT_EQ(run.bound, std::vector<std::uint16_t>{c.port});
            continue;
        }
        EXPECT_EQ(run.code, cli::kExitUsage);
        EXPECT_THAT(run.err, HasSubstr("korvanectl: relay: --port " + std::to_string(c.port) +
                                       " is " + c.refusal));
        EXPECT_TRUE(run.bound.empty()) << "refused before anything is bound";
    }
}

// The warning does not stop the relay: each case ends with kExitOk, and just the stderr text
// differs.
TEST(RelayCommandTest, ABlockWiderThanSlash8IsTakenWithAWarning) {
    struct Case {
        std::vector<std::string> allow, allowChanges;
        const char* warning;  // nullptr: none
    };
    const Case cases[] = {
        {{"0.0.0.0/0"}, {}, "--allow 0.0.0.0/0 is wider than /8"},
        {{"10.20.0.0/16", "8.0.0.0/7"}, {}, "--allow 8.0.0.0/7 is wider than /8"},
        {{"10.20.0.0/16"}, {"0.0.0.0/1"}, "--allow-changes 0.0.0.0/1 is wider than /8"},
        {{"10.0.0.0/8"}, {"10.20.0.5"}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.allow[0]);
        const Started run = RelayWith({c.allow, c.allowChanges, kRelayPort});
        EXPECT_EQ(run.code, cli::kExitOk) << run.err;
        if (c.warning == nullptr) {
            EXPECT_THAT(run.err, Not(HasSubstr("warning")));
        } else {
            EXPECT_THAT(run.err,
                        HasSubstr(std::string("korvanectl: relay: warning: ") + c.warning));
        }
    }
}

}  // namespace
}  // namespace korvane
