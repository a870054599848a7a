// SPDX-License-Identifier: MIT
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "device/device_files.h"
#include "netconfig/static_address.h"
#include "platform/rebooter.h"
#include "platform/sleeper.h"
#include "protocol/address_refusal.h"
#include "protocol/discovery_packet.h"
#include "responder/change_policy.h"
#include "responder/requester.h"
#include "responder/trace_limiter.h"

namespace korvane {

// An address change on this device: the settings applied, recorded in the device's files, the
// requester notified, and the reboot that makes every program take them up; also the stored
// settings applied again on request. Changes for this device wait in a short queue for their
// turn.
class CAddressChange {
public:
    struct Parts {
        CDeviceFiles files;
        AddressApplicationServices apply;
        platform::IRebooter& rebooter;
        // Sends the AddressApplied notice to the requester.
        std::function<void(const Requester&)> notify;
        // Sends the refusal notice to the requester; none: refusals are only traced.
        std::function<void(const Requester&, const AddressRefusal&)> refuse = {};
        // Tells who follows the device that it took `settings` at `requester`'s request, just
        // before the AddressApplied notice; none: only that notice is sent.
        std::function<void(const Requester&, const Ipv4Settings&)> announce = {};
    };
    explicit CAddressChange(Parts parts) : parts(std::move(parts)) {}

    // The section "service" values of this start, where config.ini is (who may change the
    // device is read there for each SetAddress), and when the start was (the commissioning
    // window counts from then).
    void Configure(const ServiceValues& values, const ConfigLocation& config,
                   platform::ISleeper::TimePoint started);
    // The responder's key opened to read only: every change is refused until the key of
    // `location` opens with full access.
    void RefuseUntilWritable(const ConfigLocation& location);

    // Whether the device's section asks, through "Status", for its settings to be applied
    // again.
    bool ReapplyRequested();
    // Applies the settings stored in this device's section, without a reboot; the notice
    // follows only an application that succeeded.
    void ReapplyStoredSettings(const Requester& requester);

    // Queues a SetAddress that names `ownMac`, that the policy lets through and that could work;
    // traces and drops one that could not, and tells its requester why (at most once a
    // second). Nothing is written or run for a dropped one.
    void QueueSetAddress(const DiscoveryPacket& buffer, const Requester& requester,
                         const std::string& ownMac);
    // Applies the change that waited longest; false when none waits. The requester of the one
    // applied in `applied`.
    bool ApplyNext(const std::atomic<bool>& running, Requester& applied);
    // Records (each value read back), applies, notifies, reboots, unless `running` was cleared
    // meanwhile: a responder that is being stopped does not take the machine down with it.
    // A value that cannot be recorded stops it before the interface is touched; an application
    // that fails puts the recorded values back. Either is traced and ends without a notice or
    // a reboot: what the device announces is what it comes back with.
    void ApplySetAddress(const DiscoveryPacket& buffer, const Requester& requester,
                         const std::atomic<bool>& running);

private:
    struct PendingChange {
        DiscoveryPacket request;
        Requester requester;
    };

    // This device's section, looked for until found; empty while it has none.
    const std::u16string& DeviceSection();
    // Whether the key that must be writable for a change is so now; once it is, it is not asked
    // again.
    Outcome KeyWritable();
    void SignalReconnect();
    Outcome ApplyAddress(const StoredAddress& address);
    // The refusal notice, unless one left less than a second ago: a flood of refused requests
    // is no flood of answers.
    void Refuse(const Requester& requester, const std::string& mac, std::string reason,
                platform::ISleeper::TimePoint now);
    // Puts back what a change recorded before it failed.
    void Restore(const std::string& encoderServerIp, const StoredAddress* section);

    Parts parts;
    ServiceValues values;
    std::optional<ConfigLocation> config;
    platform::ISleeper::TimePoint started{};
    // A flood of dropped requests is not a flood of traces.
    CTraceLimiter traces;
    CHeldBackLines<1> refusals;
    std::u16string serverIp;
    std::u16string deviceSection;
    std::optional<ConfigLocation> readOnlyKey;
    std::deque<PendingChange> pendingChanges;
};

}  // namespace korvane
