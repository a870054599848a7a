// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/ipv4_settings.h"
#include "base/outcome.h"
#include "netconfig/net_adapter.h"
#include "platform/host_config.h"
#include "platform/profile_files.h"
#include "platform/registry.h"

namespace korvane {

// The device's files as the responder and korvanectl's device commands see them: the registry
// key naming the folder of config.ini, its section "service", the device settings file
// ("netSetInf") with one "Device N" section per adapter, and the encoder files that get the
// server address. Every section and key name of them lives in this store, and so do the
// profile calls' buffer sizes.

// Its "installPath" value is the folder of config.ini.
inline constexpr char16_t kResponderKey[] = u"SOFTWARE\\Quenlow";
inline constexpr std::int32_t kDefaultUdpPort = 5001;
inline constexpr int kDeviceSections = 10;
// The longest values the responder takes whole: section "service" (characters), a section's
// "DeviceName" (characters) and its stored address texts (bytes). A longer value is never cut
// to these; it reads as not understood.
inline constexpr std::uint32_t kLongestServiceValue = 259;
inline constexpr std::uint32_t kLongestDeviceName = 47;
inline constexpr std::uint32_t kLongestStoredValue = 127;

struct ConfigLocation {
    bool installPathRead = false;  // false: the value could not be read, the default applies
    std::u16string installPath;
    std::u16string configFile;
    // Where "installPath" was read, or else the first view whose key opened.
    platform::RegistryView view = platform::RegistryView::Bits64;
    // Why the key opened to read only ("" when it opened with full access): a device whose
    // files cannot be written still answers searches, but must not take on a change.
    std::string keyNotWritable;
};

// Section "service" of config.ini, but for "udpport".
struct ServiceValues {
    std::u16string netIds;
    std::u16string netSetInf;
    std::u16string encoderDInf;
    std::int32_t ipsvr = 0;
    // Who may change the device, as written ("" when absent: no limit). Kept as text so that a
    // value that is not understood is told, never taken for no limit.
    std::u16string commissionMinutes;  // SetAddress acted on only this long after the start
    std::u16string managers;           // SetAddress acted on only from these addresses/blocks
    // The keys whose value is longer than kLongestServiceValue: each reads as "" and is listed
    // here, so that no part of it is ever taken for the value written.
    std::vector<std::string> cutKeys;

    bool Cut(std::string_view key) const;
};

// "<key> is longer than 259 characters and is not read", for a key of `cutKeys`.
std::string CutValueText(std::string_view key);

// "udpport" as a number (how the port is bound) and as written ("" when absent).
struct UdpPortSetting {
    std::uint32_t value = kDefaultUdpPort;
    std::u16string text;  // "" when cut
    bool cut = false;     // longer than kLongestServiceValue: not the port written, whatever it reads as
};

// One key of section "service" as a tool shows it.
struct ServiceEntry {
    std::string name;
    std::string value;
    bool isDefault = false;  // the key is absent, the responder's default applies
    bool isNumber = false;
    bool cut = false;  // too long to be read whole: `value` is ""
};

struct DeviceSectionScan {
    std::u16string section;  // empty: the device has no section
    // The "DeviceName" of each section looked at, in order; an empty last one ended the scan.
    std::vector<std::u16string> deviceNames;
    // The sections whose "DeviceName" is longer than kLongestDeviceName: they match no netIds
    // (their name is "" in `deviceNames`) and the scan goes on.
    std::vector<int> cutNames;
};

// Settings as the device settings file keeps them, with the adapter they belong to.
struct StoredAddress : Ipv4Settings {
    std::string deviceName;
};

// One file of the layout that `device init` writes.
struct LayoutFile {
    std::string hostPath;
    std::string text;
};

// Where `device init` puts what it names; drive paths, so that the whole layout lives below
// the root and moves with it.
struct DeviceLayoutPaths {
    std::string installPath = "C:\\korvane\\";
    std::string netSetInf = "D:\\encoder\\NetSet.ini";
    std::string encoderDInf = "D:\\encoder\\EncoderD.cfg";
};

class CDeviceFiles {
public:
    CDeviceFiles(platform::IProfileFiles& profiles, platform::IRegistry& registry)
        : profiles(profiles), registry(registry) {}

    // "HKEY_LOCAL_MACHINE\SOFTWARE\Quenlow", as tools name the key.
    static std::string ResponderKeyText();
    // The encoder's own file, which gets the new server address of every change.
    static std::string EncoderConfigFile();
    // Where config.ini is, from the responder's key: "installPath" of the 64-bit view, or where
    // it is absent there, of the 32-bit view. A key that opens to read only is read all the same
    // (keyNotWritable says why). Fails when the key opens in neither, saying why it did not in
    // the 64-bit view.
    Result<ConfigLocation> LocateConfig();
    // Whether the key of `location` opens with full access now.
    Outcome KeyWritable(const ConfigLocation& location);
    Outcome ConfigReadable(const ConfigLocation& location);

    UdpPortSetting ReadUdpPort(const ConfigLocation& location);
    ServiceValues ReadServiceValues(const ConfigLocation& location);
    // Only who may change the device ("commissionMinutes", "managers"), as it stands now: the
    // responder reads it again for every SetAddress.
    ServiceValues ReadChangeValues(const ConfigLocation& location);
    // Every key of section "service" as read ("udpport" as its number), in the file's order of
    // importance, each telling whether the file holds it at all.
    std::vector<ServiceEntry> ServiceEntries(const ConfigLocation& location);

    // This device's section of the device settings file: the first "Device N" whose
    // "DeviceName" equals `netIds`, looked for up to the first section without a name.
    DeviceSectionScan ScanDeviceSections(const std::u16string& netSetInf,
                                         const std::u16string& netIds);
    // "Status" of the device's section: 1 asks for the stored settings to be applied again.
    std::uint32_t ReadStatus(const std::u16string& section, const std::u16string& netSetInf);
    // Fails, naming the key, when a value is longer than kLongestStoredValue bytes.
    Result<StoredAddress> ReadStoredAddress(const std::u16string& section,
                                            const std::u16string& netSetInf);
    // "Golbal"/"ServerIP" of the encoder's own file as it is now.
    std::string ReadEncoderServerIp();

    // Each write below is read back: done only when the file holds what was written. A failure
    // names the file, the section and the key, and says why (a full disk, a read-only file
    // system, no permission, or the text read back).
    //
    // "Status" back to 0 once the stored settings are applied.
    Outcome ClearStatus(const std::u16string& section, const std::u16string& netSetInf);
    // "reconnect" = 1: the encoder software reconnects.
    Outcome SignalReconnect(const std::u16string& section, const std::u16string& netSetInf);
    // The new address with the old one's "reconnect" set, as one change of the file: a section
    // with the new address and the old mask, left by a kill or a power cut, would be applied
    // at the next start.
    Outcome WriteAddress(const std::u16string& section, const std::u16string& netSetInf,
                         const StoredAddress& address);
    // "Golbal"/"ServerIP" of the encoder's own file, and of `encoderDInf`.
    Outcome WriteEncoderServerIp(const std::string& ip);
    Outcome WriteServerIp(const std::u16string& encoderDInf, const std::u16string& serverIp);

    // The files of a device that serves `interfaceName` with its current `settings`, at their
    // paths on `host`; where the registry is a file, the first one is the registry's.
    static std::vector<LayoutFile> Layout(const platform::HostConfig& host,
                                          const DeviceLayoutPaths& paths,
                                          const std::string& interfaceName,
                                          const AdapterSettings& settings);
    // "installPath" set in the registry, in place (the registry holds other keys too), in the
    // view the responder looks at first.
    Outcome WriteInstallPath(const DeviceLayoutPaths& paths);

private:
    // A value of section "service", or none when it is longer than kLongestServiceValue.
    std::optional<std::u16string> ReadServiceText(const ConfigLocation& location,
                                                  const char16_t* key);
    // Why `written` is false, or whether what the file holds now is `value`; the key and the
    // file read back through the same kind of call that wrote them.
    Outcome KeptA(bool written, const std::string& section, const std::string& key,
                  const std::string& value, const std::string& file);
    Outcome KeptW(bool written, const std::u16string& section, const std::u16string& key,
                  const std::u16string& value, const std::u16string& file);
    Outcome Kept(bool written, const std::string& what, const std::string& value,
                 const std::string& held);

    platform::IProfileFiles& profiles;
    platform::IRegistry& registry;
};

}  // namespace korvane
