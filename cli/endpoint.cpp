// SPDX-License-Identifier: MIT
#include "cli/endpoint.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "cli/output.h"

namespace korvane::cli {

// Chooses, opens and uses a manager session for the commands that talk to devices.
// ChosenInterfaces and ChosenSession turn the typed options into SessionOptions, failing before
// any session exists; OpenSession then opens one built from them, TellSent and ReportRelays put
// its results on stderr, and WaitUntil holds the command until it is done, stopped or out of time.
// Failures travel as Outcome values, which Failed prints while handing back the exit code the
// caller chose. The shared CommandContext supplies the streams, the verbosity and the clock.
Result<std::vector<std::uint32_t>> ChosenInterfaces(CommandContext& context) {
    std::vector<std::uint32_t> indexes;
    if (context.interfaces.empty()) return indexes;
    const std::vector<platform::BroadcastInterface> known = context.sockets.BroadcastInterfaces();
    for (const std::string& name : context.interfaces) {
        const auto match = std::find_if(known.begin(), known.end(),
                                        [&](const auto& entry) { return entry.name == name; });
        if (match == known.end()) {
            std::string names;
            for (const auto& entry : known) names += (names.empty() ? "" : ", ") + entry.name;
            return Outcome::Failed("--interface: '" + Printable(name) +
                                   "' is not an up IPv4 interface that can broadcast (there are: " +
                                   (names.empty() ? "none" : names) + ")");
        }
        // A name typed twice adds its index once, so that a request does not go out twice on one
        // interface.
        if (std::find(indexes.begin(), indexes.end(), match->index) == indexes.end()) {
            indexes.push_back(match->index);
        }
    }
    return indexes;
}

Result<SessionOptions> ChosenSession(CommandContext& context, const RelayRoute& route) {
    auto interfaces = ChosenInterfaces(context);
    if (!interfaces) return interfaces.outcome();
    SessionOptions options;
    options.interfaces = std::move(*interfaces);
    for (const std::string& text : route.via) {
        auto target = ParseRelayTarget(text);
        if (!target) return Outcome::Failed("--via: " + target.reason());
        options.relays.push_back(std::move(*target));
    }
    // Without the local broadcast and without a relay, a request would have no way to leave.
    if (route.noLocal && options.relays.empty()) {
        return Outcome::Failed("--no-local needs at least one --via");
    }
    options.local = !route.noLocal;
    options.threadStarter = context.threadStarter;
    if (context.language != UiLanguage::Chinese) options.portFailure = kPortFailureMessageEnglish;
    return options;
}

Outcome OpenSession(CommandContext& context, CManagerSession& session) {
    Outcome opened = session.Open();
    if (opened && context.verbose) {
        std::fprintf(context.err, "korvanectl: bound UDP port %d, receive buffer %d bytes\n",
                     session.BoundPort(), session.ReceiveBufferBytes());
    }
    return opened;
}

Outcome TellSent(CommandContext& context, const SessionSend& sent, const char* what) {
    // sent.local has three states: unset when there was no local send, failed, or done with the
    // names of the interfaces used.
    if (sent.local && !*sent.local) {
        std::fprintf(context.err, "korvanectl: %s not sent: %s\n", what,
                     sent.local->reason().c_str());
    } else if (sent.local && context.verbose) {
        std::string names;
        for (const auto& name : sent.local->value()) names += (names.empty() ? "" : ", ") + name;
        if (names.empty()) {
            std::fprintf(context.err,
                         "korvanectl: sent where the routing table leads (no broadcast "
                         "interface found)\n");
        } else {
            std::fprintf(context.err, "korvanectl: sent on %s\n", names.c_str());
        }
    }
    for (const Outcome& relayed : sent.relays) {
        if (relayed) continue;
        std::fprintf(context.err, "korvanectl: %s not sent to %s\n", what,
                     relayed.reason().c_str());
    }
    // A failed way has been told above but does not decide the result: one relay that took the
    // request is enough for success.
    return sent.Left();
}

CManagerSession::RelaysTold RelaysToldBy(const CommandContext& context) {
    return context.verbose ? CManagerSession::RelaysTold::Every
                           : CManagerSession::RelaysTold::Failing;
}

void ReportRelays(CommandContext& context, CManagerSession& session) {
    for (const std::string& line : session.RelayLines(RelaysToldBy(context))) {
        std::fprintf(context.err, "korvanectl: %s\n", line.c_str());
    }
}

int Failed(CommandContext& context, const Outcome& failure, int exitCode) {
    std::fprintf(context.err, "korvanectl: %s\n", failure.reason().c_str());
    return exitCode;
}

void WaitUntil(CommandContext& context, CManagerSession& session, std::chrono::milliseconds wait,
               const std::function<bool()>& done, const std::function<bool()>& stopped,
               const std::function<void()>& onWake) {
    // onWake runs first, so it also runs on the wake that ends the wait, and once before the first
    // wait.
    const auto over = [&] {
        if (onWake) onWake();
        return (done && done()) || (stopped && stopped());
    };
    if (session.HasRelays() || (!stopped && !onWake)) {
        // One wait: the session keeps its beat of keep-alives only through a whole one.
        if (!over()) session.Wait(wait, over);
        return;
    }
    const auto end = context.sleeper.Now() + wait;
    for (auto now = context.sleeper.Now(); now < end && !over(); now = context.sleeper.Now()) {
        // Waits in slices of at most kStopCheck, so that stopped and onWake are looked at between
        // them; done also ends a slice early. Rounding up matters at the end: 0.4 ms left becomes
        // a wait of 1 ms, where cutting it to 0 would make the loop spin.
        session.Wait(std::min(kStopCheck, std::chrono::ceil<std::chrono::milliseconds>(end - now)),
                     done);
    }
}

}  // namespace korvane::cli
