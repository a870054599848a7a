// SPDX-License-Identifier: MIT
#include "platform/win32/file_store.h"

#include <windows.h>

#include <algorithm>

#include "base/utf.h"
#include "platform/win32/wide_text.h"

namespace korvane::platform {
namespace {

// Reads and writes whole files by UTF-8 paths, converted to UTF-16 for the system calls. A write
// fills a temporary file beside its final step: the content is flushed and then renamed to the
// target, so the target name never shows a half-written file. The open temporary also keeps
// writers apart, because a second write or a leftover's removal meets a sharing violation and
// reports a write under way.
std::u16string Wide(const std::string& path) { return Utf8ToUtf16(path); }

std::string Reason(const std::string& what, DWORD code) {
    return what + ": " + SystemMessage(code);
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

}  // namespace

FileKind CWin32FileStore::Kind(const std::string& path) {
    const DWORD attributes = ::GetFileAttributesW(AsWide(Wide(path).c_str()));
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD code = ::GetLastError();
        // Only a name or folder that is not there counts as missing. Other errors, such as denied
        // access, give Other, so an unreachable file is not taken for an absent one.
        return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ? FileKind::Missing
                                                                            : FileKind::Other;
    }
    return (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0
               ? FileKind::Regular
               : FileKind::Other;
}

Outcome CWin32FileStore::CreateFolders(const std::string& folder) {
    // Creates each prefix that ends before a separator or at the end of the text: "D:\a\b" gives
    // "D:" (skipped), "D:\a" and "D:\a\b". Starting at 1 keeps a leading separator from giving an
    // empty prefix.
    for (std::size_t i = 1; i <= folder.size(); ++i) {
        if (i < folder.size() && !IsSeparator(folder[i])) continue;
        const std::string part = folder.substr(0, i);
        // A drive ("D:") or a share's head is not a folder to create.
        if (part.size() == 2 && part[1] == ':') continue;
        if (::CreateDirectoryW(AsWide(Wide(part).c_str()), nullptr)) continue;
        const DWORD code = ::GetLastError();
        // Neither code is final: a folder higher up may exist and still deny creation. The check
        // after the loop decides.
        if (code == ERROR_ALREADY_EXISTS || code == ERROR_ACCESS_DENIED) continue;
        return Outcome::Failed(Reason(part, code));
    }
    // A plain file of that name also answers "already exists", so the attributes must show a
    // folder.
    const DWORD attributes = ::GetFileAttributesW(AsWide(Wide(folder).c_str()));
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return Outcome::Failed(folder + ": not a folder");
    }
    return Outcome::Done();
}

Result<std::string> CWin32FileStore::ReadWholeFile(const std::string& path, std::size_t limit) {
    if (Kind(path) != FileKind::Regular) return Outcome::Failed(path + ": not a regular file");
    HANDLE file = ::CreateFileW(AsWide(Wide(path).c_str()), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return Outcome::Failed(Reason(path, ::GetLastError()));
    std::string bytes;
    char chunk[16384];
    DWORD got = 0;
    bool ok = true;
    while ((ok = ::ReadFile(file, chunk, sizeof chunk, &got, nullptr) != 0) && got > 0) {
        bytes.append(chunk, got);
        // Stops once the limit is passed, so at most one chunk too much is held. A file of exactly
        // `limit` bytes is accepted.
        if (bytes.size() > limit) break;
    }
    // Taken before the handle is closed, which may change the last error.
    const DWORD code = ::GetLastError();
    ::CloseHandle(file);
    if (!ok) return Outcome::Failed(Reason(path, code));
    if (bytes.size() > limit) {
        return Outcome::Failed(path + ": larger than " + std::to_string(limit) + " bytes");
    }
    return bytes;
}

Outcome CWin32FileStore::WriteWholeFile(const std::string& path, std::string_view bytes,
                                        bool replace) {
    const std::u16string target = Wide(path);
    const std::u16string temporary = Wide(TemporaryPathFor(path));
    // Shared for deletion only: the move below renames it while it is open, and until then no
    // other write can open it; a leftover of a killed write is truncated and taken over.
    HANDLE file = ::CreateFileW(AsWide(temporary.c_str()), GENERIC_WRITE, FILE_SHARE_DELETE,
                                nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD code = ::GetLastError();
        return Outcome::Failed(code == ERROR_SHARING_VIOLATION ? WriteUnderWayReason(path)
                                                               : Reason(path, code));
    }
    // The code comes in as an argument, read before the clean-up can change it. Deleting comes
    // before closing: while the handle is open no other write can take the temporary name and lose
    // its file to this delete.
    const auto fail = [&](DWORD code) {
        ::DeleteFileW(AsWide(temporary.c_str()));
        ::CloseHandle(file);
        return Outcome::Failed(Reason(path, code));
    };
    std::size_t done = 0;
    while (done < bytes.size()) {
        // WriteFile counts in 32 bits, so long content goes out in pieces of at most 1 GiB.
        const DWORD chunk =
            static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1U << 30));
        DWORD written = 0;
        // A write of zero bytes counts as a failure, as the loop would otherwise never advance.
        if (!::WriteFile(file, bytes.data() + done, chunk, &written, nullptr) || written == 0) {
            return fail(::GetLastError());
        }
        done += written;
    }
    // Flushed before the rename, so that the target name does not come to stand for content that
    // is not yet on disk.
    if (!::FlushFileBuffers(file)) return fail(::GetLastError());
    // Without `replace` the move fails when the target exists, and that file stays as it was.
    const DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
    if (!::MoveFileExW(AsWide(temporary.c_str()), AsWide(target.c_str()), flags)) {
        return fail(::GetLastError());
    }
    ::CloseHandle(file);
    return Outcome::Done();
}

// The file is opened with delete-on-close, so one open both tests for a write under way and
// arranges the removal, which happens when the handle is closed.
Outcome CWin32FileStore::RemoveLeftover(const std::string& path) {
    const std::string temporary = TemporaryPathFor(path);
    // Opened for writing, as a write holds it, so that one under way keeps it.
    HANDLE file = ::CreateFileW(AsWide(Wide(temporary).c_str()), GENERIC_WRITE | DELETE,
                                FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD code = ::GetLastError();
        // No leftover is already the wanted state.
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return Outcome::Done();
        return Outcome::Failed(code == ERROR_SHARING_VIOLATION ? WriteUnderWayReason(path)
                                                               : Reason(temporary, code));
    }
    ::CloseHandle(file);
    return Outcome::Done();
}

}  // namespace korvane::platform
