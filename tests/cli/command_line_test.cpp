// SPDX-License-Identifier: MIT
// The options several commands share: what they take into their typed values, what they
// refuse with which words, and the default their help tells.
#include "cli/command_line.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <CLI/CLI.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvane::cli {
namespace {

using ::testing::HasSubstr;

// The message that refuses `arguments`, or "" once they are taken.
std::string Parse(CLI::App& app, std::vector<std::string> arguments) {
    // CLI11 takes the first argument for the program name and does not parse it as an option.
    arguments.insert(arguments.begin(), "korvanectl");
    // These pointers lead into the strings of `arguments`, so they are collected after the
    // insertion above, which moves the strings, and the vector must not change until the parse is
    // over.
    std::vector<const char*> texts;
    for (const std::string& argument : arguments) texts.push_back(argument.c_str());
    try {
        // CLI11 drops the results of an earlier parse first, so a test may call this again on the
        // same app. The variables bound to options keep what they held.
        app.parse(static_cast<int>(texts.size()), texts.data());
    } catch (const CLI::ParseError& e) {
        return e.what();
    }
    return "";
}

TEST(CommandLineTest, SecondsAreTakenAsMillisecondsAndTheHelpTellsTheDefault) {
    struct Case {
        std::string text;
        // The lower end of the range, found again in the help and in the refusal. The upper end is
        // 3600 throughout.
        int leastSeconds;
        std::optional<std::chrono::milliseconds> taken;  // nullopt: refused
        std::string refusal;
    };
    // Refused are values just outside the range, such as 3601, or 0.999 where the least is 1. So
    // is nan, which compares false with either end, and 1e3, which would be 1000 and in range but
    // is not written as a plain decimal.
    const Case cases[] = {
        {"0", 0, std::chrono::milliseconds(0), ""},
        {"0.5", 0, std::chrono::milliseconds(500), ""},
        {"3600", 0, std::chrono::seconds(3600), ""},
        {"1", 1, std::chrono::seconds(1), ""},
        {"3601", 0, std::nullopt, "'3601' is not a number of seconds from 0 to 3600"},
        {"nan", 0, std::nullopt, "'nan' is not a number of seconds from 0 to 3600"},
        {"1e3", 0, std::nullopt, "'1e3' is not a number of seconds from 0 to 3600"},
        {"0.999", 1, std::nullopt, "'0.999' is not a number of seconds from 1 to 3600"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        CLI::App app;
        // Both the default that the help must tell, as 2.5, and the value that must still be there
        // after a refusal.
        std::chrono::milliseconds wait{2500};
        AddSecondsOption(app, "--wait", wait, "Seconds, {range} (default {default})",
                         c.leastSeconds);
        // {range} and {default} are filled in when the option is added: with a least value of 1
        // the text reads "Seconds, 1 to 3600 (default 2.5)".
        EXPECT_EQ(app.get_option("--wait")->get_description(),
                  "Seconds, " + std::to_string(c.leastSeconds) + " to 3600 (default 2.5)");
        const std::string refusal = Parse(app, {"--wait", c.text});
        if (c.taken) {
            EXPECT_EQ(refusal, "");
            EXPECT_EQ(wait, *c.taken);
        } else {
            EXPECT_THAT(refusal, HasSubstr(c.refusal));
            EXPECT_EQ(wait, std::chrono::milliseconds(2500));
        }
    }
    // A default of 0 and a help text with no placeholders are fine too, and an option that is not
    // given leaves its variable alone.
    CLI::App app;
    std::chrono::milliseconds wait{0};
    AddSecondsOption(app, "--wait", wait, "Seconds");
    EXPECT_EQ(Parse(app, {}), "");
    EXPECT_EQ(wait, std::chrono::milliseconds(0));
}

// The text has to be digits and nothing else: signs, hexadecimal and an empty value are refused.
// Leading zeros change nothing, so 010 is 10 and 01001 is 1001, one too many.
TEST(CommandLineTest, CountsAreDecimalWithinTheirRange) {
    struct Case {
        std::string text;
        std::optional<unsigned long> taken;  // nullopt: refused
    };
    // Leading zeros are decimal as everywhere else in korvanectl, not octal.
    const Case cases[] = {
        {"1", 1},
        {"1000", 1000},
        {"010", 10},
        {"0099", 99},
        {"08", 8},
        {"0", std::nullopt},
        {"1001", std::nullopt},
        {"01001", std::nullopt},
        {"-1", std::nullopt},
        {"+5", std::nullopt},
        {"0x10", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        CLI::App app;
        // No accepted case is 3, so an option that failed to store its value would be noticed.
        std::size_t searches = 3;
        // The range's last part is the wording for the refusal, which goes on with "from 1 to
        // 1000".
        AddCountOption(app, "--gone-after", searches, {1, 1000, "a number of searches"},
                       "Searches, {range} (default {default})");
        EXPECT_EQ(app.get_option("--gone-after")->get_description(),
                  "Searches, 1 to 1000 (default 3)");
        const std::string refusal = Parse(app, {"--gone-after", c.text});
        if (c.taken) {
            EXPECT_EQ(refusal, "");
            EXPECT_EQ(searches, *c.taken);
        } else {
            EXPECT_THAT(refusal,
                        HasSubstr("'" + c.text + "' is not a number of searches from 1 to 1000"));
            EXPECT_EQ(searches, 3u);
        }
    }
}

// The same function fills variables of different widths. 65536 would become 0 in a 16-bit port, so
// the range has to be checked before the value is narrowed.
TEST(CommandLineTest, EachTypeOfCountTakesItsWholeRange) {
    CLI::App app;
    std::uint16_t port = 5002;
    int retries = 0;
    AddCountOption(app, "--port", port, {1, 65535, "a UDP port"}, "Port (default {default})");
    AddCountOption(app, "--retry", retries, {0, 99, "a number"}, "Retries (default {default})");
    EXPECT_EQ(app.get_option("--port")->get_description(), "Port (default 5002)");
    EXPECT_EQ(Parse(app, {"--port", "65535", "--retry", "99"}), "");
    EXPECT_EQ(port, 65535);
    EXPECT_EQ(retries, 99);
    EXPECT_THAT(Parse(app, {"--port", "65536"}),
                HasSubstr("'65536' is not a UDP port from 1 to 65535"));
    EXPECT_THAT(Parse(app, {"--retry", "100"}), HasSubstr("'100' is not a number from 0 to 99"));
    // Parsed again on the same app after two refusals: 00080 is port 80, and 09, which is no octal
    // number at all, is 9.
    EXPECT_EQ(Parse(app, {"--port", "00080", "--retry", "09"}), "");
    EXPECT_EQ(port, 80);
    EXPECT_EQ(retries, 9);
}

// Options given more than once add up in the order typed, also with others in between. --no-local
// alone is refused with a message that names --via, the option it needs.
TEST(CommandLineTest, InterfacesAndRelaysAreRepeatableAndNoLocalNeedsARelay) {
    CLI::App app;
    ContextOptions shared;
    RelayRoute route;
    AddManagerRouteOptions(app, shared, route);
    EXPECT_THAT(Parse(app, {"--no-local"}), HasSubstr("--via"));
    // The refused parse before this one must leave no trace: the lists below hold just what this
    // line gives.
    EXPECT_EQ(Parse(app, {"--interface", "kv0", "--via", "10.20.1.5", "-v", "--interface", "kv2",
                          "--via", "10.20.2.5:5003", "--no-local"}),
              "");
    EXPECT_EQ(shared.interfaces, (std::vector<std::string>{"kv0", "kv2"}));
    EXPECT_EQ(route.via, (std::vector<std::string>{"10.20.1.5", "10.20.2.5:5003"}));
    EXPECT_TRUE(route.noLocal);
    EXPECT_TRUE(shared.verbose);
}

}  // namespace
}  // namespace korvane::cli
