// SPDX-License-Identifier: MIT
// The device's store on the host's own profile calls: a value too long for the responder to take
// whole is never handed on cut.
#include "device/device_files.h"

#include <gtest/gtest.h>

#include <string>

#include "base/utf.h"
#include "responder/change_policy.h"
#include "tests/support/device_host.h"

namespace korvane {
namespace {

using test::WriteFileText;

// Writes real ini files under the test host's root and reads them back through CDeviceFiles, to
// pin down what happens at the longest value each reader takes whole. A value over its limit must
// come back empty and marked as cut, or make the read fail, because its start alone could pass for
// a different valid setting. A test writes config.ini first and then calls Location, whose result
// the service readers need; the device.ini tests pass their path directly. One test carries the
// values on into ReadChangePolicy and ChangeAllowed, to show that a cut limit refuses changes
// instead of loosening them.
class DeviceFilesTest : public ::testing::Test {
protected:
    // Supplies the section header, so callers pass bare key lines, each ending in its own newline.
    void WriteConfig(const std::string& keys) {
        WriteFileText(root + "/config.ini", "[service]\n" + keys);
    }
    // A failed lookup is recorded with EXPECT, since ASSERT cannot be used in a function that
    // returns a value; the empty location then avoids dereferencing a failed result.
    ConfigLocation Location() {
        auto location = files.LocateConfig();
        EXPECT_TRUE(location.done()) << location.reason();
        return location ? *location : ConfigLocation{};
    }

    // Must stay the first member: root and files are initialised from it, and members are
    // initialised in the order of their declaration.
    test::CDeviceHost host{{.files = test::CDeviceHost::Files::Real}};
    const std::string root = host.Root();
    CDeviceFiles files{*host.files, host.registry};
};

TEST_F(DeviceFilesTest, ServiceValuesLongerThan259CharactersReadAsCutNeverAsTheirStart) {
    struct Case {
        const char* key;
        // A pointer to member lets one loop check that each key's text lands in its own field.
        std::u16string ServiceValues::*field;
    };
    const Case keys[] = {
        {"netIds", &ServiceValues::netIds},
        {"netSetInf", &ServiceValues::netSetInf},
        {"encoderDInf", &ServiceValues::encoderDInf},
        {"commissionMinutes", &ServiceValues::commissionMinutes},
        {"managers", &ServiceValues::managers},
    };
    // 259 is the last length read whole and 260 the first that is cut.
    for (const std::size_t length : {1u, 258u, 259u, 260u, 300u, 5000u}) {
        for (const Case& c : keys) {
            SCOPED_TRACE(std::string(c.key) + " of " + std::to_string(length));
            const std::string value(length, '7');
            WriteConfig(std::string(c.key) + "=" + value + "\n");
            const ServiceValues values = files.ReadServiceValues(Location());
            const bool whole = length <= kLongestServiceValue;
            EXPECT_EQ(Utf16ToUtf8(values.*c.field), whole ? value : "");
            EXPECT_EQ(values.Cut(c.key), !whole);
            // The file holds a single key, so a second entry here would mean that an absent key
            // was taken for a cut one.
            EXPECT_EQ(values.cutKeys.size(), whole ? 0u : 1u);
            for (const ServiceEntry& entry : files.ServiceEntries(Location())) {
                if (entry.name != c.key) continue;
                EXPECT_EQ(entry.cut, !whole);
                EXPECT_EQ(entry.value, whole ? value : "");
                // A cut value reads as empty, yet the key is present in the file and must not be
                // reported as a default.
                EXPECT_FALSE(entry.isDefault);
            }
        }
    }
}

TEST_F(DeviceFilesTest, AUdpPortTooLongIsToldAsCutWhateverNumberItStartsWith) {
    // The value is 304 characters long, and its start reads like a number, so the cut has to be
    // told by the flag and not by the text.
    WriteConfig("udpport=5123" + std::string(300, '0') + "\n");
    const UdpPortSetting cut = files.ReadUdpPort(Location());
    EXPECT_TRUE(cut.cut);
    EXPECT_EQ(cut.text, u"");
    WriteConfig("udpport=5123\n");
    const UdpPortSetting whole = files.ReadUdpPort(Location());
    EXPECT_FALSE(whole.cut);
    EXPECT_EQ(whole.text, u"5123");
    EXPECT_EQ(whole.value, 5123u);
}

TEST_F(DeviceFilesTest, LimitsTooLongToReadWholeRefuseEveryChange) {
    // The lengths are 10 + 238 + 12 = 260, one over the limit, so dropping the last character
    // would turn /24 into /2.
    const std::string managers = "10.71.0.2," + std::string(238, ' ') + "10.72.0.0/24";
    ASSERT_EQ(managers.size(), 260u);
    // Here the start would hold just the quote and spaces, with the 15 lost.
    const std::string minutes = "\"" + std::string(300, ' ') + "15\"";
    WriteConfig("managers=" + managers + "\ncommissionMinutes=" + minutes + "\n");
    const ChangePolicy policy = ReadChangePolicy(files.ReadServiceValues(Location()));
    EXPECT_FALSE(policy.managers.has_value());
    EXPECT_FALSE(policy.commission.has_value());
    // The order is fixed, commissionMinutes before managers, although the file lists them the
    // other way round.
    ASSERT_EQ(policy.problems.size(), 2u);
    EXPECT_EQ(policy.problems[0], "commissionMinutes is longer than 259 characters and is not "
                                  "read: no SetAddress is acted on");
    EXPECT_EQ(policy.problems[1],
              "managers is longer than 259 characters and is not read: no SetAddress is acted on");
    // From inside 10.72.0.0/2, the block a cut would have left.
    EXPECT_EQ(ChangeAllowed(policy, 0x0A500001, std::chrono::milliseconds(0)).reason(),
              "the settings of who may change the device are not understood");
}

TEST_F(DeviceFilesTest, ADeviceNameTooLongMatchesNoNetIdsAndTheScanGoesOn) {
    const std::string netIds(47, 'e');
    const std::string device = root + "/device.ini";
    // Device 0 has a name of 48 characters whose first 47 equal netIds, so comparing a shortened
    // name would pick the wrong section. The scan must note index 0 as cut, keep an empty place
    // for it in deviceNames and go on to Device 1.
    WriteFileText(device, "[Device 0]\nDeviceName=" + netIds + "1\n[Device 1]\nDeviceName=" +
                              netIds + "\n");
    const DeviceSectionScan scan = files.ScanDeviceSections(Utf8ToUtf16(device),
                                                            Utf8ToUtf16(netIds));
    EXPECT_EQ(scan.section, u"Device 1");
    EXPECT_EQ(scan.cutNames, std::vector<int>{0});
    ASSERT_EQ(scan.deviceNames.size(), 2u);
    EXPECT_EQ(scan.deviceNames[0], u"");
    // 47 characters are a whole name.
    EXPECT_EQ(Utf16ToUtf8(scan.deviceNames[1]), netIds);
}

TEST_F(DeviceFilesTest, StoredSettingsTooLongToReadWholeAreRefusedNamingTheKeys) {
    const std::string device = root + "/device.ini";
    // 10 + 117 = 127 bytes, the longest value still read whole. The text after the comma is no
    // address, yet it is returned unchanged: this read checks length, not form.
    const std::string dns = "10.1.0.53," + std::string(117, '1');
    ASSERT_EQ(dns.size(), 127u);
    WriteFileText(device, "[Device 0]\nDeviceName=eth0\nIP=10.1.0.2\nGateway=10.1.0.1\n"
                          "SubNetMask=255.255.255.0\nDNS=" + dns + "\n");
    const auto whole = files.ReadStoredAddress(u"Device 0", Utf8ToUtf16(device));
    ASSERT_TRUE(whole.done()) << whole.reason();
    EXPECT_EQ(whole->dns, dns);
    EXPECT_EQ(whole->ip, "10.1.0.2");

    WriteFileText(device, "[Device 0]\nDeviceName=eth0\nIP=10.1.0.2" + std::string(200, ' ') +
                              "5\nGateway=10.1.0.1\nSubNetMask=255.255.255.0\nDNS=" + dns +
                              "1\n");
    const auto cut = files.ReadStoredAddress(u"Device 0", Utf8ToUtf16(device));
    ASSERT_FALSE(cut.done());
    EXPECT_EQ(cut.reason(), "IP, DNS of Device 0 are longer than 127 bytes and not read");
}

}  // namespace
}  // namespace korvane
