// SPDX-License-Identifier: MIT
// The responder seen from its host only: what it binds, reads, writes, runs, sends, traces and
// reboots, driven by datagrams on a fake network and a sleeper that holds it between passes.
#include "responder/responder.h"
#include "responder/startup_plan.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "base/utf.h"
#include "common/quenlow_global.h"
#include "tests/responder/responder_fixture.h"
#include "protocol/address_refusal.h"
#include "tests/support/device_host.h"
#include "tests/support/event_sinks.h"
#include "tests/support/process.h"

namespace korvane {
namespace {

using test::Bytes;
using test::Entries;
using test::kMac;
using test::kRequester;
using test::ResponderTest;
using test::SetAddress;
using Texts = std::vector<std::u16string>;
using namespace std::chrono_literals;
using test::ReadFileText;
using test::WriteFileText;
using ::testing::Contains;
namespace fs = std::filesystem;

// Every profile call passed on to `inner`; the reads kept as "section/key", in order.
class CReadLogProfileFiles final : public platform::IProfileFiles {
public:
    // Keeps a reference and takes no ownership, so the wrapped files must outlive this object. In
    // the test of failed starts they are the fixture's host.profiles, which outlive the local log.
    explicit CReadLogProfileFiles(platform::IProfileFiles& inner) : inner(inner) {}
    std::uint32_t GetPrivateProfileIntW(const char16_t* section, const char16_t* key,
                                        std::int32_t defaultValue, const char16_t* file) override {
        // The names are narrowed so that a wide and a narrow call leave entries of one form. A key
        // read once as a number and once as a text therefore shows up as two equal entries, which
        // the test of the taken port counts on. Logging comes before the call is passed on, so a
        // key that is not in the file is recorded as well.
        Log(test::Narrow(section), test::Narrow(key));
        return inner.GetPrivateProfileIntW(section, key, defaultValue, file);
    }
    std::uint32_t GetPrivateProfileStringW(const char16_t* section, const char16_t* key,
                                           const char16_t* defaultValue, char16_t* buffer,
                                           std::uint32_t size, const char16_t* file) override {
        Log(test::Narrow(section), test::Narrow(key));
        return inner.GetPrivateProfileStringW(section, key, defaultValue, buffer, size, file);
    }
    std::uint32_t GetPrivateProfileStringA(const char* section, const char* key,
                                           const char* defaultValue, char* buffer,
                                           std::uint32_t size, const char* file) override {
        Log(section, key);
        return inner.GetPrivateProfileStringA(section, key, defaultValue, buffer, size, file);
    }
    // Writes go through without an entry: an empty Reads() says that nothing was read, not that
    // nothing was written.
    bool WritePrivateProfileStringW(const char16_t* section, const char16_t* key,
                                    const char16_t* value, const char16_t* file) override {
        return inner.WritePrivateProfileStringW(section, key, value, file);
    }
    bool WritePrivateProfileStringA(const char* section, const char* key, const char* value,
                                    const char* file) override {
        return inner.WritePrivateProfileStringA(section, key, value, file);
    }
    // Returns a copy made under the lock, so a test can compare it without holding the mutex while
    // a worker may still be adding reads.
    Entries Reads() {
        std::lock_guard lock(mutex);
        return reads;
    }

private:
    // The lock covers the append alone. The call to `inner` follows after it is released, so a
    // slow profile read does not hold up a test that asks for Reads().
    void Log(const std::string& section, const std::string& key) {
        std::lock_guard lock(mutex);
        reads.push_back(section + "/" + key);
    }
    platform::IProfileFiles& inner;
    std::mutex mutex;
    Entries reads;
};

// Sockets that always have junk pending: a flood that never ends.
class CEndlessJunkFactory final : public test::CDecoratingSocketFactory {
public:
    using CDecoratingSocketFactory::CDecoratingSocketFactory;
    // Set by the test's thread and read by the responder's worker inside the socket, hence atomic.
    // One flag serves every socket this factory wraps.
    std::atomic<bool> flooding{false};
    // Counts the datagrams made up by the flood, not those of the wrapped socket. The test waits
    // on it to know that the worker is in the midst of taking junk.
    std::atomic<std::size_t> taken{0};

private:
    class Socket final : public test::CForwardingSocket {
    public:
        // The socket reads `flooding` through this reference on each call, so the factory has to
        // outlive the sockets it handed out. The flood test destroys the responder before its
        // local factory goes.
        Socket(std::unique_ptr<platform::IDatagramSocket> inner, CEndlessJunkFactory& owner)
            : CForwardingSocket(std::move(inner)), owner(owner) {}
        bool DatagramPending() override {
            // While the flood is on, the answer is yes without asking the wrapped socket. A loop
            // that takes datagrams until none is pending then has no end of its own, which is the
            // condition the flood test needs.
            return owner.flooding.load() || CForwardingSocket::DatagramPending();
        }
        platform::ReceiveResult ReceiveFrom(std::span<std::uint8_t> buffer) override {
            // Once the flag is cleared both calls fall back to the wrapped socket, so a worker
            // caught in the flood can find the queue empty and leave its loop.
            if (!owner.flooding.load()) return CForwardingSocket::ReceiveFrom(buffer);
            ++owner.taken;
            // Writes four bytes without looking at the size, so the caller's buffer must hold at
            // least four. Four times 'x' differs from the protocol's leading K, V, N, P in the
            // first byte, so the datagram is taken and then discarded as junk instead of being
            // acted on.
            std::fill(buffer.begin(), buffer.begin() + 4, std::uint8_t{'x'});
            return {true, 4, kFloodSource, 6000, 0};
        }

    private:
        CEndlessJunkFactory& owner;
    };
    static constexpr std::uint32_t kFloodSource = 0x0A010077;
    std::unique_ptr<platform::IDatagramSocket> Wrap(
        std::unique_ptr<platform::IDatagramSocket> socket) override {
        // Passing *this ties each socket to the factory's flag and counter. The inner socket's
        // ownership moves into the wrapper, which closes it when it goes.
        return std::make_unique<Socket>(std::move(socket), *this);
    }
};

DiscoveryPacket Packet(const test::SentDatagram& sent) {
    DiscoveryPacket packet;
    // The smaller of the two sizes bounds the copy on both sides: a longer datagram is cut at
    // kPacketSize, and a shorter one leaves the rest of the packet as its construction left it.
    // Tests that care about the exact length check sent.bytes.size() themselves.
    std::copy_n(sent.bytes.begin(), std::min(sent.bytes.size(), kPacketSize), packet.bytes.begin());
    return packet;
}


// Replaces the fixture's config.ini before Start(), because the port is bound during the start.
// 5123 differs from the default 5001, so the bind attempt shows that the file was read, and
// ipsvr=1 adds the write to encoderDInf that the fixture's own configuration does not cause.
TEST_F(ResponderTest, StartReadsItsConfigurationAndBindsTheConfiguredPort) {
    WriteConfig("udpport=5123\nnetIds=eth0\nnetSetInf=" + deviceFile +
                "\nencoderDInf=" + encoderDFile + "\nipsvr=1\n");
    Start();
    EXPECT_EQ(host.network.bindAttempts, std::vector<std::uint16_t>{5123});
    // Warnings about the configuration are traced ahead of "HandleDetect", as the test of the
    // missing file shows. Finding it first therefore also says that this configuration raised
    // none.
    EXPECT_EQ(events.Texts().front(), u"HandleDetect");
    Settle();
    EXPECT_EQ(host.registry.OpenKeys(), 0) << "every key opened is closed again";
    {
        // The worker uses the same adapter table, so the counter is read under the table's own
        // mutex.
        std::lock_guard lock(host.adapters.mutex);
        EXPECT_EQ(host.adapters.adapterQueries, 1) << "the start reads the adapter table";
    }
    // netIds named the section of netSetInf; ipsvr 1 sent the address on to encoderDInf.
    const auto entries = host.timeline.Entries();
    EXPECT_THAT(entries, Contains("writeW " + deviceFile + " Device 0/Status=0"));
    EXPECT_THAT(entries, Contains("writeW " + encoderDFile + " Golbal/ServerIP=10.1.0.2"));

    EXPECT_TRUE(responder->StartResponder().done());  // a second start while running does nothing
    // A second bind would have made the list {5123, 5123}, and a second socket would have raised
    // the count below to 2.
    EXPECT_EQ(host.network.bindAttempts, std::vector<std::uint16_t>{5123});
    EXPECT_EQ(host.network.socketsOpen, 1);
}

TEST_F(ResponderTest, InstallPathIsJoinedToConfigIniWithoutASeparator) {
#ifdef _WIN32
    GTEST_SKIP() << "drive paths map below KORVANE_ROOT on POSIX only; Windows opens the drive";
#endif
    struct Case {
        std::optional<std::u16string> installPath;  // nullopt: value missing
        fs::path configFile;                        // where the host keeps that path
        bool pathRead;
    };
    // The last two cases end at the same file on drive C. A value that is missing and one of 200
    // characters are treated alike: the failure is traced, no part of the long text is used as a
    // path, and the start still succeeds.
    const Case cases[] = {
        {u"D:\\app", root / "d" / "appconfig.ini", true},
        {u"D:\\app\\", root / "d" / "app" / "config.ini", true},
        {std::nullopt, root / "c" / "config.ini", false},
        {std::u16string(200, u'x'), root / "c" / "config.ini", false},
    };
    for (const auto& c : cases) {
        test::CFakeRegistry caseRegistry;
        if (c.installPath)
            caseRegistry.SetValue(kResponderKey, u"installPath", *c.installPath);
        else
            caseRegistry.AddKey(kResponderKey);
        fs::create_directories(c.configFile.parent_path());
        WriteFileText(c.configFile.string(), "[service]\nudpport=5222\nnetIds=eth7\n");
        test::FakeNetwork caseNetwork;
        test::CFakeSocketFactory caseSockets(caseNetwork);
        test::CMemoryEventSink caseEvents;
        CQuenlowGlobal::SetEventSink(&caseEvents);
        {
            // Declared in an inner block so that the worker is stopped and joined before its
            // configuration file is removed and before the case's network, registry and sink are
            // destroyed.
            CResponder r(host.ServicesWith({.sockets = &caseSockets, .registry = &caseRegistry}));
            // The gate is shared by all cases and its count of begun sleeps keeps growing. Taking
            // the count before the start makes the wait below mean a sleep of this responder, not
            // one left over from the case before.
            host.gate.Rearm();
            const std::size_t before = host.gate.Begun();
            EXPECT_TRUE(r.StartResponder().done());
            EXPECT_TRUE(r.IsRunning());
            EXPECT_TRUE(host.gate.WaitForSleeps(before + 1));
            EXPECT_EQ(caseNetwork.bindAttempts, std::vector<std::uint16_t>{5222}) << c.configFile;
            // A search traces the netIds text read from that file.
            caseNetwork.Deliver({Bytes(BuildSearchRequest()), kRequester, 5003});
            ASSERT_TRUE(host.gate.Step());
            // The traces of one search, ending with the netIds text. "sendtoAll" is absent because
            // no adapter is called eth7, so no reply leaves.
            Texts expected = {u"HandleDetect", u"canReceive", u"vaildMark", u"UdpBCQuestIP",
                              u"eth7"};
            // The host's adapter is eth0.
            expected.insert(expected.begin(),
                            u"netIds \"eth7\" matches no adapter yet: searches are answered once "
                            u"it appears (warned after 30 s)");
            // Both insertions go to the front, so the one made last comes first: the install path
            // failure, then the netIds warning, then "HandleDetect". That is the order in which
            // the start meets them.
            if (!c.pathRead) expected.insert(expected.begin(), u"Init Get installPath failure");
            EXPECT_EQ(caseEvents.Texts(), expected) << c.configFile;
            EXPECT_EQ(caseRegistry.OpenKeys(), 0);
        }
        // A file left behind could hide a wrongly joined path in a later case. With it gone, a
        // responder that looks in the wrong place finds no file and binds the default 5001 instead
        // of 5222.
        fs::remove(c.configFile);
    }
}

// Shows the order of the start by how far each failure lets it get. Without the registry key no
// profile key is read and no port tried; with the key but a taken port, udpport alone has been
// read. Anything read earlier than that would appear in the log.
TEST_F(ResponderTest, FailedStartsReportAndStartNothing) {
    CReadLogProfileFiles readLog(host.profiles);
    // No key: nothing read, no socket.
    test::CFakeRegistry empty;
    {
        CResponder r(host.ServicesWith({.profiles = &readLog, .registry = &empty}));
        EXPECT_EQ(r.StartResponder().reason(), "Init Regedit Entry Failure");
        EXPECT_FALSE(r.IsRunning());
        EXPECT_TRUE(host.network.bindAttempts.empty());
        EXPECT_EQ(events.Texts(), Texts{u"Init Regedit Entry Failure"});
        EXPECT_TRUE(readLog.Reads().empty());
    }
    // Port held by another socket: the other keys are not read.
    host.network.takenPorts.insert(5001);
    {
        CResponder r(host.ServicesWith({.profiles = &readLog}));
        EXPECT_EQ(r.StartResponder().reason(), "socket create port failure");
        EXPECT_FALSE(r.IsRunning());
        // The fixture's config.ini sets no udpport, so this is the default port. A single entry
        // means that the bind is neither repeated nor moved to another port.
        EXPECT_EQ(host.network.bindAttempts, std::vector<std::uint16_t>{5001});
        EXPECT_EQ(events.Texts().back(), u"socket create port failure");
        // As a number to bind it, as a text to tell whether it is one.
        EXPECT_EQ(readLog.Reads(), (Entries{"service/udpport", "service/udpport"}));
    }
    // A running worker holds in a sleep in each pass, so a record without sleeps shows that
    // neither of the two responders got as far as a thread.
    EXPECT_EQ(host.record.Sleeps().size(), 0u) << "no worker ran";
}

// The starter has to be replaced between Make() and StartResponder(), since the start calls it.
// That is why this test does not use the fixture's Start(), which does both and expects success.
TEST_F(ResponderTest, AWorkerThatCannotStartIsTracedAndNothingRuns) {
    CResponder& r = Make();
    r.threadStarter = [](std::function<void()>) -> std::thread {
        // what() of a std::system_error built this way is the given text, a colon and the message
        // of the error code, here "no thread: Resource temporarily unavailable". The responder
        // puts its own words in front, which gives the reason compared below.
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                "no thread");
    };
    const Outcome started = r.StartResponder();
    EXPECT_FALSE(started.done());
    EXPECT_FALSE(r.IsRunning());
    EXPECT_EQ(started.reason(),
              "worker thread not started: no thread: Resource temporarily unavailable");
    EXPECT_EQ(events.Texts().back(),
              u"worker thread not started: no thread: Resource temporarily unavailable");
    EXPECT_EQ(host.record.Sleeps().size(), 0u) << "no worker ran";
    // A normal start would have left "address eth0 ..." here as its first entry, from the stored
    // settings. Its absence shows that this work belongs to the worker and is not done by the
    // calling thread beforehand.
    EXPECT_TRUE(host.timeline.Entries().empty()) << "nothing written, sent or rebooted";
}

TEST_F(ResponderTest, MissingConfigGivesDefaults) {
    // No file: port 5001, no netSetInf (so no section to re-apply) and an empty netIds.
    fs::remove(root / "config.ini");
    Start();
    EXPECT_EQ(host.network.bindAttempts, std::vector<std::uint16_t>{5001});
    // Without netSetInf there is no device section, so no address is applied and no Status or
    // reconnect is written. The first entry is already the sleep that ends a pass, where the
    // fixture's usual start has the 8000 ms pause first.
    EXPECT_EQ(host.timeline.Entries(), Entries{"sleep 1000"});
    Search(5003);
    EXPECT_TRUE(Sends().empty());
    const std::u16string missing =
        Utf8ToUtf16("configuration file " + (root / "config.ini").generic_string() +
                    ": No such file or directory: the defaults apply");
    EXPECT_EQ(events.Texts(),
              (Texts{missing, u"netIds is empty: no search is answered", u"HandleDetect",
                     u"canReceive", u"vaildMark", u"UdpBCQuestIP", u""}));
    // Make() builds the new responder before the assignment destroys the old one. Resetting here
    // ends the old worker first, so that nothing it does on its way out lands in the timeline
    // after it is cleared or counts as a sleep of the next start.
    responder.reset();

    // Without "encoderDInf" the address goes to a file without a name: nowhere.
    WriteConfig("netIds=eth0\nnetSetInf=" + deviceFile + "\nipsvr=1\n");
    host.timeline.Clear();
    Start();
    Settle();
    // The two spaces after "writeW" enclose the empty file name. The write is still asked for
    // because ipsvr is 1; it is the missing name that leaves it without a file.
    EXPECT_THAT(host.timeline.Entries(), Contains("writeW  Golbal/ServerIP=10.1.0.2"));
}

TEST_F(ResponderTest, ConfigurationTextsLongerThan259CharactersAreNeverTakenCut) {
    // 259 characters are read whole.
    WriteConfig("netIds=" + std::string(259, 'n') + "\n");
    Start();
    Search(5003);
    // A search traces the netIds text as its last step when no adapter matches, so the last event
    // shows the value exactly as it was read: all 259 characters.
    EXPECT_EQ(events.Texts().back(), std::u16string(259, u'n'));
    responder.reset();

    // One more: no part of it names an adapter.
    WriteConfig("netIds=" + std::string(300, 'n') + "\n");
    host.timeline.Clear();
    // A separate sink is needed because `events` already holds the text of 259 letters from the
    // first half. The check that no such text is traced for the 300-character value would fail on
    // that old entry.
    test::CMemoryEventSink cutEvents;
    CQuenlowGlobal::SetEventSink(&cutEvents);
    Start();
    EXPECT_THAT(responder->StartWarnings(),
                Contains(std::u16string(
                    u"netIds is longer than 259 characters and is not read: no adapter is served")));
    Search(5003);
    EXPECT_TRUE(Sends().empty());
    EXPECT_THAT(cutEvents.Texts(), ::testing::Not(Contains(std::u16string(259, u'n'))));
    responder.reset();
    CQuenlowGlobal::SetEventSink(&events);

    // A device settings file whose path is exactly what a cut would leave of a 300-character
    // value: it is neither read nor written.
    const std::string head = root.string() + "/";
    const std::string name = "/device.ini";
    // Keeps the subtraction below from wrapping around, since the sizes are unsigned, and leaves
    // room for at least two letters of padding. It fails when the temporary root itself has too
    // long a path.
    ASSERT_LT(head.size() + name.size(), 259u - 1);
    // The padding brings the path to exactly 259 characters. With a head of 30 and the 11 of
    // "/device.ini" it is 259 - 30 - 11 = 218 letters. The configuration then adds 41 more, which
    // makes 300, so cutting that value at 259 would yield precisely this existing file.
    const std::string cutPath = head + std::string(259 - head.size() - name.size(), 's') + name;
    ASSERT_EQ(cutPath.size(), 259u);
    fs::create_directories(fs::path(cutPath).parent_path());
    // Status=1 acts as bait: had the file been used, the responder would have reset it to 0, which
    // both the timeline and the comparison of the file's text would show.
    WriteFileText(cutPath, "[Device 0]\nDeviceName=eth0\nStatus=1\n");
    WriteConfig("netIds=eth0\nnetSetInf=" + cutPath + std::string(41, 'x') + "\n");
    host.timeline.Clear();
    Start();
    EXPECT_THAT(responder->StartWarnings(),
                Contains(std::u16string(u"netSetInf is longer than 259 characters and is not "
                                        u"read: no device settings file is used")));
    Settle();
    EXPECT_EQ(host.timeline.Entries(), Entries{"sleep 1000"});
    EXPECT_EQ(ReadFileText(cutPath), "[Device 0]\nDeviceName=eth0\nStatus=1\n");
}

// The stored IP is 8 characters, 200 blanks and a 5, so 209 in all. The first 127 would be the
// address and 119 blanks, which is why a cut must not pass for the value.
TEST_F(ResponderTest, StoredSettingsTooLongToReadWholeAreNotApplied) {
    // Cut at 127 bytes this would read as 10.1.0.2, another address.
    WriteDevices("[Device 0]\nDeviceName=eth0\nIP=10.1.0.2" + std::string(200, ' ') +
                 "5\nGateway=10.1.0.1\nSubNetMask=255.255.255.0\nDNS=10.1.0.53;\nStatus=1\n");
    Start();
    // Status is set back to 0 although nothing was applied, so the same unusable request is not
    // taken up again in each pass. There is no address command, no reconnect and none of the
    // pauses of an application.
    EXPECT_EQ(host.timeline.Entries(),
              (Entries{"writeW " + deviceFile + " Device 0/Status=0", "sleep 1000"}));
    EXPECT_THAT(events.Texts(),
                Contains(std::u16string(
                    u"stored settings not applied: IP of Device 0 is longer than 127 bytes and "
                    u"not read")));
    // The request is answered: the next pass takes datagrams again.
    Settle();
    Search(5003);
    EXPECT_EQ(Sends().size(), 1u);
}

TEST_F(ResponderTest, StartReappliesStoredSettingsOnceWithoutANotice) {
    Start();
    ASSERT_TRUE(host.gate.Step());
    ASSERT_TRUE(host.gate.Step());
    EXPECT_EQ(
        host.timeline.Entries(),
        (Entries{"address eth0 10.1.0.2 255.255.255.0 10.1.0.1", "sleep 8000", "dns eth0 10.1.0.53",
                 "sleep 4000", "writeW " + deviceFile + " Device 0/Status=0",
                 "writeW " + deviceFile + " Device 0/reconnect=1", "sleep 1000"}));
    EXPECT_EQ(Profile(deviceFile, "Device 0", "Status"), "0");
    EXPECT_EQ(Profile(deviceFile, "Device 0", "reconnect"), "1");
    EXPECT_FALSE(fs::exists(encoderDFile)) << "ipsvr is 0 when config.ini does not set it";
    EXPECT_TRUE(host.network.Sent().empty()) << "the notice to port 0 never leaves";
    EXPECT_EQ(events.Texts(), Texts{u"HandleDetect"});
    host.timeline.Clear();
    ASSERT_TRUE(host.gate.Step());
    // Status was written as 0 above, so the next pass finds no request and consists of its sleep
    // alone.
    EXPECT_EQ(host.timeline.Entries(), Entries{"sleep 1000"}) << "applied once only";
}

TEST_F(ResponderTest, SearchIsAnsweredToTheRequestersPortWithTheAdaptersSettings) {
    Start();
    Settle();
    host.timeline.Clear();
    Search(5003);
    const auto sent = host.network.Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].port, 5003);
    ASSERT_EQ(sent[0].bytes.size(), kPacketSize);
    DiscoveryPacket reply;
    std::copy(sent[0].bytes.begin(), sent[0].bytes.end(), reply.bytes.begin());
    // The expected packet is built from the fixture's adapter and compared in full, so stray bytes
    // behind a text would be noticed too. The DNS text has two servers while the stored section
    // names one: the reply tells what the adapter has, not what the device file says.
    DiscoveryPacket expected = DiscoveryPacket::Make(Command::SearchReply);
    expected.SetText(kMacField, kMac);
    expected.SetText(kIpField, "10.1.0.2");
    expected.SetText(kGatewayField, "10.1.0.1");
    expected.SetText(kMaskField, "255.255.255.0");
    expected.SetText(kDnsField, "10.1.0.53,10.1.0.54");
    EXPECT_EQ(reply.bytes, expected.bytes);
    EXPECT_EQ(events.Texts(), (Texts{u"HandleDetect", u"canReceive", u"vaildMark", u"UdpBCQuestIP",
                                     u"eth0", u"sendtoAll"}));

    Search(5106);
    ASSERT_EQ(host.network.Sent().size(), 2u);
    EXPECT_EQ(host.network.Sent()[1].port, 5106);
}

// Adapter names are compared with regard to case, so renaming eth0 to ETH0 is enough to take the
// adapter away. The test separates two things a search does: sending a reply, and making the MAC
// text known. A SetAddress is matched against the MAC text of the last answered search, even if
// later searches find no adapter.
TEST_F(ResponderTest, WithoutAMatchingAdapterTheSearchIsDroppedAndTheMacTextKept) {
    Start();
    Settle();
    const DiscoveryPacket change = SetAddress(kMac, "10.1.7.7", "10.1.7.1", "255.255.0.0", "");
    // Never answered: the MAC text stays unknown, so a change naming it is dropped.
    RenameAdapter("ETH0");
    Search(5003);
    EXPECT_TRUE(host.network.Sent().empty());
    EXPECT_EQ(events.Texts().back(), u"eth0");
    host.timeline.Clear();
    Deliver(change, 5004);
    ASSERT_TRUE(host.gate.Step());
    EXPECT_EQ(host.timeline.Entries(), Entries{"sleep 1000"});

    // Answered once, then dropped: the MAC text of the answer still counts.
    RenameAdapter("eth0");
    Search(5005);
    RenameAdapter("ETH0");
    Search(5006);
    // One reply in total, the one to port 5005: neither the search before it nor the one after it
    // was answered.
    EXPECT_EQ(host.network.Sent().size(), 1u);
    host.timeline.Clear();
    Deliver(change, 5007);
    ASSERT_TRUE(host.gate.Step());  // held in the address-application pause
    ASSERT_FALSE(host.timeline.Entries().empty());
    // The encoder file is the first thing written for an accepted change, so this entry is enough
    // to show that the MAC text was recognised.
    EXPECT_EQ(host.timeline.Entries().front(),
              "writeA D:\\encoder\\Encoder.cfg Golbal/ServerIP=10.1.7.7");
}

TEST_F(ResponderTest, DnsTextTooLongForItsFieldIsCutAtItsLastWholeAddress) {
    struct Case {
        std::optional<Entries> servers;  // nullopt: the query fails
        std::string expected;
    };
    // Two full addresses and a comma are 31 characters and are kept. One digit more makes 32, and
    // the second address is dropped whole. Four short addresses also come to 31, so the fifth is
    // left out. A single entry of 40 characters leaves the field empty.
    const Case cases[] = {
        {std::nullopt, ""},
        {Entries{}, ""},
        {Entries{"10.1.0.53"}, "10.1.0.53"},
        {Entries{"111.111.111.111", "222.222.222.222"}, "111.111.111.111,222.222.222.222"},
        {Entries{"111.111.111.111", "222.222.222.222", "3.3.3.3"},
         "111.111.111.111,222.222.222.222"},
        {Entries{"111.111.111.111", "222.222.222.2222"}, "111.111.111.111"},
        {Entries{"1.1.1.1", "2.2.2.2", "3.3.3.3", "4.4.4.4", "5.5.5.5"},
         "1.1.1.1,2.2.2.2,3.3.3.3,4.4.4.4"},
        {Entries{std::string(40, '1')}, ""},
    };
    Start();
    Settle();
    for (const auto& c : cases) {
        {
            std::lock_guard lock(host.adapters.mutex);
            if (c.servers)
                host.adapters.dns[2] = *c.servers;
            else
                host.adapters.dns.erase(2);
        }
        Search(5003);
        const auto sent = host.network.Sent();
        ASSERT_FALSE(sent.empty());
        ASSERT_EQ(sent.back().bytes.size(), kPacketSize);
        const auto field = sent.back().bytes.begin() + kDnsField.offset;
        std::string expected = c.expected;
        // Comparing the full width, zeros included, catches remains of a longer text from an
        // earlier reply, such as the two addresses of the case before, which comparing up to the
        // first zero would miss.
        expected.resize(kDnsField.width, '\0');  // the text, then zeros to the field's end
        EXPECT_EQ(std::string(field, field + kDnsField.width), expected);
    }
}

TEST_F(ResponderTest, EachDatagramIsTracedAsFarAsItGets) {
    // Builds a datagram of any length with the five magic bytes K, V, N, P, 0 and the command at
    // bytes 8 to 11, lowest byte first. Both copies stop at `length`, so short datagrams can be
    // made too. Command 0x02000000 becomes 00 00 00 02, which is what a sender with the wrong byte
    // order would produce for a search reply.
    auto head = [](std::uint32_t command, std::size_t length) {
        std::vector<std::uint8_t> bytes(length, 0);
        const std::uint8_t magic[] = {'K', 'V', 'N', 'P', 0};
        std::copy(magic, magic + std::min<std::size_t>(5, length), bytes.begin());
        for (std::size_t i = 0; i < 4 && 8 + i < length; ++i)
            bytes[8 + i] = (command >> 8 * i) & 0xFF;
        return bytes;
    };
    auto badFifth = head(1, 112);
    badFifth[4] = 1;
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        Texts events;
        bool sourceKept;  // false: the receive returned no data, so no notice can leave
    };
    const Texts validOnly = {u"canReceive", u"vaildMark"};
    // "canReceive" alone means that the mark was not accepted; "vaildMark" after it means that it
    // was, but that no action followed. Three letters that agree with the start of the magic get
    // as far as a full header with a command the device does not serve, and so does an empty
    // datagram.
    const Case cases[] = {
        {"fifth byte not zero", badFifth, {u"canReceive"}, true},
        {"search reply", head(2, 112), validOnly, true},
        {"address applied", head(4, 112), validOnly, true},
        {"command bytes big-endian", head(0x02000000, 112), validOnly, true},
        {"empty", {}, validOnly, false},
        {"three magic letters", {'K', 'V', 'N'}, validOnly, true},
        {"three other letters", {'A', 'B', 'C'}, {u"canReceive"}, true},
    };
    Start();
    Settle();
    std::uint16_t port = 5010;
    for (const auto& c : cases) {
        // A port of its own for each case lets the notice further down tell whose source was kept.
        // With a shared port, one remembered from the previous case would look right.
        ++port;
        host.timeline.Clear();
        test::CMemoryEventSink caseEvents;
        CQuenlowGlobal::SetEventSink(&caseEvents);
        host.network.Deliver({c.bytes, kRequester, port});
        ASSERT_TRUE(host.gate.Step());
        EXPECT_EQ(caseEvents.Texts(), c.events) << c.name;
        EXPECT_TRUE(Sends().empty()) << c.name;
        // The notice of a re-application goes to the source port of the datagram just taken.
        host.files->WritePrivateProfileStringA("Device 0", "Status", "1", deviceFile.c_str());
        // The Status of 1 written above makes this pass re-apply the stored settings, and the
        // notice then goes to the source kept from the datagram. NextPass() steps through the
        // application's pauses until the worker is back in a one-second sleep.
        NextPass();
        const Entries notice =
            c.sourceKept ? Entries{"send 4 port " + std::to_string(port)} : Entries{};
        EXPECT_EQ(Sends(), notice) << c.name;
    }
    // After an empty datagram the next request is still taken.
    CQuenlowGlobal::SetEventSink(&events);
    host.timeline.Clear();
    // The empty datagram is followed by an ordinary search to show that a receive without data
    // does not end or block the taking of later ones.
    Search(5008);
    EXPECT_EQ(Sends(), Entries{"send 2 port 5008"});
}

// The second search is queued behind 300 pieces of junk and has to be answered by the same step. A
// limit of fewer than 302 datagrams in a pass would leave it pending and drop "send 2 port 5004"
// from the timeline.
TEST_F(ResponderTest, EveryPendingDatagramIsTakenInOnePassInOrderOfArrival) {
    Start();
    Settle();
    host.timeline.Clear();
    test::CMemoryEventSink passEvents;
    CQuenlowGlobal::SetEventSink(&passEvents);
    Deliver(BuildSearchRequest(), 5003);
    for (int i = 0; i < 300; ++i) host.network.Deliver({{'j', 'u', 'n', 'k'}, kRequester, 6000});
    Deliver(BuildSearchRequest(), 5004);
    ASSERT_TRUE(host.gate.Step());
    EXPECT_EQ(host.timeline.Entries(),
              (Entries{"send 2 port 5003", "send 2 port 5004", "sleep 1000"}));
    EXPECT_EQ(host.network.Pending(), 0u);
    // One "canReceive" for the pass, not one per datagram of a flood.
    const Texts traces = passEvents.Texts();
    EXPECT_EQ(std::count(traces.begin(), traces.end(), u"canReceive"), 1) << traces.size();
    CQuenlowGlobal::SetEventSink(&events);
}

// Covers the limits on answers in three rounds: repeats from one port within a take, the same port
// a second later, and many ports and hosts at once. Each round is one step of the gate, and the
// one-second sleep between them is what gives the ports their answers back.
TEST_F(ResponderTest, EachPortIsAnsweredAboutOnceASecondAndAllPortsAFewTimes) {
    Start();
    Settle();
    host.timeline.Clear();
    // What one take finds queued from one port is one question, answered once.
    for (int i = 0; i < 5; ++i) Deliver(BuildSearchRequest(), 5003);
    Deliver(BuildSearchRequest(), 5004);
    ASSERT_TRUE(host.gate.Step());
    EXPECT_EQ(host.timeline.Entries(),
              (Entries{"send 2 port 5003", "send 2 port 5004", "sleep 1000"}));
    // A second later the same port has earned one answer back, and only one.
    host.timeline.Clear();
    Deliver(BuildSearchRequest(), 5003);
    Deliver(BuildSearchRequest(), 5003);
    ASSERT_TRUE(host.gate.Step());
    EXPECT_EQ(host.timeline.Entries(), (Entries{"send 2 port 5003", "sleep 1000"}));

    host.timeline.Clear();
    // One host holds half of a second's answers however many ports it uses, the other hosts
    // the rest: 16 in all.
    for (std::uint16_t port = 7000; port < 7040; ++port) Deliver(BuildSearchRequest(), port);
    for (std::uint16_t i = 0; i < 40; ++i) {
        host.network.Deliver({Bytes(BuildSearchRequest()), kRequester + 1 + i,
                              static_cast<std::uint16_t>(8000 + i)});
    }
    ASSERT_TRUE(host.gate.Step());
    Entries sixteen;
    for (std::uint16_t port = 7000; port < 7008; ++port) {
        sixteen.push_back("send 2 port " + std::to_string(port));
    }
    for (std::uint16_t port = 8000; port < 8008; ++port) {
        sixteen.push_back("send 2 port " + std::to_string(port));
    }
    EXPECT_EQ(Sends(), sixteen);
    EXPECT_EQ(host.network.Pending(), 0u) << "the rest is dropped, not left queued";
    host.timeline.Clear();
    // Port 7039 was among those dropped in the round before. That it is answered now shows that
    // being dropped costs a port nothing later, once the second has passed.
    Deliver(BuildSearchRequest(), 7039);
    ASSERT_TRUE(host.gate.Step());
    EXPECT_EQ(Sends(), Entries{"send 2 port 7039"}) << "the next second answers again";
}

// Changes are carried out one at a time after the whole queue has been taken, so the search to
// port 5005 is answered before the first change though it arrived behind it. Each change uses two
// steps here, its 8000 ms pause and the 1000 ms before the reboot, as an empty DNS text adds no
// pause.
TEST_F(ResponderTest, AddressChangesWaitTheirTurnAndSearchesAreAnsweredMeanwhile) {
    if (!encoderFolder) GTEST_SKIP() << test::kNoEncoderFolder;
    Start();
    Settle();
    Search(5003);
    host.timeline.Clear();
    Deliver(SetAddress(kMac, "10.1.7.7", "10.1.7.1", "255.255.0.0", ""), 5004);
    Deliver(BuildSearchRequest(), 5005);
    Deliver(SetAddress(kMac, "10.1.8.8", "10.1.8.1", "255.255.0.0", ""), 5006);
    host.network.Deliver({{'j', 'u', 'n', 'k'}, kRequester, 6000});
    ASSERT_TRUE(host.gate.Step());  // the pass takes all four, then the first change pauses
    EXPECT_EQ(host.network.Pending(), 0u);
    ASSERT_TRUE(host.gate.Step());  // reboot delay
    ASSERT_TRUE(host.gate.Step());  // the second change
    ASSERT_TRUE(host.gate.Step());
    // The second change is now in its reboot delay. The search delivered here is answered after
    // "reboot refused", in the pass that follows, which is why its reply stands at the end of the
    // expected list.
    Deliver(BuildSearchRequest(), 5007);
    ASSERT_TRUE(host.gate.Step());
    const std::string section = deviceFile + " Device 0/";
    const auto entries = host.timeline.Entries();
    const Entries expected = {
        "send 2 port 5005", "address eth0 10.1.7.7 255.255.0.0 10.1.7.1", "sleep 8000",
        // each notice to the port of its own request, not the junk's
        // (the named notice to the searchers' ports too)
        "send 6 port 5004", "send 6 port 5003", "send 6 port 5005", "send 4 port 5004",
        "sleep 1000", "reboot refused", "address eth0 10.1.8.8 255.255.0.0 10.1.8.1",
        "sleep 8000", "send 6 port 5006", "send 6 port 5003", "send 6 port 5005",
        "send 4 port 5006",
        "sleep 1000", "reboot refused", "send 2 port 5007", "sleep 1000"};
    Entries seen;
    // The file writes are left out because the test of a single complete change compares them in
    // full; here the order of commands, pauses and notices matters.
    for (const auto& entry : entries) {
        if (entry.rfind("write", 0) != 0) seen.push_back(entry);
    }
    EXPECT_EQ(seen, expected);
    // Both changes were applied in order of arrival, so the section holds the later one.
    EXPECT_EQ(Profile(deviceFile, "Device 0", "IP"), "10.1.8.8");
}

// Six changes for this device arrive before one pass, each with its own IP so that the applied
// ones can be told apart. The first four are carried out in order; the fifth and sixth are dropped
// with a trace and are not kept for later.
TEST_F(ResponderTest, AtMostAFewAddressChangesWait) {
    if (!encoderFolder) GTEST_SKIP() << test::kNoEncoderFolder;
    Start();
    Settle();
    Search(5003);
    host.timeline.Clear();
    test::CMemoryEventSink passEvents;
    CQuenlowGlobal::SetEventSink(&passEvents);
    for (int i = 1; i <= 6; ++i) {
        const std::string n = std::to_string(i);
        Deliver(SetAddress(kMac, "10.1.7." + n, "10.1.7.100", "255.255.255.0", ""),
                static_cast<std::uint16_t>(5100 + i));
    }
    // The first step takes the queue and starts change 1. Each change holds in two sleeps, so the
    // ninth step ends the fourth one. The three steps left over are idle passes in which a fifth
    // change, had it been kept, would show up.
    for (int i = 0; i < 12; ++i) ASSERT_TRUE(host.gate.Step());
    Entries applied;
    for (const auto& entry : host.timeline.Entries()) {
        if (entry.rfind("address ", 0) == 0) applied.push_back(entry);
    }
    EXPECT_EQ(applied, (Entries{"address eth0 10.1.7.1 255.255.255.0 10.1.7.100",
                                "address eth0 10.1.7.2 255.255.255.0 10.1.7.100",
                                "address eth0 10.1.7.3 255.255.255.0 10.1.7.100",
                                "address eth0 10.1.7.4 255.255.255.0 10.1.7.100"}));
    EXPECT_THAT(passEvents.Texts(), Contains(u"SetAddress dropped: too many waiting"));
    CQuenlowGlobal::SetEventSink(&events);
}

TEST_F(ResponderTest, SetAddressForThisDeviceRecordsAppliesNotifiesAndReboots) {
#ifdef _WIN32
    GTEST_SKIP() << "drive paths map below KORVANE_ROOT on POSIX only; Windows opens the drive";
#endif
    WriteConfig("netIds=eth0\nnetSetInf=" + deviceFile + "\nencoderDInf=" + encoderDFile +
                "\nipsvr=1\n");
    Start();
    Settle();
    Search(5003);
    host.timeline.Clear();
    Deliver(SetAddress(kMac, "10.1.7.7", "10.1.7.1", "255.255.0.0", "10.1.7.53;10.1.7.54;"), 5004);
    // With two DNS servers the sleeps are 8000 after the address, 4000 after each server, and 1000
    // before the reboot. The first step brings the worker into the 8000 ms pause, the next three
    // through the others, and the fifth past the refused reboot into the sleep that ends the pass.
    for (int sleeps = 0; sleeps < 5; ++sleeps) ASSERT_TRUE(host.gate.Step());
    const std::string section = deviceFile + " Device 0/";
    // The order is the point: everything is recorded before the interface is touched, and notices
    // leave after the change but before the reboot. A device that stops halfway therefore has the
    // new settings on file for its next start. The requester's port comes first among the notices,
    // then that of the searcher.
    EXPECT_EQ(
        host.timeline.Entries(),
        (Entries{"writeA D:\\encoder\\Encoder.cfg Golbal/ServerIP=10.1.7.7",
                 "writeA " + section + "IP=10.1.7.7", "writeA " + section + "Gateway=10.1.7.1",
                 "writeA " + section + "SubNetMask=255.255.0.0",
                 "writeA " + section + "DNS=10.1.7.53;10.1.7.54;",
                 "writeA " + section + "reconnect=1", "address eth0 10.1.7.7 255.255.0.0 10.1.7.1",
                 "sleep 8000", "dns eth0 10.1.7.53", "sleep 4000", "add-dns eth0 10.1.7.54 2",
                 "sleep 4000", "writeW " + section + "reconnect=1",
                 // serverIp is still the address applied from the stored settings
                 "writeW " + encoderDFile + " Golbal/ServerIP=10.1.0.2", "send 6 port 5004",
                 "send 6 port 5003", "send 4 port 5004",
                 "sleep 1000", "reboot refused", "sleep 1000"}));
    EXPECT_EQ(Profile("D:\\encoder\\Encoder.cfg", "Golbal", "ServerIP"), "10.1.7.7");
    // Reads the file directly below the root, past the profile functions, to show that the drive
    // path really leads to root/d/encoder and that the value has reached the disk.
    EXPECT_NE(
        ReadFileText((root / "d" / "encoder" / "Encoder.cfg").string()).find("ServerIP=10.1.7.7"),
        std::string::npos);
    EXPECT_EQ(Profile(deviceFile, "Device 0", "IP"), "10.1.7.7");
    EXPECT_EQ(Profile(deviceFile, "Device 0", "Gateway"), "10.1.7.1");
    EXPECT_EQ(Profile(deviceFile, "Device 0", "SubNetMask"), "255.255.0.0");
    EXPECT_EQ(Profile(deviceFile, "Device 0", "DNS"), "10.1.7.53;10.1.7.54;");
    EXPECT_EQ(Profile(encoderDFile, "Golbal", "ServerIP"), "10.1.0.2");
    EXPECT_TRUE(responder->IsRunning()) << "a refused reboot leaves the responder running";
}

// A value that cannot be kept stops the change before the interface is touched: nothing runs,
// nothing is announced, nothing reboots, what was recorded already is put back, and the trace
// names the file, the key and the system's reason.
TEST_F(ResponderTest, SetAddressWhoseValuesCannotBeRecordedChangesNothingAndSaysWhy) {
#ifdef _WIN32
    GTEST_SKIP() << "drive paths map below KORVANE_ROOT on POSIX only; Windows opens the drive";
#endif
    // One file under two names: the host's path for reading its content directly, and the drive
    // path that the responder uses and that appears in traces and in the refusal of writes.
    const std::string encoderFile = (root / "d" / "encoder" / "Encoder.cfg").string();
    const std::string encoder = "D:\\encoder\\Encoder.cfg";
    struct Case {
        const char* name;
        const char* reason;
        std::string refusedFile;  // the writes to this one fail
        std::u16string trace;
    };
    const Case cases[] = {
        {"full disk at the encoder file", "No space left on device", encoder,
         Utf8ToUtf16("SetAddress not recorded: Golbal/ServerIP of " + encoder +
                     " not written: " + encoder + ": No space left on device")},
        {"read-only file system at the encoder file", "Read-only file system", encoder,
         Utf8ToUtf16("SetAddress not recorded: Golbal/ServerIP of " + encoder +
                     " not written: " + encoder + ": Read-only file system")},
        {"no permission for the device file", "Permission denied", deviceFile,
         Utf8ToUtf16("SetAddress not recorded: Device 0/IP of " + deviceFile +
                     " not written: " + deviceFile + ": Permission denied")},
        {"full disk at the device file", "No space left on device", deviceFile,
         Utf8ToUtf16("SetAddress not recorded: Device 0/IP of " + deviceFile +
                     " not written: " + deviceFile + ": No space left on device")},
    };
    // The file needs a known content before the change, so that the loop can tell a value put back
    // from one that was merely not written.
    WriteFileText(encoderFile, "[Golbal]\nServerIP=10.1.0.2\n");
    // With reboots allowed, one that follows a failed record would appear as "reboot" and be
    // caught by the loop over the entries. It is also what the last part of the test needs.
    host.rebooter.allowed = true;
    Start();
    Settle();
    Search(5003);
    const std::string devicesBefore = ReadFileText(deviceFile);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host.profiles.RefuseWrites(c.reason, c.refusedFile);
        host.timeline.Clear();
        test::CMemoryEventSink caseEvents;
        CQuenlowGlobal::SetEventSink(&caseEvents);
        Deliver(SetAddress(kMac, "10.1.7.7", "10.1.7.1", "255.255.0.0", "10.1.7.53;"), 5004);
        ASSERT_TRUE(host.gate.Step());
        // Writes are allowed again before the results are checked and before the next case refuses
        // another file; otherwise the refusals of one case would reach into the next.
        host.profiles.RefuseWrites({});
        CQuenlowGlobal::SetEventSink(&events);
        const Entries entries = host.timeline.Entries();
        // Attempts to write are accepted in any number, as both the refused write and the ones
        // that put old values back belong here. An address command, a DNS command, a pause of 8000
        // ms, a send or a reboot makes the loop fail.
        for (const std::string& entry : entries) {
            EXPECT_TRUE(entry.rfind("write", 0) == 0 || entry.rfind("refused write", 0) == 0 ||
                        entry == "sleep 1000")
                << "nothing but the files and the pass: " << entry;
        }
        EXPECT_EQ(entries.back(), "sleep 1000");
        EXPECT_TRUE(Sends().empty());
        EXPECT_THAT(caseEvents.Texts(), Contains(c.trace));
        EXPECT_EQ(ReadFileText(encoderFile), "[Golbal]\nServerIP=10.1.0.2\n");
        EXPECT_EQ(ReadFileText(deviceFile), devicesBefore);
        EXPECT_TRUE(responder->IsRunning());
    }
    // Once the files take writes again, so does the device.
    host.timeline.Clear();
    Deliver(SetAddress(kMac, "10.1.7.7", "10.1.7.1", "255.255.0.0", "10.1.7.53;"), 5004);
    // One server this time: 8000, 4000 and 1000 ms are the sleeps, and the fourth step ends the
    // last of them, after which the reboot is asked for.
    for (int sleeps = 0; sleeps < 4; ++sleeps) ASSERT_TRUE(host.gate.Step());
    EXPECT_EQ(Sends(), (Entries{"send 6 port 5004", "send 6 port 5003", "send 4 port 5004"}));
    EXPECT_THAT(host.timeline.Entries(), Contains("reboot"));
}

TEST_F(ResponderTest, AValueThatDoesNotReadBackStopsTheChange) {
#ifdef _WIN32
    GTEST_SKIP() << "drive paths map below KORVANE_ROOT on POSIX only; Windows opens the drive";
#endif
    Start();
    Settle();
    Search(5003);
    // Taken, and lost: as a file replaced meanwhile, or a cache that never reaches the disk.
    host.profiles.ForgetWrites("Encoder.cfg");
    // The write reports success, so only reading the value back can reveal the loss. The encoder
    // file did not exist before, hence the empty text in the trace. No write to the device file
    // follows, since the first value that does not read back ends the change.
    host.timeline.Clear();
    Deliver(SetAddress(kMac, "10.1.7.7", "10.1.7.1", "255.255.0.0", ""), 5004);
    ASSERT_TRUE(host.gate.Step());
    host.profiles.ForgetWrites(std::nullopt);
    EXPECT_EQ(host.timeline.Entries(),
              (Entries{"forgot writeA D:\\encoder\\Encoder.cfg Golbal/ServerIP=10.1.7.7",
                       "sleep 1000"}));
    EXPECT_EQ(events.Texts().back(),
              u"SetAddress not recorded: Golbal/ServerIP of D:\\encoder\\Encoder.cfg reads back as "
              u"\"\", not \"10.1.7.7\"");
}

// A key that may be read but not written (a read-only registry file, a process without the
// rights to change it) still lets the device start and answer; it takes on no change until
// the key can be written again, and says why.
TEST_F(ResponderTest, AKeyThatCannotBeWrittenStartsTheDeviceButRefusesChanges) {
#ifdef _WIN32
    GTEST_SKIP() << "drive paths map below KORVANE_ROOT on POSIX only; Windows opens the drive";
#endif
    // Set before Start(), because the start already tries the key and turns the failure into a
    // warning. The text given here comes back word for word in the start warning and in the trace
    // of the refused change.
    host.registry.refuseFullAccess = "registry.ini: this process may not write it";
    Start();
    const std::u16string warning =
        u"Init Regedit Entry Failure: registry.ini: this process may not write it: searches are "
        u"answered, no SetAddress is acted on until it can be written";
    EXPECT_EQ(responder->StartWarnings(), Texts{warning});
    EXPECT_THAT(events.Texts(), Contains(warning));
    Settle();
    Search(5003);
    EXPECT_EQ(Sends(), Entries{"send 2 port 5003"});

    const std::string devicesBefore = ReadFileText(deviceFile);
    host.timeline.Clear();
    Deliver(SetAddress(kMac, "10.1.7.7", "10.1.7.1", "255.255.0.0", ""), 5004);
    ASSERT_TRUE(host.gate.Step());
    EXPECT_EQ(host.timeline.Entries(), (Entries{"send 5 port 5004", "sleep 1000"}));
    // back() on an empty list is undefined, so a missing reply has to end the test here.
    ASSERT_FALSE(host.network.Sent().empty());
    // The requester is told a general reason, while the host's own text, which names registry.ini,
    // stays in the device's trace.
    EXPECT_EQ(AddressRefusalOf(Packet(host.network.Sent().back())).reason,
              "its configuration is read-only");
    EXPECT_EQ(events.Texts().back(),
              u"SetAddress refused: registry.ini: this process may not write it");
    EXPECT_EQ(ReadFileText(deviceFile), devicesBefore);
    EXPECT_FALSE(fs::exists(root / "d" / "encoder" / "Encoder.cfg"));

    // The responder is not restarted after this. That the next change is applied shows that write
    // access is tried for each change and not remembered from the start.
    host.registry.refuseFullAccess.clear();
    NextPass();  // past the one-a-second limit on refusal traces
    host.timeline.Clear();
    Deliver(SetAddress(kMac, "10.1.7.7", "10.1.7.1", "255.255.0.0", ""), 5004);
    ASSERT_TRUE(host.gate.Step());
    EXPECT_THAT(host.timeline.Entries(), Contains("address eth0 10.1.7.7 255.255.0.0 10.1.7.1"));
}

// Tells apart three outcomes. A change for another MAC, or one that comes before the device has
// answered a search, passes without a trace of its own. A change for this device with a value that
// cannot work is refused with a notice and a trace that names the field. In neither case is a file
// changed or a command run.
TEST_F(ResponderTest, SetAddressThatDoesNotNameThisDeviceOrCannotBeAppliedChangesNothing) {
    struct Case {
        const char* name;
        bool searchFirst;
        DiscoveryPacket request;
        Texts events;
    };
    const Texts silent = {u"canReceive", u"vaildMark"};
    // Dropped, with the reason that names the field.
    const auto traced = [](const std::u16string& field) {
        return Texts{u"canReceive", u"vaildMark", u"SetAddress dropped: malformed address: " + field + u" "};
    };
    const char* ok[] = {"10.1.7.7", "10.1.7.1", "255.255.0.0", "10.1.7.53"};
    const Case cases[] = {
        {"other mac", true, SetAddress("02a0b0c0d0e2", ok[0], ok[1], ok[2], ok[3]), silent},
        {"capital letters", true, SetAddress("02A0B0C0D0E1", ok[0], ok[1], ok[2], ok[3]), silent},
        {"before any search", false, SetAddress(kMac, ok[0], ok[1], ok[2], ok[3]), silent},
        {"empty mac before any search", false, SetAddress("", ok[0], ok[1], ok[2], ok[3]), silent},
        {"ip", true, SetAddress(kMac, "10.1.7.777", ok[1], ok[2], ok[3]), traced(u"ip")},
        {"gateway", true, SetAddress(kMac, ok[0], "gw", ok[2], ok[3]), traced(u"gateway")},
        {"mask", true, SetAddress(kMac, ok[0], ok[1], "255.255.0.0\n", ok[3]), traced(u"mask")},
        {"dns", true, SetAddress(kMac, ok[0], ok[1], ok[2], "10.1.7.53\n[Device 1]"), traced(u"dns")},
        {"dns spaces", true, SetAddress(kMac, ok[0], ok[1], ok[2], "10.1.7.53; 1.1.1.1;"), traced(u"dns")},
        {"mask with a hole", true, SetAddress(kMac, ok[0], ok[1], "255.0.255.0", ok[3]), traced(u"mask")},
        {"ip 0.0.0.0", true, SetAddress(kMac, "0.0.0.0", ok[1], ok[2], ok[3]), traced(u"ip")},
        {"ip broadcast", true, SetAddress(kMac, "255.255.255.255", ok[1], ok[2], ok[3]), traced(u"ip")},
        {"ip loopback", true, SetAddress(kMac, "127.0.0.1", ok[1], ok[2], ok[3]), traced(u"ip")},
        {"ip multicast", true, SetAddress(kMac, "224.0.0.9", ok[1], ok[2], ok[3]), traced(u"ip")},
        {"subnet's own address", true, SetAddress(kMac, "10.1.0.0", ok[1], ok[2], ok[3]), traced(u"ip")},
        {"subnet broadcast", true, SetAddress(kMac, "10.1.255.255", ok[1], ok[2], ok[3]), traced(u"ip")},
        {"gateway multicast", true, SetAddress(kMac, ok[0], "224.0.0.1", ok[2], ok[3]), traced(u"gateway")},
        // Stored, a gateway like these would fail the route step at every start.
        {"gateway at the subnet's broadcast", true,
         SetAddress(kMac, ok[0], "10.1.255.255", ok[2], ok[3]), traced(u"gateway")},
        {"gateway at the subnet's own address", true,
         SetAddress(kMac, ok[0], "10.1.0.0", ok[2], ok[3]), traced(u"gateway")},
        {"gateway link-local", true, SetAddress(kMac, ok[0], "169.254.1.1", ok[2], ok[3]), traced(u"gateway")},
        {"dns link-local", true, SetAddress(kMac, ok[0], ok[1], ok[2], "169.254.169.254;"), traced(u"dns")},
        {"leading zero", true, SetAddress(kMac, "10.1.7.07", ok[1], ok[2], ok[3]), traced(u"ip")},
        {"dns leading zero", true, SetAddress(kMac, ok[0], ok[1], ok[2], "10.1.7.053"), traced(u"dns")},
        {"dns loopback", true, SetAddress(kMac, ok[0], ok[1], ok[2], "127.0.0.53;"), traced(u"dns")},
        {"dns of many entries", true,
         SetAddress(kMac, ok[0], ok[1], ok[2], "1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1"), traced(u"dns")},
    };
    for (const auto& c : cases) {
        host.timeline.Clear();
        // A new responder for each case: a MAC text learnt in the case before would make the two
        // "before any search" cases pass for the wrong reason. The timeline is cleared once more
        // after the start, whose re-application leaves entries of its own.
        responder.reset();
        Start();
        Settle();
        if (c.searchFirst) Search(5003);
        const std::string before = ReadFileText(deviceFile);
        host.timeline.Clear();
        test::CMemoryEventSink caseEvents;
        CQuenlowGlobal::SetEventSink(&caseEvents);
        Deliver(c.request, 5004);
        ASSERT_TRUE(host.gate.Step());
        // One that names this device and cannot work is refused aloud; one for another, or
        // before the device knows its MAC text, passes in silence.
        const bool refused = c.events.size() == 3;
        EXPECT_EQ(host.timeline.Entries(),
                  refused ? (Entries{"send 5 port 5004", "sleep 1000"}) : Entries{"sleep 1000"})
            << c.name;
        // The check for an empty list protects back(). If the notice is missing, the comparison of
        // the timeline above has already failed.
        if (refused && !host.network.Sent().empty()) {
            EXPECT_EQ(AddressRefusalOf(Packet(host.network.Sent().back())).reason,
                      "settings that cannot work")
                << c.name;
        }
        const Texts got = caseEvents.Texts();
        // An assertion and not an expectation, because the loop below indexes both lists with the
        // same counter.
        ASSERT_EQ(got.size(), c.events.size()) << c.name;
        for (std::size_t i = 0; i < got.size(); ++i) {
            // The last of a dropped change's: its reason follows.
            const bool reasoned = c.events.size() == 3 && i == 2;
            EXPECT_EQ(reasoned ? got[i].substr(0, c.events[i].size()) : got[i], c.events[i]) << c.name;
        }
        EXPECT_EQ(ReadFileText(deviceFile), before) << c.name;
        EXPECT_FALSE(fs::exists(root / "d" / "encoder" / "Encoder.cfg")) << c.name;
        CQuenlowGlobal::SetEventSink(&events);
    }
}

TEST_F(ResponderTest, TheDeviceActsOnlyOnChangesFromItsManagersWithinItsWindow) {
    struct Case {
        const char* name;
        std::string keys;  // besides the usual ones
        std::chrono::seconds after;  // from the start to the request, at least
        bool applied;
        const char16_t* trace;  // of the refusal
        const char* notice;     // its reason in the refusal notice
    };
    const Case cases[] = {
        {"neither set", "", 0s, true, nullptr, nullptr},
        {"from a manager", "managers=10.1.0.0/24\n", 0s, true, nullptr, nullptr},
        {"from another", "managers=10.2.0.0/16, 10.1.0.98\n", 0s, false,
         u"SetAddress refused: 10.1.0.99 is not in managers", "is not in managers"},
        {"inside the window", "commissionMinutes=1\n", 0s, true, nullptr, nullptr},
        {"after the window", "commissionMinutes=1\n", 60s, false,
         u"SetAddress refused: commissioning window closed (commissionMinutes 1)",
         "commissioning window closed"},
        {"window of none", "commissionMinutes=0\n", 0s, false,
         u"SetAddress refused: commissioning window closed (commissionMinutes 0)",
         "commissioning window closed"},
        {"both, from a manager in time", "commissionMinutes=1\nmanagers=10.1.0.99\n", 0s, true,
         nullptr, nullptr},
        {"both, from another in time", "commissionMinutes=1\nmanagers=10.1.0.98\n", 0s, false,
         u"SetAddress refused: 10.1.0.99 is not in managers", "is not in managers"},
        {"not understood", "commissionMinutes=-5\n", 0s, false,
         u"SetAddress refused: the settings of who may change the device are not understood",
         "refused by its change policy"},
        // Too long to read whole: cut at 259 characters the list would read as 10.72.0.0/2,
        // which holds the requester, and the window as blanks, which is no window.
        {"managers too long", "managers=10.71.0.2," + std::string(238, ' ') + "10.72.0.0/24\n",
         0s, false,
         u"SetAddress refused: the settings of who may change the device are not understood",
         "refused by its change policy"},
        {"window too long", "commissionMinutes=\"" + std::string(300, ' ') + "15\"\n", 0s, false,
         u"SetAddress refused: the settings of who may change the device are not understood",
         "refused by its change policy"},
    };
    for (const Case& c : cases) {
#ifdef _WIN32
        // An applied change writes the encoder file on the drive itself there.
        if (c.applied) continue;
#endif
        WriteConfig("netIds=eth0\nnetSetInf=" + deviceFile + "\nencoderDInf=" + encoderDFile +
                    "\n" + c.keys);
        host.timeline.Clear();
        responder.reset();
        Start();
        Settle();
        // Taken after the start has settled, so it lies later than the moment from which the
        // responder counts. Waiting c.after from here is therefore at least that long for the
        // responder as well. The 60 s case runs through passes of one second each.
        const auto started = host.gate.Now();
        // The fake clock moves only with the passes: no real minute goes by.
        while (host.gate.Now() - started < c.after) NextPass();
        Search(5003);
        // Read anew in each case, because an applied change in an earlier one has already altered
        // the device file.
        const std::string before = ReadFileText(deviceFile);
        host.timeline.Clear();
        test::CMemoryEventSink caseEvents;
        CQuenlowGlobal::SetEventSink(&caseEvents);
        Deliver(SetAddress(kMac, "10.1.7.7", "10.1.7.1", "255.255.0.0", "10.1.7.53"), 5004);
        ASSERT_TRUE(host.gate.Step()) << c.name;
        const Entries entries = host.timeline.Entries();
        if (c.applied) {
            EXPECT_THAT(entries, Contains("address eth0 10.1.7.7 255.255.0.0 10.1.7.1")) << c.name;
            // Lets the change run to its end, through its pauses of 8000, 4000 and 1000 ms, so
            // that it is not cut short when the next case resets the responder. The steps beyond
            // those are idle passes.
            for (int sleeps = 0; sleeps < 5; ++sleeps) ASSERT_TRUE(host.gate.Step()) << c.name;
        } else {
            // Nothing written, run or rebooted: the refusal is told, the pass goes on.
            EXPECT_EQ(entries, (Entries{"send 5 port 5004", "sleep 1000"})) << c.name;
            const auto sent = host.network.Sent();
            ASSERT_FALSE(sent.empty()) << c.name;
            const AddressRefusal told = AddressRefusalOf(Packet(sent.back()));
            EXPECT_EQ(told.mac, kMac) << c.name;
            EXPECT_EQ(told.requester, "10.1.0.99") << c.name;
            EXPECT_EQ(told.reason, c.notice) << c.name;
            EXPECT_EQ(ReadFileText(deviceFile), before) << c.name;
            EXPECT_FALSE(fs::exists(root / "d" / "encoder" / "Encoder.cfg")) << c.name;
            EXPECT_THAT(caseEvents.Texts(), Contains(std::u16string(c.trace))) << c.name;
        }
        CQuenlowGlobal::SetEventSink(&events);
        // Applied cases leave this file behind, and the refused ones check that it does not exist.
        fs::remove(root / "d" / "encoder" / "Encoder.cfg");
    }
}

TEST_F(ResponderTest, RefusalsAreToldToEachRequestersPortAtMostOnceASecond) {
    WriteConfig("netIds=eth0\nnetSetInf=" + deviceFile + "\nencoderDInf=" + encoderDFile +
                "\nmanagers=10.2.0.0/16\n");
    Start();
    Settle();
    Search(5003);
    host.timeline.Clear();
    const DiscoveryPacket change = SetAddress(kMac, "10.1.7.7", "10.1.7.1", "255.255.0.0", "10.1.7.53");
    // A flood within one pass: one notice, to the first requester's port.
    for (std::uint16_t port = 5004; port < 5010; ++port) Deliver(change, port);
    ASSERT_TRUE(host.gate.Step());
    Settle();
    EXPECT_EQ(Sends(), Entries{"send 5 port 5004"});
    ASSERT_EQ(host.network.Sent().back().bytes.size(), kPacketSize);
    EXPECT_EQ(Packet(host.network.Sent().back()).CommandValue(), 5);
    // The next second tells again.
    host.timeline.Clear();
    Deliver(change, 5011);
    ASSERT_TRUE(host.gate.Step());
    Settle();
    EXPECT_EQ(Sends(), Entries{"send 5 port 5011"});
    // Port 0 is no destination: nothing leaves.
    host.timeline.Clear();
    // Delivered a pass after the previous refusal, just as the one for port 5011 was, and that one
    // did get its notice. So it is the port, not the limit of one a second, that keeps this one
    // back.
    Deliver(change, 0);
    ASSERT_TRUE(host.gate.Step());
    Settle();
    EXPECT_TRUE(Sends().empty());
}

TEST_F(ResponderTest, WhoMayChangeTheDeviceNotUnderstoodIsWarnedAtTheStartAndSearchesAnswered) {
    WriteConfig("netIds=eth0\nnetSetInf=" + deviceFile + "\nencoderDInf=" + encoderDFile +
                "\ncommissionMinutes=ten\nmanagers=10.1.0.0/24, 10.1.0.300\n");
    Start();
    ASSERT_EQ(responder->StartWarnings().size(), 2u);
    EXPECT_EQ(Utf16ToUtf8(responder->StartWarnings()[0]),
              "commissionMinutes \"ten\" is not a number of minutes from 0 to 999999: no "
              "SetAddress is acted on");
    EXPECT_EQ(Utf16ToUtf8(responder->StartWarnings()[1]),
              "managers: \"10.1.0.300\" is not an IPv4 address or CIDR block (A.B.C.D or "
              "A.B.C.D/LEN): no SetAddress is acted on");
    EXPECT_THAT(events.Texts(), Contains(responder->StartWarnings()[1]));
    Settle();
    Search(5003);
    EXPECT_EQ(Sends().size(), 1u) << "searches are still answered";
}

TEST_F(ResponderTest, DnsServerAsTheWindowSendsItIsApplied) {
    if (!encoderFolder) GTEST_SKIP() << test::kNoEncoderFolder;
    struct Case {
        const char* dns;
        Entries applied;
    };
    const Case cases[] = {
        {"10.1.7.53", {"dns eth0 10.1.7.53"}},
        {"10.1.7.53,10.1.7.54,10.1.7.55", {"dns eth0 10.1.7.53", "add-dns eth0 10.1.7.54 2"}},
        {"10.1.7.53;", {"dns eth0 10.1.7.53"}},
        {"", {}},
        // A blank DNS field: the address still changes, the servers stay.
        {"0.0.0.0", {}},
    };
    for (const auto& c : cases) {
        responder.reset();
        Start();
        Settle();
        Search(5003);
        // The responder started above first re-applies what the case before it stored, DNS servers
        // included. Clearing here keeps those commands out of the list collected below.
        host.timeline.Clear();
        Deliver(SetAddress(kMac, "10.1.7.7", "10.1.7.1", "255.255.0.0", c.dns), 5004);
        for (int i = 0; i < 5 && LastEntry() != "reboot refused"; ++i) {
            ASSERT_TRUE(host.gate.Step());
        }
        Entries applied;
        for (const auto& entry : host.timeline.Entries()) {
            // "dns " is found in both "dns eth0 ..." and "add-dns eth0 ...", so one test collects
            // the first and the further servers. Writes are excluded, since they record settings
            // and apply nothing.
            if (entry.find("dns ") != std::string::npos && entry.rfind("write", 0) != 0) {
                applied.push_back(entry);
            }
        }
        EXPECT_EQ(applied, c.applied) << c.dns;
        const Entries entries = host.timeline.Entries();
        EXPECT_NE(
            std::find(entries.begin(), entries.end(), "address eth0 10.1.7.7 255.255.0.0 10.1.7.1"),
            entries.end())
            << c.dns;
        EXPECT_EQ(Profile(deviceFile, "Device 0", "DNS"), c.dns) << "stored as it came";
    }
}

TEST_F(ResponderTest, AStoredDnsOfNoServerIsReappliedWithoutADnsCommand) {
    Start();
    Settle();
    // The servers are stored before Status, which is the request itself: when a pass finds Status
    // at 1, the section has to be complete.
    host.files->WritePrivateProfileStringA("Device 0", "DNS", "0.0.0.0", deviceFile.c_str());
    host.files->WritePrivateProfileStringA("Device 0", "Status", "1", deviceFile.c_str());
    host.timeline.Clear();
    // Two steps are enough, as without a DNS command there is no 4000 ms pause: the first leads
    // into the 8000 ms one, the second to the end of the pass. There is no notice either, since no
    // datagram has given the responder a port to send to.
    ASSERT_TRUE(host.gate.Step());
    ASSERT_TRUE(host.gate.Step());
    const std::string section = deviceFile + " Device 0/";
    EXPECT_EQ(host.timeline.Entries(),
              (Entries{"address eth0 10.1.0.2 255.255.255.0 10.1.0.1", "sleep 8000",
                       "writeW " + section + "Status=0", "writeW " + section + "reconnect=1",
                       "sleep 1000"}));
}

TEST_F(ResponderTest, DeviceSectionIsTheFirstWhoseNameEqualsNetIds) {
    // Writes one numbered section for each name. An empty name gives a section without a
    // DeviceName line, which is how the case of the interrupted scan is made.
    auto sections = [](const std::vector<std::string>& names) {
        std::string text;
        for (std::size_t i = 0; i < names.size(); ++i) {
            text += "[Device " + std::to_string(i) + "]\n";
            if (!names[i].empty()) text += "DeviceName=" + names[i] + "\n";
        }
        return text;
    };
    struct Case {
        std::vector<std::string> names;
        std::string expected;  // empty: the device has no section
    };
    // The name has to be equal, with case and length: ETH0, eth0x and xeth0 do not match. The last
    // case but one has eth0 in tenth place and finds "Device 9", so the scan reaches at least that
    // far.
    const Case cases[] = {
        {{"eth1", "wlan0", "eth0"}, "Device 2"},
        {{"", "eth0"}, ""},  // the scan ends at the first section without a name
        {{"ETH0"}, ""},
        {{"eth0x"}, ""},
        {{"xeth0"}, ""},
        {{"e1", "e2", "e3", "e4", "e5", "e6", "e7", "e8", "e9", "e10"}, ""},
        {{"e1", "e2", "e3", "e4", "e5", "e6", "e7", "e8", "e9", "eth0"}, "Device 9"},
        {{}, ""},
    };
    for (const auto& c : cases) {
        WriteDevices(sections(c.names));
        responder.reset();
        host.timeline.Clear();
        // The start re-applies into this device's section only; these sections hold no
        // address, so nothing is run.
        Start();
        // Without a stored IP there is no address command and no 8000 ms pause, so the start's
        // first sleep is already the one that ends the pass. The two writes name the section and
        // show which one was chosen.
        const std::string written = "writeW " + deviceFile + " " + c.expected + "/";
        const Entries expected =
            c.expected.empty()
                ? Entries{"sleep 1000"}
                : Entries{written + "Status=0", written + "reconnect=1", "sleep 1000"};
        EXPECT_EQ(host.timeline.Entries(), expected) << sections(c.names);
    }
}

TEST_F(ResponderTest, WithoutASectionOnlyTheEncoderFileIsWritten) {
    if (!encoderFolder) GTEST_SKIP() << test::kNoEncoderFolder;
    WriteDevices(
        "[Device 0]\nDeviceName=e1\n[Device 1]\nDeviceName=e2\n[Device 2]\n"
        "DeviceName=e3\n[Device 3]\nDeviceName=e4\n[Device 4]\nDeviceName=e5\n"
        "[Device 5]\nDeviceName=e6\n[Device 6]\nDeviceName=e7\n[Device 7]\n"
        "DeviceName=e8\n[Device 8]\nDeviceName=e9\n[Device 9]\nDeviceName=e10\n");
    const std::string before = ReadFileText(deviceFile);
    Start();
    EXPECT_EQ(host.timeline.Entries(), Entries{"sleep 1000"}) << "no section: nothing re-applied";
    Search(5003);
    host.timeline.Clear();
    Deliver(SetAddress(kMac, "10.1.7.7", "10.1.7.1", "255.255.0.0", "10.1.7.53;"), 5004);
    // The sleeps are 8000, 4000 for the one server, and 1000 before the reboot; the fourth step
    // gets past the refused reboot. The device having no section does not stop the change, it
    // merely leaves nowhere to record it but the encoder file.
    for (int sleeps = 0; sleeps < 4; ++sleeps) ASSERT_TRUE(host.gate.Step());
    EXPECT_EQ(
        host.timeline.Entries(),
        (Entries{"writeA D:\\encoder\\Encoder.cfg Golbal/ServerIP=10.1.7.7",
                 "address eth0 10.1.7.7 255.255.0.0 10.1.7.1", "sleep 8000", "dns eth0 10.1.7.53",
                 "sleep 4000", "send 6 port 5004", "send 6 port 5003", "send 4 port 5004",
                 "sleep 1000", "reboot refused", "sleep 1000"}));
    EXPECT_EQ(ReadFileText(deviceFile), before);
}

TEST_F(ResponderTest, StatusOneFromAnotherProgramIsAppliedInTheNextPassWithoutAReboot) {
    WriteConfig("netIds=eth0\nnetSetInf=" + deviceFile + "\nencoderDInf=" + encoderDFile +
                "\nipsvr=1\n");
    Start();
    Settle();
    Search(5003);
    // Neither value is a request, and neither is written back: the timeline would show a reset of
    // the 2 to 0. Status is compared with 1, not taken as any number other than zero.
    for (const char* status : {"2", "0"}) {
        host.files->WritePrivateProfileStringA("Device 0", "Status", status, deviceFile.c_str());
        host.timeline.Clear();
        ASSERT_TRUE(host.gate.Step());
        EXPECT_EQ(host.timeline.Entries(), Entries{"sleep 1000"}) << status;
    }
    host.files->WritePrivateProfileStringA("Device 0", "IP", "10.1.9.9", deviceFile.c_str());
    host.files->WritePrivateProfileStringA("Device 0", "DNS", "", deviceFile.c_str());
    host.files->WritePrivateProfileStringA("Device 0", "Status", "1", deviceFile.c_str());
    Deliver(BuildSearchRequest(), 5009);
    host.timeline.Clear();
    // The first step applies the address and holds in the 8000 ms pause. The second finishes the
    // application, sends the notice to port 5003, the source of the last datagram taken, and goes
    // straight on to the next pass, which answers port 5009. An empty DNS text is stored, so there
    // is no 4000 ms pause.
    ASSERT_TRUE(host.gate.Step());
    ASSERT_TRUE(host.gate.Step());
    const std::string section = deviceFile + " Device 0/";
    // The application took the pass's second; the search waited for the next pass.
    EXPECT_EQ(host.timeline.Entries(),
              (Entries{"address eth0 10.1.9.9 255.255.255.0 10.1.0.1", "sleep 8000",
                       "writeW " + section + "Status=0", "writeW " + section + "reconnect=1",
                       "writeW " + encoderDFile + " Golbal/ServerIP=10.1.9.9", "send 4 port 5003",
                       "send 2 port 5009", "sleep 1000"}));
    EXPECT_EQ(host.network.Pending(), 0u);
    EXPECT_EQ(Profile(deviceFile, "Device 0", "Status"), "0");

    // An application that ends at once (nothing to apply) still leaves the socket alone for
    // the rest of the pass; it applied nothing, so it announces nothing.
    host.files->WritePrivateProfileStringA("Device 0", "IP", "", deviceFile.c_str());
    host.files->WritePrivateProfileStringA("Device 0", "Status", "1", deviceFile.c_str());
    Deliver(BuildSearchRequest(), 5010);
    host.timeline.Clear();
    ASSERT_TRUE(host.gate.Step());
    EXPECT_EQ(host.timeline.Entries(),
              (Entries{"writeW " + section + "Status=0", "writeW " + section + "reconnect=1",
                       "writeW " + encoderDFile + " Golbal/ServerIP=", "sleep 1000"}));
    // The search is still queued: a pass that handled a Status request does not read the socket,
    // even when the application took no time. The next step shows that it is merely a pass late.
    EXPECT_EQ(host.network.Pending(), 1u);
    ASSERT_TRUE(host.gate.Step());
    EXPECT_EQ(host.network.Pending(), 0u);
}

TEST_F(ResponderTest, DestructionWakesTheSleepingWorkerAndJoinsIt) {
    Start();
    Settle();  // held in a one-second pass sleep that only a wake can end
    Deliver(BuildSearchRequest(), 5003);
    host.timeline.Clear();
    // The destruction runs on another thread so that the test can put a limit of ten seconds on
    // it. If the worker is not woken, opening the gate ends its sleep, get() returns and the test
    // reports a failure.
    auto stopped = std::async(std::launch::async, [this] { responder.reset(); });
    const bool woken = stopped.wait_for(10s) == std::future_status::ready;
    if (!woken) host.gate.Open();  // a failure, not a hang
    stopped.get();
    EXPECT_TRUE(woken) << "the stop waited for a sleep that nobody ended";
    EXPECT_EQ(host.network.Pending(), 1u) << "nothing is received after the stop";
    // Not even a new sleep was begun: the woken worker leaves without another pass.
    EXPECT_TRUE(host.timeline.Entries().empty());
    std::lock_guard lock(host.network.mutex);
    EXPECT_EQ(host.network.socketsOpen, 0);
}

TEST_F(ResponderTest, AFloodThatNeverEndsDoesNotKeepTheWorkerFromStopping) {
    CEndlessJunkFactory endless(host.sockets);
    responder = std::make_unique<CResponder>(host.ServicesWith({.sockets = &endless}));
    host.gate.Rearm();
    const std::size_t before = host.gate.Begun();
    ASSERT_TRUE(responder->StartResponder());
    ASSERT_TRUE(host.gate.WaitForSleeps(before + 1));
    // Switched on after the worker has reached its first sleep, so the start itself goes through
    // the real socket undisturbed.
    endless.flooding = true;
    host.gate.Open();  // from now on only the flood holds the worker
    // More than 5000 pieces of junk show that the worker is deep in taking datagrams, far beyond
    // what one ordinary pass in these tests has to deal with, when the stop is asked for.
    ASSERT_TRUE(test::WaitUntil([&] { return endless.taken.load() > 5000; }));
    // The stop has to be noticed between two datagrams, as the queue offers no end. Clearing the
    // flood is the way out for a worker that does not notice it: DatagramPending() then answers
    // from the real socket, which is empty, and the take ends.
    EXPECT_TRUE(test::ReturnsWithin([&] { responder.reset(); }, [&] { endless.flooding = false; }))
        << "the worker did not see `running` cleared while junk kept coming";
}

TEST_F(ResponderTest, StoppingDuringAnAddressChangeDoesNotReboot) {
    if (!encoderFolder) GTEST_SKIP() << test::kNoEncoderFolder;
    Start();
    Settle();
    // A reboot has to be possible here, or its absence at the end would prove nothing.
    host.rebooter.allowed = true;
    Search(5003);
    Deliver(SetAddress(kMac, "10.1.7.7", "10.1.7.1", "255.255.0.0", ""), 5004);
    ASSERT_TRUE(host.gate.Step());  // now held in the 8-second pause
    EXPECT_EQ(LastEntry(), "sleep 8000");
    // Stopping ends the 8000 ms pause early. The worker still begins one more sleep of a second,
    // the last entry below, but this one does not hold it either, and the reboot that would end
    // the change is not carried out.
    responder.reset();
    const auto entries = host.timeline.Entries();
    EXPECT_EQ(std::count(entries.begin(), entries.end(), "reboot"), 0);
    EXPECT_EQ(entries.back(), "sleep 1000");
}

// The adapter may still be appearing after a boot or the restart that ends an address change:
// no warning until it had the time to, and a trace once it is there.
TEST_F(ResponderTest, AnAdapterThatAppearsAfterTheStartIsAwaitedNotWarnedAbout) {
    const std::u16string awaiting =
        u"netIds \"eth0\" matches no adapter yet: searches are answered once it appears (warned "
        u"after 30 s)";
    const std::u16string warning = u"netIds \"eth0\" matches no adapter: no search is answered";
    // Renamed before the start, so the configured eth0 is missing from the first look at the
    // adapter table. The start still succeeds, with a warning that says it is waiting.
    RenameAdapter("eth9");
    Start();
    EXPECT_EQ(responder->StartWarnings(), Texts{awaiting});
    for (int pass = 0; pass < 5; ++pass) NextPass();
    EXPECT_THAT(events.Texts(), ::testing::Not(Contains(warning)));
    RenameAdapter("eth0");
    NextPass();
    EXPECT_THAT(events.Texts(), Contains(std::u16string(
                                    u"netIds \"eth0\" matches adapter eth0 now: searches are answered")));
    Search(5003);
    EXPECT_EQ(Sends().size(), 1u) << "answered once the adapter is there";
    // Said once; the clock running on warns of nothing.
    for (int pass = 0; pass < 35; ++pass) NextPass();
    EXPECT_THAT(events.Texts(), ::testing::Not(Contains(warning)));
}

TEST_F(ResponderTest, AnAdapterThatNeverAppearsIsWarnedAboutOnceItsTimeIsOver) {
    const std::u16string warning = u"netIds \"eth0\" matches no adapter: no search is answered";
    RenameAdapter("eth9");
    // The start's own pauses (the stored settings re-applied) count too.
    const auto started = host.services.sleeper.Now();
    Start();
    const auto warned = [&] {
        const auto texts = events.Texts();
        return std::count(texts.begin(), texts.end(), warning);
    };
    // Checks for silence after each pass until one second before the time is over, and the three
    // passes that follow cross the limit. The margin keeps the test from depending on which pass
    // exactly first sees the time as over.
    while (host.services.sleeper.Now() - started < kAdapterAppearing - std::chrono::seconds(1)) {
        NextPass();
        ASSERT_EQ(warned(), 0) << "warned before the adapter had its time";
    }
    for (int pass = 0; pass < 3; ++pass) NextPass();
    EXPECT_EQ(warned(), 1);
    for (int pass = 0; pass < 5; ++pass) NextPass();
    EXPECT_EQ(warned(), 1) << "the warning is given once";
    Search(5003);
    EXPECT_TRUE(Sends().empty());
}

}  // namespace
}  // namespace korvane
