// SPDX-License-Identifier: MIT
#include "platform/win32/connection_name.h"

#include <array>
#include <cstdint>

#include "base/utf.h"
#include "base/utf16le.h"
#include "platform/text_codec.h"

namespace korvane::platform {
namespace {

// Finds an adapter's connection name in the registry: the id becomes a key path, the key's "Name"
// value is read into a fixed buffer, cut at its first NUL and converted to the ANSI code page. A
// missing key and an unreadable name fail with different reasons.
constexpr std::size_t kNameUnits = 64;  // 128 bytes, terminator included

// The "Name" value up to its first NUL; false when it cannot be read or holds no NUL.
bool QueryName(IRegistryKey& key, std::u16string& name) {
    std::array<std::uint8_t, kNameUnits * 2> buffer{};
    std::uint32_t size = static_cast<std::uint32_t>(buffer.size());
    if (!key.QueryValue(u"Name", buffer, size)) return false;
    // Decodes the whole buffer, whatever `size` says; the cut at the first NUL drops what lies
    // behind the text.
    const std::u16string units = DecodeUtf16Le(buffer);
    const std::size_t end = units.find(u'\0');
    if (end == std::u16string::npos) return false;
    name = units.substr(0, end);
    return true;
}

}  // namespace

Result<std::string> ReadConnectionName(IRegistry& registry, const std::string& adapterId) {
    std::u16string wideId = Utf8ToUtf16(adapterId);
    // Cuts the id at an embedded NUL, which would otherwise end up inside the key path.
    wideId.resize(std::u16string_view(wideId.c_str()).size());
    const auto key = registry.OpenLocalMachineKey(ConnectionKeyPath(wideId), RegistryView::Bits64);
    if (!key || *key == nullptr) return Outcome::Failed("no network connection for " + adapterId);
    std::u16string name;
    if (!QueryName(**key, name)) return Outcome::Failed("no connection name for " + adapterId);
    // An empty name was still read, so it is a success.
    return name.empty() ? std::string() : WideToAnsi(name);
}

}  // namespace korvane::platform
