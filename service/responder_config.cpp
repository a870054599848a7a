// SPDX-License-Identifier: MIT
#include "service/responder_config.h"

#include <array>

#include "base/utf16le.h"
#include "common/quenlow_global.h"

namespace korvane {
namespace {

// Turns the registry and the INI files into the values a responder starts from. The registry value
// yields the folder, and so the path of config.ini, which the caller then hands to the port and
// service readers; the section scan works on a separate settings file whose path it is given.
// Nothing is kept between calls, so each one reads its source afresh.
constexpr std::size_t kInstallPathBytes = 260;
constexpr std::uint32_t kConfigChars = 260;
constexpr std::uint32_t kDeviceNameChars = 48;

}  // namespace

ConfigLocation LocateConfig(platform::IRegistryKey& key) {
    ConfigLocation location;
    std::array<std::uint8_t, kInstallPathBytes> buffer{};
    std::uint32_t size = kInstallPathBytes;
    if (key.QueryValue(u"installPath", buffer, size)) {
        // The text of a string value, never beyond the buffer.
        const std::u16string units = DecodeUtf16Le(buffer);
        // The whole buffer is decoded, so the text ends at the first NUL; with none, `find` gives
        // npos and `substr` keeps everything.
        location.installPath = units.substr(0, units.find(u'\0'));
        location.installPathRead = true;
    } else {
        // This default ends in a backslash, so the path below becomes c:\config.ini.
        location.installPath = kDefaultInstallPath;
    }
    // No separator: the registry value is expected to end with one.
    location.configFile = location.installPath + u"config.ini";
    return location;
}

std::uint32_t ReadUdpPort(platform::IProfileFiles& profiles, const std::u16string& configFile) {
    // The number is not range-checked here; UdpPortProblem judges the text as written.
    return profiles.GetPrivateProfileIntW(kServiceSection, u"udpport", kDefaultUdpPort,
                                          configFile.c_str());
}

std::u16string UdpPortProblem(platform::IProfileFiles& profiles, const std::u16string& configFile,
                              std::uint32_t port) {
    std::array<char16_t, kConfigChars> value{};
    profiles.GetPrivateProfileStringW(kServiceSection, u"udpport", u"", value.data(), kConfigChars,
                                      configFile.c_str());
    const std::u16string text(value.data());
    // An absent key and an empty value look the same here, and neither is reported.
    if (text.empty()) return {};
    std::uint32_t number = 0;
    // Five digits at most, so an accepted number cannot have wrapped; "005001" is reported for its
    // length.
    bool decimal = text.size() <= 5;
    for (const char16_t c : text) {
        if (c < u'0' || c > u'9') {
            decimal = false;
            break;
        }
        number = number * 10 + static_cast<std::uint32_t>(c - u'0');
    }
    if (decimal && number >= 1 && number <= 65535) return {};
    // Keeps the low 16 bits: 70000 becomes 4464, and 65536 becomes 0, which is worded as any free
    // port.
    const auto bound = static_cast<std::uint16_t>(port);
    return u"udpport \"" + text + u"\" is not a port of 1-65535: " +
           (bound == 0 ? std::u16string(u"any free port")
                       : u"port " + CQuenlowGlobal::ConvertUTF8ToUnicode(std::to_string(bound))) +
           u" is bound";
}

ServiceValues ReadServiceValues(platform::IProfileFiles& profiles,
                                const std::u16string& configFile) {
    std::array<char16_t, kConfigChars> value{};
    auto readText = [&](const char16_t* key) {
        // The buffer serves three keys in turn; clearing it keeps one key's text from showing up
        // under the next.
        value.fill(u'\0');
        profiles.GetPrivateProfileStringW(kServiceSection, key, u"", value.data(), kConfigChars,
                                          configFile.c_str());
        return std::u16string(value.data());
    };
    ServiceValues values;
    values.netIds = readText(u"netIds");
    values.netSetInf = readText(u"netSetInf");
    values.encoderDInf = readText(u"encoderDInf");
    // The unsigned result is stored as signed: 0xFFFFFFFF becomes -1.
    values.ipsvr = static_cast<std::int32_t>(
        profiles.GetPrivateProfileIntW(kServiceSection, u"ipsvr", 0, configFile.c_str()));
    return values;
}

DeviceSectionScan ScanDeviceSections(platform::IProfileFiles& profiles,
                                     const std::u16string& netSetInf,
                                     const std::u16string& netIds) {
    DeviceSectionScan scan;
    for (int n = 0; n < kDeviceSections; ++n) {
        const std::u16string section =
            u"Device " + CQuenlowGlobal::ConvertUTF8ToUnicode(std::to_string(n));
        std::array<char16_t, kDeviceNameChars> name{};
        profiles.GetPrivateProfileStringW(section.c_str(), u"DeviceName", u"", name.data(),
                                          kDeviceNameChars, netSetInf.c_str());
        scan.deviceNames.emplace_back(name.data());
        // Tested before the comparison, so an empty `netIds` never matches an unnamed section. A
        // gap ends the scan too: without a name in "Device 1", "Device 2" is not looked at.
        if (scan.deviceNames.back().empty()) break;
        if (scan.deviceNames.back() == netIds) {
            scan.section = section;
            break;
        }
    }
    // Ten sections that all belong to other adapters are not this device's either.
    return scan;
}

}  // namespace korvane
