// SPDX-License-Identifier: MIT
// The help, the man page and the completion tell the same options as the program takes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/display_width.h"
#include "tests/support/markdown.h"
#include "tests/support/process.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Holds the texts about korvanectl against each other: the long options are read from each
// command's --help, then looked up in the generated roff page and in what the bash completion
// function offers. Further tests look for fixed phrases in the help and the pages, and install the
// build below a temporary prefix to compare the installed files with their sources. The man pages
// must already be generated in the build directory, and bash and cmake must be on the path.
const std::string kCtl = KORVANECTL_PATH;

std::string BuildDir() {
    // KORVANE_BUILD_DIR, when set, takes precedence over the directory compiled in, so the test
    // can run against another build tree.
    const char* dir = std::getenv("KORVANE_BUILD_DIR");
    return dir != nullptr ? dir : BUILD_DIR;
}

// The roff text without the zero-width escapes that scdoc puts after punctuation.
std::string ManPage(const std::string& name) {
    std::string text = korvane::test::ReadFileText(BuildDir() + "/man/" + name);
    // Removes the backslash and the ampersand together, so "plan.\&csv" becomes "plan.csv" and
    // phrases can be searched as plain text. Each round shortens the text, so the loop ends.
    for (std::size_t at; (at = text.find("\\&")) != std::string::npos;) text.erase(at, 2);
    return text;
}

// korvanectl COMMAND... --help, run.
auto HelpOf(const std::vector<std::string>& command) {
    std::vector<std::string> args = {kCtl};
    args.insert(args.end(), command.begin(), command.end());
    args.push_back("--help");
    return korvane::test::RunProgram(args);
}

std::set<std::string> LongOptions(const std::string& help) {
    std::set<std::string> options;
    // The second group is the option itself. The first demands the start, a space or a comma
    // before it, so "-v,--verbose" gives --verbose.
    const std::regex option(R"((^|[ ,])(--[a-z][a-z-]*))");
    std::istringstream lines(help);
    for (std::string line; std::getline(lines, line);) {
        // Only the option lines: "  -v,--verbose   ..." and "  --wait SECONDS  ...".
        if (line.rfind("  -", 0) != 0) continue;
        // The search for the two-space gap starts at 2, past the line's own indent. "  --wait
        // SECONDS  text" is cut to "  --wait SECONDS", which keeps options that a description
        // mentions out of the set. Without a gap the whole line is used.
        const std::string head = line.substr(0, line.find("  ", 2));
        for (std::sregex_iterator it(head.begin(), head.end(), option), end; it != end; ++it) {
            options.insert((*it)[2]);
        }
    }
    return options;
}

// What the completion offers after `words` (the last one is being typed).
std::set<std::string> Completions(const std::vector<std::string>& words) {
    std::string array;
    for (const auto& w : words) array += " '" + w + "'";
    // Calls the completion function as bash would. Word 0 is the program name, so the last of N
    // words has index N: {"device", ""} gives COMP_WORDS=(korvanectl 'device' '') and
    // COMP_CWORD=2. The quotes keep the empty word as an element.
    const auto run = korvane::test::RunProgram(
        {"bash", "-c",
         "source '" + std::string(COMPLETION_PATH) + "'; COMP_WORDS=(korvanectl" + array +
             "); COMP_CWORD=" + std::to_string(words.size()) +
             "; _korvanectl; printf '%s\\n' \"${COMPREPLY[@]}\""});
    EXPECT_EQ(run.ExitCode(), 0) << run.err;
    std::set<std::string> offered;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
        // With nothing to offer, printf still prints one empty line, which must not count as an
        // offer.
        if (!line.empty()) offered.insert(line);
    }
    return offered;
}

TEST(KorvanectlDocs, EveryOptionOfEachCommandIsInTheManPageAndTheCompletion) {
    const std::string man = ManPage("korvanectl.1");
    ASSERT_FALSE(man.empty()) << "the man page was not generated";
    const std::vector<std::vector<std::string>> commands = {
        {"search"},    {"set-address"}, {"plan"},           {"apply"},         {"watch"},
        {"responder"}, {"relay"},       {"device", "init"}, {"device", "show"}};
    for (const auto& command : commands) {
        const auto help = HelpOf(command);
        ASSERT_EQ(help.ExitCode(), 0) << help.err;
        const std::set<std::string> options = LongOptions(help.out);
        ASSERT_GE(options.size(), 2u) << help.out;
        std::vector<std::string> words = command;
        words.push_back("--");
        const std::set<std::string> offered = Completions(words);
        for (const std::string& option : options) {
            SCOPED_TRACE(command.back() + " " + option);
            EXPECT_TRUE(offered.count(option)) << "not completed";
            if (option != "--help") {
                EXPECT_THAT(man, HasSubstr("\\fB" + option + "\\fR")) << "not in the man page";
            }
        }
        // Nothing offered that the command would refuse.
        for (const std::string& word : offered) {
            EXPECT_TRUE(options.count(word)) << command.back() << " completes " << word;
        }
    }
    EXPECT_EQ(Completions({""}),
              (std::set<std::string>{"search", "set-address", "plan", "apply", "watch", "responder",
                                     "relay", "device", "help", "-h", "--help", "--version", "-v",
                                     "--verbose"}));
    EXPECT_EQ(Completions({"device", ""}), (std::set<std::string>{"init", "show", "-h", "--help"}));
    EXPECT_EQ(Completions({"se"}), (std::set<std::string>{"search", "set-address"}));
}

TEST(KorvanectlDocs, TheManPagesAreLintClean) {
    for (const std::string page : {"korvanectl.1", "korvane.1"}) {
        const auto lint = korvane::test::RunProgram(
            {"/usr/bin/mandoc", "-T", "lint", "-W", "warning", BuildDir() + "/man/" + page});
        EXPECT_EQ(lint.ExitCode(), 0) << page;
        EXPECT_EQ(lint.out + lint.err, "") << page;
    }
}

// Help is read on a terminal: no line of it wider than 80 columns, an example command broken
// only where a shell takes it whole again.
TEST(KorvanectlDocs, EveryHelpFitsATerminal) {
    const std::vector<std::vector<std::string>> commands = {
        {},         {"search"},         {"set-address"},   {"plan"},
        {"apply"},  {"watch"},          {"responder"},     {"relay"},
        {"device"}, {"device", "init"}, {"device", "show"}};
    for (const auto& command : commands) {
        const auto help = HelpOf(command);
        ASSERT_EQ(help.ExitCode(), 0) << help.err;
        std::istringstream lines(help.out);
        bool goesOn = false;
        for (std::string line; std::getline(lines, line);) {
            SCOPED_TRACE((command.empty() ? "korvanectl" : command[0]) + ": " + line);
            EXPECT_LE(korvane::DisplayWidth(line), 80u);
            if (goesOn) {
                EXPECT_EQ(line.rfind("      ", 0), 0u) << "a broken command goes on indented";
            }
            goesOn = !line.empty() && line.back() == '\\';
        }
    }
}

TEST(KorvanectlDocs, HelpAndManPageTellExitCodesEnvironmentAndWhatTheResponderDoes) {
    const std::string man = ManPage("korvanectl.1");
    const auto help = korvane::test::RunProgram({kCtl, "--help"});
    ASSERT_EQ(help.ExitCode(), 0);
    EXPECT_EQ(help.out.rfind("korvanectl: find encoder boxes", 0), 0u);
    EXPECT_THAT(help.out, HasSubstr("Usage: korvanectl [OPTIONS]"));
    for (const std::string code : {"  0  done", "  1  failure", "  2  usage", "  3  timed out"}) {
        EXPECT_THAT(help.out, HasSubstr(code));
    }
    for (const std::string text :
         {"KORVANE_ROOT", "KORVANE_RESOLV_CONF", "/var/lib/korvane", "/etc/resolv.conf",
          "korvanectl search", "korvanectl set-address", "korvanectl responder",
          "korvanectl device init", "korvanectl device show", "korvanectl apply plan.csv",
          "korvanectl plan --only",
          "korvanectl watch"}) {
        EXPECT_THAT(help.out, HasSubstr(text));
    }
    // No type names of the argument parser.
    for (const std::string word : {" TEXT", ":TEXT", "FLOAT", " INT", ":INT", "UINT", "[1 - "}) {
        EXPECT_THAT(help.out, Not(HasSubstr(word)));
    }
    const auto search = korvane::test::RunProgram({kCtl, "search", "--help"});
    EXPECT_THAT(search.out, HasSubstr("Usage: korvanectl search [OPTIONS]"));
    EXPECT_THAT(search.out, HasSubstr("(default 3)"));
    EXPECT_THAT(search.out, HasSubstr("Examples:\n  korvanectl search"));
    for (const std::string word : {" TEXT", ":TEXT", "FLOAT", " INT", ":INT", "UINT", "[1 - "}) {
        EXPECT_THAT(search.out, Not(HasSubstr(word)));
    }
    for (const std::string text :
         {"korvane-responder.service", "KORVANE_ROOT=/var/lib/korvane", "korvanectl device init",
          "reboots the host", "KORVANE_RESOLV_CONF", "EXIT STATUS", "Timed out",
          "no device answered within N s"}) {
        EXPECT_THAT(man, HasSubstr(text));
    }
    // Debian's order of sections; the synopsis only lists, one line a command, each with the
    // program's name, and every command is described under COMMANDS.
    std::vector<std::size_t> sections;
    for (const std::string name : {"NAME", "SYNOPSIS", "DESCRIPTION", "COMMANDS", "FILES",
                                   "SECURITY", "EXIT STATUS", "ENVIRONMENT", "EXAMPLES"}) {
        const std::size_t at = man.find(".SH " + name + "\n");
        ASSERT_NE(at, std::string::npos) << name;
        if (!sections.empty()) {
            EXPECT_GT(at, sections.back()) << name << " out of order";
        }
        sections.push_back(at);
    }
    const std::string synopsis = man.substr(sections[1], sections[2] - sections[1]);
    std::istringstream lines(synopsis);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == '.') continue;
        EXPECT_EQ(line.rfind("\\fBkorvanectl\\fR ", 0), 0u) << line;
    }
    const std::string commands = man.substr(sections[3], sections[4] - sections[3]);
    for (const std::string command : {"search", "set-address", "plan", "apply", "watch",
                                      "responder", "relay", "device init", "device show", "service", "help"}) {
        EXPECT_THAT(commands, HasSubstr("\n\\fB" + command)) << command;
    }
    for (const std::string text : {"commissionMinutes", "managers", "/etc/default/korvane-relay",
                                   "korvane-relay.service", "registry.ini"}) {
        EXPECT_THAT(man, HasSubstr(text));
    }
    const std::string window = ManPage("korvane.1");
    EXPECT_THAT(window, HasSubstr(".TH \"korvane\" \"1\""));
}

// Where man and bash-completion look on a Debian system, below any prefix.
TEST(KorvanectlDocs, InstallPutsTheManPagesAndTheCompletionWhereTheirToolsLook) {
    korvane::test::CTempDir root;
    // Installs from the existing build tree. The prefix lies inside the temporary directory, so
    // the host's own /usr stays untouched.
    const auto install = korvane::test::RunProgram(
        {"cmake", "--install", BuildDir(), "--prefix", root.Path() + "/usr"});
    ASSERT_EQ(install.ExitCode(), 0) << install.out << install.err;
    EXPECT_EQ(korvane::test::ReadFileText(root.File("usr/share/man/man1/korvanectl.1")),
              korvane::test::ReadFileText(BuildDir() + "/man/korvanectl.1"));
    EXPECT_EQ(korvane::test::ReadFileText(root.File("usr/share/man/man1/korvane.1")),
              korvane::test::ReadFileText(BuildDir() + "/man/korvane.1"));
    EXPECT_EQ(
        korvane::test::ReadFileText(root.File("usr/share/bash-completion/completions/korvanectl")),
        korvane::test::ReadFileText(COMPLETION_PATH));
    const auto version = korvane::test::RunProgram({root.File("usr/bin/korvanectl"), "--version"});
    // Runs the installed program, not the one in the build tree. The text is compared whole, so it
    // has to change along with the version number.
    EXPECT_EQ(version.out, "korvanectl 2.2.2\n");
}

// What the README points a reader to is there: pages and pictures it links, the scripts it
// names (executable), the units and man pages it cites, and every long option its korvanectl
// commands use is one that command's help lists.
TEST(KorvanectlDocs, TheReadmesLinksScriptsUnitsManPagesAndOptionsExist) {
    namespace fs = std::filesystem;
    const std::string source = SOURCE_DIR;
    const std::string readme = korvane::test::ReadFileText(source + "/README.md");
    ASSERT_FALSE(readme.empty());
    int links = 0;
    for (const auto& link : korvane::test::LinkTargets(readme)) {
        if (link.text.find("://") != std::string::npos || link.text.rfind("#", 0) == 0) continue;
        const std::string path = link.text.substr(0, link.text.find('#'));
        EXPECT_TRUE(fs::is_regular_file(source + "/" + path))
            << "README.md:" << link.line << " links " << link.text << ", which is not there";
        ++links;
    }
    EXPECT_GE(links, 10);

    std::vector<korvane::test::MarkdownItem> code = korvane::test::InlineCode(readme);
    const auto lines = korvane::test::FencedCommandLines(readme, "sh");
    code.insert(code.end(), lines.begin(), lines.end());
    const std::regex script(R"((^|[ (])(scripts/[A-Za-z0-9_.-]+))");
    const std::regex unit(R"(^[a-z-]+\.service$)");
    std::set<std::string> scripts, units, helps;
    for (const auto& item : code) {
        for (std::sregex_iterator it(item.text.begin(), item.text.end(), script), end; it != end; ++it) {
            scripts.insert((*it)[2]);
        }
        if (std::regex_match(item.text, unit)) units.insert(item.text);
        if (item.text.rfind("man ", 0) == 0) {
            const std::string page = item.text.substr(4);
            EXPECT_TRUE(fs::is_regular_file(BuildDir() + "/man/" + page + ".1")) << item.text;
        }
    }
    EXPECT_TRUE(scripts.count("scripts/demo") && scripts.count("scripts/test"));
    for (const std::string& name : scripts) {
        const fs::path path = source + "/" + name;
        EXPECT_TRUE(fs::is_regular_file(path)) << name << " is not there";
        EXPECT_NE(fs::status(path).permissions() & fs::perms::owner_exec, fs::perms::none)
            << name << " is not executable";
    }
    EXPECT_FALSE(units.empty());
    for (const std::string& name : units) {
        EXPECT_TRUE(fs::is_regular_file(source + "/packaging/" + name)) << name << " is not packaged";
    }

    // korvanectl [-v] COMMAND [SUBCOMMAND] --option ..., each command of a pipeline.
    const std::regex command(R"(korvanectl( -v)? ((device )?[a-z-]+)((?: [^|]*)?))");
    const std::regex option(R"((^| )(--[a-z][a-z-]*))");
    int checked = 0;
    for (const auto& item : code) {
        if (item.text.rfind("korvanectl ", 0) != 0) continue;
        for (std::sregex_iterator it(item.text.begin(), item.text.end(), command), end; it != end; ++it) {
            const std::string name = (*it)[2];
            std::vector<std::string> args = {kCtl};
            std::istringstream words(name);
            for (std::string word; words >> word;) args.push_back(word);
            args.push_back("--help");
            const auto help = korvane::test::RunProgram(args);
            ASSERT_EQ(help.ExitCode(), 0) << "README.md:" << item.line << ": " << name << help.err;
            const std::set<std::string> known = LongOptions(help.out);
            const std::string rest = (*it)[4];
            for (std::sregex_iterator o(rest.begin(), rest.end(), option), none; o != none; ++o) {
                EXPECT_TRUE(known.count((*o)[2]))
                    << "README.md:" << item.line << ": korvanectl " << name << " has no " << (*o)[2];
                ++checked;
            }
        }
    }
    EXPECT_GE(checked, 15);
}

}  // namespace
