// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/adapter_table.h"
#include "platform/datagram_socket.h"
#include "platform/network_shell.h"
#include "platform/profile_files.h"
#include "platform/rebooter.h"
#include "platform/registry.h"
#include "platform/sleeper.h"
#include "tests/support/fakes.h"
#include "tests/support/socket_decorators.h"

namespace korvane::test {

// One ordered record of what the device side did to its host, across every fake.
class Timeline {
public:
    void Add(std::string entry);
    std::vector<std::string> Entries() const;
    void Clear();

private:
    mutable std::mutex mutex;
    std::vector<std::string> entries;
};

// Values are kept as the wide data of REG_SZ values, each view a registry of its own; a
// missing path cannot be opened.
class CFakeRegistry final : public platform::IRegistry {
public:
    // A missing path fails without a reason, as the system's registry does.
    Result<std::unique_ptr<platform::IRegistryKey>> OpenLocalMachineKey(
        std::u16string_view path, platform::RegistryView view) override;
    Result<std::unique_ptr<platform::IRegistryKey>> CreateLocalMachineKey(
        std::u16string_view path, platform::RegistryView view) override;
    Result<std::unique_ptr<platform::IRegistryKey>> OpenLocalMachineKeyToRead(
        std::u16string_view path, platform::RegistryView view) override;
    void SetValue(const std::u16string& path, const std::u16string& name,
                  const std::u16string& value,
                  platform::RegistryView view = platform::RegistryView::Bits64);
    void AddKey(const std::u16string& path,
                platform::RegistryView view = platform::RegistryView::Bits64);
    // The value as stored, nullopt when absent.
    std::optional<std::u16string> Value(const std::u16string& path, const std::u16string& name,
                                        platform::RegistryView view) const;
    // Keys opened and not yet closed.
    int OpenKeys() const;
    std::vector<std::u16string> OpenedPaths() const;

    // Non-empty: every open (or create) fails with this reason, or every value set does.
    // `refuseFullAccess` fails the opens with full access only: the key can still be read.
    std::string refuseOpen;
    std::string refuseFullAccess;
    std::string refuseCreate;
    std::string refuseSet;

private:
    friend class CFakeRegistryKey;
    using Key = std::pair<platform::RegistryView, std::u16string>;
    mutable std::mutex mutex;
    std::map<Key, std::map<std::u16string, std::u16string>> keys;
    std::vector<std::u16string> opened;
    int openKeys = 0;
};

// An up adapter with an IPv4 address and a six-byte hardware address.
platform::AdapterRecord MakeAdapter(const std::string& name, std::uint32_t index,
                                    const std::string& ip, const std::string& mask,
                                    const std::string& gateway,
                                    const std::array<std::uint8_t, 6>& mac);

class CFakeAdapterTable final : public platform::IAdapterTable {
public:
    Result<std::vector<platform::AdapterRecord>> QueryAdapters() override;
    Result<std::vector<std::string>> QueryDnsServers(std::uint32_t index) override;

    std::mutex mutex;
    std::vector<platform::AdapterRecord> adapters;
    bool failQuery = false;
    std::map<std::uint32_t, std::vector<std::string>> dns;  // absent index: the query fails
    int adapterQueries = 0;
};

// A device command's host: eth0 without an address (index 2) beside eth1 with 10.20.0.7/24,
// gateway 10.20.0.1, MAC 02:10:20:30:40:50 and the DNS servers 10.20.0.53 and 10.20.0.54.
void SeedDeviceAdapters(CFakeAdapterTable& table);

// Records every change asked for on `timeline`; each call fails with its reason when one is set.
class CFakeNetworkShell final : public platform::INetworkShell {
public:
    explicit CFakeNetworkShell(Timeline& timeline) : timeline(timeline) {}
    Outcome CheckReady() override;
    // The name `connections` gives the adapter; an adapter it lacks has no connection.
    Result<std::string> ConnectionName(const std::string& adapterId) override;
    Outcome SetStaticAddress(const std::string& connectionName,
                             const Ipv4Settings& settings) override;
    Outcome SetPrimaryDns(const std::string& connectionName, const std::string& server) override;
    Outcome AddDns(const std::string& connectionName, const std::string& server,
                   int index) override;

    // Adapter id -> connection name.
    std::map<std::string, std::string> connections;
    // Non-empty: that call fails with this reason (and is still recorded, but CheckReady).
    std::string notReady;
    std::string refuseAddress;
    std::string refusePrimaryDns;
    std::string refuseAddDns;

private:
    Timeline& timeline;
};

class CFakeRebooter final : public platform::IRebooter {
public:
    explicit CFakeRebooter(Timeline& timeline) : timeline(timeline) {}
    Outcome RebootHost() override;
    bool allowed = false;  // false: the restart fails

private:
    Timeline& timeline;
};

// Sockets of `inner` whose broadcasts are also recorded on `timeline` as "send C port P"
// (C the command number of the datagram).
class CTimelineSocketFactory final : public CDecoratingSocketFactory {
public:
    CTimelineSocketFactory(platform::ISocketFactory& inner, Timeline& timeline)
        : CDecoratingSocketFactory(inner), timeline(timeline) {}

private:
    std::unique_ptr<platform::IDatagramSocket> Wrap(
        std::unique_ptr<platform::IDatagramSocket> socket) override;

    Timeline& timeline;
};

// Every profile call passed on to `inner`, and writes recorded on `timeline` as
// "writeA section/key=value" or "writeW section/key=value". A write can be made to fail as a
// full disk or a read-only one does: see RefuseWrites.
class CTimelineProfileFiles final : public platform::IProfileFiles {
public:
    CTimelineProfileFiles(platform::IProfileFiles& inner, Timeline& timeline)
        : inner(inner), timeline(timeline) {}
    std::uint32_t GetPrivateProfileIntW(const char16_t* section, const char16_t* key,
                                        std::int32_t defaultValue, const char16_t* file) override;
    std::uint32_t GetPrivateProfileStringW(const char16_t* section, const char16_t* key,
                                           const char16_t* defaultValue, char16_t* buffer,
                                           std::uint32_t size, const char16_t* file) override;
    std::uint32_t GetPrivateProfileStringA(const char* section, const char* key,
                                           const char* defaultValue, char* buffer,
                                           std::uint32_t size, const char* file) override;
    bool WritePrivateProfileStringW(const char16_t* section, const char16_t* key,
                                    const char16_t* value, const char16_t* file) override;
    bool WritePrivateProfileStringA(const char* section, const char* key, const char* value,
                                    const char* file) override;
    // Recorded as one writeA per key, passed on as one change.
    bool WritePrivateProfileEntriesA(const char* section,
                                     std::span<const platform::ProfileEntryA> entries,
                                     const char* file) override;
    Outcome Readable(const char16_t* file) override;
    std::string LastWriteFailure() override;

    // From now on every write to a file whose name contains `fileText` ("": every file) fails
    // with "<file>: <reason>", recorded as "refused writeA ..." and never passed on; "" as the
    // reason lets them through again.
    void RefuseWrites(const std::string& reason, const std::string& fileText = {});
    // From now on every write to a file whose name contains `fileText` is taken and reported
    // done, recorded as "forgot writeA ...", and never passed on; nullopt stops that.
    void ForgetWrites(std::optional<std::string> fileText);

private:
    // What a write of `records` to `file` returns when it is refused or forgotten (and so
    // recorded); nullopt when it is passed on.
    std::optional<bool> Intercepted(const std::vector<std::string>& records,
                                    const std::string& file);

    platform::IProfileFiles& inner;
    Timeline& timeline;
    std::mutex mutex;
    std::string refusal;
    std::string refusedFiles;
    bool refusedLast = false;  // the last write was refused here, not by `inner`
    std::optional<std::string> forgottenFiles;
    std::string lastRefusal;
};

// Records each sleep through `record` (a CFakeSleeper, which returns at once), then holds the
// sleeping thread until the test lets it go, so that a worker can be stepped pass by pass.
// Wake opens the gate for good, as a stopping owner expects.
class CGatedSleeper final : public platform::ISleeper {
public:
    explicit CGatedSleeper(CFakeSleeper& record) : record(record) {}
    void Sleep(std::chrono::milliseconds duration) override;
    void Wake() override;
    TimePoint Now() override { return record.Now(); }
    // As the record's, its sleep held like any other.
    bool WaitReadable(platform::IDatagramSocket& socket,
                      std::chrono::milliseconds timeout) override;

    // Waits until `count` sleeps in all have begun; false after `timeout`.
    bool WaitForSleeps(std::size_t count,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Lets the sleep held now return and waits until the next one has begun.
    bool Step(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Steps until `reached` holds, asked before each step, at most `most` steps (before any
    // sleep has begun, the first one is waited for instead). False when it never held or a
    // step timed out: the caller's test fails then, it does not carry on.
    [[nodiscard]] bool StepUntil(const std::function<bool()>& reached, int most);
    // Lets every sleep return from now on.
    void Open();
    // Holds sleeps again from the next one on (for the next worker).
    void Rearm();
    std::size_t Begun();

private:
    CFakeSleeper& record;
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t begun = 0;
    std::size_t released = 0;
    bool open = false;
};

std::string Narrow(std::u16string_view text);

// No file at all: every read gives its default, every write is accepted and forgotten.
class CEmptyProfileFiles final : public platform::IProfileFiles {
public:
    std::uint32_t GetPrivateProfileIntW(const char16_t*, const char16_t*, std::int32_t value,
                                        const char16_t*) override {
        return static_cast<std::uint32_t>(value);
    }
    std::uint32_t GetPrivateProfileStringW(const char16_t*, const char16_t*, const char16_t*,
                                           char16_t* buffer, std::uint32_t size,
                                           const char16_t*) override {
        if (size > 0) buffer[0] = u'\0';
        return 0;
    }
    std::uint32_t GetPrivateProfileStringA(const char*, const char*, const char*, char* buffer,
                                           std::uint32_t size, const char*) override {
        if (size > 0) buffer[0] = '\0';
        return 0;
    }
    bool WritePrivateProfileStringW(const char16_t*, const char16_t*, const char16_t*,
                                    const char16_t*) override {
        return true;
    }
    bool WritePrivateProfileStringA(const char*, const char*, const char*, const char*) override {
        return true;
    }
};

}  // namespace korvane::test
