// SPDX-License-Identifier: MIT
#include "platform/console.h"

#include <unistd.h>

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

}  // namespace

CStopRequests::CStopRequests(void (*onStop)()) {
    // Set before the signals are routed here, so that an early one finds its handler.
    stopHandler = onStop;
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
}

// Back to the default action: from here on either signal ends the process.
CStopRequests::~CStopRequests() {
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
}

}  // namespace korvane::platform
