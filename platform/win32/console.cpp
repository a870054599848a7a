// SPDX-License-Identifier: MIT
#include "platform/console.h"

#include <fcntl.h>
#include <io.h>
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <atomic>
#include <string>
#include <thread>

#include "base/utf.h"
#include "platform/win32/console_text.h"

namespace korvane::platform {

std::size_t WholeUtf8Prefix(std::string_view bytes) {
    // Only the last three bytes can start an unfinished sequence.
    const std::size_t size = bytes.size();
    for (std::size_t back = 1; back <= 3 && back <= size; ++back) {
        const auto c = static_cast<unsigned char>(bytes[size - back]);
        if ((c & 0xC0) == 0x80) continue;  // a continuation byte: look further back
        const std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        return length > back && c >= 0xC2 && c <= 0xF4 ? size - back : size;
    }
    return size;
}

// A console gets a pipe in place of its stream; a thread reads the pipe and writes what came
// as UTF-16, whole characters only.
struct CConsoleText::State {
    std::FILE* original = nullptr;
    std::FILE* stream = nullptr;
    HANDLE console = nullptr;
    HANDLE reader = nullptr;
    std::thread pump;

    void Pump() {
        std::string pending;
        char chunk[4096];
        DWORD got = 0;
        while (::ReadFile(reader, chunk, sizeof chunk, &got, nullptr) && got > 0) {
            pending.append(chunk, got);
            const std::size_t whole = WholeUtf8Prefix(pending);
            Write(std::string_view(pending).substr(0, whole));
            pending.erase(0, whole);
        }
        Write(pending);
    }

    void Write(std::string_view utf8) const {
        const std::u16string text = Utf8ToUtf16(utf8);
        std::size_t done = 0;
        while (done < text.size()) {
            DWORD written = 0;
            const DWORD count = static_cast<DWORD>(std::min<std::size_t>(text.size() - done, 8192));
            if (!::WriteConsoleW(console, text.data() + done, count, &written, nullptr) ||
                written == 0) {
                return;
            }
            done += written;
        }
    }
};

CConsoleText::CConsoleText(std::FILE* stream) : state(std::make_unique<State>()) {
    state->original = stream;
    state->stream = stream;
    const HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(stream)));
    DWORD mode = 0;
    if (handle == INVALID_HANDLE_VALUE || !::GetConsoleMode(handle, &mode)) return;
    HANDLE writer = nullptr;
    if (!::CreatePipe(&state->reader, &writer, nullptr, 0)) return;
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(writer), _O_WRONLY | _O_BINARY);
    std::FILE* piped = fd >= 0 ? ::_fdopen(fd, "wb") : nullptr;
    if (piped == nullptr) {
        if (fd >= 0) {
            ::_close(fd);
        } else {
            ::CloseHandle(writer);
        }
        ::CloseHandle(state->reader);
        state->reader = nullptr;
        return;
    }
    // Line by line, as a terminal shows it.
    std::setvbuf(piped, nullptr, _IOLBF, 4096);
    state->console = handle;
    state->stream = piped;
    state->pump = std::thread([s = state.get()] { s->Pump(); });
}

CConsoleText::~CConsoleText() {
    if (state->stream == state->original) {
        std::fflush(state->stream);
        return;
    }
    std::fclose(state->stream);  // the pump sees the end of the pipe
    state->pump.join();
    ::CloseHandle(state->reader);
}

std::FILE* CConsoleText::Stream() const { return state->stream; }
// Only a console gets the pipe to it.
bool CConsoleText::IsTerminal() const { return state->stream != state->original; }

std::vector<std::string> Utf8Arguments(int argc, char** argv) {
    int count = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (wide == nullptr || count != argc) {
        if (wide != nullptr) ::LocalFree(wide);
        return std::vector<std::string>(argv, argv + argc);
    }
    std::vector<std::string> arguments;
    for (int i = 0; i < count; ++i) {
        arguments.push_back(Utf16ToUtf8(reinterpret_cast<const char16_t*>(wide[i])));
    }
    ::LocalFree(wide);
    return arguments;
}

namespace {

std::atomic<void (*)()> stopHandler{nullptr};
HANDLE stopped = nullptr;  // set once the program has stopped in order

BOOL WINAPI OnControl(DWORD event) {
    const auto handler = stopHandler.load();
    if (handler == nullptr) return FALSE;
    handler();
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
        // The system ends the process once this returns: give the orderly stop its time,
        // within the few seconds the system allows.
        ::WaitForSingleObject(stopped, 4500);
    }
    return TRUE;
}

}  // namespace

CStopRequests::CStopRequests(void (*onStop)()) {
    stopped = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    stopHandler.store(onStop);
    ::SetConsoleCtrlHandler(OnControl, TRUE);
}

CStopRequests::~CStopRequests() {
    stopHandler.store(nullptr);
    if (stopped != nullptr) ::SetEvent(stopped);
    ::SetConsoleCtrlHandler(OnControl, FALSE);
}

}  // namespace korvane::platform
