// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/profile_files.h"
#include "platform/registry.h"

namespace korvane {

// Where the responder finds its configuration, and how it reads it: shared by the responder
// and the tools that tell what a responder would use.

// Its "installPath" value is the folder of config.ini.
inline constexpr char16_t kResponderKey[] = u"SOFTWARE\\Quenlow";
inline constexpr char16_t kServiceSection[] = u"service";
inline constexpr std::int32_t kDefaultUdpPort = 5001;
inline constexpr char16_t kDefaultInstallPath[] = u"c:\\";
inline constexpr char kEncoderConfigFile[] = "D:\\encoder\\Encoder.cfg";
inline constexpr int kDeviceSections = 10;

struct ConfigLocation {
    bool installPathRead = false;  // false: the value could not be read, the default applies
    std::u16string installPath;
    std::u16string configFile;
};

// The folder and path of config.ini from the open responder key.
ConfigLocation LocateConfig(platform::IRegistryKey& key);

std::uint32_t ReadUdpPort(platform::IProfileFiles& profiles, const std::u16string& configFile);
// Why "udpport" as written cannot be the port meant (not a decimal number of 1-65535), saying
// which port is bound all the same; "" when it is one, or absent.
// `port` is the value read as an integer.
std::u16string UdpPortProblem(platform::IProfileFiles& profiles, const std::u16string& configFile,
                              std::uint32_t port);

struct ServiceValues {
    std::u16string netIds;
    std::u16string netSetInf;
    std::u16string encoderDInf;
    std::int32_t ipsvr = 0;
};

// Everything of section "service" but "udpport", read after the port is bound.
ServiceValues ReadServiceValues(platform::IProfileFiles& profiles,
                                const std::u16string& configFile);

struct DeviceSectionScan {
    std::u16string section;  // empty: the device has no section
    // The "DeviceName" of each section looked at, in order; an empty last one ended the scan.
    std::vector<std::u16string> deviceNames;
};

// This device's section of the device settings file: the first "Device N" whose "DeviceName"
// equals `netIds`, looked for up to the first section without a name.
DeviceSectionScan ScanDeviceSections(platform::IProfileFiles& profiles,
                                     const std::u16string& netSetInf, const std::u16string& netIds);

}  // namespace korvane
