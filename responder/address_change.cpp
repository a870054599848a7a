// SPDX-License-Identifier: MIT
#include "responder/address_change.h"

#include <chrono>

#include "base/address_text.h"
#include "base/utf.h"
#include "common/quenlow_global.h"
#include "platform/text_codec.h"

namespace korvane {
namespace {

constexpr std::chrono::milliseconds kRebootDelay{1000};
// Address changes waiting behind the one being applied; each ends in a reboot anyway.
constexpr std::size_t kMostPendingChanges = 4;
// Traced when a SetAddress for this device carries texts that must never be applied.
constexpr char16_t kMalformedSetAddress[] = u"SetAddress dropped: malformed address";
constexpr char16_t kTooManyChanges[] = u"SetAddress dropped: too many waiting";
constexpr char16_t kNotRecorded[] = u"SetAddress not recorded: ";
constexpr char16_t kNotApplied[] = u"SetAddress not applied: the stored settings are put back";
constexpr char16_t kNotRestored[] = u"SetAddress not undone: ";

void Report(const char16_t* text) { CQuenlowGlobal::EventReport(text, kEventInformation); }

// The reason with what anybody may have sent in it made harmless for the log: printable ASCII.
std::u16string Visible(const std::string& reason) {
    std::u16string text;
    for (const char c : reason) text += c >= 0x20 && c < 0x7F ? static_cast<char16_t>(c) : u'?';
    return text;
}

// What the notice says of a policy's refusal, within its field: said of the requester when
// the policy names it first, without the value in brackets.
std::string NoticeReason(const std::string& refusal, std::uint32_t source) {
    const std::string subject = FormatIpv4(source) + " ";
    std::string reason =
        refusal.starts_with(subject) ? refusal.substr(subject.size()) : refusal;
    reason = reason.substr(0, reason.find(" ("));
    return reason.size() <= kMostRefusalReason ? reason : "refused by its change policy";
}

void Report(const char16_t* head, const std::string& reason) {
    const std::u16string text = head + Utf8ToUtf16(reason);
    Report(text.c_str());
}

}  // namespace

void CAddressChange::Configure(const ServiceValues& serviceValues, const ConfigLocation& where,
                               platform::ISleeper::TimePoint startedAt) {
    values = serviceValues;
    config = where;
    started = startedAt;
}

void CAddressChange::RefuseUntilWritable(const ConfigLocation& location) {
    readOnlyKey = location;
}

Outcome CAddressChange::KeyWritable() {
    if (!readOnlyKey) return Outcome::Done();
    Outcome writable = parts.files.KeyWritable(*readOnlyKey);
    if (writable) readOnlyKey.reset();
    return writable;
}

const std::u16string& CAddressChange::DeviceSection() {
    if (deviceSection.empty()) {
        deviceSection = parts.files.ScanDeviceSections(values.netSetInf, values.netIds).section;
    }
    return deviceSection;
}

bool CAddressChange::ReapplyRequested() {
    if (DeviceSection().empty()) return false;
    return parts.files.ReadStatus(deviceSection, values.netSetInf) == 1;
}

void CAddressChange::QueueSetAddress(const DiscoveryPacket& buffer, const Requester& requester,
                                     const std::string& ownMac) {
    const std::string mac = buffer.Text(kMacField);
    if (ownMac.empty() || mac != ownMac) return;
    const auto now = parts.apply.sleeper.Now();
    const auto sinceStart = std::chrono::duration_cast<std::chrono::milliseconds>(now - started);
    // As config.ini says now: an edit holds from the next change on.
    const Outcome allowed = config ? ChangeAllowed(ReadChangePolicy(parts.files, *config),
                                                   requester.address, sinceStart)
                                   : Outcome::Failed("the responder has not read its configuration");
    const Outcome writable = allowed ? KeyWritable() : Outcome::Done();
    if (!allowed || !writable) {
        const Outcome& refusal = allowed ? writable : allowed;
        traces.Report(CTraceLimiter::Kind::Refused,
                      u"SetAddress refused: " + Utf8ToUtf16(refusal.reason()), now);
        Refuse(requester, mac,
               allowed ? "its configuration is read-only"
                       : NoticeReason(allowed.reason(), requester.address),
               now);
        return;
    }
    // Written settings survive the reboot, so texts that could never work go nowhere.
    if (const Outcome workable =
            CheckWorkableSetting(SettingsOf(buffer));
        !workable) {
        traces.Report(CTraceLimiter::Kind::Malformed,
                      kMalformedSetAddress + (u": " + Visible(workable.reason())), now);
        Refuse(requester, mac, "settings that cannot work", now);
        return;
    }
    if (pendingChanges.size() >= kMostPendingChanges) {
        traces.Report(CTraceLimiter::Kind::TooMany, kTooManyChanges, now);
        return;
    }
    pendingChanges.push_back({buffer, requester});
}

void CAddressChange::Refuse(const Requester& requester, const std::string& mac,
                            std::string reason, platform::ISleeper::TimePoint now) {
    if (!parts.refuse || !refusals.Admit(0, now)) return;
    const std::string requesterText = requester.address != 0 ? FormatIpv4(requester.address) : "";
    parts.refuse(requester, {mac, requesterText, std::move(reason)});
}

bool CAddressChange::ApplyNext(const std::atomic<bool>& running, Requester& applied) {
    if (pendingChanges.empty()) return false;
    const PendingChange change = pendingChanges.front();
    pendingChanges.pop_front();
    applied = change.requester;
    ApplySetAddress(change.request, change.requester, running);
    return true;
}

void CAddressChange::ApplySetAddress(const DiscoveryPacket& buffer, const Requester& requester,
                                     const std::atomic<bool>& running) {
    const StoredAddress address{SettingsOf(buffer), Utf16ToUtf8(values.netIds)};
    // What a failure puts back. Without a section of its own the device must not write into a
    // nameless one; the section as the pass found it.
    const std::string oldServerIp = parts.files.ReadEncoderServerIp();
    const bool hasSection = !deviceSection.empty();
    std::optional<StoredAddress> oldSection;
    if (hasSection) {
        // Values too long to read whole cannot be put back: the new ones stay in their place.
        if (Result<StoredAddress> old = parts.files.ReadStoredAddress(deviceSection, values.netSetInf)) {
            oldSection = std::move(old).value();
        }
    }
    if (Outcome recorded = parts.files.WriteEncoderServerIp(address.ip); !recorded) {
        // A failed write leaves its file as it was.
        Report(kNotRecorded, recorded.reason());
        return;
    }
    if (hasSection) {
        if (Outcome recorded = parts.files.WriteAddress(deviceSection, values.netSetInf, address);
            !recorded) {
            Report(kNotRecorded, recorded.reason());
            Restore(oldServerIp, nullptr);
            return;
        }
    }
    if (!ApplyAddress(address)) {
        // The failed step is traced already. A refused address leaves the interface as it was
        // (the shell's promise), and so do the files now; after a refused DNS step the next
        // start's re-application brings the interface back to them.
        Report(kNotApplied);
        Restore(oldServerIp, oldSection ? &*oldSection : nullptr);
        return;
    }
    SignalReconnect();
    // The notice that names the device first: a manager that hears both knows by then whose
    // AddressApplied follows.
    if (parts.announce) parts.announce(requester, address);
    parts.notify(requester);
    parts.apply.sleeper.Sleep(kRebootDelay);
    if (!running.load()) return;
    // A host that refuses the restart keeps running on the new settings.
    static_cast<void>(parts.rebooter.RebootHost());
}

void CAddressChange::Restore(const std::string& encoderServerIp, const StoredAddress* section) {
    if (Outcome restored = parts.files.WriteEncoderServerIp(encoderServerIp); !restored) {
        Report(kNotRestored, restored.reason());
    }
    if (section == nullptr) return;
    if (Outcome restored = parts.files.WriteAddress(deviceSection, values.netSetInf, *section);
        !restored) {
        Report(kNotRestored, restored.reason());
    }
}

void CAddressChange::SignalReconnect() {
    if (DeviceSection().empty()) return;
    // Both only after the interface has its settings: undoing those for a mark that could not
    // be set would leave the device on neither. A change has set "reconnect" with its address
    // already, and the next re-application writes "ServerIP" again.
    static_cast<void>(parts.files.SignalReconnect(deviceSection, values.netSetInf));
    if (values.ipsvr == 1) {
        static_cast<void>(parts.files.WriteServerIp(values.encoderDInf, serverIp));
    }
}

void CAddressChange::ReapplyStoredSettings(const Requester& requester) {
    if (DeviceSection().empty()) return;
    const Result<StoredAddress> stored =
        parts.files.ReadStoredAddress(deviceSection, values.netSetInf);
    if (!stored) {
        // Part of a text could be another address; the request is answered, nothing applied.
        Report(u"stored settings not applied: ", stored.reason());
        // Left at 1 it would ask again in every pass.
        if (Outcome cleared = parts.files.ClearStatus(deviceSection, values.netSetInf); !cleared) {
            Report(u"Status not cleared: ", cleared.reason());
        }
        return;
    }
    const StoredAddress& address = *stored;
    const Outcome applied = ApplyAddress(address);
    serverIp = platform::AnsiToWide(address.ip);
    // Left at 1 it asks again in the next pass.
    if (Outcome cleared = parts.files.ClearStatus(deviceSection, values.netSetInf); !cleared) {
        Report(u"Status not cleared: ", cleared.reason());
    }
    SignalReconnect();
    if (applied) parts.notify(requester);
}

Outcome CAddressChange::ApplyAddress(const StoredAddress& address) {
    return ApplyStaticAddress(parts.apply, address.deviceName, address);
}

}  // namespace korvane
