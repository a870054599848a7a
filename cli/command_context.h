// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "common/ui_language.h"
#include "platform/append_file.h"
#include "platform/datagram_socket.h"
#include "platform/sleeper.h"
#include "protocol/discovery_peer.h"

namespace korvane::cli {

struct CommandContext {
    platform::ISocketFactory& sockets;
    platform::ISleeper& sleeper;
    std::FILE* out;
    std::FILE* err;
    bool verbose = false;
    // Names given with --interface; none: every interface that can broadcast.
    std::vector<std::string> interfaces;
    // How the endpoint starts its receive thread; empty: std::thread.
    ThreadStarter threadStarter;
    // Where a line that updates (apply's progress) may go.
    bool errIsTerminal = false;
    // Where the change log is kept, and who records it; null: no file can be opened.
    platform::IAppendFiles* appendFiles = nullptr;
    platform::UserPlace user{};
    // UTC now, as a change log line tells it; empty: the system's clock.
    std::function<std::string()> utcNow{};
    // The language of the few original texts that a command prints.
    UiLanguage language = UiLanguage::Chinese;
};

// How often a wait looks whether Ctrl+C came.
inline constexpr std::chrono::milliseconds kStopCheck{250};

// Exit codes shared by every command.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;
// A wait ended before what it waited for came.
inline constexpr int kExitTimedOut = 3;
// Ctrl+C (SIGINT) ended the wait, as a shell tells a program that SIGINT ended: 128 + 2.
inline constexpr int kExitInterrupted = 130;

}  // namespace korvane::cli
