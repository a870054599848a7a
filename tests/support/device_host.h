// SPDX-License-Identifier: MIT
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/steady_sleeper.h"
#include "responder/responder.h"
#include "tests/support/device_fakes.h"
#include "tests/support/process.h"

namespace korvane::test {

// The host as the device side sees it, every part a fake but what the options make real, and
// the ResponderServices built from them. Sends, sleeps, shell changes, reboots and profile
// writes all go on one timeline; each part keeps its own failure modes (network.refuseSends,
// shell.refuseAddress, adapters.failQuery, ...).
class CDeviceHost {
public:
    enum class Files {
        // No file at all, and no responder key in the registry: a start ends at its first step.
        Empty,
        // The host's own profile files in a private folder, which the registry's install path
        // names and the profile files' device root is (drive paths land there too).
        Real,
    };
    enum class Sleeper {
        Steady,   // real time, cut short by Wake
        Instant,  // returns at once, recorded in `record`
        Gated,    // recorded, then held until the test steps `gate`
    };
    struct Options {
        Files files = Files::Empty;
        Sleeper sleeper = Sleeper::Instant;
        // The sockets under the decorators; nullptr: the fake network's.
        platform::ISocketFactory* sockets = nullptr;
        // Socket waits end only by a datagram or Interrupt (see CWatchedSocketFactory).
        bool holdWaits = false;
        // Where Files::Real makes its private folder; empty: the system's temporary folder.
        std::string folderParent{};
    };

    CDeviceHost() : CDeviceHost(Options{}) {}
    explicit CDeviceHost(Options options);
    CDeviceHost(const CDeviceHost&) = delete;
    CDeviceHost& operator=(const CDeviceHost&) = delete;

    // The private folder of Files::Real, without a trailing slash; "" otherwise.
    std::string Root() const { return folder ? folder->Path() : std::string(); }
    // What a test puts in place of the host's own part for a responder of its own; nullptr
    // keeps the host's.
    struct Parts {
        platform::ISocketFactory* sockets = nullptr;
        platform::IProfileFiles* profiles = nullptr;  // e.g. a wrapper around `profiles`
        platform::IRegistry* registry = nullptr;
    };
    ResponderServices ServicesWith(const Parts& parts) const;
    // Ends every held socket wait and gated sleep, so that a stop that forgot one returns.
    void ReleaseWaits() {
        watched.ReleaseHolds();
        gate.Open();
    }

    Timeline timeline;
    FakeNetwork network;
    CFakeSocketFactory fakeSockets{network};
    CWatchedSocketFactory watched;   // tells what the polling threads do
    CTimelineSocketFactory sockets;  // what the device side and the test's peers are given
    CFakeRegistry registry;
    CFakeAdapterTable adapters;
    CFakeNetworkShell shell{timeline};
    CFakeRebooter rebooter{timeline};
    // Every sleep of Instant and Gated, each also "sleep N" on the timeline (a test that sets
    // record.onSleep takes that over).
    CFakeSleeper record;
    CGatedSleeper gate{record};
    CSteadySleeper steady;

private:
    std::unique_ptr<CTempDir> folder;

public:
    std::unique_ptr<platform::IProfileFiles> files;  // CEmptyProfileFiles or the host's own
    CTimelineProfileFiles profiles;
    ResponderServices services;
};

}  // namespace korvane::test

namespace korvane::test {

// Where ConfigureDevice puts the device: adapter eth0, interface index 2, 10.1.0.2/24 with
// gateway 10.1.0.1, MAC text "02a0b0c0d0e1".
inline constexpr std::uint32_t kConfiguredInterface = 2;

// Makes the encoder's folder D:\encoder, where a change records the server address first, and
// says whether it could: below a Files::Real host's root on POSIX (drive paths land there), on
// the throwaway drive D: of scripts/wine-prefix under Wine; never on a Windows machine's own D:.
bool MakeEncoderFolder(const CDeviceHost& host);
// Why a test that changes an address is skipped without that folder.
inline constexpr char kNoEncoderFolder[] =
    "no D:\\encoder to write: Windows opens the machine's own drive (run under scripts/wine-prefix)";

// A Files::Real host set up as an installed device: config.ini naming eth0 and the device file
// ("Device 0", the stored settings above), the encoder's folder where it may be made, the
// connection's name behind the shell, and the adapter reporting `dns` as its DNS servers.
void ConfigureDevice(CDeviceHost& host, const std::vector<std::string>& dns);

}  // namespace korvane::test
