// SPDX-License-Identifier: MIT
#include "platform/win32/registry.h"

#include <windows.h>

#include "platform/win32/wide_text.h"

namespace korvane::platform {
namespace {

// Opens or creates keys below HKEY_LOCAL_MACHINE in the 32-bit or 64-bit view and reads and writes
// their values. CWin32Registry does the opening and wraps each handle in a CWin32RegistryKey,
// which the caller owns and whose destruction closes the handle. Names and paths arrive as views
// without a sure terminator, so each is copied into a string before the system sees it.
REGSAM ViewFlag(RegistryView view) {
    return view == RegistryView::Bits64 ? KEY_WOW64_64KEY : KEY_WOW64_32KEY;
}

// Sole owner of an open handle. Copying is ruled out because two copies would close the same
// handle twice.
class CWin32RegistryKey final : public IRegistryKey {
public:
    explicit CWin32RegistryKey(HKEY key) : key(key) {}
    CWin32RegistryKey(const CWin32RegistryKey&) = delete;
    CWin32RegistryKey& operator=(const CWin32RegistryKey&) = delete;
    ~CWin32RegistryKey() override { ::RegCloseKey(key); }

    bool QueryValue(std::u16string_view name, std::span<std::uint8_t> buffer,
                    std::uint32_t& size) override {
        const std::u16string terminated(name);
        // Goes in as the buffer's capacity in bytes and comes out as the number of bytes stored.
        DWORD bytes = static_cast<DWORD>(buffer.size());
        // The value's type is not examined: the caller reads the bytes as text.
        const LSTATUS status = ::RegQueryValueExW(key, AsWide(terminated.c_str()), nullptr, nullptr,
                                                  buffer.data(), &bytes);
        // A value too large for a non-empty buffer ends here too, as ERROR_MORE_DATA. `size` is
        // left as it was, so it means something only after true.
        if (status != ERROR_SUCCESS) return false;
        size = bytes;
        return true;
    }

    Outcome SetStringValue(std::u16string_view name, std::u16string_view value) override {
        const std::u16string terminatedName(name);
        const std::u16string data(value);
        // The length is in bytes and takes in the terminating null: "on" is 2 + 1 units, so 6
        // bytes.
        const LSTATUS status =
            ::RegSetValueExW(key, AsWide(terminatedName.c_str()), 0, REG_SZ,
                             reinterpret_cast<const BYTE*>(data.c_str()),
                             static_cast<DWORD>((data.size() + 1) * sizeof(char16_t)));
        if (status != ERROR_SUCCESS) {
            return Outcome::Failed(SystemMessage(static_cast<unsigned long>(status)));
        }
        return Outcome::Done();
    }

private:
    HKEY key;
};

}  // namespace

namespace {

Result<std::unique_ptr<IRegistryKey>> OpenKey(std::u16string_view path, RegistryView view,
                                              REGSAM access) {
    const std::u16string terminated(path);
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, AsWide(terminated.c_str()), 0,
                        access | ViewFlag(view), &key) != ERROR_SUCCESS) {
        // No reason, as before: the start traces the key that did not open.
        return Outcome::Failed({});
    }
    return std::unique_ptr<IRegistryKey>(std::make_unique<CWin32RegistryKey>(key));
}

}  // namespace

Result<std::unique_ptr<IRegistryKey>> CWin32Registry::OpenLocalMachineKey(std::u16string_view path,
                                                                          RegistryView view) {
    return OpenKey(path, view, KEY_ALL_ACCESS);
}

Result<std::unique_ptr<IRegistryKey>> CWin32Registry::OpenLocalMachineKeyToRead(
    std::u16string_view path, RegistryView view) {
    return OpenKey(path, view, KEY_READ);
}

Result<std::unique_ptr<IRegistryKey>> CWin32Registry::CreateLocalMachineKey(
    std::u16string_view path, RegistryView view) {
    const std::u16string terminated(path);
    HKEY key = nullptr;
    // Opens the key if it is there, otherwise creates it along with missing parents. Non-volatile
    // keys survive a restart of the system.
    const LSTATUS status = ::RegCreateKeyExW(
        HKEY_LOCAL_MACHINE, AsWide(terminated.c_str()), 0, nullptr, REG_OPTION_NON_VOLATILE,
        KEY_ALL_ACCESS | ViewFlag(view), nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS) {
        return Outcome::Failed(SystemMessage(static_cast<unsigned long>(status)));
    }
    return std::unique_ptr<IRegistryKey>(std::make_unique<CWin32RegistryKey>(key));
}

// The system keeps HKEY_LOCAL_MACHINE itself.
std::string RegistryFilePath(const HostConfig& /*config*/) { return {}; }

}  // namespace korvane::platform
