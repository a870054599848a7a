// SPDX-License-Identifier: MIT
#include "device/device_files.h"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "base/utf.h"
#include "base/utf16le.h"
#include "netconfig/regedit_ctrl.h"
#include "platform/registry.h"
#include "platform/windows_path.h"

namespace korvane {
namespace {

// Finds config.ini through the registry, reads and writes the profile sections that describe a
// device, and composes the first set of those files. LocateConfig comes first, since the readers
// of section "service" take the location it returns. The `netSetInf` and `netIds` read there are
// what ScanDeviceSections needs, and the section it finds is what the status and address calls
// work on. Nothing is cached here: each read goes to the profile files again. Layout only returns
// texts and leaves writing them to its caller.
constexpr char16_t kServiceSection[] = u"service";
constexpr char16_t kDefaultInstallPath[] = u"c:\\";
constexpr char kEncoderFile[] = "D:\\encoder\\Encoder.cfg";
constexpr char16_t kServerSection[] = u"Golbal";
constexpr char16_t kServerKey[] = u"ServerIP";

// The buffers the registry and key-list calls are given.
constexpr std::size_t kInstallPathBytes = 260;
constexpr std::uint32_t kKeyListChars = 8192;

// One value read whole, or none. The buffer has room for one unit more than `longest` and the
// terminator: a call that fills it (both backends then return size - 1) met a longer value,
// which would have come back cut.
template <class C, class Call>
std::optional<std::basic_string<C>> ReadWhole(std::uint32_t longest, Call call) {
    const std::uint32_t size = longest + 2;
    std::vector<C> buffer(size, C{});
    const std::uint32_t n = call(buffer.data(), size);
    if (n + 1 >= size) return std::nullopt;
    return std::basic_string<C>(buffer.data());
}

std::string Utf8(const std::u16string& text) { return Utf16ToUtf8(text); }

// Entries keep the order given and nothing is escaped: "service" with ipsvr and 1 gives
// "[service]", a newline, "ipsvr=1" and a newline.
std::string SectionText(const std::string& name,
                        const std::vector<std::pair<std::string, std::string>>& entries) {
    std::string text = "[" + name + "]\n";
    for (const auto& [key, value] : entries) text += key + "=" + value + "\n";
    return text;
}

// Profile keys match regardless of case, so "UDPPort" must equal "udpport". Only A to Z are
// folded, which is enough for the ASCII names compared here. The parameters are copies because
// they are lowered in place.
bool SameKey(std::u16string a, std::u16string b) {
    const auto lower = [](char16_t c) {
        return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + (u'a' - u'A')) : c;
    };
    std::transform(a.begin(), a.end(), a.begin(), lower);
    std::transform(b.begin(), b.end(), b.begin(), lower);
    return a == b;
}

// Why the key did not open with full access; the system's registry gives no reason.
std::string FullAccessRefusal(const Outcome& open) {
    if (!open.reason().empty()) return open.reason();
    return CDeviceFiles::ResponderKeyText() + " does not open with full access";
}

}  // namespace

bool ServiceValues::Cut(std::string_view key) const {
    return std::find(cutKeys.begin(), cutKeys.end(), key) != cutKeys.end();
}

std::string CutValueText(std::string_view key) {
    return std::string(key) + " is longer than " + std::to_string(kLongestServiceValue) +
           " characters and is not read";
}

std::string CDeviceFiles::ResponderKeyText() {
    return "HKEY_LOCAL_MACHINE\\" + Utf16ToUtf8(kResponderKey);
}

std::string CDeviceFiles::EncoderConfigFile() { return kEncoderFile; }

Result<ConfigLocation> CDeviceFiles::LocateConfig() {
    // Software that writes the value may be 32-bit, and so writes the 32-bit view.
    std::optional<Outcome> refused;
    std::optional<ConfigLocation> opened;
    for (const platform::RegistryView view :
         {platform::RegistryView::Bits64, platform::RegistryView::Bits32}) {
        CRegeditCtrl regedit;
        ConfigLocation location;
        location.view = view;
        if (Outcome open = regedit.Open(registry, kResponderKey, view); !open) {
            if (!regedit.OpenToRead(registry, kResponderKey, view)) {
                if (!refused) refused = std::move(open);
                continue;
            }
            location.keyNotWritable = FullAccessRefusal(open);
        }
        std::array<std::uint8_t, kInstallPathBytes> buffer{};
        std::uint32_t size = kInstallPathBytes;
        if (regedit.Key()->QueryValue(u"installPath", buffer, size)) {
            // The text of a string value, never beyond the buffer.
            const std::u16string units = DecodeUtf16Le(buffer);
            location.installPath = units.substr(0, units.find(u'\0'));
            location.installPathRead = true;
            opened = std::move(location);
            break;
        }
        if (!opened) opened = std::move(location);
    }
    if (!opened) return *refused;
    if (!opened->installPathRead) opened->installPath = kDefaultInstallPath;
    // No separator: the registry value is expected to end with one.
    opened->configFile = opened->installPath + u"config.ini";
    return *opened;
}

Outcome CDeviceFiles::KeyWritable(const ConfigLocation& location) {
    CRegeditCtrl regedit;
    const Outcome open = regedit.Open(registry, kResponderKey, location.view);
    if (open) return open;
    return Outcome::Failed(FullAccessRefusal(open));
}

Outcome CDeviceFiles::ConfigReadable(const ConfigLocation& location) {
    return profiles.Readable(location.configFile.c_str());
}

UdpPortSetting CDeviceFiles::ReadUdpPort(const ConfigLocation& location) {
    UdpPortSetting port;
    port.value = profiles.GetPrivateProfileIntW(kServiceSection, u"udpport", kDefaultUdpPort,
                                                location.configFile.c_str());
    const auto text = ReadServiceText(location, u"udpport");
    port.cut = !text;
    port.text = text.value_or(u"");
    return port;
}

std::optional<std::u16string> CDeviceFiles::ReadServiceText(const ConfigLocation& location,
                                                            const char16_t* key) {
    return ReadWhole<char16_t>(kLongestServiceValue, [&](char16_t* buffer, std::uint32_t size) {
        return profiles.GetPrivateProfileStringW(kServiceSection, key, u"", buffer, size,
                                                 location.configFile.c_str());
    });
}

ServiceValues CDeviceFiles::ReadServiceValues(const ConfigLocation& location) {
    ServiceValues values;
    auto readText = [&](const char16_t* key) {
        auto text = ReadServiceText(location, key);
        if (!text) values.cutKeys.push_back(Utf16ToUtf8(key));
        return text.value_or(u"");
    };
    values.netIds = readText(u"netIds");
    values.netSetInf = readText(u"netSetInf");
    values.encoderDInf = readText(u"encoderDInf");
    values.ipsvr = static_cast<std::int32_t>(
        profiles.GetPrivateProfileIntW(kServiceSection, u"ipsvr", 0, location.configFile.c_str()));
    const ServiceValues change = ReadChangeValues(location);
    values.commissionMinutes = change.commissionMinutes;
    values.managers = change.managers;
    values.cutKeys.insert(values.cutKeys.end(), change.cutKeys.begin(), change.cutKeys.end());
    return values;
}

ServiceValues CDeviceFiles::ReadChangeValues(const ConfigLocation& location) {
    ServiceValues values;
    for (const auto& [key, value] : {std::pair{u"commissionMinutes", &values.commissionMinutes},
                                     std::pair{u"managers", &values.managers}}) {
        const auto text = ReadServiceText(location, key);
        if (!text) values.cutKeys.push_back(Utf16ToUtf8(key));
        *value = text.value_or(u"");
    }
    return values;
}

std::vector<ServiceEntry> CDeviceFiles::ServiceEntries(const ConfigLocation& location) {
    std::vector<char16_t> list(kKeyListChars);
    const std::uint32_t n = profiles.GetPrivateProfileStringW(
        kServiceSection, nullptr, u"", list.data(), kKeyListChars, location.configFile.c_str());
    std::vector<std::u16string> keys;
    std::size_t begin = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (list[i] != u'\0') continue;
        if (i > begin) keys.emplace_back(list.data() + begin, i - begin);
        begin = i + 1;
    }
    const auto absent = [&](const char16_t* key) {
        return std::none_of(keys.begin(), keys.end(),
                            [&](const std::u16string& k) { return SameKey(k, key); });
    };
    const UdpPortSetting port = ReadUdpPort(location);
    const ServiceValues values = ReadServiceValues(location);
    const auto text = [&](const char* key, const std::u16string& value) {
        return ServiceEntry{key, Utf16ToUtf8(value), absent(Utf8ToUtf16(key).c_str()), false,
                            values.Cut(key)};
    };
    return {
        {"udpport", std::to_string(static_cast<std::int32_t>(port.value)), absent(u"udpport"),
         true, port.cut},
        text("netIds", values.netIds),
        text("netSetInf", values.netSetInf),
        text("encoderDInf", values.encoderDInf),
        {"ipsvr", std::to_string(values.ipsvr), absent(u"ipsvr"), true},
        text("commissionMinutes", values.commissionMinutes),
        text("managers", values.managers),
    };
}

DeviceSectionScan CDeviceFiles::ScanDeviceSections(const std::u16string& netSetInf,
                                                   const std::u16string& netIds) {
    DeviceSectionScan scan;
    for (int n = 0; n < kDeviceSections; ++n) {
        const std::u16string section = u"Device " + Utf8ToUtf16(std::to_string(n));
        const auto name =
            ReadWhole<char16_t>(kLongestDeviceName, [&](char16_t* buffer, std::uint32_t size) {
                return profiles.GetPrivateProfileStringW(section.c_str(), u"DeviceName", u"",
                                                         buffer, size, netSetInf.c_str());
            });
        scan.deviceNames.push_back(name.value_or(u""));
        // Its first characters could be this device's name; the section is someone else's.
        if (!name) {
            scan.cutNames.push_back(n);
            continue;
        }
        if (scan.deviceNames.back().empty()) break;
        if (scan.deviceNames.back() == netIds) {
            scan.section = section;
            break;
        }
    }
    // Ten sections that all belong to other adapters are not this device's either.
    return scan;
}

// A missing "Status" reads as 0, so it does not ask for the settings to be applied.
std::uint32_t CDeviceFiles::ReadStatus(const std::u16string& section,
                                       const std::u16string& netSetInf) {
    return profiles.GetPrivateProfileIntW(section.c_str(), u"Status", 0, netSetInf.c_str());
}

Result<StoredAddress> CDeviceFiles::ReadStoredAddress(const std::u16string& section,
                                                      const std::u16string& netSetInf) {
    const std::string file = Utf8(netSetInf);
    const std::string name = Utf8(section);
    std::vector<std::string> cut;
    auto readText = [&](const char* key) {
        auto text = ReadWhole<char>(kLongestStoredValue, [&](char* buffer, std::uint32_t size) {
            return profiles.GetPrivateProfileStringA(name.c_str(), key, "", buffer, size,
                                                     file.c_str());
        });
        if (!text) cut.emplace_back(key);
        return text.value_or("");
    };
    StoredAddress address;
    address.deviceName = readText("DeviceName");
    // Read in the file's key order, which a cut list names them in.
    address.ip = readText("IP");
    address.gateway = readText("Gateway");
    address.mask = readText("SubNetMask");
    address.dns = readText("DNS");
    if (cut.empty()) return address;
    std::string keys;
    for (const std::string& key : cut) keys += (keys.empty() ? "" : ", ") + key;
    return Outcome::Failed(keys + " of " + name + " " + (cut.size() == 1 ? "is" : "are") +
                           " longer than " + std::to_string(kLongestStoredValue) +
                           " bytes and not read");
}

std::string CDeviceFiles::ReadEncoderServerIp() {
    const std::string section = Utf8(kServerSection);
    const std::string key = Utf8(kServerKey);
    // A value too long to read whole is not put back cut: none is.
    return ReadWhole<char>(kLongestStoredValue, [&](char* buffer, std::uint32_t size) {
               return profiles.GetPrivateProfileStringA(section.c_str(), key.c_str(), "", buffer,
                                                        size, kEncoderFile);
           })
        .value_or("");
}

Outcome CDeviceFiles::Kept(bool written, const std::string& what, const std::string& value,
                           const std::string& held) {
    if (!written) {
        const std::string why = profiles.LastWriteFailure();
        return Outcome::Failed(what + " not written" + (why.empty() ? "" : ": " + why));
    }
    // A write can be taken and still not kept: a file replaced meanwhile, a value cut.
    if (held != value) {
        return Outcome::Failed(what + " reads back as \"" + held + "\", not \"" + value + "\"");
    }
    return Outcome::Done();
}

Outcome CDeviceFiles::KeptA(bool written, const std::string& section, const std::string& key,
                            const std::string& value, const std::string& file) {
    std::string held;
    if (written) {
        held = ReadWhole<char>(kLongestStoredValue, [&](char* buffer, std::uint32_t size) {
                   return profiles.GetPrivateProfileStringA(section.c_str(), key.c_str(), "",
                                                            buffer, size, file.c_str());
               }).value_or("(too long to read whole)");
    }
    return Kept(written, section + "/" + key + " of " + file, value, held);
}

Outcome CDeviceFiles::KeptW(bool written, const std::u16string& section, const std::u16string& key,
                            const std::u16string& value, const std::u16string& file) {
    std::u16string held;
    if (written) {
        held = ReadWhole<char16_t>(kLongestServiceValue, [&](char16_t* buffer, std::uint32_t size) {
                   return profiles.GetPrivateProfileStringW(section.c_str(), key.c_str(), u"",
                                                            buffer, size, file.c_str());
               }).value_or(u"(too long to read whole)");
    }
    return Kept(written, Utf8(section) + "/" + Utf8(key) + " of " + Utf8(file), Utf8(value),
                Utf8(held));
}

Outcome CDeviceFiles::ClearStatus(const std::u16string& section, const std::u16string& netSetInf) {
    const bool written =
        profiles.WritePrivateProfileStringW(section.c_str(), u"Status", u"0", netSetInf.c_str());
    return KeptW(written, section, u"Status", u"0", netSetInf);
}

Outcome CDeviceFiles::SignalReconnect(const std::u16string& section,
                                      const std::u16string& netSetInf) {
    const bool written = profiles.WritePrivateProfileStringW(section.c_str(), u"reconnect", u"1",
                                                             netSetInf.c_str());
    return KeptW(written, section, u"reconnect", u"1", netSetInf);
}

Outcome CDeviceFiles::WriteAddress(const std::u16string& section, const std::u16string& netSetInf,
                                   const StoredAddress& address) {
    const std::string file = Utf8(netSetInf);
    const std::string name = Utf8(section);
    const std::array<platform::ProfileEntryA, 5> entries{{{"IP", address.ip.c_str()},
                                                          {"Gateway", address.gateway.c_str()},
                                                          {"SubNetMask", address.mask.c_str()},
                                                          {"DNS", address.dns.c_str()},
                                                          {"reconnect", "1"}}};
    const bool written = profiles.WritePrivateProfileEntriesA(name.c_str(), entries, file.c_str());
    for (const platform::ProfileEntryA& entry : entries) {
        if (Outcome kept = KeptA(written, name, entry.key, entry.value, file); !kept) return kept;
    }
    return Outcome::Done();
}

Outcome CDeviceFiles::WriteEncoderServerIp(const std::string& ip) {
    const std::string section = Utf8(kServerSection);
    const std::string key = Utf8(kServerKey);
    const bool written =
        profiles.WritePrivateProfileStringA(section.c_str(), key.c_str(), ip.c_str(), kEncoderFile);
    return KeptA(written, section, key, ip, kEncoderFile);
}

Outcome CDeviceFiles::WriteServerIp(const std::u16string& encoderDInf,
                                    const std::u16string& serverIp) {
    const bool written = profiles.WritePrivateProfileStringW(kServerSection, kServerKey,
                                                             serverIp.c_str(), encoderDInf.c_str());
    return KeptW(written, kServerSection, kServerKey, serverIp, encoderDInf);
}

std::vector<LayoutFile> CDeviceFiles::Layout(const platform::HostConfig& host,
                                             const DeviceLayoutPaths& paths,
                                             const std::string& interfaceName,
                                             const AdapterSettings& settings) {
    const std::string ip = Utf16ToUtf8(settings.ip);
    // One text serves both encoder files, so they start with the same address.
    const std::string serverIp = SectionText(Utf8(kServerSection), {{Utf8(kServerKey), ip}});
    std::vector<LayoutFile> files;
    if (const std::string registryFile = platform::RegistryFilePath(host); !registryFile.empty()) {
        files.push_back(
            {registryFile, SectionText(ResponderKeyText(), {{"installPath", paths.installPath}})});
    }
    // These texts must agree with the readers above. `interfaceName` goes into both "netIds" and
    // "DeviceName", so ScanDeviceSections finds "Device 0" at once. Only the places to write to
    // pass through HostPath; the paths inside the texts stay drive paths. "commissionMinutes" and
    // "managers" are left out and therefore read as "", meaning no limit.
    const std::vector<LayoutFile> named{
        {platform::HostPath(host, paths.installPath + "config.ini"),
         SectionText(Utf8(kServiceSection), {{"udpport", std::to_string(kDefaultUdpPort)},
                                             {"netIds", interfaceName},
                                             {"netSetInf", paths.netSetInf},
                                             {"encoderDInf", paths.encoderDInf},
                                             {"ipsvr", "1"}})},
        {platform::HostPath(host, paths.netSetInf),
         SectionText("Device 0", {{"DeviceName", interfaceName},
                                  {"IP", ip},
                                  {"SubNetMask", Utf16ToUtf8(settings.mask)},
                                  {"Gateway", Utf16ToUtf8(settings.gateway)},
                                  {"DNS", Utf16ToUtf8(settings.dns)},
                                  {"Status", "0"}})},
        {platform::HostPath(host, kEncoderFile), serverIp},
        {platform::HostPath(host, paths.encoderDInf), serverIp},
    };
    // Appended after the registry file, if there is one, to keep that file first in the list.
    files.insert(files.end(), named.begin(), named.end());
    return files;
}

Outcome CDeviceFiles::WriteInstallPath(const DeviceLayoutPaths& paths) {
    // The 64-bit view, the only one on a 32-bit system: the responder reads it first, so a
    // value there is the one in force whatever the 32-bit view holds.
    auto key = registry.CreateLocalMachineKey(kResponderKey, platform::RegistryView::Bits64);
    if (!key) return key.outcome();
    // Stored exactly as given. LocateConfig appends "config.ini" directly, as Layout does, so the
    // path must end with a separator: "C:\korvane\" leads to "C:\korvane\config.ini".
    return (*key)->SetStringValue(u"installPath", Utf8ToUtf16(paths.installPath));
}

}  // namespace korvane
