// SPDX-License-Identifier: MIT
#include "responder/startup_plan.h"

#include "base/utf.h"
#include "platform/text_codec.h"

namespace korvane {
namespace {

// A decimal number of 1-65535 as written, five digits at most.
bool IsPortText(const std::u16string& text) {
    if (text.empty() || text.size() > 5) return false;
    std::uint32_t number = 0;
    for (const char16_t c : text) {
        if (c < u'0' || c > u'9') return false;
        number = number * 10 + static_cast<std::uint32_t>(c - u'0');
    }
    return number >= 1 && number <= 65535;
}

}  // namespace

Outcome ShellReadiness(platform::INetworkShell& shell) { return shell.CheckReady(); }

StartPlan PlanStart(const StartReadings& readings) {
    StartPlan plan;
    // A device that could not apply an address change would still write it and reboot.
    if (!readings.shellReady) {
        plan.stop = StartPlan::Stop::ShellNotReady;
        plan.stopDetail = readings.shellReady.reason();
    } else if (!readings.location) {
        plan.stop = StartPlan::Stop::KeyNotOpened;
        plan.stopDetail = readings.location.reason();
    }
    // The rest also when a start would stop, for a tool that tells everything at once.
    if (!readings.location) return plan;
    plan.installPathDefault = !readings.location->installPathRead;
    if (!readings.location->keyNotWritable.empty()) {
        plan.keyNotWritable = readings.location->keyNotWritable;
    }
    if (!readings.configReadable) plan.configProblem = readings.configReadable.reason();
    plan.port = static_cast<std::uint16_t>(readings.udpPort.value);
    // An absent key is the default, which is a port.
    plan.portNotAsMeant = readings.udpPort.cut ||
                          (!readings.udpPort.text.empty() && !IsPortText(readings.udpPort.text));
    return plan;
}

Serving PlanServing(const std::u16string& netIds, bool matchesAdapter) {
    if (netIds.empty()) return Serving::NetIdsEmpty;
    return matchesAdapter ? Serving::Answered : Serving::NetIdsUnmatched;
}

std::u16string StopTrace(StartPlan::Stop stop) {
    switch (stop) {
        case StartPlan::Stop::ShellNotReady:
            return u"network shell unavailable";
        case StartPlan::Stop::KeyNotOpened:
            return u"Init Regedit Entry Failure";
        case StartPlan::Stop::None:
            break;
    }
    return {};
}

std::vector<StartWarning> StartWarnings(const StartPlan& plan, const StartReadings& readings) {
    std::vector<StartWarning> warnings;
    if (plan.stop != StartPlan::Stop::None) return warnings;
    if (plan.keyNotWritable) {
        const std::u16string text =
            StopTrace(StartPlan::Stop::KeyNotOpened) + u": " + Utf8ToUtf16(*plan.keyNotWritable) +
            u": searches are answered, no SetAddress is acted on until it can be written";
        warnings.push_back({text, text});
    }
    if (plan.installPathDefault) {
        warnings.push_back({u"Init Get installPath failure",
                            u"Init Get installPath failure: the configuration is read from " +
                                readings.location->configFile});
    }
    if (plan.configProblem) {
        const std::u16string text =
            u"configuration file " + Utf8ToUtf16(*plan.configProblem) + u": the defaults apply";
        warnings.push_back({text, text});
    }
    if (plan.portNotAsMeant) {
        const std::u16string written =
            readings.udpPort.cut
                ? Utf8ToUtf16(CutValueText("udpport"))
                : u"udpport \"" + readings.udpPort.text + u"\" is not a port of 1-65535";
        const std::u16string text =
            written + u": " +
            (plan.port == 0 ? std::u16string(u"any free port")
                            : u"port " + Utf8ToUtf16(std::to_string(plan.port))) +
            u" is bound";
        warnings.push_back({text, text});
    }
    return warnings;
}

std::vector<std::string> CutValueProblems(const ServiceValues& values) {
    const std::pair<const char*, const char*> consequences[] = {
        {"netIds", "no adapter is served"},
        {"netSetInf", "no device settings file is used"},
        {"encoderDInf", "ServerIP is not written into it"},
    };
    std::vector<std::string> problems;
    for (const auto& [key, consequence] : consequences) {
        if (values.Cut(key)) problems.push_back(CutValueText(key) + ": " + consequence);
    }
    return problems;
}

std::optional<std::u16string> ServingWarning(Serving serving, const std::u16string& netIds) {
    switch (serving) {
        case Serving::NetIdsEmpty:
            return u"netIds is empty: no search is answered";
        case Serving::NetIdsUnmatched:
            return u"netIds \"" + netIds + u"\" matches no adapter: no search is answered";
        case Serving::Answered:
            break;
    }
    return std::nullopt;
}

std::u16string AwaitingAdapterTrace(const std::u16string& netIds) {
    return u"netIds \"" + netIds + u"\" matches no adapter yet: searches are answered once it " +
           u"appears (warned after " + Utf8ToUtf16(std::to_string(kAdapterAppearing.count())) + u" s)";
}

std::u16string AdapterFoundTrace(const std::u16string& netIds, const std::string& adapterName) {
    return u"netIds \"" + netIds + u"\" matches adapter " + platform::AnsiToWide(adapterName) +
           u" now: searches are answered";
}

}  // namespace korvane
