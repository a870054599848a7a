// SPDX-License-Identifier: MIT
#include "cli/set_address_command.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <memory>
#include <optional>
#include <string>

#include "cli/address_args.h"
#include "cli/endpoint.h"
#include "cli/output.h"
#include "cli/progress_line.h"
#include "manager/address_input.h"
#include "manager/change_tracker.h"
#include "netconfig/static_address.h"

namespace korvane::cli {
namespace {

// Between the searches that look for the device's new settings.
constexpr auto kVerifyPass = std::chrono::milliseconds(1000);

// Returns the code as well as printing, so that each check in RunSetAddress can refuse with a
// single return.
int UsageError(CommandContext& context, const std::string& message) {
    std::fprintf(context.err, "korvanectl: %s\n", message.c_str());
    return kExitUsage;
}

}  // namespace

int RunSetAddress(CommandContext& context, const SetAddressRequest& request) {
    const std::optional<std::string> mac = NormaliseMac(request.mac);
    if (!mac) {
        return UsageError(context, "--mac: '" + Printable(request.mac) +
                                       "' is not a MAC address; expected six pairs of "
                                       "hexadecimal digits: " +
                                       kMacForms);
    }
    const Result<WrittenAddresses> read = ReadWrittenAddresses(request, WrittenAs::Options);
    if (!read) return UsageError(context, read.reason());
    const std::optional<Ipv4Address> dns = Ipv4Address::Parse(request.dns);
    if (!dns) return UsageError(context, NotDottedQuad("dns", request.dns, WrittenAs::Options));
    if (request.verify && request.wait.count() <= 0) {
        return UsageError(context, "--verify needs --wait SECONDS above 0");
    }
    const std::uint32_t newIp = read->ip.Value();
    const Ipv4Settings settings{read->ip.Text(), read->mask.Text(), read->gateway.Text(),
                                dns->Text()};
    // Not even with --force: the device would refuse them, or fail at every start with them.
    if (const Outcome workable = CheckWorkableSetting(settings); !workable) {
        return UsageError(context,
                          "settings that cannot work: " + workable.reason() + "; nothing was sent");
    }
    if (!request.force) {
        // Sent all the same: a device can work with it.
        for (const std::string& warning :
             PlausibilityWarnings(newIp, read->mask.Value(), read->gateway.Value())) {
            std::fprintf(context.err,
                         "korvanectl: warning: %s (sent all the same; --force silences this)\n",
                         warning.c_str());
        }
    }

    const auto chosen = ChosenSession(context, request.route);
    if (!chosen) return Failed(context, chosen.outcome(), kExitUsage);
    // Before anything is sent: a change that could not be recorded is not made.
    auto log = CChangeLog::Open(context, request.log);
    if (!log) {
        std::fprintf(context.err, "korvanectl: %s; nothing was sent\n", log.reason().c_str());
        return kExitFailure;
    }
    std::string via;  // the relays it went through, besides the local segment
    for (const RelayTarget& relay : chosen->relays) via += (via.empty() ? "" : ",") + relay.text;
    const auto recorded = [&](int code, const char* result, const std::string& reason = "") {
        log->Record(context, {{}, {}, {}, *mac, std::nullopt, settings, via, result, reason});
        return code;
    };

    // Declared before the session, whose receive thread reaches it until it stops.
    // No device sends its notice sooner than its first pause after the request.
    CChangeTracker tracker(context.sleeper, request.verify, kAddressPause);
    const std::size_t change = tracker.Track({settings, *mac}, newIp);
    CManagerSession session(context.sockets, context.sleeper, *chosen, tracker);
    if (const Outcome opened = OpenSession(context, session); !opened) {
        return Failed(context, opened, kExitFailure);
    }
    const auto stopped = [&] { return request.stopRequested && request.stopRequested(); };
    if (stopped()) {
        std::fprintf(context.err, "korvanectl: interrupted; nothing was sent\n");
        return kExitInterrupted;
    }
    tracker.MarkSent(change);
    if (!TellSent(context,
                  session.Send(BuildSetAddress(*mac, read->ip.Octets(), read->mask.Octets(),
                                               read->gateway.Octets(), dns->Octets())),
                  "SetAddress")) {
        return recorded(kExitFailure, "not-sent", "its request could not be sent");
    }
    if (request.wait.count() <= 0) {
        std::fprintf(context.out, "SetAddress sent to %s\n", mac->c_str());
        return recorded(kExitOk, "sent");
    }
    CProgressLine progress(context.errIsTerminal ? context.err : nullptr, context.sleeper);
    const auto waitFrom = context.sleeper.Now();
    const auto showProgress = [&] {
        progress.Show("waiting for " + *mac + ": " + progress.Elapsed(waitFrom));
    };
    if (!request.verify) {
        WaitUntil(
            context, session, request.wait,
            [&] {
                const CChangeTracker::State now = tracker.Now(change);
                return now.appliedAfter.has_value() || now.refused.has_value();
            },
            stopped, showProgress);
    } else {
        // Searches begin at the notice, or as late as it could have come: a lost notice leaves
        // the device's answer to tell. Before that the device still has its old address.
        for (auto left = request.wait; left.count() > 0 && !tracker.Now(change).verifiedAfter &&
                                       !tracker.Now(change).refused && !stopped();) {
            showProgress();
            if (tracker.AwaitsVerification()) {
                if (!TellSent(context, session.Send(BuildSearchRequest()), "search request")) {
                    return recorded(
                        kExitFailure,
                        tracker.Now(change).appliedAfter ? "applied-not-verified" : "no-notice",
                        "a search could not be sent");
                }
            } else {
                // The relay's window for the change stays open until the notice comes.
                session.KeepAlive();
            }
            const auto pass = std::min(left, kVerifyPass);
            context.sleeper.Sleep(pass);
            left -= pass;
        }
    }
    progress.Clear();
    ReportRelays(context, session);
    const CChangeTracker::State state = tracker.Now(change);
    if (stopped() && !state.refused &&
        !(request.verify ? state.verifiedAfter : state.appliedAfter)) {
        const std::string waited =
            SecondsText(std::chrono::duration_cast<std::chrono::milliseconds>(
                context.sleeper.Now() - waitFrom));
        std::string told = state.appliedAfter
                               ? "AddressApplied received from " + settings.ip + " after " +
                                     std::to_string(*state.appliedAfter) + " ms; "
                               : std::string();
        told +=
            "interrupted after " + waited + " s, " +
            (state.appliedAfter ? "not verified" : "no AddressApplied notice from " + settings.ip);
        std::fprintf(context.err, "korvanectl: %s\n", told.c_str());
        return recorded(kExitInterrupted, "interrupted", told);
    }
    if (state.refused) {
        std::fprintf(context.err, "korvanectl: refused %s (after %lld ms)\n", state.refused->c_str(),
                     state.refusedAfter.value_or(0));
        return recorded(kExitFailure, "refused", *state.refused);
    }
    const std::string seconds = SecondsText(request.wait);
    // "no AddressApplied notice from A within N s" and what was ignored.
    const auto noNotice = [&] {
        std::string text =
            "no AddressApplied notice from " + settings.ip + " within " + seconds + " s";
        if (const int others = tracker.OtherNotices(); others > 0) {
            text += " (" + std::to_string(others) + " from other addresses ignored)";
        }
        if (state.earlyNotices > 0) {
            text += " (" + std::to_string(state.earlyNotices) + " within " +
                    SecondsText(kAddressPause) + " s of the request ignored: too soon)";
        }
        return text;
    };
    if (!request.verify) {
        if (!state.appliedAfter) {
            std::fprintf(context.err, "korvanectl: %s\n", noNotice().c_str());
            return recorded(kExitTimedOut, "no-notice", noNotice());
        }
        std::fprintf(context.out, "AddressApplied received from %s after %lld ms\n",
                     settings.ip.c_str(), *state.appliedAfter);
        return recorded(kExitOk, "applied");
    }
    if (state.appliedAfter) {
        std::fprintf(context.out, "AddressApplied received from %s after %lld ms\n",
                     settings.ip.c_str(), *state.appliedAfter);
    }
    if (!state.verifiedAfter) {
        const std::string last =
            state.lastAnswer ? "last answer: " + SettingsText(*state.lastAnswer) : "no answer";
        const std::string why = "no answer with the new settings within " + seconds + " s (" +
                                last + ")" + (state.appliedAfter ? "" : "; " + noNotice());
        std::fprintf(context.err,
                     "korvanectl: %s did not answer with the new settings within %s s (%s)%s\n",
                     mac->c_str(), seconds.c_str(), last.c_str(),
                     state.appliedAfter ? "" : ("; " + noNotice()).c_str());
        return recorded(kExitTimedOut, state.appliedAfter ? "applied-not-verified" : "no-notice",
                        why);
    }
    std::fprintf(context.out, "%s answers with the new settings after %lld ms\n", mac->c_str(),
                 *state.verifiedAfter);
    if (!state.appliedAfter) {
        // The change worked; only its notice was lost.
        std::fprintf(context.out,
                     "the change is verified without its AddressApplied notice from %s\n",
                     settings.ip.c_str());
    }
    return recorded(kExitOk, state.appliedAfter ? "verified" : "verified (no notice)");
}

AddedCommand AddSetAddressCommand(CLI::App& program, ContextOptions& shared) {
    const auto request = std::make_shared<SetAddressRequest>();
    auto* setAddress = program.add_subcommand(
        "set-address", "Broadcast one SetAddress to the device with the given MAC");
    setAddress->footer(
        "Settings that cannot work are refused (exit code 2, the field and why; --force or\n"
        "not): a mask not contiguous or /0, an address not unicast or its subnet's network or\n"
        "broadcast address, a gateway not unicast, link-local or the new subnet's network or\n"
        "broadcast address, a DNS server not unicast or link-local. A gateway outside the new\n"
        "subnet is warned of on stderr and sent all the same. --verify searches from the\n"
        "notice on, or from 8 s after the request without it: the device's answer with the new\n"
        "settings verifies the change even when the notice is lost. Exit code 3: --wait ended\n"
        "without the notice from the new address (one within 8 s of the request is too soon\n"
        "to count) or, with --verify, without the new settings. Exit code 1 at once when the\n"
        "device or a relay refuses the change (\"refused by device: 10.88.0.1 is not in\n"
        "managers\", \"refused by relay 10.72.0.2:5002: not in --allow-changes\"). The change is "
        "a\n"
        "JSON line of the change log (korvane/changes.jsonl in the user's state folder, or --log\n"
        "FILE); one that cannot be opened stops set-address before anything is sent (exit code "
        "1).\n\n"
        "Examples:\n"
        "  korvanectl set-address --mac 0288ab000003 --ip 10.88.1.30 --mask 255.255.255.0 "
        "--gateway 10.88.1.1 --dns 10.88.1.1\n"
        "  korvanectl set-address --mac 02-88-AB-00-00-03 --ip 10.88.1.30/24 --gateway 0.0.0.0 "
        "--dns 10.88.1.1 --wait 60 --verify");
    setAddress
        ->add_option("--mac", request->mac,
                     "The device's MAC: 02:88:ab:00:00:03, 02-88-AB-00-00-03 or 0288ab000003")
        ->type_name("MAC")
        ->required();
    setAddress->add_option("--ip", request->ip, "New IPv4 address; A/len also sets the mask")
        ->type_name("A[/LEN]")
        ->required();
    setAddress->add_option("--mask", request->mask, "New subnet mask (required without /LEN)")
        ->type_name("M");
    setAddress->add_option("--gateway", request->gateway, "New default gateway; 0.0.0.0: none")
        ->type_name("G")
        ->required();
    setAddress->add_option("--dns", request->dns, "New DNS server; 0.0.0.0: keep the device's")
        ->type_name("D")
        ->required();
    auto* wait = AddSecondsOption(*setAddress, "--wait", request->wait,
                                  "Seconds to wait for the AddressApplied notice from the new "
                                  "address, {range} (default {default}: do not wait)");
    setAddress
        ->add_flag("--verify", request->verify,
                   "Also search until the device answers with the new settings, notice or not, "
                   "within the same --wait")
        ->needs(wait);
    setAddress->add_flag("--force", request->force,
                         "No plausibility warnings (what cannot work is refused all the same)");
    AddManagerRouteOptions(*setAddress, shared, request->route);
    AddChangeLogOptions(*setAddress, request->log);
    return {setAddress, [request](const CommandNeeds& needs, CommandContext& context) {
                SetAddressRequest chosen = *request;
                const auto stopCaught = needs.catchStop();
                chosen.stopRequested = needs.stopRequested;
                return RunSetAddress(context, chosen);
            }};
}

}  // namespace korvane::cli
