// SPDX-License-Identifier: MIT
#pragma once
// apply and watch against real devices in the lab (root only): their real pauses, notices and
// reboots. Each test builds a lab of its own and removes it.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/wait.h"

namespace korvane::test::lab {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using korvane::test::ReadFileText;
using korvane::test::RunShell;

inline bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

inline std::string Mac(int i) {
    char mac[13];
    std::snprintf(mac, sizeof mac, "0288ab00%02x%02x", i / 256, i % 256);
    return mac;
}
// As the lab lays device i out.
inline std::string LabIp(int i) { return "10.88.1." + std::to_string(i); }
inline std::string LabMask(int i) {
    const char* masks[] = {"255.255.0.0", "255.255.128.0", "255.255.192.0"};
    return masks[i % 3];
}

inline std::atomic<int> labCounter{0};

class ApplyLabTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "the lab needs root";
        id = "a" + std::to_string(getpid()) + "x" + std::to_string(labCounter++);
        env = "KORVANE_LAB_ID=" + id + " KORVANECTL=" KORVANECTL_PATH " ";
    }
    void TearDown() override {
        if (!id.empty()) RunShell(env + LAB_SCRIPT " down 2>&1");
        EXPECT_EQ(RunShell("ip netns list | grep -c 'kvl-" + id + "-' || true"), "0\n");
    }
    void Up(int devices, const std::string& options = "") {
        int status = 0;
        const std::string out = RunShell(
            env + LAB_SCRIPT " up " + std::to_string(devices) + " " + options + " 2>&1", &status);
        ASSERT_EQ(status, 0) << out;
        dir = RunShell(env + LAB_SCRIPT " dir manager");
        dir = dir.substr(0, dir.rfind("/manager"));
    }
    std::string Ns(const std::string& host) const { return "kvl-" + id + "-" + host; }
    // korvanectl ARGS on the manager host; stderr into `err`.
    std::string Ctl(const std::string& args, int* status = nullptr, std::string* err = nullptr) {
        const std::string errFile = temp.File("err");
        const std::string out = RunShell("ip netns exec " + Ns("m") + " " KORVANECTL_PATH " " +
                                             args + " 2>" + errFile,
                                         status);
        if (err != nullptr) *err = ReadFileText(errFile);
        return out;
    }
    std::string DeviceFile(int i, const std::string& name) {
        return ReadFileText(dir + "/d" + std::to_string(i) + "/" + name);
    }
    // Device i leaves its address for `ip`, as a box with a factory address would have it.
    void Readdress(int i, const std::string& ip, int prefix) {
        const std::string ns = Ns("d" + std::to_string(i));
        int status = 0;
        const std::string out = RunShell(
            "ip -n " + ns + " addr flush dev eth0 && ip -n " + ns + " addr add " + ip + "/" +
                std::to_string(prefix) + " broadcast + dev eth0 && ip -n " + ns +
                " route add default via 10.88.0." + std::to_string(100 + i % 150) + " 2>&1",
            &status);
        ASSERT_EQ(status, 0) << out;
    }
    // Runs `args` and returns the wall time and the JSON report.
    nlohmann::json Apply(const std::string& plan, const std::string& args, int& status,
                         Clock::duration& took, std::string& err) {
        const std::string file = temp.File("plan.csv");
        korvane::test::WriteFileText(file, plan);
        const auto start = Clock::now();
        const std::string out = Ctl("apply " + file + " --json " + args, &status, &err);
        took = Clock::now() - start;
        return nlohmann::json::parse(out, nullptr, false);
    }

    std::string id, env, dir;
    korvane::test::CTempDir temp;
};

// The CSV that search wrote, each device given 10.88.<net>.<its number>, gateway 10.88.0.254
// and one DNS server, its mask kept: the README's round trip.
inline std::string EditedPlan(const std::string& csv, int net, const std::vector<int>& only = {}) {
    std::istringstream lines(csv);
    std::string line, plan;
    std::getline(lines, line);
    plan += line + "\n";
    while (std::getline(lines, line)) {
        std::vector<std::string> fields;
        std::size_t start = 0;
        for (int f = 0; f < 4; ++f) {
            const std::size_t comma = line.find(',', start);
            fields.push_back(line.substr(start, comma - start));
            start = comma + 1;
        }
        const int number = std::stoi(fields[0].substr(8), nullptr, 16);
        if (!only.empty() && std::find(only.begin(), only.end(), number) == only.end()) continue;
        plan += fields[0] + ",10.88." + std::to_string(net) + "." + std::to_string(number) + "," +
                fields[2] + ",10.88.0.254,10.88.1.1,0\n";
    }
    return plan;
}

inline double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace korvane::test::lab
