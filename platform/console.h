// SPDX-License-Identifier: MIT
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace korvane::platform {

// A standard stream for UTF-8 text. Where the stream is a Windows console, what is written
// reaches it as UTF-16 (WriteConsoleW); anywhere else the bytes pass unchanged. Everything
// written has reached the stream once the object is gone.
class CConsoleText {
public:
    explicit CConsoleText(std::FILE* stream);
    ~CConsoleText();
    CConsoleText(const CConsoleText&) = delete;
    CConsoleText& operator=(const CConsoleText&) = delete;

    std::FILE* Stream() const;
    // Whether the stream is a terminal or console, where a line that updates makes sense.
    bool IsTerminal() const;

    struct State;

private:
    std::unique_ptr<State> state;
};

// The program's arguments in UTF-8. Windows hands main its arguments in the ANSI code page,
// which loses every character the code page lacks; they are read again from the wide command
// line there.
std::vector<std::string> Utf8Arguments(int argc, char** argv);

// While it lives, a request to stop the program (Ctrl+C, Ctrl+Break, closing its console;
// SIGINT, SIGTERM) calls `onStop` instead of ending the process. `onStop` runs on a thread of
// the system's choice or in a signal handler: it may only set a lock-free atomic. A closed
// console ends the process once this object is gone, so a program destroys it after its
// orderly stop.
class CStopRequests {
public:
    explicit CStopRequests(void (*onStop)());
    ~CStopRequests();
    CStopRequests(const CStopRequests&) = delete;
    CStopRequests& operator=(const CStopRequests&) = delete;
};

}  // namespace korvane::platform
