// SPDX-License-Identifier: MIT
#include "tests/support/device_host.h"

#include <stdexcept>

#include "platform/host_services.h"

namespace korvane::test {
namespace {

// Builds a device host out of fakes and hands out the references a responder runs on. The
// constructor layers decorators over the chosen socket factory and profile files, picks one
// sleeper and, with real files, points the registry at the private folder. `ServicesWith` then
// swaps single parts, and whatever is not swapped keeps recording on this host's timeline.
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
    // Without this check an empty folder path would turn into the install path "/" below.
    if (folder && folder->Path().empty()) throw std::runtime_error("no private folder");
    if (folder) {
        const std::string path = folder->Path() + "/";
        // Each char is widened on its own, so only an ASCII path keeps its meaning.
        registry.SetValue(kResponderKey, u"installPath", std::u16string(path.begin(), path.end()));
    }
    record.onSleep = [this](std::chrono::milliseconds d) {
        timeline.Add("sleep " + std::to_string(d.count()));
    };
}

// The result holds references, so the host and any replacement part must outlive the responder
// built from it.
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
