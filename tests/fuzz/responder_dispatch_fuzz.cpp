// SPDX-License-Identifier: MIT
// libFuzzer target: one datagram (the first 112 bytes of the input over the preset buffer)
// through the responder's dispatch, with a configured device on fakes behind it. Only a
// SearchRequest may answer, a SetAddress for this device's MAC text may be refused aloud, and
// nothing else is written, run, sent or rebooted unless the datagram is such a SetAddress whose
// address texts are dotted decimal.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "responder/responder.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/support/device_host.h"
#include "tests/support/process.h"

namespace {

using korvane::DiscoveryPacket;
using korvane::fuzz::Require;

// Decides from the raw bytes what a datagram may cause, runs it through the responder and holds
// the fakes' timeline against that. One static Device is configured on the first input and learns
// its MAC text from its own search answer; later inputs reuse it, with only the timeline emptied
// in between. The check is one-sided: an entry that is not allowed fails, while a search or
// SetAddress that leads to nothing passes.
constexpr std::uint16_t kRequesterPort = 5000;
constexpr std::uint32_t kArrival = 2;

// Stops at the first NUL or at the field's width, so an unterminated field does not run into the
// bytes after it.
std::string FieldText(const DiscoveryPacket& packet, korvane::TextField field) {
    const char* begin = reinterpret_cast<const char*>(packet.bytes.data() + field.offset);
    return std::string(begin, strnlen(begin, field.width));
}

struct Device {
    korvane::test::CDeviceHost host{
        {.files = korvane::test::CDeviceHost::Files::Real, .folderParent = "/dev/shm"}};
    korvane::CResponder responder{host.services};
    std::string ownMac;

    Device() {
        const std::string root = host.Root();
        host.shell.connections["eth0"] = "eth0";
        korvane::test::WriteFileText(root + "/config.ini",
                                     "[service]\nnetIds=eth0\nnetSetInf=" + root +
                                         "/device.ini\nencoderDInf=" + root + "/encoderD.ini\n");
        korvane::test::WriteFileText(root + "/device.ini",
                                     "[Device 0]\nDeviceName=eth0\nIP=10.1.0.2\nGateway=10.1.0.1\n"
                                     "SubNetMask=255.255.255.0\nDNS=10.1.0.53;\nStatus=0\n");
        host.adapters.adapters = {korvane::test::MakeAdapter("eth0", kArrival, "10.1.0.2",
                                                             "255.255.255.0", "10.1.0.1",
                                                             {0x02, 0xA0, 0xB0, 0xC0, 0xD0, 0xE1})};
        host.adapters.dns[kArrival] = {"10.1.0.53"};
        Require(responder.PrepareResponder().done(), "the device's responder is configured");
        // A search first, so that the device knows the MAC text it answers to.
        responder.HandleDatagram(korvane::BuildSearchRequest(), kRequesterPort, kArrival);
        const auto sent = host.network.Sent();
        Require(sent.size() == 1, "the search is answered");
        DiscoveryPacket reply;
        std::copy_n(sent[0].bytes.begin(), korvane::kPacketSize, reply.bytes.begin());
        ownMac = FieldText(reply, korvane::kMacField);
        Require(!ownMac.empty(), "the answer names the device");
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Device device;
    auto& host = device.host;
    host.timeline.Clear();

    DiscoveryPacket packet = DiscoveryPacket::Preset();
    std::memcpy(packet.bytes.data(), data, std::min(size, korvane::kPacketSize));
    const auto& b = packet.bytes;
    const bool magic = std::memcmp(b.data(), "KVNP", 5) == 0;
    const bool search = magic && b[8] == 1 && b[9] == 0 && b[10] == 0 && b[11] == 0;
    const std::string dns = FieldText(packet, korvane::kDnsField);
    const bool forThisDevice = magic && b[8] == 3 && b[9] == 0 && b[10] == 0 && b[11] == 0 &&
                               FieldText(packet, korvane::kMacField) == device.ownMac;
    const bool setAddress =
        forThisDevice &&
        korvane::fuzz::NaiveDottedQuad(FieldText(packet, korvane::kIpField)) &&
        korvane::fuzz::NaiveDottedQuad(FieldText(packet, korvane::kMaskField)) &&
        korvane::fuzz::NaiveDottedQuad(FieldText(packet, korvane::kGatewayField)) &&
        dns.find_first_not_of("0123456789.,;") == std::string::npos;

    device.responder.HandleDatagram(packet, kRequesterPort, kArrival);

    for (const std::string& entry : host.timeline.Entries()) {
        if (setAddress) continue;
        if (search && entry == "send 2 port 5000 via 2") continue;
        if (forThisDevice && entry == "send 5 port 5000 via 2") continue;
        std::fprintf(stderr, "done for this datagram: %s\n", entry.c_str());
        Require(false, "only a search is answered, only a SetAddress for this device acts");
    }
    return 0;
}
