// SPDX-License-Identifier: MIT
#include "cli/watch_command.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cli/change_log.h"
#include "cli/endpoint.h"
#include "cli/output.h"
#include "cli/reply_collector.h"
#include "protocol/address_change_notice.h"

namespace korvane::cli {
namespace {

// A device's notice that names it, with the way it came.
struct ChangeNoticeHeard {
    AddressChangeNotice notice;
    ReplyRoute route;
};

// One collector a search: the session hands each reply to the one of the current search, and
// keeps each notice until the command takes it.
class CRounds final : public IManagerListener {
public:
    CRounds(platform::ISleeper& clock, bool withVia) : clock(clock), withVia(withVia) {}
    void Begin() {
        std::lock_guard lock(mutex);
        current = std::make_unique<CReplyCollector>(clock, 0, nullptr, withVia);
        current->MarkRequest();
    }
    std::vector<FoundDevice> Devices() {
        std::lock_guard lock(mutex);
        return current ? current->Devices() : std::vector<FoundDevice>{};
    }
    std::vector<ReplyRoute> TakeNotices() {
        std::lock_guard lock(mutex);
        return std::exchange(notices, {});
    }
    std::vector<ChangeNoticeHeard> TakeChanges() {
        std::lock_guard lock(mutex);
        return std::exchange(changes, {});
    }
    void OnReply(const DiscoveryPacket& reply, const ReplyRoute& route) override {
        std::lock_guard lock(mutex);
        if (current) current->OnReply(reply, route);
    }
    void OnNotice(const ReplyRoute& route) override {
        std::lock_guard lock(mutex);
        // A flood of notices is no more devices than a search lists.
        if (notices.size() < kMostDevicesPerSearch) notices.push_back(route);
    }
    void OnChangeNotice(const AddressChangeNotice& notice, const ReplyRoute& route) override {
        std::lock_guard lock(mutex);
        if (changes.size() < kMostDevicesPerSearch) changes.push_back({notice, route});
    }

private:
    platform::ISleeper& clock;
    const bool withVia;
    std::mutex mutex;
    std::unique_ptr<CReplyCollector> current;
    std::vector<ReplyRoute> notices;
    std::vector<ChangeNoticeHeard> changes;
};

constexpr std::string_view kLongestEvent = "restarting";

class CEvents {
public:
    CEvents(std::FILE* out, bool json, bool withVia, std::string at)
        : out(out), json(json), withVia(withVia), at(std::move(at)) {}

    // `d` as it is now, `old` as it was; with `addressOnly` only the address of `d` is known
    // (a device restarting that did not name itself).
    void Tell(const char* event, const FoundDevice& d, const FoundDevice* old = nullptr,
              bool addressOnly = false) {
        const std::string via = d.via.value_or("");
        if (json) {
            using Json = nlohmann::ordered_json;
            const auto known = [&](const std::string& text) {
                return addressOnly ? Json() : Json(text);
            };
            Json line = {{"event", event},
                         {"mac", d.mac},
                         {"ip", d.ip},
                         {"mask", known(d.mask)},
                         {"gateway", known(d.gateway)},
                         {"dns", known(d.dns)}};
            if (old != nullptr) {
                line["old_ip"] = old->ip;
                line["old_mask"] = old->mask;
                line["old_gateway"] = old->gateway;
                line["old_dns"] = old->dns;
            }
            if (withVia) line["via"] = via.empty() ? Json() : Json(via);
            line["at"] = at;
            std::fputs((line.dump(-1, ' ', true) + "\n").c_str(), out);
            return;
        }
        std::vector<std::string> parts;
        if (addressOnly) {
            parts.push_back("ip " + Printable(old->ip) +
                            (old->ip == d.ip ? " (its address kept)" : " → " + Printable(d.ip)));
        } else if (old == nullptr) {
            parts = {"ip " + Printable(d.ip), "mask " + Printable(d.mask),
                     "gateway " + Printable(d.gateway), "dns " + Printable(d.dns)};
        } else {
            for (const SettingDifference& difference : Differences(*old, d)) {
                parts.push_back(DifferenceText(difference, Printable));
            }
            if (parts.empty()) parts.push_back("ip " + Printable(d.ip) + " (its settings kept)");
        }
        if (!via.empty()) {
            const std::string relay = "via " + Printable(via);
            if (parts.empty()) {
                parts.push_back(relay);
            } else {
                parts.back() += " " + relay;
            }
        }
        // The MACs line up under each other, the settings go on below the time.
        std::string name = event;
        name.resize(std::max(name.size(), kLongestEvent.size()), ' ');
        std::fputs(
            Wrapped(at + " " + name + " " + Printable(d.mac) + " ", parts, at.size() + 1).c_str(),
            out);
    }

private:
    std::FILE* out;
    bool json;
    bool withVia;
    std::string at;
};

using TimePoint = platform::ISleeper::TimePoint;

// The devices followed: each MAC text once, as a search lists them, at most
// kMostDevicesPerSearch however many come and go.
class CFollowed {
public:
    CFollowed(std::chrono::milliseconds goneAfter, std::FILE* err)
        : goneAfter(goneAfter), err(err) {}

    // What the search of the round that began at `roundStart` answered, at `now`.
    void Answered(const std::vector<FoundDevice>& answered, TimePoint roundStart, TimePoint now,
                  CEvents& events) {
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
                devices.push_back({d, now});
                events.Tell("appeared", d);
                continue;
            }
            Followed& followed = devices[found->second];
            // An answer from before its notice is no sign of its restart being over.
            if (followed.restarting && roundStart + d.elapsed < followed.restartedAt) continue;
            followed.lastHeard = now;
            followed.restarting = false;
            if (!Differences(followed.device, d).empty()) {
                events.Tell("changed", d, &followed.device);
                followed.device = d;
            }
        }
    }

    // Notices that name their device: a followed one restarts on the settings named, told
    // once however many copies come (a device tells every port that searched it lately).
    void Changed(const std::vector<ChangeNoticeHeard>& changes, TimePoint now, CEvents& events) {
        for (const ChangeNoticeHeard& heard : changes) {
            const auto found = rowByMac.find(heard.notice.mac);
            if (found == rowByMac.end()) continue;
            Followed& f = devices[found->second];
            if (f.restarting) continue;
            FoundDevice restarted = f.device;
            static_cast<Ipv4Settings&>(restarted) = heard.notice.settings;
            if (restarted.via) restarted.via = heard.route.via;
            events.Tell("restarting", restarted, &f.device);
            f.restarting = true;
            f.restartedAt = now;
            f.restartIp = Ipv4Address::Parse(heard.notice.settings.ip);
            f.lastHeard = now;
        }
    }

    // AddressApplied notices: one names no device, so it is the device's whose address it came
    // from (a change that kept the address, or stored settings applied again), or else the one
    // device of its way that has not answered since `roundStart`, the device busy with its
    // address steps answering no search. Of two or more such devices none is told: their
    // answers tell what changed. Once over the devices, however many notices come.
    void Noticed(const std::vector<ReplyRoute>& notices, TimePoint roundStart, TimePoint now,
                 CEvents& events) {
        std::map<std::pair<std::string, std::uint32_t>, std::size_t> byAddress;
        std::map<std::string, std::vector<std::size_t>> silentByWay;
        for (std::size_t row = 0; row < devices.size(); ++row) {
            const Followed& f = devices[row];
            const std::string way = f.device.via.value_or("");
            if (const auto ip = Ipv4Address::Parse(f.device.ip))
                byAddress[{way, ip->Value()}] = row;
            // The AddressApplied that follows a notice naming the device comes from its new
            // address: it is that device's, told already.
            if (f.restarting && f.restartIp) byAddress[{way, f.restartIp->Value()}] = row;
            if (!f.restarting && f.lastHeard < roundStart) silentByWay[way].push_back(row);
        }
        for (const ReplyRoute& route : notices) {
            if (route.address == 0) continue;
            std::optional<std::size_t> row;
            if (const auto same = byAddress.find({route.via, route.address});
                same != byAddress.end()) {
                row = same->second;
            } else if (const auto silent = silentByWay.find(route.via);
                       silent != silentByWay.end() && silent->second.size() == 1) {
                row = silent->second.front();
            }
            if (!row || devices[*row].restarting) continue;
            Followed& f = devices[*row];
            FoundDevice restarted = f.device;
            restarted.ip = Ipv4Address(route.address).Text();
            events.Tell("restarting", restarted, &f.device, true);
            f.restarting = true;
            f.restartedAt = now;
            // Its notice is a sign of life: its restart counts from now.
            f.lastHeard = now;
        }
    }

    // Those silent longer than --gone-after.
    void Gone(TimePoint now, CEvents& events) {
        std::vector<std::size_t> gone;
        for (std::size_t row = 0; row < devices.size(); ++row) {
            if (now - devices[row].lastHeard > goneAfter) gone.push_back(row);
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
        TimePoint lastHeard{};    // its last answer, or its notice
        bool restarting = false;  // its notice came, its answer not yet
        TimePoint restartedAt{};  // when its notice came
        std::optional<Ipv4Address> restartIp{};  // the address it named in its notice
    };

    const std::chrono::milliseconds goneAfter;
    std::FILE* const err;
    bool toldFull = false;
    std::vector<Followed> devices;
    // Maps each followed MAC to its index in devices; every insertion, move or removal there must
    // be matched here.
    std::unordered_map<std::string, std::size_t> rowByMac;
};

}  // namespace

int RunWatch(CommandContext& context, const WatchOptions& options) {
    const auto chosen = ChosenSession(context, options.route);
    if (!chosen) return Failed(context, chosen.outcome(), kExitUsage);
    const auto stopped = [&] { return options.stopRequested && options.stopRequested(); };
    const bool withVia = !chosen->relays.empty();
    // Declared before the session: the receive thread, stopped with it, reaches them.
    CRounds rounds(context.sleeper, withVia);
    CFollowed followed(options.goneAfter, context.err);
    CManagerSession session(context.sockets, context.sleeper, *chosen, rounds);
    if (const Outcome opened = OpenSession(context, session); !opened) {
        return Failed(context, opened, kExitFailure);
    }
    const auto events = [&] {
        return CEvents(context.out, options.json, withVia, options.now ? options.now() : UtcNow());
    };
    while (!stopped()) {
        rounds.Begin();
        const TimePoint roundStart = context.sleeper.Now();
        if (!TellSent(context, session.Send(BuildSearchRequest()), "search request")) {
            return kExitFailure;
        }
        for (auto left = options.interval; left.count() > 0;) {
            if (stopped()) return kExitInterrupted;
            const auto pass = std::min(left, kStopCheck);
            context.sleeper.Sleep(pass);
            left -= pass;
            // A restart is told as its notice comes, not a search later.
            // Those that name their device first: they tell whose AddressApplied came too.
            const std::vector<ChangeNoticeHeard> changes = rounds.TakeChanges();
            const std::vector<ReplyRoute> notices = rounds.TakeNotices();
            if (changes.empty() && notices.empty()) continue;
            CEvents told = events();
            followed.Changed(changes, context.sleeper.Now(), told);
            followed.Noticed(notices, roundStart, context.sleeper.Now(), told);
            std::fflush(context.out);
        }
        ReportRelays(context, session);
        CEvents told = events();
        followed.Answered(rounds.Devices(), roundStart, context.sleeper.Now(), told);
        followed.Gone(context.sleeper.Now(), told);
        std::fflush(context.out);
    }
    return kExitInterrupted;
}

AddedCommand AddWatchCommand(CLI::App& program, ContextOptions& shared) {
    const auto options = std::make_shared<WatchOptions>();
    auto* watch = program.add_subcommand(
        "watch", "Search again and again until Ctrl+C and tell what appeared, changed or went");
    watch->footer(
        "Prints one line an event: appeared, restarting (old → new settings, at the notice\n"
        "of a device that took a change, whoever asked for it; only the new address when\n"
        "the device sent an AddressApplied notice alone), changed (old → new) or gone\n"
        "(silent longer than --gone-after); with --json one JSON object a line with event,\n"
        "mac, ip, mask, gateway, dns (null while restarting on an AddressApplied notice),\n"
        "old_ip ... old_dns (restarting, changed), via (with --via) and at (UTC).\n\n"
        "Example:\n"
        "  korvanectl watch --interval 2 --json --interface eth1");
    // A device answers one port about once a second: a shorter interval would miss it.
    AddSecondsOption(*watch, "--interval", options->interval,
                     "Seconds from one search to the next, {range} (default {default})", 1);
    AddSecondsOption(*watch, "--gone-after", options->goneAfter,
                     "Seconds without an answer before a device is gone, {range} (default "
                     "{default}: longer than the five minutes a device may take to restart)",
                     1);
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
