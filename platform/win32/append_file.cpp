// SPDX-License-Identifier: MIT
#include "platform/win32/append_file.h"

#include <windows.h>

#include "base/utf.h"
#include "platform/win32/file_store.h"
#include "platform/win32/wide_text.h"

namespace korvane::platform {
namespace {

class CWin32AppendFile final : public IAppendFile {
public:
    CWin32AppendFile(HANDLE file, std::string path) : file(file), path(std::move(path)) {}
    ~CWin32AppendFile() override { ::CloseHandle(file); }
    CWin32AppendFile(const CWin32AppendFile&) = delete;
    CWin32AppendFile& operator=(const CWin32AppendFile&) = delete;

    Outcome Append(std::string_view bytes) override {
        DWORD written = 0;
        if (!::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) {
            return Outcome::Failed(path + ": " + SystemMessage(::GetLastError()));
        }
        if (written != bytes.size()) {
            return Outcome::Failed(ShortAppendReason(path, written, bytes.size()));
        }
        return Outcome::Done();
    }

private:
    const HANDLE file;
    const std::string path;
};

}  // namespace

Result<std::unique_ptr<IAppendFile>> CWin32AppendFiles::OpenForAppend(const std::string& path,
                                                                      bool makeFolders) {
    if (makeFolders) {
        const std::size_t cut = path.find_last_of("/\\");
        if (cut != std::string::npos && cut > 0) {
            if (const Outcome made = CWin32FileStore().CreateFolders(path.substr(0, cut)); !made) {
                return made;
            }
        }
    }
    HANDLE file = ::CreateFileW(AsWide(Utf8ToUtf16(path).c_str()), FILE_APPEND_DATA,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return Outcome::Failed(path + ": " + SystemMessage(::GetLastError()));
    }
    return std::unique_ptr<IAppendFile>(std::make_unique<CWin32AppendFile>(file, path));
}

UserPlace UserPlaceFrom(const std::function<const char*(const char*)>& lookup) {
    const auto text = [&lookup](const char* name) {
        const char* value = lookup(name);
        return value != nullptr ? std::string(value) : std::string();
    };
    return {text("LOCALAPPDATA"), text("USERNAME"), text("COMPUTERNAME")};
}

}  // namespace korvane::platform
