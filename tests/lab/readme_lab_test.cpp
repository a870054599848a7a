// SPDX-License-Identifier: MIT
// The README's commands as a reader types them, against real devices in the labs (root only):
// each takes its options, exits as the README says and prints no line wider than 80 columns.
// What they printed goes to readme-screens.txt in this test's build folder.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/markdown.h"
#include "tests/support/process.h"
#include "tests/support/wait.h"

namespace {

using namespace std::chrono_literals;
using korvane::test::ReadFileText;
using korvane::test::RunShell;
using korvane::test::WriteFileText;

const std::string kCtl = KORVANECTL_PATH;

// Where a command of the README runs. The README's own example values are the labs' (MAC
// 0288ab000002 and the factory address 192.168.1.108 in the lab of twelve devices, relays at
// 10.71.0.2 and 10.72.0.2 for the manager 10.70.0.1 in the relay lab, eth0, plan.csv), so every
// command runs exactly as the README has it; nothing is substituted.
enum class Host {
    kManager,       // the manager of a lab of 12 devices, the first 5 at 192.168.1.108
    kSetUpDevice,   // a host of that segment, its device files in a folder of the test's
    kBareDevice,    // the same host, its folder empty: a device not set up
    kRelayManager,  // the manager of the relay lab: no device on its segment, all behind a router
    kFarRelay,      // the relay lab's 10.71.0.2, in place of the relay that lab starts there
};

// When a run ends: on its own, or at a Ctrl+C once the README's point is seen.
enum class Until { kEnd, kEveryDeviceListed, kRelayedCommandsDone };

// One run of a step: where, the exit code the README gives it, and when it ends.
struct Launch {
    Host host;
    int exit;
    Until until = Until::kEnd;
};

// Every line of the README's sh blocks and every inline "korvanectl ..." span is one of these:
// run in a lab, or skipped for the reason given. A README command in neither fails the test.
struct Step {
    std::string text;  // as the README has it, continuations joined, its comment left out
    std::vector<Launch> runs;
    std::string skipped;
};

const std::vector<Step>& Steps() {
    static const std::vector<Step> steps = {
        {"scripts/demo", {}, "builds a release and brings up a lab of its own"},
        {"scripts/test", {}, "the whole test suite, this test included"},
        {"korvanectl search", {{Host::kManager, 0}, {Host::kRelayManager, 0}}, ""},
        {"korvanectl search --wait 5 --json", {{Host::kManager, 0}}, ""},
        {"korvanectl set-address --mac 0288ab000002 --ip 10.88.7.2/16 --gateway 10.88.0.254 "
         "--dns 10.88.9.9 --wait 120 --verify",
         {{Host::kManager, 0}},
         ""},
        {"korvanectl search --csv > plan.csv", {{Host::kManager, 0}}, ""},
        // $EDITOR is the test's: it deletes the rows at the factory address (the plan below
        // takes those) and moves 0288ab000006 and 0288ab000007; the other rows stay as they are.
        {"$EDITOR plan.csv", {{Host::kManager, 0}}, ""},
        {"korvanectl apply plan.csv --dry-run", {{Host::kManager, 0}}, ""},
        {"korvanectl apply plan.csv", {{Host::kManager, 0}}, ""},
        {"korvanectl watch", {{Host::kManager, 130, Until::kEveryDeviceListed}}, ""},
        {"korvanectl plan --only 192.168.1.108 --range 10.88.3.1-10.88.3.60/24 --gateway "
         "10.88.3.254 | korvanectl apply -",
         {{Host::kManager, 0}},
         ""},
        {"jq -r '[.time, .user, .mac, .old_ip, .ip, .result] | @tsv' "
         "~/.local/state/korvane/changes.jsonl",
         {{Host::kManager, 0}},
         ""},
        {"korvanectl relay --allow 10.70.0.0/24",
         {{Host::kFarRelay, 0, Until::kRelayedCommandsDone}},
         ""},
        {"korvanectl search --via 10.71.0.2", {{Host::kRelayManager, 0}}, ""},
        // plan.csv here is the test's: search --via both relays --csv, 027200000002 moved.
        {"korvanectl apply plan.csv --via 10.71.0.2 --via 10.72.0.2", {{Host::kRelayManager, 0}}, ""},
        {"ansible-playbook -i sites.ini korvane.fleet.estate --check", {},
         "needs site hosts over SSH; tests/ansible runs the collection"},
        {"ansible-playbook -i sites.ini korvane.fleet.estate --forks 20", {},
         "needs site hosts over SSH; tests/ansible runs the collection"},
        {"korvanectl device init --interface eth0", {{Host::kSetUpDevice, 0}}, ""},
        {"korvanectl device show", {{Host::kSetUpDevice, 0}, {Host::kBareDevice, 1}}, ""},
        {"systemctl enable --now korvane-responder.service", {},
         "needs systemd as the host's first process; a lab device runs its responder itself"},
        {"korvanectl -v search", {{Host::kManager, 0}}, ""},
    };
    return steps;
}

// The README's commands in its order, each text once.
std::vector<korvane::test::MarkdownItem> ReadmeCommands() {
    const std::string readme = ReadFileText(SOURCE_DIR "/README.md");
    std::vector<korvane::test::MarkdownItem> commands = korvane::test::FencedCommandLines(readme, "sh");
    for (const auto& span : korvane::test::InlineCode(readme)) {
        if (span.text.rfind("korvanectl ", 0) == 0) commands.push_back(span);
    }
    std::sort(commands.begin(), commands.end(),
              [](const auto& a, const auto& b) { return a.line < b.line; });
    std::vector<korvane::test::MarkdownItem> once;
    std::set<std::string> seen;
    for (const auto& command : commands) {
        if (seen.insert(command.text).second) once.push_back(command);
    }
    return once;
}

const Step* StepOf(const std::string& text) {
    for (const Step& step : Steps()) {
        if (step.text == text) return &step;
    }
    return nullptr;
}

// The columns a terminal gives a UTF-8 line: two for a wide East Asian character or an emoji,
// none for a combining mark, a tab to the next multiple of eight.
std::size_t Columns(const std::string& line) {
    std::size_t columns = 0;
    for (std::size_t i = 0; i < line.size();) {
        const auto byte = static_cast<unsigned char>(line[i]);
        const int length = byte < 0x80 ? 1 : byte >> 5 == 6 ? 2 : byte >> 4 == 14 ? 3 : 4;
        char32_t c = length == 1 ? byte : byte & (0x7F >> length);
        for (int k = 1; k < length && i + k < line.size(); ++k) {
            c = (c << 6) | (static_cast<unsigned char>(line[i + k]) & 0x3F);
        }
        i += static_cast<std::size_t>(length);
        if (c == '\t') {
            columns = (columns / 8 + 1) * 8;
        } else if ((c >= 0x300 && c <= 0x36F) || (c >= 0x200B && c <= 0x200F)) {
        } else if ((c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) ||
                   (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
                   (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
                   (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1FAFF) ||
                   (c >= 0x20000 && c <= 0x3FFFD)) {
            columns += 2;
        } else {
            ++columns;
        }
    }
    return columns;
}

TEST(ReadmeColumns, CountsWhatATerminalShows) {
    const std::vector<std::pair<std::string, std::size_t>> cases = {
        {"", 0},
        {"0288ab000001  10.88.1.1", 23},
        {"10.88.1.1 \u2192 10.88.3.1", 21},  // an arrow is one column
        {"\u8bbe\u5907", 4},                 // two Chinese characters
        {"e\u0301", 1},                      // a combining accent
        {"a\tb", 9},
        {"12345678\tb", 17},
    };
    for (const auto& [line, columns] : cases) EXPECT_EQ(Columns(line), columns) << line;
}

// Every command of the README is run or skipped here, and every step here is the README's.
TEST(ReadmeCommands, EachIsRunOrSkippedWithAReason) {
    const auto commands = ReadmeCommands();
    ASSERT_FALSE(commands.empty());
    std::set<std::string> inReadme;
    for (const auto& command : commands) {
        inReadme.insert(command.text);
        const Step* step = StepOf(command.text);
        EXPECT_NE(step, nullptr) << "README.md:" << command.line << ": \"" << command.text
                                 << "\" is neither run nor skipped by this test";
        if (step != nullptr) {
            EXPECT_NE(step->runs.empty(), step->skipped.empty()) << step->text;
        }
    }
    // A command in a block of another language would be missed: there are none.
    const std::string readme = ReadFileText(SOURCE_DIR "/README.md");
    for (const std::string& language : korvane::test::FenceLanguages(readme)) {
        if (language == "sh") continue;
        for (const auto& line : korvane::test::FencedCommandLines(readme, language)) {
            EXPECT_EQ(line.text.find("korvanectl "), std::string::npos)
                << "README.md:" << line.line << ": a command in a ```" << language
                << " block, where this test does not look: " << line.text;
        }
    }
    for (const Step& step : Steps()) {
        EXPECT_TRUE(inReadme.count(step.text)) << "the README no longer has \"" << step.text << "\"";
    }
}

bool InRelayLab(Host host) { return host == Host::kRelayManager || host == Host::kFarRelay; }

// What one run printed and how it ended.
struct Screen {
    std::string out, err;
    int exit = -1;
};

class ReadmeLabTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "the labs need root";
        const std::string pid = std::to_string(getpid());
        labId = "rm" + pid;
        relayLabId = "rr" + pid;
        labEnv = "env KORVANE_LAB_ID=" + labId + " KORVANECTL=" + kCtl;
        relayEnv = "env KORVANE_RELAY_LAB_ID=" + relayLabId + " KORVANECTL=" + kCtl;
        for (const std::string folder : {"lab", "relay", "device", "bare", "scripts"}) {
            RunShell("mkdir -p " + temp.File(folder) + "/home");
        }
        WriteFileText(temp.File("scripts/editor"),
                      "#!/bin/sh\n"
                      "awk -F, -v OFS=, 'NR == 1 || $2 != \"192.168.1.108\" {\n"
                      "    if ($1 == \"0288ab000006\") $2 = \"10.88.5.6\"\n"
                      "    if ($1 == \"0288ab000007\") $2 = \"10.88.5.7\"\n"
                      "    print }' \"$1\" >\"$1.new\" && mv \"$1.new\" \"$1\"\n");
        RunShell("chmod +x " + temp.File("scripts/editor"));
    }
    void TearDown() override {
        if (labId.empty()) return;
        RunShell(labEnv + " " LAB_SCRIPT " down 2>&1");
        RunShell(relayEnv + " " RELAY_LAB_SCRIPT " down 2>&1");
        EXPECT_EQ(RunShell("ip netns list | grep -c -e '-" + labId + "-' -e '-" + relayLabId +
                           "-' || true"),
                  "0\n");
    }

    // The lab and folder of `host`, and a script that runs `text` there as a reader's shell
    // would: in the folder, korvanectl on PATH, HOME (and so the change log) the folder's.
    std::string Script(Host host, const std::string& text, const std::string& name) {
        std::string folder = "lab";
        std::string device;
        if (InRelayLab(host)) folder = "relay";
        if (host == Host::kSetUpDevice || host == Host::kBareDevice) {
            folder = host == Host::kSetUpDevice ? "device" : "bare";
            device = "export KORVANE_ROOT=" + temp.File(folder) + " KORVANE_RESOLV_CONF=" +
                     temp.File(folder) + "/resolv.conf\n";
        }
        const std::string bin = kCtl.substr(0, kCtl.rfind('/'));
        const std::string file = temp.File("scripts/" + name);
        WriteFileText(file, "set -o pipefail\nexport PATH=" + bin + ":$PATH HOME=" +
                                temp.File(folder) + "/home EDITOR=" + temp.File("scripts/editor") +
                                "\nunset XDG_STATE_HOME\n" + device + "cd " + temp.File(folder) +
                                "\n" + text + "\n");
        return (InRelayLab(host) ? relayEnv + " " RELAY_LAB_SCRIPT " run " : labEnv + " " LAB_SCRIPT " run ") +
               (host == Host::kFarRelay ? "ra" : "manager") + " bash " + file;
    }

    // Runs `text` on `host` to its end (a bound far beyond the README's waits ends a hang).
    Screen RunToEnd(Host host, const std::string& text, const std::string& name) {
        const std::string command = Script(host, text, name);
        std::vector<std::string> args = {"timeout", "-s", "INT", "-k", "10", "150", "sh", "-c", command};
        const auto run = korvane::test::RunProgram(args);
        return {run.out, run.err, run.ExitCode()};
    }

    // Starts `text` on `host` in a session of its own, as a terminal's foreground job.
    std::string Start(Host host, const std::string& text, const std::string& name) {
        const std::string command = Script(host, text, name);
        const std::string base = temp.File("scripts/" + name);
        RunShell("setsid sh -c 'echo $$ >" + base + ".pid; " + command + " >" + base + ".out 2>" +
                 base + ".err </dev/null; echo $? >" + base + ".rc' >/dev/null 2>&1 </dev/null &");
        EXPECT_TRUE(korvane::test::WaitUntil(
            [&] { return !ReadFileText(base + ".pid").empty(); }, 10s));
        return base;
    }
    std::string Output(const std::string& base) { return ReadFileText(base + ".out"); }
    // Ctrl+C to the job started as `base`, and what it printed until it ended.
    Screen Interrupt(const std::string& base) {
        // The job's own group only: never 0 or -1, which would reach far more.
        const std::string pid = ReadFileText(base + ".pid");
        const long group = pid.empty() ? 0 : std::stol(pid);
        if (group > 1) kill(static_cast<pid_t>(-group), SIGINT);
        Screen screen;
        EXPECT_TRUE(korvane::test::WaitUntil(
            [&] { return !ReadFileText(base + ".rc").empty(); }, 20s))
            << base << " did not end at Ctrl+C";
        screen.out = ReadFileText(base + ".out");
        screen.err = ReadFileText(base + ".err");
        const std::string rc = ReadFileText(base + ".rc");
        screen.exit = rc.empty() ? -1 : std::stoi(rc);
        return screen;
    }

    // The README's exit code, and no line wider than a terminal of 80 columns. Held to the
    // width: what korvanectl prints, but not the JSON of --json (for programs, not laid out for
    // a terminal) nor what other programs of the README print (jq's line is the reader's).
    void Check(const Step& step, const Launch& run, const Screen& screen) {
        EXPECT_EQ(screen.exit, run.exit) << "$ " << step.text << "\n" << screen.out << screen.err;
        if (step.text.rfind("korvanectl ", 0) != 0) return;
        const bool json = step.text.find(" --json") != std::string::npos;
        std::string wide;
        int lines = 0;
        for (const std::string* stream : {&screen.out, &screen.err}) {
            if (json && stream == &screen.out) continue;
            std::istringstream text(*stream);
            for (std::string line; std::getline(text, line);) {
                if (Columns(line) <= 80) continue;
                wide += "  " + std::to_string(Columns(line)) + ": " + line + "\n";
                ++lines;
            }
        }
        EXPECT_EQ(lines, 0) << "$ " << step.text << "\nprints " << lines
                            << " lines wider than 80 columns (columns: line):\n" << wide;
    }

    static std::string Shown(const std::string& command, const std::string& where,
                             const Screen& screen) {
        std::string shown = "$ " + command + "    (" + where + ")\n" + screen.out;
        if (!screen.err.empty()) shown += "--- stderr\n" + screen.err;
        return shown + "--- exit code " + std::to_string(screen.exit) + "\n\n";
    }

    std::string DeviceFile(int i, const std::string& name) {
        const std::string dir = RunShell(labEnv + " " LAB_SCRIPT " dir d" + std::to_string(i));
        return ReadFileText(dir.substr(0, dir.size() - 1) + "/" + name);
    }

    std::string DeviceIp(int i) {
        const std::string ini = DeviceFile(i, "device.ini");
        const std::size_t at = ini.find("\nIP=");
        return at == std::string::npos ? "" : ini.substr(at + 4, ini.find('\n', at + 1) - at - 4);
    }

    // What the README says of a command's effect, beyond its exit code.
    void CheckWhatItDid(Host host, const std::string& text, const Screen& screen) {
        const auto has = [](const std::string& in, const std::string& part) {
            return in.find(part) != std::string::npos;
        };
        if (host == Host::kRelayManager) {
            if (text == "korvanectl search") {
                // Nothing on the manager's own segment: the empty table, and no error.
                EXPECT_TRUE(has(screen.out + screen.err, "no device answered within 3 s"))
                    << screen.out << screen.err;
            } else if (text == "korvanectl search --via 10.71.0.2") {
                for (const std::string mac : {"027100000001", "027100000002", "027100000003"}) {
                    EXPECT_TRUE(has(screen.out, mac)) << mac << " not listed:\n" << screen.out;
                }
            } else {
                EXPECT_TRUE(has(screen.out, "027200000002")) << screen.out;
                EXPECT_EQ(RunShell(relayEnv + " " RELAY_LAB_SCRIPT " run b2 ip -4 -o addr show "
                                              "dev eth0 | grep -c ' 10.72.0.52/24 '"),
                          "1\n");
            }
            return;
        }
        if (text == "korvanectl search") {
            for (int i = 1; i <= 12; ++i) {
                char mac[13];
                std::snprintf(mac, sizeof mac, "0288ab0000%02x", i);
                EXPECT_TRUE(has(screen.out, mac)) << mac << " not listed:\n" << screen.out;
            }
            // The boxes that share the factory address are named in a warning.
            EXPECT_TRUE(has(screen.err, "192.168.1.108")) << screen.err;
        } else if (text == "korvanectl search --wait 5 --json") {
            const auto devices = nlohmann::json::parse(screen.out, nullptr, false);
            EXPECT_TRUE(devices.is_array() && devices.size() == 12) << screen.out;
        } else if (text.rfind("korvanectl set-address", 0) == 0) {
            EXPECT_EQ(DeviceIp(2), "10.88.7.2");
        } else if (text == "korvanectl apply plan.csv --dry-run") {
            EXPECT_EQ(DeviceFile(6, "boots"), "0\n") << "the dry run sent a change";
        } else if (text == "korvanectl apply plan.csv") {
            EXPECT_EQ(DeviceIp(6), "10.88.5.6");
            EXPECT_EQ(DeviceIp(7), "10.88.5.7");
            EXPECT_TRUE(has(screen.out + screen.err, "unchanged")) << screen.out << screen.err;
        } else if (text.rfind("korvanectl plan --only", 0) == 0) {
            std::set<std::string> given;
            for (const int i : {1, 3, 4, 5}) {
                EXPECT_EQ(DeviceIp(i).rfind("10.88.3.", 0), 0u) << "d" << i << ": " << DeviceIp(i);
                given.insert(DeviceIp(i));
            }
            EXPECT_EQ(given.size(), 4u);
        } else if (text.rfind("jq ", 0) == 0) {
            // set-address's one change, apply's two and the plan's four.
            std::size_t lines = 0;
            for (const char c : screen.out) lines += c == '\n';
            EXPECT_EQ(lines, 7u) << screen.out;
        } else if (text == "korvanectl -v search") {
            EXPECT_TRUE(has(screen.out + screen.err, "eth0")) << screen.err;
        }
    }

    bool RelayListens() {
        return !RunShell(relayEnv + " " RELAY_LAB_SCRIPT " run ra ss -Hlun 'sport = :5002'").empty();
    }

    std::string labId, relayLabId, labEnv, relayEnv;
    korvane::test::CTempDir temp;
};

const char* Where(Host host) {
    switch (host) {
        case Host::kManager: return "the manager; 12 devices, 5 at 192.168.1.108";
        case Host::kSetUpDevice: return "a host of the segment, as root";
        case Host::kBareDevice: return "a host whose device is not set up";
        case Host::kRelayManager: return "the manager 10.70.0.1, behind a router";
        case Host::kFarRelay: return "10.71.0.2, the far segment's relay host";
    }
    return "";
}

// The README from its first search to its troubleshooting, in its order: the lab of twelve
// devices for all but the relays, which run meanwhile in the relay lab.
TEST_F(ReadmeLabTest, EveryCommandRunsAsTheReadmeSays) {
    const auto started = std::chrono::steady_clock::now();
    const auto commands = ReadmeCommands();
    // What each command printed, in each lab.
    std::vector<std::string> shown(commands.size()), shownRelayed(commands.size());

    // The runs of one lab in the README's order.
    const auto runAll = [&](bool relayLab, std::vector<std::string>& screens) {
        std::string job;
        std::size_t jobAt = 0;
        for (std::size_t i = 0; i < commands.size(); ++i) {
            const Step* step = StepOf(commands[i].text);
            if (step == nullptr) continue;
            if (step->runs.empty() && !relayLab) {
                screens[i] = "$ " + step->text + "\n--- skipped: " + step->skipped + "\n\n";
            }
            for (std::size_t r = 0; r < step->runs.size(); ++r) {
                const Launch& run = step->runs[r];
                if (InRelayLab(run.host) != relayLab) continue;
                const std::string name = "step" + std::to_string(i) + "-" + std::to_string(r);
                if (run.until == Until::kRelayedCommandsDone) {
                    job = Start(run.host, step->text, name);
                    jobAt = i;
                    ASSERT_TRUE(korvane::test::WaitUntil([&] { return RelayListens(); }, 10s))
                        << ReadFileText(job + ".err");
                    continue;
                }
                if (relayLab && step->text.find("apply plan.csv") != std::string::npos) {
                    const std::string plan =
                        "korvanectl search --via 10.71.0.2 --via 10.72.0.2 --csv |\n"
                        "    awk -F, -v OFS=, '$1 == \"027200000002\" { $2 = \"10.72.0.52\" } "
                        "{ print }' >plan.csv";
                    const Screen planned = RunToEnd(run.host, plan, name + "-plan");
                    ASSERT_EQ(planned.exit, 0) << planned.err;
                    screens[i] += "(plan.csv as the test made it:\n" + plan + ")\n";
                }
                Screen screen;
                if (run.until == Until::kEveryDeviceListed) {
                    const std::string watch = Start(run.host, step->text, name);
                    EXPECT_TRUE(korvane::test::WaitUntil(
                        [&] {
                            std::size_t appeared = 0;
                            std::istringstream lines(Output(watch));
                            for (std::string line; std::getline(lines, line);) {
                                appeared += line.find("appeared") != std::string::npos;
                            }
                            return appeared >= 12;
                        },
                        30s))
                        << Output(watch);
                    screen = Interrupt(watch);
                } else {
                    screen = RunToEnd(run.host, step->text, name);
                }
                Check(*step, run, screen);
                CheckWhatItDid(run.host, step->text, screen);
                screens[i] += Shown(step->text, Where(run.host), screen);
            }
        }
        if (!job.empty()) {
            const Step& step = *StepOf(commands[jobAt].text);
            const Screen screen = Interrupt(job);
            Check(step, step.runs[0], screen);
            screens[jobAt] += Shown(step.text, Where(step.runs[0].host), screen);
        }
    };

    // The relay lab comes up while the other lab does; its own relay on 10.71.0.2 makes room
    // for the README's.
    std::thread relays([&] {
        int status = 0;
        const std::string up = RunShell(relayEnv + " " RELAY_LAB_SCRIPT " up 2>&1", &status);
        ASSERT_EQ(status, 0) << up;
        RunShell("kill -TERM $(cat /run/korvane-relay-lab/" + relayLabId + "/ra.pid)");
        ASSERT_TRUE(korvane::test::WaitUntil([&] { return !RelayListens(); }, 10s));
        runAll(true, shownRelayed);
    });
    struct Joined {
        std::thread& thread;
        ~Joined() {
            if (thread.joinable()) thread.join();
        }
    } joined{relays};

    int status = 0;
    const std::string up = RunShell(
        labEnv + " " LAB_SCRIPT " up 12 --same-ip 192.168.1.108 --count 5 2>&1", &status);
    ASSERT_EQ(status, 0) << up;
    runAll(false, shown);
    relays.join();

    std::string screens = "The README's commands as this test ran them (" SOURCE_DIR "/README.md)\n\n";
    for (std::size_t i = 0; i < shown.size(); ++i) screens += shown[i] + shownRelayed[i];
    WriteFileText(SCREENS_FILE, screens);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::cout << "the README's commands took " << seconds << " s; what they printed: " SCREENS_FILE
              << "\n";
}

}  // namespace
