// SPDX-License-Identifier: MIT
#include "tests/support/device_host.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "platform/host_services.h"

namespace korvane::test {
namespace {

// Wires a device's surroundings together from fakes and, when asked, a real private folder, and
// can lay them out as an installed device has them. The constructor relies on the order in which
// the class declares its members: the services refer to the sockets, profiles and sleepers built
// before them, so they are good only while the host lives. ConfigureDevice comes afterwards and
// writes below Root(), so it needs a host made with Files::Real.
platform::ISleeper& Chosen(CDeviceHost::Sleeper sleeper, CSteadySleeper& steady,
                           CFakeSleeper& record, CGatedSleeper& gate) {
    switch (sleeper) {
        case CDeviceHost::Sleeper::Steady:
            return steady;
        case CDeviceHost::Sleeper::Gated:
            return gate;
        case CDeviceHost::Sleeper::Instant:
            break;
    }
    return record;
}

}  // namespace

CDeviceHost::CDeviceHost(Options options)
    : watched(options.sockets != nullptr ? *options.sockets : fakeSockets, options.holdWaits),
      sockets(watched, timeline),
      folder(options.files == Files::Real ? std::make_unique<CTempDir>(options.folderParent)
                                          : nullptr),
      files(folder ? std::move(platform::CreateHostServices({folder->Path(), {}})->profiles)
                   : std::make_unique<CEmptyProfileFiles>()),
      profiles(*files, timeline),
      services{sockets,
               profiles,
               registry,
               adapters,
               shell,
               rebooter,
               Chosen(options.sleeper, steady, record, gate)} {
    // Paths are built as Root() plus a name, so with an empty folder path "/config.ini" would land
    // at the top of the file system.
    if (folder && folder->Path().empty()) throw std::runtime_error("no private folder");
    if (folder) {
        const std::string path = folder->Path() + "/";
        registry.SetValue(kResponderKey, u"installPath", std::u16string(path.begin(), path.end()));
    }
    // A sleep of 250 ms becomes "sleep 250". The callback keeps `this`, which holds because the
    // host can be neither copied nor moved.
    record.onSleep = [this](std::chrono::milliseconds d) {
        timeline.Add("sleep " + std::to_string(d.count()));
    };
}

// The result refers to the parts given, so they must outlive whatever uses it.
ResponderServices CDeviceHost::ServicesWith(const Parts& parts) const {
    return {parts.sockets != nullptr ? *parts.sockets : services.sockets,
            parts.profiles != nullptr ? *parts.profiles : services.profiles,
            parts.registry != nullptr ? *parts.registry : services.registry,
            services.adapters,
            services.shell,
            services.rebooter,
            services.sleeper};
}

}  // namespace korvane::test

namespace korvane::test {

void ConfigureDevice(CDeviceHost& host, const std::vector<std::string>& dns) {
    const std::string root = host.Root();
    host.shell.connections["eth0"] = "eth0";
    WriteFileText(root + "/config.ini", "[service]\nnetIds=eth0\nnetSetInf=" + root +
                                            "/device.ini\nencoderDInf=" + root + "/encoderD.ini\n");
    WriteFileText(root + "/device.ini",
                  "[Device 0]\nDeviceName=eth0\nIP=10.1.0.2\nGateway=10.1.0.1\n"
                  "SubNetMask=255.255.255.0\nDNS=10.1.0.53;\nStatus=0\n");
    host.adapters.adapters = {MakeAdapter("eth0", kConfiguredInterface, "10.1.0.2", "255.255.255.0",
                                          "10.1.0.1", {0x02, 0xA0, 0xB0, 0xC0, 0xD0, 0xE1})};
    host.adapters.dns[kConfiguredInterface] = dns;
    static_cast<void>(MakeEncoderFolder(host));
}

bool MakeEncoderFolder(const CDeviceHost& host) {
    std::error_code error;
#ifdef _WIN32
    static_cast<void>(host);
    if (std::getenv("KORVANE_WINE_DRIVE_D") == nullptr) return false;
    std::filesystem::create_directories("D:\\encoder", error);
#else
    if (host.Root().empty()) return false;
    std::filesystem::create_directories(host.Root() + "/d/encoder", error);
#endif
    // A folder that already exists is no error to create_directories, so a second call after
    // ConfigureDevice still returns true.
    return !error;
}

}  // namespace korvane::test
