// SPDX-License-Identifier: MIT
#include "cli/apply_command.h"

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <vector>

#include "base/address_text.h"
#include "cli/address_args.h"
#include "cli/apply_report.h"
#include "cli/endpoint.h"
#include "cli/output.h"
#include "cli/progress_line.h"
#include "cli/reply_collector.h"
#include "manager/change_tracker.h"
#include "manager/plan.h"
#include "manager/plan_check.h"
#include "manager/plan_routes.h"

namespace korvane::cli {
namespace {

// Between the searches that look for the devices' new settings, as set-address verifies.
constexpr auto kPass = std::chrono::milliseconds(1000);
// Changes sent through one relay in a pass: with the pass's search or keep-alive well inside
// the envelopes a relay takes from one source a second.
constexpr int kMostChangesPerRelayPass = 5;

int ExitCode(const ApplySummary& summary) {
    if (summary.failed) return kExitFailure;
    return summary.timedOut ? kExitTimedOut : kExitOk;
}

// The search's collector and the changes' tracker both hear every reply of the one session.
class CListeners final : public IManagerListener {
public:
    CListeners(CReplyCollector& collector, CChangeTracker& tracker)
        : collector(collector), tracker(tracker) {}
    void OnReply(const DiscoveryPacket& reply, const ReplyRoute& route) override {
        collector.OnReply(reply, route);
        tracker.OnReply(reply, route);
    }
    void OnNotice(const ReplyRoute& route) override { tracker.OnNotice(route); }
    void OnRefusal(const ChangeRefusal& refusal) override { tracker.OnRefusal(refusal); }

private:
    CReplyCollector& collector;
    CChangeTracker& tracker;
};

}  // namespace

int RunApply(CommandContext& context, const ApplyOptions& options, std::string_view planText) {
    const auto started = context.sleeper.Now();
    const std::string name =
        Printable(options.planName == "-" ? "standard input" : options.planName);
    auto plan = ParsePlan(planText);
    if (!plan) {
        std::fprintf(context.err, "korvanectl: apply: %s: %s; nothing was sent\n", name.c_str(),
                     plan.reason().c_str());
        return kExitFailure;
    }

    // The relays of the plan's rows join those of --via.
    RelayRoute route = options.route;
    auto relays = PlanRelays(*plan, route.via);
    if (!relays) {
        std::fprintf(context.err, "korvanectl: apply: %s: %s; nothing was sent\n", name.c_str(),
                     relays.reason().c_str());
        return kExitFailure;
    }
    route.via = std::move(*relays);
    // Before anything is sent: a change that could not be recorded is not made.
    auto log = options.dryRun ? CChangeLog::Open(context, {"", true})
                              : CChangeLog::Open(context, options.log);
    if (!log) {
        std::fprintf(context.err, "korvanectl: apply: %s; nothing was sent\n",
                     log.reason().c_str());
        return kExitFailure;
    }
    const auto chosen = ChosenSession(context, route);
    if (!chosen) return Failed(context, chosen.outcome(), kExitUsage);
    const bool withVia = !chosen->relays.empty();
    // Declared before the session: the receive thread, stopped with it, reaches both.
    CReplyCollector collector(context.sleeper, 0, nullptr, withVia);
    CChangeTracker tracker(context.sleeper, true);
    CListeners listeners(collector, tracker);
    CManagerSession session(context.sockets, context.sleeper, *chosen, listeners);
    if (const Outcome opened = OpenSession(context, session); !opened) {
        return Failed(context, opened, kExitFailure);
    }
    collector.MarkRequest();
    if (!TellSent(context, session.Send(BuildSearchRequest()), "search request")) {
        return kExitFailure;
    }
    session.Wait(options.searchWait);
    // What each relay did, each line once: the devices of one that did not answer are "not
    // found".
    std::vector<std::string> toldRelays;
    const auto tellRelays = [&](CManagerSession::RelaysTold which) {
        for (const std::string& line : session.RelayLines(which)) {
            if (std::find(toldRelays.begin(), toldRelays.end(), line) != toldRelays.end()) continue;
            toldRelays.push_back(line);
            std::fprintf(context.err, "korvanectl: %s\n", line.c_str());
        }
    };
    tellRelays(RelaysToldBy(context));
    const std::vector<FoundDevice> devices = collector.Devices();
    for (const std::string& warning : SharedAddressWarnings(devices)) {
        std::fputs(MessageLines(warning).c_str(), context.err);
    }
    std::vector<ApplyRow> rows;
    for (CheckedRow& checked : CheckPlan(std::move(*plan), devices,
                                         TakenAddresses(context.sockets.BroadcastInterfaces(),
                                                        chosen->interfaces, chosen->relays))) {
        ApplyRow row;
        static_cast<CheckedRow&>(row) = std::move(checked);
        // The route the plan names, wherever else the device answered.
        if (row.old && !row.plan.via.empty()) row.via = row.plan.via;
        rows.push_back(std::move(row));
    }

    // With --json the array alone is on stdout.
    std::FILE* const tableStream = options.json ? context.err : context.out;
    const RowColumns columns = ColumnsOf(rows);
    for (const ApplyRow& row : rows) std::fputs(PlanLine(row, columns).c_str(), tableStream);
    std::fflush(tableStream);
    const ApplySummary checked = Summarise(rows);
    const auto report = [&] {
        if (options.json) std::fputs(ReportJson(rows, withVia).c_str(), context.out);
    };
    if (checked.refused > 0) {
        std::fprintf(context.err, "korvanectl: apply: %zu of %zu rows refused; nothing was sent\n",
                     checked.refused, rows.size());
        report();
        return kExitFailure;
    }
    const bool noneAnswered =
        !rows.empty() && std::all_of(rows.begin(), rows.end(), [](const ApplyRow& row) {
            return row.outcome == RowResult::NotFound;
        });
    if (noneAnswered) {
        std::fprintf(context.err, "korvanectl: apply: no device of the plan's %zu rows answered\n",
                     rows.size());
    }
    if (options.dryRun) {
        report();
        return noneAnswered ? kExitFailure : kExitOk;
    }

    std::vector<std::size_t> waiting;  // rows to send, in the plan's order
    for (std::size_t r = 0; r < rows.size(); ++r) {
        ApplyRow& row = rows[r];
        if (row.outcome != RowResult::Change) continue;
        const WantedSettings& w = *row.wanted;
        row.change = tracker.Track({w.Texts(), row.old->mac}, w.ip.Value());
        waiting.push_back(r);
    }
    std::reverse(waiting.begin(), waiting.end());
    std::vector<std::size_t> inFlight;
    CProgressLine progress(options.progress, context.sleeper);
    const auto changesFrom = context.sleeper.Now();
    std::size_t done = 0;
    // Each row as its change is done, in the order they are.
    const auto tell = [&](const ApplyRow& row) {
        progress.Clear();
        std::fputs(DoneLine(row, columns).c_str(), tableStream);
        std::fflush(tableStream);
        ++done;
    };
    bool searchFailed = false;
    bool interrupted = false;
    for (;;) {
        const auto now = context.sleeper.Now();
        const std::string late = "within " + SecondsText(options.wait) + " s";
        for (auto at = inFlight.begin(); at != inFlight.end();) {
            ApplyRow& row = rows[*at];
            const CChangeTracker::State state = tracker.Now(row.change);
            if (state.refused) {
                // Told why by the device or its relay: never asked again.
                row.outcome = RowResult::Refused;
                row.reason = *state.refused;
                row.elapsedMs = state.refusedAfter;
            } else if (state.verifiedAfter) {
                // Its answer shows the change; the notice alone may have been lost.
                row.outcome =
                    state.appliedAfter ? RowResult::Verified : RowResult::VerifiedNoNotice;
                row.elapsedMs = state.verifiedAfter;
            } else if (row.retryCheckFrom && now < row.deadline) {
                // Asked again only once it answers with other settings: a device that rebooted
                // knows its MAC text again once it answered a search, and one that took its
                // settings is never sent them twice.
                if (state.appliedAfter || !state.lastAnswerAfter ||
                    *state.lastAnswerAfter < *row.retryCheckFrom) {
                    ++at;
                    continue;
                }
                row.retryCheckFrom.reset();
                waiting.push_back(*at);
                at = inFlight.erase(at);
                continue;
            } else if (now >= row.deadline) {
                if (!row.retryCheckFrom && !state.appliedAfter && row.requests <= options.retries) {
                    // Asked for with --retry: the searches go on for a wait of its own first.
                    row.retryCheckFrom =
                        std::chrono::duration_cast<std::chrono::milliseconds>(now - row.sentAt)
                            .count();
                    row.deadline = now + options.wait;
                    ++at;
                    continue;
                }
                if (!state.appliedAfter) {
                    row.outcome = RowResult::NoNotice;
                    row.reason =
                        "no AddressApplied notice from " + row.wanted->ip.Text() + " " + late;
                    if (row.retryCheckFrom) {
                        row.reason +=
                            ", nor an answer to the searches before its retry (not sent "
                            "again)";
                    }
                    if (state.lastAnswer && !row.retryCheckFrom) {
                        row.reason += " (last answer: " + SettingsText(*state.lastAnswer) + ")";
                    }
                } else {
                    row.outcome = RowResult::AppliedNotVerified;
                    row.elapsedMs = state.appliedAfter;
                    row.reason =
                        "no answer with the new settings " + late + " (" +
                        (state.lastAnswer ? "last answer: " + SettingsText(*state.lastAnswer)
                                          : "no answer") +
                        ")";
                }
            } else {
                ++at;
                continue;
            }
            tell(row);
            at = inFlight.erase(at);
        }
        if (options.stopRequested && options.stopRequested()) {
            // Ctrl+C: what is known is told at once; no further request leaves.
            interrupted = true;
            std::vector<std::size_t> left = inFlight;
            left.insert(left.end(), waiting.begin(), waiting.end());
            std::sort(left.begin(), left.end());
            for (const std::size_t r : left) {
                rows[r].outcome = RowResult::Interrupted;
                rows[r].reason =
                    rows[r].requests > 0 ? "sent, not verified before Ctrl+C" : "not sent";
                tell(rows[r]);
            }
            break;
        }
        std::vector<std::size_t> nextPass;  // over a relay's share of this pass
        std::unordered_map<std::string, int> throughRelay;
        while (!waiting.empty() && (options.parallel == 0 || inFlight.size() < options.parallel)) {
            const std::size_t r = waiting.back();
            waiting.pop_back();
            ApplyRow& row = rows[r];
            if (!row.via.empty() && ++throughRelay[row.via] > kMostChangesPerRelayPass) {
                nextPass.push_back(r);
                continue;
            }
            const WantedSettings& w = *row.wanted;
            DiscoveryPacket request = BuildSetAddress(w.mac, w.ip.Octets(), w.mask.Octets(),
                                                      w.gateway.Octets(), {0, 0, 0, 0});
            request.SetText(kDnsField, RequestDns(w, *row.old));
            tracker.MarkSent(row.change);
            row.sentAt = context.sleeper.Now();
            row.deadline = row.sentAt + options.wait;
            ++row.requests;
            // Where the device answered: the local segment, or the relay it is behind.
            if (!TellSent(context, session.SendTo(row.via, request), "SetAddress")) {
                row.outcome = RowResult::NotSent;
                row.reason = "its request could not be sent";
                tell(row);
            } else {
                inFlight.push_back(r);
            }
        }
        waiting.insert(waiting.end(), nextPass.rbegin(), nextPass.rend());
        progress.Show("apply: " + std::to_string(done) + " of " + std::to_string(checked.changes) +
                      " done, " + progress.Elapsed(changesFrom));
        if (inFlight.empty() && waiting.empty()) break;
        const bool retryChecks = std::any_of(inFlight.begin(), inFlight.end(), [&](std::size_t r) {
            return rows[r].retryCheckFrom.has_value();
        });
        if ((tracker.AwaitsVerification() || retryChecks) && !searchFailed) {
            // Told once; the devices it could not verify say so in the report.
            searchFailed = !TellSent(context, session.Send(BuildSearchRequest()), "search request");
        } else {
            // The relays' windows stay open for the notices still to come.
            session.KeepAlive();
        }
        auto pass = kPass;
        for (const std::size_t r : inFlight) {
            pass = std::min(pass, std::chrono::ceil<std::chrono::milliseconds>(
                                      rows[r].deadline - context.sleeper.Now()));
        }
        context.sleeper.Sleep(std::max(pass, std::chrono::milliseconds(1)));
    }
    progress.Clear();
    RecordChanges(context, *log, rows);
    tellRelays(CManagerSession::RelaysTold::Fallen);
    report();
    std::fputs(SummaryLine(rows, std::chrono::duration_cast<std::chrono::milliseconds>(
                                     context.sleeper.Now() - started))
                   .c_str(),
               tableStream);
    return interrupted ? kExitInterrupted : ExitCode(Summarise(rows));
}

}  // namespace korvane::cli
