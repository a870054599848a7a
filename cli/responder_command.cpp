// SPDX-License-Identifier: MIT
#include "cli/responder_command.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/utf.h"
#include "cli/command_context.h"
#include "common/quenlow_global.h"

namespace korvane::cli {
namespace {

// Passes every event on to `first` and, as one UTF-8 line, to `stream`.
class CTeeEventSink final : public platform::IEventSink {
public:
    CTeeEventSink(platform::IEventSink& first, std::FILE* stream) : first(first), stream(stream) {}
    void WriteEvent(std::u16string_view source, std::uint16_t type,
                    std::u16string_view text) override {
        first.WriteEvent(source, type, text);
        const std::string line = Utf16ToUtf8(source) + ": " + Utf16ToUtf8(text) + "\n";
        // The line is built whole and flushed at once, so it can be followed while the responder
        // runs.
        std::fwrite(line.data(), 1, line.size(), stream);
        std::fflush(stream);
    }

private:
    platform::IEventSink& first;
    std::FILE* stream;
};

// Passes events on and remembers the last one, to say why a start failed.
class CLastEventSink final : public platform::IEventSink {
public:
    explicit CLastEventSink(platform::IEventSink& next) : next(next) {}
    void WriteEvent(std::u16string_view source, std::uint16_t type,
                    std::u16string_view text) override {
        {
            // Held for the copy alone: `next` is called unlocked, so a slow sink does not keep
            // Last waiting.
            std::lock_guard lock(mutex);
            last.assign(text);
        }
        next.WriteEvent(source, type, text);
    }
    std::u16string Last() {
        std::lock_guard lock(mutex);
        return last;
    }

private:
    platform::IEventSink& next;
    std::mutex mutex;
    std::u16string last;
};

}  // namespace

int RunResponder(const ResponderServices& services, platform::IEventSink& eventLog, bool verbose,
                 std::FILE* err, const std::function<bool()>& stopRequested,
                 std::chrono::milliseconds poll, std::u16string* startFailure) {
    std::unique_ptr<CTeeEventSink> tee;
    platform::IEventSink* target = &eventLog;
    if (verbose && err != nullptr) {
        tee = std::make_unique<CTeeEventSink>(eventLog, err);
        target = tee.get();
    }
    CLastEventSink sink(*target);
    CQuenlowGlobal::SetEventSink(&sink);
    int code = kExitOk;
    {
        CResponder responder(services);
        const Outcome started = responder.StartResponder();
        for (const std::u16string& warning : responder.StartWarnings()) {
            if (err == nullptr) break;
            std::fprintf(err, "korvanectl: warning: %s\n", Utf16ToUtf8(warning).c_str());
        }
        if (!started) {
            const std::string reason =
                started.reason().empty() ? Utf16ToUtf8(sink.Last()) : started.reason();
            if (err != nullptr) {
                std::fprintf(err, "korvanectl: the responder did not start%s%s%s\n",
                             reason.empty() ? "" : " (", reason.c_str(), reason.empty() ? "" : ")");
            }
            if (startFailure != nullptr) *startFailure = Utf8ToUtf16(reason);
            code = kExitFailure;
        } else {
            while (!stopRequested()) std::this_thread::sleep_for(poll);
        }
    }
    CQuenlowGlobal::SetEventSink(&eventLog);
    return code;
}

AddedCommand AddResponderCommand(CLI::App& program, ContextOptions& shared) {
    auto* responder = program.add_subcommand(
        "responder",
        "Run the device service in the foreground until SIGINT or SIGTERM: it answers searches, "
        "reconfigures this host's network and reboots it when asked");
    responder->footer(
        "Run it on a device only, as root, after \"korvanectl device init\"; the service\n"
        "korvane-responder.service runs it with KORVANE_ROOT=/var/lib/korvane.\n\n"
        "Example:\n"
        "  KORVANE_ROOT=/var/lib/korvane korvanectl responder --verbose");
    responder->add_flag("-v,--verbose", shared.verbose, "Also print every event on stderr");
    return {responder, [](const CommandNeeds& needs, CommandContext& context) {
                const auto stopCaught = needs.catchStop();
                return RunResponder(ResponderServices::FromHost(*needs.host, context.sleeper),
                                    *needs.host->eventLog, context.verbose, context.err,
                                    needs.stopRequested);
            }};
}

}  // namespace korvane::cli
