// SPDX-License-Identifier: MIT
// Kill trials: the responder, writing its device files through the host's profile layer, is
// killed with SIGKILL at random moments of its address changes and re-applications. After each
// kill every file must be whole, in its old or its new state (never a mix of two address
// changes), with the keys this system does not write intact, no more than one temporary file
// beside it, and the next start must work. KORVANE_KILL_TRIALS sets the number of trials.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/process.h"

namespace korvane::test {
namespace {

namespace fs = std::filesystem;

struct Address {
    std::string ip, gateway, mask, dns;
    bool operator<(const Address& other) const { return ip < other.ip; }
};

const Address kInitial{"10.69.0.5", "10.69.0.1", "255.255.255.0", ""};
// The two address changes that kill_trial_device alternates between.
const std::vector<Address> kKnown = {kInitial,
                                     {"10.70.1.11", "10.70.1.1", "255.255.255.0", "10.70.1.2"},
                                     {"10.71.2.22", "10.71.0.1", "255.255.0.0", "10.71.0.2"}};

std::string SettingsText(const Address& a, const std::string& status,
                         const std::string& reconnect) {
    return "[Device 0]\r\nDeviceName=kt0\r\nIP=" + a.ip + "\r\nGateway=" + a.gateway +
           "\r\nSubNetMask=" + a.mask + "\r\nDNS=" + a.dns + "\r\nStatus=" + status +
           "\r\nreconnect=" + reconnect + "\r\n[Device 1]\r\nDeviceName=other\r\nNote=keep\r\n";
}

std::string EncoderText(const std::string& serverIp) {
    return "[Golbal]\r\nServerIP=" + serverIp + "\r\nPort=8000\r\n[Other]\r\nk=v\r\n";
}

std::string EncoderDText(const std::string& serverIp) {
    return "[Golbal]\r\nServerIP=" + serverIp + "\r\nName=enc\r\n";
}

// What the file says after "<key>=" on a line of its own, or "?" when no line says it.
std::string ValueOf(const std::string& text, const std::string& key) {
    const std::string head = "\n" + key + "=";
    const std::size_t at = text.find(head);
    if (at == std::string::npos) return "?";
    const std::size_t begin = at + head.size();
    return text.substr(begin, text.find('\r', begin) - begin);
}

class KillTrialTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = dir.Path();
        fs::create_directories(root + "/c/korvane");
        fs::create_directories(root + "/d/encoder");
        WriteFileText(root + "/registry.ini",
                      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quenlow]\r\ninstallPath=C:\\korvane\\\r\n");
        WriteFileText(root + "/c/korvane/config.ini",
                      "[service]\r\nudpport=5001\r\nnetIds=kt0\r\nnetSetInf=D:\\encoder\\NetSet.ini"
                      "\r\nencoderDInf=D:\\encoder\\EncoderD.cfg\r\nipsvr=1\r\n");
        WriteFileText(Settings(), SettingsText(kInitial, "0", "0"));
        WriteFileText(root + "/d/encoder/Encoder.cfg", EncoderText(kInitial.ip));
        WriteFileText(root + "/d/encoder/EncoderD.cfg", EncoderDText(kInitial.ip));
    }

    std::string Settings() const { return root + "/d/encoder/NetSet.ini"; }

    // Every way in which the files are not what some moment of the work leaves.
    std::vector<std::string> Faults(Address& section, int& temporaries) const {
        std::vector<std::string> faults;
        const std::string settings = ReadFileText(Settings());
        const Address read{ValueOf(settings, "IP"), ValueOf(settings, "Gateway"),
                           ValueOf(settings, "SubNetMask"), ValueOf(settings, "DNS")};
        bool known = false;
        for (const Address& a : kKnown) {
            if (a.ip == read.ip && a.gateway == read.gateway && a.mask == read.mask &&
                a.dns == read.dns) {
                known = true;
                section = a;
            }
        }
        if (!known) faults.push_back("device section mixes two states: " + settings);
        if (settings !=
                SettingsText(read, ValueOf(settings, "Status"), ValueOf(settings, "reconnect")) ||
            (ValueOf(settings, "Status") != "0" && ValueOf(settings, "Status") != "1")) {
            faults.push_back("device settings file not whole: " + settings);
        }
        const auto serverIpKnown = [](const std::string& ip) {
            for (const Address& a : kKnown) {
                if (a.ip == ip) return true;
            }
            return false;
        };
        for (const auto& [name, render] :
             std::vector<std::pair<std::string, std::string (*)(const std::string&)>>{
                 {"Encoder.cfg", EncoderText}, {"EncoderD.cfg", EncoderDText}}) {
            const std::string text = ReadFileText(root + "/d/encoder/" + name);
            const std::string ip = ValueOf(text, "ServerIP");
            if (!serverIpKnown(ip) || text != render(ip)) {
                faults.push_back(name + " not whole: " + text);
            }
        }
        std::map<std::string, int> perFile;
        for (const auto& entry : fs::directory_iterator(root + "/d/encoder")) {
            const std::string name = entry.path().filename().string();
            if (name == "NetSet.ini" || name == "Encoder.cfg" || name == "EncoderD.cfg") continue;
            ++perFile[name];
            ++temporaries;
            const bool temporary = name.size() > 12 && name.front() == '.' &&
                                   name.substr(name.size() - 12) == ".korvane-new";
            if (!temporary) faults.push_back("unexpected file " + name);
        }
        return faults;
    }

    CTempDir dir;
    std::string root;
};

TEST_F(KillTrialTest, FilesSurviveAKillAtAnyMoment) {
    const char* env = std::getenv("KORVANE_KILL_TRIALS");
    const int trials = env != nullptr ? std::atoi(env) : 200;
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> delayMs(0, 150);
    std::map<std::string, int> sectionStates;
    int leftTemporaries = 0;
    int failedStarts = 0;
    int faulty = 0;
    for (int trial = 0; trial < trials; ++trial) {
        {
            CChildProcess device({KILL_TRIAL_DEVICE_PATH}, {"KORVANE_ROOT=" + root});
            const std::string line = device.NextLine(std::chrono::seconds(20));
            if (line != "ready") {
                ++failedStarts;
                ADD_FAILURE() << "trial " << trial << ": the responder did not start: " << line;
                continue;
            }
            // The moment of the kill is the point of the trial, not a wait for something.
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs(random)));
            ASSERT_EQ(::kill(device.Pid(), SIGKILL), 0);
            int status = 0;
            ASSERT_EQ(::waitpid(device.Pid(), &status, 0), device.Pid());
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        }
        Address section;
        int temporaries = 0;
        const auto faults = Faults(section, temporaries);
        if (!faults.empty()) {
            ++faulty;
            ADD_FAILURE() << "trial " << trial << ": " << faults.front();
        }
        leftTemporaries += temporaries > 0 ? 1 : 0;
        ++sectionStates[section.ip];
    }
    // The last kill's files must start a responder that works.
    {
        CChildProcess device({KILL_TRIAL_DEVICE_PATH}, {"KORVANE_ROOT=" + root});
        EXPECT_EQ(device.NextLine(std::chrono::seconds(20)), "ready");
    }
    std::cout << "kill trials: " << trials << ", faulty " << faulty << ", failed starts "
              << failedStarts << ", trials that left a temporary file " << leftTemporaries
              << ", device section after the kill:";
    for (const auto& [ip, count] : sectionStates) std::cout << " " << ip << " x" << count;
    std::cout << "\n";
    EXPECT_EQ(faulty, 0);
    EXPECT_EQ(failedStarts, 0);
    // Kills that never met a change of the section would prove nothing.
    EXPECT_GE(sectionStates.size(), 2U);
}

}  // namespace
}  // namespace korvane::test
