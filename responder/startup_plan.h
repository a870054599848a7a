// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/outcome.h"
#include "device/device_files.h"
#include "platform/network_shell.h"

namespace korvane {

// The responder's start-up rules on what its store read, without any host: what stops a
// start, which port it binds, and which settings cannot work as meant. The responder's start
// and `korvanectl device show` both follow them, each in its own words.

// Whether the shell that applies address changes can run them.
Outcome ShellReadiness(platform::INetworkShell& shell);

// What a start reads before it binds its port.
struct StartReadings {
    Outcome shellReady = Outcome::Done();
    // The responder's key and config.ini's place; a failure stops the start.
    Result<ConfigLocation> location = Outcome::Failed({});
    Outcome configReadable = Outcome::Done();
    UdpPortSetting udpPort;
};

// What a start does with them. The first of the shell and the key that fails stops it; the
// findings of a location read are there all the same.
struct StartPlan {
    enum class Stop { None, ShellNotReady, KeyNotOpened };
    Stop stop = Stop::None;
    std::string stopDetail;  // the shell's or the registry's reason; may be empty
    std::uint16_t port = 0;  // to bind, as the number read wraps to 16 bits
    // "udpport" as written is not a decimal number of 1-65535, so the port bound is not the
    // one meant.
    bool portNotAsMeant = false;
    bool installPathDefault = false;
    // Why the key opened to read only: searches are answered, changes refused.
    std::optional<std::string> keyNotWritable;
    std::optional<std::string> configProblem;  // config.ini cannot be read: the defaults apply
};

StartPlan PlanStart(const StartReadings& readings);

// Whether searches are answered, from "netIds" and whether it matches an adapter.
enum class Serving { Answered, NetIdsEmpty, NetIdsUnmatched };
Serving PlanServing(const std::u16string& netIds, bool matchesAdapter);

// The responder's own texts: the trace of a stop, and each warning as traced and as kept.
std::u16string StopTrace(StartPlan::Stop stop);
struct StartWarning {
    std::u16string trace;
    std::u16string text;
};
std::vector<StartWarning> StartWarnings(const StartPlan& plan, const StartReadings& readings);
// The keys of section "service" (but "udpport" and who may change the device) too long to be
// read whole, each with what the responder does without it.
std::vector<std::string> CutValueProblems(const ServiceValues& values);
std::optional<std::u16string> ServingWarning(Serving serving, const std::u16string& netIds);

// An adapter may still be appearing when the responder starts (a boot, the restart after an
// address change): a "netIds" that matches none yet is awaited this long, and its warning is
// given only then; what the start says meanwhile, and what it says once the adapter is there.
inline constexpr std::chrono::seconds kAdapterAppearing{30};
std::u16string AwaitingAdapterTrace(const std::u16string& netIds);
std::u16string AdapterFoundTrace(const std::u16string& netIds, const std::string& adapterName);

}  // namespace korvane
