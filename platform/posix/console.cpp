// SPDX-License-Identifier: MIT
#include "platform/console.h"

#include <unistd.h>

#include <signal.h>

#include <csignal>

namespace korvane::platform {

// A POSIX terminal takes UTF-8 as it is.
struct CConsoleText::State {
    std::FILE* stream;
};

CConsoleText::CConsoleText(std::FILE* stream) : state(std::make_unique<State>(State{stream})) {}
// Flushes but does not close: the stream stays the caller's and must outlive this object.
CConsoleText::~CConsoleText() { std::fflush(state->stream); }
std::FILE* CConsoleText::Stream() const { return state->stream; }
bool CConsoleText::IsTerminal() const { return ::isatty(::fileno(state->stream)) == 1; }

std::vector<std::string> Utf8Arguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

namespace {

// One handler for the whole process, so a second CStopRequests would replace the first one's.
void (*stopHandler)() = nullptr;

extern "C" void OnSignal(int) {
    if (stopHandler != nullptr) stopHandler();
}

void Catch(int signal, void (*handler)(int), int flags) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = flags;
    ::sigaction(signal, &action, nullptr);
}

}  // namespace

CStopRequests::CStopRequests(void (*onStop)()) {
    stopHandler = onStop;
    // A second Ctrl+C ends the program at once, whatever the first one still waits for.
    Catch(SIGINT, OnSignal, SA_RESTART | SA_RESETHAND);
    Catch(SIGTERM, OnSignal, SA_RESTART);
}

CStopRequests::~CStopRequests() {
    Catch(SIGINT, SIG_DFL, 0);
    Catch(SIGTERM, SIG_DFL, 0);
}

}  // namespace korvane::platform
