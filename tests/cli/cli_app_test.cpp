// SPDX-License-Identifier: MIT
// What BuildCli makes of a command line: answered at once (help, a usage error), or a command
// with its options, run here against the fake network.
#include "cli/cli_app.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "manager/manager_endpoint.h"
#include "tests/cli/command_world.h"
#include "tests/support/process.h"

namespace korvane::test {
namespace {

using ::testing::HasSubstr;

// Puts the program name in front, where argv[0] stands, so a case lists just what a user would
// type. The vector is a copy, so the const case keeps its own. BuildCli gets the world's captured
// streams, which lets a test read through Out() and Err() what was said while parsing.
cli::CliCall Build(CommandWorld& world, std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "korvanectl");
    return cli::BuildCli(arguments, world.out, world.err);
}

// Each of these command lines must be settled while it is parsed: an exit code is set and there is
// nothing to run. Help ends with kExitOk and has text on the output; the rest end with kExitUsage.
TEST(CliAppUnitTest, AnsweredAtOnceHelpAndCommandsThatAreNone) {
    struct Case {
        std::vector<std::string> arguments;
        int exit;
        std::string out, err;
    };
#ifdef _WIN32
    // Error texts are compared whole below, so the list needs both forms: on Windows it also names
    // the service command.
    const std::string commands =
        "commands: search, set-address, plan, apply, watch, responder, relay, service, device, help\n";
#else
    const std::string commands =
        "commands: search, set-address, plan, apply, watch, responder, relay, device, help\n";
#endif
    // The third field is a part of the expected output, the fourth the whole of the error stream.
    // The numbers sit just past a limit: one device more than a search may ask for, 100 retries,
    // 3601 seconds. The next test takes that same device count without the added one.
    const Case cases[] = {
        {{"help"}, cli::kExitOk, "Exit codes:", ""},
        {{"-v", "help", "set-address"}, cli::kExitOk, "--verify", ""},
        // The command below a command, not the one above it again.
        {{"help", "device", "init"}, cli::kExitOk, "Usage: korvanectl device init", ""},
        {{"set-address", "--mac", "0288ab000003", "--ip", "10.9.9.9/24", "--gateway", "0.0.0.0",
          "--dns", "0.0.0.0", "--log", "a", "--no-log"},
         cli::kExitUsage,
         "",
         ""},
        {{"help", "reboot"},
         cli::kExitUsage,
         "",
         "korvanectl: help: 'reboot' is not a command; " + commands},
        {{"serch"}, cli::kExitUsage, "", "korvanectl: 'serch' is not a command; " + commands},
        {{}, cli::kExitUsage, "", "korvanectl: no command given; " + commands},
        {{"device"},
         cli::kExitUsage,
         "",
         "korvanectl: device: no command given; commands: init, show\n"},
        // CLI11 tells these on the standard streams.
        {{"search", "--count", "0"}, cli::kExitUsage, "", ""},
        {{"search", "--count", std::to_string(kMostDevicesPerSearch + 1)}, cli::kExitUsage, "", ""},
        {{"search", "--wait", "nan"}, cli::kExitUsage, "", ""},
        {{"search", "--pretty"}, cli::kExitUsage, "", ""},
        {{"search", "--json", "--stream"}, cli::kExitUsage, "", ""},
        {{"search", "--csv", "--stream"}, cli::kExitUsage, "", ""},
        {{"search", "--json", "--csv"}, cli::kExitUsage, "", ""},
        {{"set-address", "--mac", "0288ab000003"}, cli::kExitUsage, "", ""},
        {{"apply"}, cli::kExitUsage, "", ""},
        {{"apply", "plan.csv", "--parallel", "0"}, cli::kExitUsage, "", ""},
        {{"apply", "plan.csv", "--retry", "100"}, cli::kExitUsage, "", ""},
        {{"apply", "plan.csv", "--wait", "inf"}, cli::kExitUsage, "", ""},
        {{"watch", "--interval", "0.5"}, cli::kExitUsage, "", ""},
        {{"watch", "--gone-after", "0"}, cli::kExitUsage, "", ""},
        {{"watch", "--gone-after", "3601"}, cli::kExitUsage, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        // A fresh world for each case, so no text of an earlier case is left in the streams.
        CommandWorld world;
        const cli::CliCall call = Build(world, c.arguments);
        // ASSERT and not EXPECT, since the next check dereferences the optional.
        ASSERT_TRUE(call.exitCode.has_value());
        EXPECT_EQ(*call.exitCode, c.exit);
        EXPECT_FALSE(call.run);
        // Every text contains the empty string, so HasSubstr("") would pass whatever was printed.
        // A case without expected output is therefore compared with nothing at all.
        if (c.out.empty()) {
            EXPECT_EQ(world.Out(), "");
        } else {
            EXPECT_THAT(world.Out(), HasSubstr(c.out));
        }
        EXPECT_EQ(world.Err(), c.err);
    }
}

// The counterpart of the test above: no exit code, something to run, and the shared options
// already in the call. The run is never started here, so commands such as responder or device init
// can be listed without doing their work.
TEST(CliAppUnitTest, ACommandCarriesItsOptionsToTheRunAndTheContext) {
    struct Case {
        std::vector<std::string> arguments;
        bool verbose;
        // In the order given: --interface kv2 before --interface kv0 stays kv2, kv0. The
        // --interface of device init does not arrive here; its case expects an empty list.
        std::vector<std::string> interfaces;
        std::string deviceRoot;
    };
    // The -v flag counts before the command as well as after its options, and --verbose is the
    // same flag.
    const Case cases[] = {
        {{"search"}, false, {}, ""},
        {{"-v", "search", "--interface", "kv2", "--interface", "kv0"}, true, {"kv2", "kv0"}, ""},
        {{"search", "--count", std::to_string(kMostDevicesPerSearch)}, false, {}, ""},
        {{"search", "--count", "08"}, false, {}, ""},  // decimal, not octal
        {{"set-address", "--mac", "0288ab000003", "--ip", "10.66.0.77/16", "--gateway", "10.66.0.1",
          "--dns", "10.66.0.53", "-v"},
         true,
         {},
         ""},
        {{"device", "show", "--root", "/srv/device1"}, false, {}, "/srv/device1"},
        {{"device", "init", "--interface", "eth0"}, false, {}, ""},
        {{"responder", "--verbose"}, true, {}, ""},
        {{"apply", "-", "--parallel", "8", "--retry", "2", "--interface", "kv0"},
         false,
         {"kv0"},
         ""},
        {{"watch", "--interval", "1", "--gone-after", "1000", "-v"}, true, {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        CommandWorld world;
        const cli::CliCall call = Build(world, c.arguments);
        EXPECT_FALSE(call.exitCode.has_value());
        EXPECT_TRUE(call.run);
        EXPECT_EQ(call.verbose, c.verbose);
        EXPECT_EQ(call.interfaces, c.interfaces);
        EXPECT_EQ(call.deviceRoot, c.deviceRoot);
        // Both streams joined, so one comparison shows that a good command line is parsed
        // silently.
        EXPECT_EQ(world.Out() + world.Err(), "");
    }
}

// Runs the calls to their end on a fake network where no device answers. Output, errors, exit code
// and the time slept must all follow from the options.
TEST(CliAppUnitTest, SearchAndSetAddressRunWithWhatTheirOptionsSay) {
    struct Case {
        std::vector<std::string> arguments;
        std::string out, err;
        std::chrono::milliseconds slept;
    };
    const Case cases[] = {
        {{"search"},
         "MAC  IP  mask  gateway  dns\n",
         "korvanectl: no device answered within 3 s\n",
         std::chrono::seconds(3)},
        {{"search", "--csv", "--wait", "0.5"},
         "MAC,IP,mask,gateway,dns,elapsed_ms\n",
         "korvanectl: no device answered within 0.5 s\n",
         std::chrono::milliseconds(500)},
        {{"search", "--json", "--pretty", "--wait", "0"},
         "[]\n",
         "korvanectl: no device answered within 0 s\n",
         std::chrono::milliseconds(0)},
        {{"set-address", "--mac", "02-88-AB-00-00-03", "--ip", "10.66.0.77/16", "--gateway",
          "10.66.0.1", "--dns", "10.66.0.53"},
         "SetAddress sent to 0288ab000003\n",
         "",
         std::chrono::milliseconds(0)},
        {{"set-address", "--mac", "0288ab000003", "--ip", "10.66.0.77", "--mask", "255.255.255.0",
          "--gateway", "10.77.0.1", "--dns", "10.66.0.53", "--wait", "2", "--force"},
         "",
         "korvanectl: no AddressApplied notice from 10.66.0.77 within 2 s\n",
         std::chrono::seconds(2)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        CommandWorld world;
        const cli::CliCall call = Build(world, c.arguments);
        // The run is called below, so a call without one has to end the test here.
        ASSERT_TRUE(call.run);
        platform::HostServices host;  // search and set-address use only the context
        const int exit = call.run(host, world.context);
        // The expected code is read from the expected error text: only the set-address that waited
        // in vain mentions AddressApplied and ends with kExitTimedOut. A search that nobody
        // answered is still kExitOk.
        EXPECT_EQ(exit, c.err.find("AddressApplied") != std::string::npos ? cli::kExitTimedOut
                                                                          : cli::kExitOk);
        EXPECT_EQ(world.Out(), c.out);
        EXPECT_EQ(world.Err(), c.err);
        // The wait in short sleeps, each of which Ctrl+C would end.
        std::chrono::milliseconds slept{0};
        for (const auto sleep : world.sleeper.Sleeps()) {
            EXPECT_LE(sleep, cli::kStopCheck);
            slept += sleep;
        }
        // The short sleeps must add up exactly: --wait 0.5 gives 500 ms in all, --wait 0 gives
        // none.
        EXPECT_EQ(slept, c.slept);
        // Holds for every case, even with no wait: the silence came after something was sent.
        EXPECT_FALSE(world.network.Sent().empty());
    }
}

// Three runs of apply, each with its own world but with files from one folder. The first two fail
// on the file itself and must leave the network untouched; the third gets as far as its search.
TEST(CliAppUnitTest, ApplyReadsItsPlanFileBeforeAnythingIsOpened) {
    CTempDir dir;
    const std::string plan = dir.File("plan.csv");
    WriteFileText(plan,
                  "MAC,IP,mask,gateway,dns\n0288ab000003,10.66.0.77,255.255.0.0,10.66.0.1,\n");
    {
        SCOPED_TRACE("a plan that cannot be opened");
        CommandWorld world;
        const cli::CliCall call = Build(world, {"apply", dir.File("none.csv")});
        ASSERT_TRUE(call.run);
        platform::HostServices host;
        EXPECT_EQ(call.run(host, world.context), cli::kExitFailure);
        EXPECT_EQ(world.Err(), "korvanectl: apply: " + dir.File("none.csv") +
                                   ": cannot be opened; nothing was sent\n");
        EXPECT_TRUE(world.network.Sent().empty());
        // No attempt to bind shows more than that nothing was sent: the file was tried before a
        // socket was.
        EXPECT_TRUE(world.network.bindAttempts.empty());
    }
    {
        SCOPED_TRACE("a plan that is no plan: refused before anything is opened");
        const std::string json = dir.File("plan.json");
        WriteFileText(json,
                      "[{\"mac\":\"0288ab000003\",\"ip\":\"10.66.0.77\",\"mask\":\"\","
                      "\"gateway\":\"\",\"dns\":\"\",\"elapsed_ms\":-1e999}]\n");
        CommandWorld world;
        // A dry run refuses a bad plan just as a real one would, in the same words.
        const cli::CliCall call = Build(world, {"apply", json, "--dry-run"});
        ASSERT_TRUE(call.run);
        platform::HostServices host;
        EXPECT_EQ(call.run(host, world.context), cli::kExitFailure);
        EXPECT_EQ(world.Err(), "korvanectl: apply: " + json +
                                   ": line 1: a number out of range: '-1e999'; nothing was sent\n");
        EXPECT_TRUE(world.network.bindAttempts.empty());
    }
    {
        SCOPED_TRACE("a dry run with its search's wait; no row's device answered: exit 1");
        CommandWorld world;
        const cli::CliCall call =
            Build(world, {"apply", plan, "--dry-run", "--search-wait", "0.5"});
        ASSERT_TRUE(call.run);
        platform::HostServices host;
        EXPECT_EQ(call.run(host, world.context), cli::kExitFailure);
        EXPECT_EQ(world.Out(), "line 2  0288ab000003  not found\n");
        // Exactly one sleep, of the 0.5 s given as --search-wait. Nothing was sent to a row's
        // device, so no other wait follows.
        EXPECT_EQ(world.sleeper.Sleeps(),
                  (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(500)}));
    }
}

}  // namespace
}  // namespace korvane::test
