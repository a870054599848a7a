// SPDX-License-Identifier: MIT
#include "cli/watch_command.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <array>
#include <ctime>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <unordered_map>
#include <vector>

#include "cli/change_log.h"
#include "cli/endpoint.h"
#include "cli/output.h"
#include "cli/reply_collector.h"

namespace korvane::cli {
namespace {

// A stop is seen this soon during a wait.
constexpr auto kStopCheck = std::chrono::milliseconds(250);

// One collector a search: the session hands each reply to the one of the current search.
class CRounds final : public IManagerListener {
public:
    explicit CRounds(platform::ISleeper& clock) : clock(clock) {}
    void Begin() {
        std::lock_guard lock(mutex);
        current = std::make_unique<CReplyCollector>(clock, 0, nullptr);
        current->MarkRequest();
    }
    std::vector<FoundDevice> Devices() {
        std::lock_guard lock(mutex);
        return current ? current->Devices() : std::vector<FoundDevice>{};
    }
    void OnReply(const DiscoveryPacket& reply, const ReplyRoute& route) override {
        std::lock_guard lock(mutex);
        if (current) current->OnReply(reply, route);
    }

private:
    platform::ISleeper& clock;
    std::mutex mutex;
    std::unique_ptr<CReplyCollector> current;
};

class CEvents {
public:
    CEvents(std::FILE* out, bool json, std::string at) : out(out), json(json), at(std::move(at)) {}

    void Tell(const char* event, const FoundDevice& d, const FoundDevice* old = nullptr) {
        if (json) {
            nlohmann::ordered_json line = {{"event", event},       {"mac", d.mac},
                                           {"ip", d.ip},           {"mask", d.mask},
                                           {"gateway", d.gateway}, {"dns", d.dns}};
            if (old != nullptr) {
                line["old_ip"] = old->ip;
                line["old_mask"] = old->mask;
                line["old_gateway"] = old->gateway;
                line["old_dns"] = old->dns;
            }
            line["at"] = at;
            std::fputs((line.dump(-1, ' ', true) + "\n").c_str(), out);
            return;
        }
        std::string detail;
        if (old == nullptr) {
            detail = SettingsText(d);
        } else {
            for (const SettingDifference& difference : Differences(*old, d)) {
                detail += (detail.empty() ? "" : ", ") + DifferenceText(difference, Printable);
            }
        }
        std::fprintf(out, "%s %s %s %s\n", at.c_str(), event, Printable(d.mac).c_str(),
                     detail.c_str());
    }

private:
    std::FILE* out;
    bool json;
    std::string at;
};

// The devices followed: each MAC text once, as a search lists them, at most
// kMostDevicesPerSearch however many come and go.
class CFollowed {
public:
    CFollowed(std::size_t goneAfter, std::FILE* err) : goneAfter(goneAfter), err(err) {}

    void Compare(const std::vector<FoundDevice>& answered, CEvents& events) {
        ++round;
        for (const FoundDevice& d : answered) {
            const auto found = rowByMac.find(d.mac);
            if (found == rowByMac.end()) {
                if (devices.size() >= kMostDevicesPerSearch) {
                    if (!toldFull) {
                        std::fprintf(err,
                                     "korvanectl: watch: following the first %zu devices; further "
                                     "MAC texts are not followed\n",
                                     kMostDevicesPerSearch);
                    }
                    toldFull = true;
                    continue;
                }
                rowByMac.emplace(d.mac, devices.size());
                devices.push_back({d, round});
                events.Tell("appeared", d);
                continue;
            }
            Followed& followed = devices[found->second];
            followed.lastRound = round;
            if (!Differences(followed.device, d).empty()) {
                events.Tell("changed", d, &followed.device);
                followed.device = d;
            }
        }
        std::vector<std::size_t> gone;
        for (std::size_t row = 0; row < devices.size(); ++row) {
            if (round - devices[row].lastRound >= goneAfter) gone.push_back(row);
        }
        std::sort(gone.begin(), gone.end(), [&](std::size_t a, std::size_t b) {
            return devices[a].device.mac < devices[b].device.mac;
        });
        for (const std::size_t row : gone) events.Tell("gone", devices[row].device);
        // From the back, so that each row still names its device when it is taken out.
        std::sort(gone.rbegin(), gone.rend());
        for (const std::size_t row : gone) {
            rowByMac.erase(devices[row].device.mac);
            if (row + 1 != devices.size()) {
                devices[row] = std::move(devices.back());
                rowByMac[devices[row].device.mac] = row;
            }
            devices.pop_back();
        }
    }

private:
    struct Followed {
        FoundDevice device;
        std::size_t lastRound = 0;  // the last search it answered
    };

    const std::size_t goneAfter;
    std::FILE* const err;
    std::size_t round = 0;
    bool toldFull = false;
    std::vector<Followed> devices;
    std::unordered_map<std::string, std::size_t> rowByMac;
};

}  // namespace

int RunWatch(CommandContext& context, const WatchOptions& options) {
    const auto chosen = ChosenSession(context, options.route);
    if (!chosen) return Failed(context, chosen.outcome(), kExitUsage);
    const auto stopped = [&] { return options.stopRequested && options.stopRequested(); };
    // Declared before the session: the receive thread, stopped with it, reaches them.
    CRounds rounds(context.sleeper);
    CFollowed followed(options.goneAfter, context.err);
    CManagerSession session(context.sockets, context.sleeper, *chosen, rounds);
    if (const Outcome opened = OpenSession(context, session); !opened) {
        return Failed(context, opened, kExitFailure);
    }
    while (!stopped()) {
        rounds.Begin();
        if (!TellSent(context, session.Send(BuildSearchRequest()), "search request")) {
            return kExitFailure;
        }
        for (auto left = options.interval; left.count() > 0;) {
            if (stopped()) return kExitOk;
            const auto pass = std::min(left, kStopCheck);
            context.sleeper.Sleep(pass);
            left -= pass;
        }
        ReportRelays(context, session);
        CEvents events(context.out, options.json, options.now ? options.now() : UtcNow());
        followed.Compare(rounds.Devices(), events);
        std::fflush(context.out);
    }
    return kExitOk;
}

AddedCommand AddWatchCommand(CLI::App& program, ContextOptions& shared) {
    const auto options = std::make_shared<WatchOptions>();
    auto* watch = program.add_subcommand(
        "watch", "Search again and again until Ctrl+C and tell what appeared, changed or went");
    watch->footer(
        "Prints one line an event: appeared, changed (old → new) or gone (no answer to\n"
        "--gone-after searches in a row); with --json one JSON object a line with event, mac,\n"
        "ip, mask, gateway, dns (old_ip ... old_dns when changed) and at (UTC).\n\n"
        "Example:\n"
        "  korvanectl watch --interval 2 --json --interface eth1");
    // A device answers one port about once a second: a shorter interval would miss it.
    AddSecondsOption(*watch, "--interval", options->interval,
                     "Seconds from one search to the next, {range} (default {default})", 1);
    AddCountOption(*watch, "--gone-after", options->goneAfter, {1, 1000, "a number of searches"},
                   "Searches in a row without an answer before a device is gone, {range} "
                   "(default {default})");
    watch->add_flag("--json", options->json, "Print JSON Lines, one object an event");
    AddManagerRouteOptions(*watch, shared, options->route);
    return {watch, [options](const CommandNeeds& needs, CommandContext& context) {
                WatchOptions chosen = *options;
                const auto stopCaught = needs.catchStop();
                chosen.stopRequested = needs.stopRequested;
                return RunWatch(context, chosen);
            }};
}

}  // namespace korvane::cli
