// SPDX-License-Identifier: MIT
// The registry, adapter table and code page of the Win32 backend against what scripts/wine-prefix
// seeded and what the namespace's interface kv0 (scripts/in-netns) really has.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <sstream>

#include "base/utf.h"
#include "platform/text_codec.h"
#include "platform/win32/adapter_table.h"
#include "platform/win32/connection_name.h"
#include "platform/win32/file_store.h"
#include "platform/win32/network_shell.h"
#include "platform/win32/registry.h"
#include "tests/support/process.h"

namespace korvane::platform {
namespace {

// An unset variable reads as an empty string, since a std::string must not be built from a null
// pointer. Tests that need the variable therefore check for empty.
std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// The Linux side of the host, as Wine shows it on drive Z:.
std::string HostFile(const std::string& unixPath) {
    // For example, /etc/resolv.conf becomes Z:\etc\resolv.conf.
    std::string path = "Z:" + unixPath;
    for (char& c : path) {
        if (c == '/') c = '\\';
    }
    return test::ReadFileText(path);
}

TEST(Win32Registry, TheConnectionKeyGivesItsNameWithItsTerminator) {
    const std::string adapter = Env("KORVANE_WINE_ADAPTER");
    ASSERT_FALSE(adapter.empty()) << "run through scripts/wine-prefix";
    CWin32Registry registry;
    auto key =
        registry.OpenLocalMachineKey(ConnectionKeyPath(Utf8ToUtf16(adapter)), RegistryView::Bits64);
    ASSERT_TRUE(key);
    // The filler makes the terminator check real: in a zeroed buffer, a terminator that was never
    // written would look present.
    std::vector<std::uint8_t> buffer(128, 0xEE);
    std::uint32_t size = 0;
    ASSERT_TRUE((*key)->QueryValue(u"Name", buffer, size));
    const std::u16string expected = Utf8ToUtf16(Env("KORVANE_WINE_CONNECTION")) + u'\0';
    // The size is in bytes and counts the terminator. A name of three units gives four with its
    // zero, so 8 bytes.
    ASSERT_EQ(size, expected.size() * 2);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(buffer.data()), expected.size()),
              expected);

    // Too small for the value, its terminator or an absent value: nothing to use.
    std::vector<std::uint8_t> small(expected.size() * 2 - 2);
    // The small buffer is one UTF-16 unit short: it would hold the name but not its terminator,
    // and that already has to fail.
    EXPECT_FALSE((*key)->QueryValue(u"Name", small, size));
    EXPECT_FALSE((*key)->QueryValue(u"NoSuchValue", buffer, size));
}

TEST(NetshNetworkShell, TheSeededConnectionIsTheAdaptersConnectionName) {
    const std::string adapter = Env("KORVANE_WINE_ADAPTER");
    ASSERT_FALSE(adapter.empty()) << "run through scripts/wine-prefix";
    CWin32Registry registry;
    CNetshNetworkShell shell(registry);
    const auto name = shell.ConnectionName(adapter);
    ASSERT_TRUE(name) << name.reason();
    // The same value as in the registry test above, but here without the terminator that the raw
    // query returns.
    EXPECT_EQ(name.value(), Env("KORVANE_WINE_CONNECTION"));
    EXPECT_EQ(shell.ConnectionName("{no-such-adapter}").reason(),
              "no network connection for {no-such-adapter}");
}

TEST(Win32Registry, AKeyThatIsNotThereDoesNotOpen) {
    CWin32Registry registry;
    EXPECT_FALSE(registry.OpenLocalMachineKey(ConnectionKeyPath(u"{no-such-adapter}"),
                                              RegistryView::Bits64));
    EXPECT_FALSE(
        registry.OpenLocalMachineKey(u"SOFTWARE\\korvane-test-missing", RegistryView::Bits64));
    // The counterpart to the two refusals: a key that exists opens with the same view, so they
    // failed for want of the key and not because of the way it was asked for.
    EXPECT_TRUE(registry.OpenLocalMachineKey(u"SOFTWARE", RegistryView::Bits64));
}

TEST(IpHelperAdapterTable, TheNamespaceInterfaceIsListedWithItsRealValues) {
    CIpHelperAdapterTable table;
    const auto adapters = table.QueryAdapters();
    ASSERT_TRUE(adapters);
    const auto kv0 = std::find_if(adapters->begin(), adapters->end(), [](const AdapterRecord& a) {
        return a.adapterName == Env("KORVANE_WINE_ADAPTER");
    });
    // This has to be an assertion that ends the test, because kv0 is dereferenced from here on.
    ASSERT_NE(kv0, adapters->end()) << "more than one record overflows the first buffer";
    EXPECT_EQ(kv0->ipAddress, "10.66.0.1");
    EXPECT_EQ(kv0->ipMask, "255.255.255.0");
    EXPECT_EQ(kv0->gateway, "0.0.0.0") << "the namespace has no default route";
    EXPECT_EQ(kv0->description, "kv0") << "Wine describes an adapter by its Linux interface";
    const std::string mac = Env("KORVANE_WINE_MAC");
    // Six pairs of hex digits and five colons make 17 characters. The text buffer below has one
    // more for the terminator.
    ASSERT_EQ(mac.size(), 17U);
    ASSERT_EQ(kv0->addressLength, 6U);
    char text[18];
    // Prints lower-case digits with leading zeros, so the variable must be written the same way
    // for the comparison to hold.
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", kv0->address[0],
                  kv0->address[1], kv0->address[2], kv0->address[3], kv0->address[4],
                  kv0->address[5]);
    EXPECT_EQ(std::string(text), mac);

    // The resolver's IPv4 servers, in their order.
    std::vector<std::string> expected;
    // The expected list is read from the host's own file, so the test holds on any machine, even
    // one without an IPv4 server, where both lists are empty.
    std::istringstream resolver(HostFile("/etc/resolv.conf"));
    for (std::string line; std::getline(resolver, line);) {
        std::istringstream words(line);
        std::string word, server;
        // Takes the first two words of a line, so blank lines and single words fall out. A colon
        // in the address marks it as IPv6, which is left out.
        if (words >> word >> server && word == "nameserver" &&
            server.find(':') == std::string::npos) {
            expected.push_back(server);
        }
    }
    // Servers are asked for by the index of the record found above, not by the adapter's name.
    const auto servers = table.QueryDnsServers(kv0->index);
    ASSERT_TRUE(servers);
    EXPECT_EQ(*servers, expected);
}

TEST(Win32TextCodec, TheThreadsAnsiCodePageIsUsed) {
    // scripts/wine-prefix runs Wine in the C locale: Windows-1252.
    EXPECT_EQ(AnsiToWide("caf\xE9"), u"café");
    EXPECT_EQ(WideToAnsi(u"café"), "caf\xE9");
    EXPECT_EQ(WideToAnsi(u"中1"), "?1") << "a character the code page lacks";
    EXPECT_EQ(AnsiToWide(""), u"");
    EXPECT_EQ(WideToAnsi(u""), "");
    // The length is given explicitly because the text has a zero in the middle. The conversion
    // must go by the string's size and not stop at that zero.
    EXPECT_EQ(AnsiToWide(std::string("a\0b", 3)), std::u16string(u"a\0b", 3));
}

// What a killed write left is taken over; a write of the same file under way elsewhere (which
// holds the temporary file open) is neither waited for nor spoilt.
TEST(Win32FileStore, ALeftoverIsTakenOverAndAWriteUnderWayIsLeftAlone) {
    test::CTempDir dir;
    CWin32FileStore store;
    // The folder is turned to backslashes once, up front, because the reasons checked below repeat
    // the path exactly as it was passed in.
    std::string folder = dir.Path();
    for (char& c : folder) {
        if (c == '/') c = '\\';
    }
    const std::string path = folder + "\\NetSet.ini";
    const std::string temporary = TemporaryPathFor(path);
    // Half a file under the temporary name, as an interrupted write would leave it.
    test::WriteFileText(temporary, "[Device 0]\nDevi");
    Outcome written = store.WriteWholeFile(path, "whole\n", false);
    ASSERT_TRUE(written) << written.reason();
    EXPECT_EQ(test::ReadFileText(path), "whole\n");
    // The temporary file must be gone after a successful write, so the next one starts without a
    // leftover.
    EXPECT_EQ(::GetFileAttributesW(reinterpret_cast<LPCWSTR>(Utf8ToUtf16(temporary).c_str())),
              INVALID_FILE_ATTRIBUTES);
    // The last argument decides about an existing file: with false the write is refused and the
    // content stays, with true, further down, it is replaced.
    EXPECT_FALSE(store.WriteWholeFile(path, "again\n", false)) << "the file exists";
    EXPECT_EQ(test::ReadFileText(path), "whole\n");

    const std::u16string wide = Utf8ToUtf16(temporary);
    // Plays the other writer. The handle shares neither reading nor writing, so a second open for
    // writing fails as long as it is held. CREATE_ALWAYS makes the file, which is gone by now.
    HANDLE held =
        ::CreateFileW(reinterpret_cast<LPCWSTR>(wide.c_str()), GENERIC_WRITE, FILE_SHARE_DELETE,
                      nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    // Both calls run while the list is being built, before the first check in the body. The reason
    // names the target path, not the temporary file.
    for (const Outcome& refused :
         {store.WriteWholeFile(path, "mine\n", true), store.RemoveLeftover(path)}) {
        EXPECT_FALSE(refused);
        EXPECT_EQ(refused.reason(), path + ": another write of it is under way");
    }
    EXPECT_EQ(test::ReadFileText(path), "whole\n");
    ::CloseHandle(held);
    // Closing the handle leaves the empty temporary file behind, so this first call has something
    // to remove and the next one has not.
    EXPECT_TRUE(store.RemoveLeftover(path));
    EXPECT_TRUE(store.RemoveLeftover(path)) << "nothing left is no failure";
    written = store.WriteWholeFile(path, "mine\n", true);
    ASSERT_TRUE(written) << written.reason();
    EXPECT_EQ(test::ReadFileText(path), "mine\n");
    // The limit is inclusive: "mine\n" is 5 bytes, so 5 reads it whole and 4 is refused with the
    // limit in the reason.
    const Result<std::string> read = store.ReadWholeFile(path, 5);
    ASSERT_TRUE(read) << read.reason();
    EXPECT_EQ(*read, "mine\n");
    EXPECT_EQ(store.ReadWholeFile(path, 4).reason(), path + ": larger than 4 bytes");
}

}  // namespace
}  // namespace korvane::platform
