// SPDX-License-Identifier: MIT
#include "netconfig/static_address.h"

#include <array>
#include <chrono>
#include <cstdint>

#include "base/address_text.h"
#include "base/utf16le.h"
#include "common/quenlow_global.h"
#include "netconfig/regedit_ctrl.h"

namespace korvane {
namespace {

constexpr std::size_t kNameUnits = 64;  // 128 bytes, terminator included
constexpr std::chrono::milliseconds kAddressPause{8000};
constexpr std::chrono::milliseconds kDnsPause{4000};

// The "Name" value up to its first NUL; false when it cannot be read or holds no NUL.
bool ReadConnectionName(platform::IRegistryKey& key, std::u16string& name) {
    std::array<std::uint8_t, kNameUnits * 2> buffer{};
    std::uint32_t size = static_cast<std::uint32_t>(buffer.size());
    if (!key.QueryValue(u"Name", buffer, size)) return false;
    const std::u16string units = DecodeUtf16Le(buffer);
    const std::size_t end = units.find(u'\0');
    if (end == std::u16string::npos) return false;
    name = units.substr(0, end);
    return true;
}

// Traced so that the operator sees in the event log why a device kept its old settings.
void ReportFailedStep(const std::string& reason) {
    const std::u16string text =
        u"address step failed: " + CQuenlowGlobal::ConvertUTF8ToUnicode(reason);
    CQuenlowGlobal::EventReport(text.c_str(), kEventInformation);
}

// False, traced, when the step did not happen: nothing was started, so nothing is waited for.
bool Done(const platform::ShellOutcome& outcome) {
    if (!outcome.done) ReportFailedStep(outcome.reason);
    return outcome.done;
}

}  // namespace

void ApplyStaticAddress(const AddressApplicationServices& services, const std::string& adapterId,
                        const std::string& ip, const std::string& gateway, const std::string& mask,
                        const std::string& dns) {
    const std::u16string wideId = CQuenlowGlobal::ConvertUTF8ToUnicode(adapterId);
    CRegeditCtrl regedit;
    if (!regedit.Open(services.registry, platform::ConnectionKeyPath(wideId))) {
        ReportFailedStep("no network connection for " + adapterId);
        return;
    }
    std::u16string wideName;
    if (!ReadConnectionName(*regedit.Key(), wideName)) {
        ReportFailedStep("no connection name for " + adapterId);
        return;
    }
    const std::string name = ConvertUnicodeToAnsi(wideName.c_str());

    if (!IsDottedDecimal(ip) || !IsDottedDecimal(mask) || !IsDottedDecimal(gateway)) {
        ReportFailedStep("not dotted decimal: " + ip + " " + mask + " " + gateway);
        return;
    }
    if (!Done(services.shell.SetStaticAddress(name, ip, mask, gateway))) return;
    services.sleeper.Sleep(kAddressPause);

    const std::size_t first = dns.find(';');
    if (first == std::string::npos || first == 0) return;
    const std::string primary = dns.substr(0, first);
    if (!IsDottedDecimal(primary)) return;
    if (!Done(services.shell.SetPrimaryDns(name, primary))) return;
    services.sleeper.Sleep(kDnsPause);

    const std::size_t second = dns.find(';', first + 1);
    if (second == std::string::npos) return;
    const std::string secondary = dns.substr(first + 1, second - first - 1);
    if (!IsDottedDecimal(secondary)) return;
    if (!Done(services.shell.AddDns(name, secondary, 2))) return;
    services.sleeper.Sleep(kDnsPause);
}

}  // namespace korvane
