// SPDX-License-Identifier: MIT
// The registry file; each test process runs in a network namespace of its own, where it creates
// the interfaces it needs.
#include "platform/posix/registry_file.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/utf.h"
#include "platform/posix/profile_files.h"
#include "tests/platform/host_tools.h"

namespace korvane::platform {
namespace {

using test::CTempDir;
using test::CVethPair;
using test::WriteFileText;

// A key named after an interface of the host, as a Windows connection key is.
const std::u16string kConnectionPath = u"SYSTEM\\Control\\Network\\";

// Builds the path with a closing backslash: eth0 gives SYSTEM\Control\Network\eth0\Connection\.
// Tests use the same text as a section header and as the path to open, so that backslash stands in
// the file as well.
std::u16string ConnectionKey(std::u16string_view adapter) {
    return kConnectionPath + std::u16string(adapter) + u"\\Connection\\";
}

// Joins byte pairs with the low byte first, so 0x16, 0x7F becomes the unit 0x7F16. The size counts
// bytes and must not exceed the vector; zero gives an empty string, and an odd last byte is
// dropped.
std::u16string Decode(const std::vector<std::uint8_t>& bytes, std::uint32_t size) {
    std::u16string text;
    for (std::uint32_t i = 0; i + 1 < size; i += 2) {
        text.push_back(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
    }
    return text;
}

// The value as a string without its terminator, or nullopt when the query fails.
std::optional<std::u16string> Query(IRegistryKey& key, std::u16string_view name,
                                    std::size_t capacity = 520) {
    // The filler is not zero, so a terminator found later must have been written by QueryValue and
    // cannot be left over from the buffer.
    std::vector<std::uint8_t> buffer(capacity, 0xAA);
    std::uint32_t size = 0;
    if (!key.QueryValue(name, buffer, size)) return std::nullopt;
    // The order matters: a size below 2 would make the subtractions wrap round, and one above the
    // capacity would index past the buffer, so both are ruled out before the last two bytes are
    // read.
    if (size < 2 || size > capacity || buffer[size - 1] != 0 || buffer[size - 2] != 0) {
        ADD_FAILURE() << "no terminating NUL unit within " << size << " bytes";
        return std::nullopt;
    }
    // Leaves the terminator out. An empty value reports 2 bytes and comes back as an empty string,
    // which keeps it apart from the nullopt of a failed query.
    return Decode(buffer, size - 2);
}

class RegistryFileTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so no test creates interfaces outside
    // a private namespace or works without a directory.
    void SetUp() override {
        ASSERT_TRUE(test::InPrivateNetworkNamespace()) << "run through scripts/in-netns";
        ASSERT_FALSE(dir.Path().empty());
    }

    void WriteRegistry(const std::string& text) { WriteFileText(dir.File("registry.ini"), text); }

    // Members are initialised in the order they are declared, and the registry takes the
    // directory's path and the profile files in its initialiser, so it has to stay last.
    CTempDir dir;
    CPosixProfileFiles profiles;
    CRegistryFile registry{profiles, HostConfig{dir.Path(), {}}};
};

// The subsection has an installPath of its own, so matching a section by its prefix alone would
// show up as the wrong value. The lines end in CRLF, and the expected values hold no carriage
// return.
TEST_F(RegistryFileTest, ReadsInstallPathUnderAnySpellingOfThePath) {
    WriteRegistry(
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quenlow]\r\ninstallPath=/srv/device1/\r\nempty=\r\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quenlow\\Sub]\r\ninstallPath=/other/\r\n");
    // The spellings differ from the header in letter case and in having one or two closing
    // backslashes; each must reach the same section.
    for (const std::u16string path : {u"SOFTWARE\\Quenlow", u"software\\QUENLOW",
                                      u"SOFTWARE\\Quenlow\\", u"SOFTWARE\\Quenlow\\\\"}) {
        SCOPED_TRACE(Utf16ToUtf8(path));
        auto key = registry.OpenLocalMachineKey(path, RegistryView::Bits64);
        ASSERT_TRUE(key);
        EXPECT_EQ(Query(**key, u"installPath"), u"/srv/device1/");
        EXPECT_EQ(Query(**key, u"INSTALLPATH"), u"/srv/device1/");
        EXPECT_EQ(Query(**key, u"empty"), u"");
        EXPECT_EQ(Query(**key, u"missing"), std::nullopt);
    }
    auto sub = registry.OpenLocalMachineKey(u"SOFTWARE\\Quenlow\\Sub", RegistryView::Bits64);
    ASSERT_TRUE(sub);
    EXPECT_EQ(Query(**sub, u"installPath"), u"/other/");
}

// With a single section in the file, neither its parent, a child, its last component alone, nor an
// empty path may open. The last path names the root key, which the call already implies.
TEST_F(RegistryFileTest, MissingKeysDoNotOpen) {
    WriteRegistry("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quenlow]\ninstallPath=/srv/device1/\n");
    for (const std::u16string path :
         {u"SOFTWARE\\Other", u"SOFTWARE", u"SOFTWARE\\Quenlow\\Sub", u"Quenlow", u"", u"\\",
          u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Quenlow"}) {
        SCOPED_TRACE(Utf16ToUtf8(path));
        EXPECT_FALSE(registry.OpenLocalMachineKey(path, RegistryView::Bits64));
    }
}

// A value set goes into the file's own spelling of the section, beside every other key; a
// missing section or file appears with it.
TEST_F(RegistryFileTest, ValuesAreSetInPlaceAndCreatedKeysAppearWithTheirFirstValue) {
    // An empty optional in the field before means that the case starts without a file.
    struct Case {
        std::string name;
        std::optional<std::string> before;
        std::string after;
    };
    const Case cases[] = {
        // A new profile file ends its lines as Windows does.
        {"no file", std::nullopt,
         "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quenlow]\r\ninstallPath=C:\\k\\\r\n"},
        {"other keys only", "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Other]\nkept=1\n",
         "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Other]\nkept=1\n"
         "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quenlow]\ninstallPath=C:\\k\\\n"},
        {"the key spelt otherwise",
         "[hkey_local_machine\\software\\quenlow\\]\nINSTALLPATH=/old/\nx=1\n",
         "[hkey_local_machine\\software\\quenlow\\]\nINSTALLPATH=C:\\k\\\nx=1\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case leaves its file behind, so it is removed for the next one. On the first pass
        // there is none, which remove reports as false and not as an error.
        std::filesystem::remove(dir.File("registry.ini"));
        if (c.before) WriteRegistry(*c.before);
        auto key = registry.CreateLocalMachineKey(u"SOFTWARE\\Quenlow", RegistryView::Bits64);
        ASSERT_TRUE(key) << key.reason();
        // The value ends in a backslash and is expected in the file exactly as given. In the last
        // case only the text after INSTALLPATH= changes: the old spelling, the line ends and x=1
        // stay.
        const Outcome set = (*key)->SetStringValue(u"installPath", u"C:\\k\\");
        ASSERT_TRUE(set) << set.reason();
        EXPECT_EQ(test::ReadFileText(dir.File("registry.ini")), c.after);
        // Opens the key afresh, so the value has to be found through the registry again and not
        // just through the key object that set it.
        auto opened = registry.OpenLocalMachineKey(u"SOFTWARE\\Quenlow", RegistryView::Bits64);
        ASSERT_TRUE(opened) << opened.reason();
        EXPECT_EQ(Query(**opened, u"installPath"), u"C:\\k\\");
    }
    // No line of the file comes from a value.
    auto key = registry.CreateLocalMachineKey(u"SOFTWARE\\Quenlow", RegistryView::Bits64);
    ASSERT_TRUE(key);
    // Written as it stands, this value would end its line and start a section [Injected]. It must
    // be refused.
    EXPECT_FALSE((*key)->SetStringValue(u"installPath", u"C:\\\r\n[Injected]"));
}

TEST_F(RegistryFileTest, TheFileIsOneViewAndAFileThatMayNotBeWrittenGetsNoKey) {
    WriteRegistry("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quenlow]\ninstallPath=/srv/\n");
    // The section exists and the file is writable at this point, so the view is the only ground
    // for refusal, the same for opening and creating.
    for (const bool create : {false, true}) {
        const auto key =
            create ? registry.CreateLocalMachineKey(u"SOFTWARE\\Quenlow", RegistryView::Bits32)
                   : registry.OpenLocalMachineKey(u"SOFTWARE\\Quenlow", RegistryView::Bits32);
        ASSERT_FALSE(key);
        EXPECT_EQ(key.reason(), dir.File("registry.ini") + ": a registry file has no 32-bit view");
    }
    // Replaces the whole mode with 0400, which leaves no write bit, so the refusals below hold for
    // root too.
    std::filesystem::permissions(dir.File("registry.ini"), std::filesystem::perms::owner_read);
    // The refusal comes when the key is created, before any value is set.
    const auto key = registry.CreateLocalMachineKey(u"SOFTWARE\\New", RegistryView::Bits64);
    ASSERT_FALSE(key);
    EXPECT_EQ(key.reason(), dir.File("registry.ini") + ": this process may not write it");

    // To read only, it opens, reads, and takes no value.
    const auto full = registry.OpenLocalMachineKey(u"SOFTWARE\\Quenlow", RegistryView::Bits64);
    ASSERT_FALSE(full);
    EXPECT_EQ(full.reason(), dir.File("registry.ini") + ": this process may not write it");
    auto read = registry.OpenLocalMachineKeyToRead(u"SOFTWARE\\Quenlow", RegistryView::Bits64);
    ASSERT_TRUE(read) << read.reason();
    EXPECT_EQ(Query(**read, u"installPath"), u"/srv/");
    // The key opened for reading has the same interface, so the refusal can only come from the
    // call itself; the query after it shows that the old value still stands.
    const Outcome set = (*read)->SetStringValue(u"installPath", u"/other/");
    EXPECT_EQ(set.reason(), dir.File("registry.ini") + ": installPath cannot be written");
    EXPECT_EQ(Query(**read, u"installPath"), u"/srv/");
    EXPECT_FALSE(registry.OpenLocalMachineKeyToRead(u"SOFTWARE\\Missing", RegistryView::Bits64));
}

TEST_F(RegistryFileTest, RootComesFromTheConfiguration) {
    CTempDir other;
    WriteRegistry("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quenlow]\ninstallPath=/first/\n");
    WriteFileText(other.File("registry.ini"),
                  "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quenlow]\ninstallPath=/second/\n");
    EXPECT_EQ(registry.FilePath(), dir.File("registry.ini"));
    auto first = registry.OpenLocalMachineKey(u"SOFTWARE\\Quenlow", RegistryView::Bits64);
    ASSERT_TRUE(first);
    EXPECT_EQ(Query(**first, u"installPath"), u"/first/");
    // The extra slash must not show in the resulting path, which is compared with the one built
    // without it.
    CRegistryFile moved{profiles, HostConfig{other.Path() + "/", {}}};
    EXPECT_EQ(moved.FilePath(), other.File("registry.ini"));
    auto second = moved.OpenLocalMachineKey(u"SOFTWARE\\Quenlow", RegistryView::Bits64);
    ASSERT_TRUE(second);
    EXPECT_EQ(Query(**second, u"installPath"), u"/second/");
    // Asks the first registry again after the second was used: each object keeps its own root, and
    // neither redirects the other.
    auto again = registry.OpenLocalMachineKey(u"SOFTWARE\\Quenlow", RegistryView::Bits64);
    ASSERT_TRUE(again);
    EXPECT_EQ(Query(**again, u"installPath"), u"/first/");
    // An empty configuration falls back to the default directory. Only the path is compared here;
    // no key is opened under it.
    EXPECT_EQ(CRegistryFile(profiles, HostConfig{}).FilePath(), "/var/lib/korvane/registry.ini");
    EXPECT_EQ(RegistryFilePath(HostConfig{}), "/var/lib/korvane/registry.ini");
}

// A value of n characters needs (n + 1) * 2 bytes: 63 fill 128 exactly, while 64 need 130 and
// fail. Likewise 129 fill 260 and 130 need 262. Even an empty value needs 2 bytes, so 1 is too
// few.
TEST_F(RegistryFileTest, ValueMustFitWithItsTerminator) {
    struct Case {
        std::size_t length;
        std::size_t capacity;
        bool fits;
    };
    // 128 bytes: the connection name buffer; 260 bytes: the installPath buffer.
    const Case cases[] = {{63, 128, true},   {64, 128, false}, {129, 260, true},
                          {130, 260, false}, {0, 2, true},     {0, 1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.length) + " characters into " + std::to_string(c.capacity) +
                     " bytes");
        std::string value;
        // The letters run from a to z and start over, so a shifted or shortened copy would not
        // compare equal.
        for (std::size_t i = 0; i < c.length; ++i) value += static_cast<char>('a' + i % 26);
        WriteRegistry("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quenlow]\ninstallPath=" + value + "\n");
        auto key = registry.OpenLocalMachineKey(u"SOFTWARE\\Quenlow", RegistryView::Bits64);
        ASSERT_TRUE(key);
        std::vector<std::uint8_t> buffer(c.capacity);
        std::uint32_t size = 0;
        ASSERT_EQ((*key)->QueryValue(u"installPath", buffer, size), c.fits);
        if (c.fits) {
            // The reported size is in bytes and includes the terminator: 63 characters give 128.
            EXPECT_EQ(size, (c.length + 1) * 2);
            EXPECT_EQ(Decode(buffer, size - 2), Utf8ToUtf16(value));
        }
    }
}

TEST_F(RegistryFileTest, ValuesAreUtf16LittleEndian) {
    WriteRegistry("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quenlow]\ninstallPath=D:\\编码器\\\n");
    auto key = registry.OpenLocalMachineKey(u"SOFTWARE\\Quenlow", RegistryView::Bits64);
    ASSERT_TRUE(key);
    std::vector<std::uint8_t> buffer(64, 0xAA);
    std::uint32_t size = 0;
    ASSERT_TRUE((*key)->QueryValue(u"installPath", buffer, size));
    // The three Chinese characters are U+7F16, U+7801 and U+5668, each stored low byte first. With
    // D, the colon, two backslashes and the terminator that makes 8 units, or 16 bytes.
    const std::vector<std::uint8_t> expected = {'D',  0,    ':',  0,    '\\', 0, 0x16, 0x7F,
                                                0x01, 0x78, 0x68, 0x56, '\\', 0, 0,    0};
    // Compared first and fatally, because the next line builds a range from this size; the rest of
    // the 64 bytes is still filler.
    ASSERT_EQ(size, expected.size());
    EXPECT_EQ(std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + size), expected);
}

// A key named after an interface is a key like any other: the file's section opens, and an
// interface of the host without one has no key (connection names are the network shell's).
TEST_F(RegistryFileTest, KeysOfInterfacesAreTheFilesSectionsOnly) {
    const CVethPair eth0("eth0", "eth0peer");
    ASSERT_TRUE(eth0.Ok());
    WriteRegistry("[HKEY_LOCAL_MACHINE\\" + Utf16ToUtf8(ConnectionKey(u"eth0")) +
                  "]\nName=LAN 1\n"
                  "[HKEY_LOCAL_MACHINE\\" +
                  Utf16ToUtf8(ConnectionKey(u"{GONE}")) + "]\nName=" + std::string(64, 'n') + "\n");
    auto eth = registry.OpenLocalMachineKey(ConnectionKey(u"eth0"), RegistryView::Bits64);
    ASSERT_TRUE(eth);
    EXPECT_EQ(Query(**eth, u"Name"), u"LAN 1");
    auto gone = registry.OpenLocalMachineKey(ConnectionKey(u"{GONE}"), RegistryView::Bits64);
    ASSERT_TRUE(gone);
    // Room for 63 characters and a terminator. The name of 64 needs 130 bytes, so this query fails
    // although the key is open, and the larger buffer of Query then reads it.
    std::array<std::uint8_t, 128> buffer{};
    std::uint32_t size = 0;
    EXPECT_FALSE((*gone)->QueryValue(u"Name", buffer, size));
    EXPECT_EQ(Query(**gone, u"Name"), std::u16string(64, u'n'));
    // In turn: an interface without a section, a name that is neither interface nor section, and
    // the parent of a section that does exist.
    for (const std::u16string& path :
         {ConnectionKey(u"eth0peer"), ConnectionKey(u"eth9"), kConnectionPath + u"eth0"}) {
        SCOPED_TRACE(Utf16ToUtf8(path));
        EXPECT_FALSE(registry.OpenLocalMachineKey(path, RegistryView::Bits64));
    }
}

// Root passes every permission check, so the read-only case for root is a file without any
// write bit (the read-only attribute); an ordinary user is checked in a child that drops to
// nobody, against the same file with and without a write bit for others.
TEST_F(RegistryFileTest, FullAccessNeedsAWritableFile) {
    const CVethPair eth0("eth0", "eth0peer");
    ASSERT_TRUE(eth0.Ok());
    const std::string file = dir.File("registry.ini");
    WriteRegistry(
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quenlow]\ninstallPath=/srv/device1/"
        "\n[HKEY_LOCAL_MACHINE\\" +
        Utf16ToUtf8(ConnectionKey(u"eth0")) + "]\nName=eth0\n");
    // Lets nobody reach the file through the directory, so that the outcomes below depend on the
    // mode of the file.
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);

    const auto opensAsRoot = [&](std::u16string_view path) {
        return registry.OpenLocalMachineKey(path, RegistryView::Bits64).done();
    };
    // Giving up root cannot be undone, so it happens in a child. Its exit status carries the
    // answer: 0 for opened, 1 for not opened, 2 when the drop itself failed.
    const auto opensAsNobody = [&](std::u16string_view path) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            // Groups go first and the user last, since a process that is no longer root may not
            // change its groups. Setting the saved ids too leaves no way back to root.
            if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
                ::setresuid(65534, 65534, 65534) != 0) {
                ::_exit(2);
            }
            ::_exit(registry.OpenLocalMachineKey(path, RegistryView::Bits64) ? 0 : 1);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        // Without this check, a child that failed to drop its rights would pass for one that could
        // not open the key.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 2) << "could not drop to nobody";
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    };
    struct Case {
        mode_t mode;
        bool root;
        bool nobody;
    };
    // Root owns the file. Under 0644 nobody may read but not write, which is not enough for full
    // access; under 0444 root is refused too, as no write bit is left.
    const Case cases[] = {
        {0644, true, false}, {0666, true, true}, {0444, false, false}, {0000, false, false}};
    for (const Case& c : cases) {
        // The trace shows the mode in decimal: 0644 appears as 420.
        SCOPED_TRACE(std::to_string(c.mode));
        ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
        for (const std::u16string& path :
             {std::u16string(u"SOFTWARE\\Quenlow"), ConnectionKey(u"eth0")}) {
            SCOPED_TRACE(Utf16ToUtf8(path));
            EXPECT_EQ(opensAsRoot(path), c.root);
            EXPECT_EQ(opensAsNobody(path), c.nobody);
        }
    }
    // Without a file no key opens, whoever may create one.
    ASSERT_EQ(::unlink(file.c_str()), 0);
    // Now nobody could create a file here, so the failures below come from the missing file and
    // not from a lack of rights in the directory.
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0777), 0);
    EXPECT_FALSE(opensAsRoot(u"SOFTWARE\\Quenlow"));
    EXPECT_FALSE(opensAsNobody(u"SOFTWARE\\Quenlow"));
}

}  // namespace
}  // namespace korvane::platform

namespace korvane::platform {
namespace {

// More than 16 M characters of section names before the key, as a registry that other software
// filled would have: the key is found; a failed open says why, naming the file.
TEST_F(RegistryFileTest, LargeFileOpensAndFailuresNameTheirReason) {
    std::string text;
    // A line takes at most 80 + 6 + 4 = 90 bytes, so 220000 of them stay under 19.8 million,
    // within the 20 MiB reserved, and the string need not grow while it is filled.
    text.reserve(20 << 20);
    const std::string name(80, 'n');
    for (int i = 0; i < 220000; ++i) text += "[" + name + std::to_string(i) + "]\r\n";
    text += "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quenlow]\r\ninstallPath=/srv/large/\r\n";
    WriteRegistry(text);
    auto key = registry.OpenLocalMachineKey(u"SOFTWARE\\Quenlow", RegistryView::Bits64);
    ASSERT_TRUE(key);
    EXPECT_EQ(Query(**key, u"installPath"), u"/srv/large/");

    const std::string file = dir.File("registry.ini");
    WriteRegistry("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Other]\r\n");
    EXPECT_EQ(registry.OpenLocalMachineKey(u"SOFTWARE\\Quenlow", RegistryView::Bits64).reason(),
              file + ": no section [HKEY_LOCAL_MACHINE\\SOFTWARE\\Quenlow]");
    ASSERT_EQ(::unlink(file.c_str()), 0);
    EXPECT_EQ(registry.OpenLocalMachineKey(u"SOFTWARE\\Quenlow", RegistryView::Bits64).reason(),
              file + ": No such file or directory");
    // Opening a FIFO just to read normally waits for a writer, so the call must also come back at
    // all, with a reason that names the file type.
    ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0);
    EXPECT_EQ(registry.OpenLocalMachineKey(u"SOFTWARE\\Quenlow", RegistryView::Bits64).reason(),
              file + ": not a regular file");
}

}  // namespace
}  // namespace korvane::platform
