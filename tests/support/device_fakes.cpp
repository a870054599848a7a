// SPDX-License-Identifier: MIT
#include "tests/support/device_fakes.h"

#include <algorithm>
#include <cstring>

#include "protocol/discovery_packet.h"

namespace korvane::test {

std::string Narrow(std::u16string_view text) {
    std::string out;
    for (const char16_t c : text) out += c < 0x80 ? static_cast<char>(c) : '?';
    return out;
}

void Timeline::Add(std::string entry) {
    std::lock_guard lock(mutex);
    entries.push_back(std::move(entry));
}

std::vector<std::string> Timeline::Entries() const {
    std::lock_guard lock(mutex);
    // The copy is made under the lock, so a test can examine it while other threads go on adding.
    return entries;
}

void Timeline::Clear() {
    std::lock_guard lock(mutex);
    entries.clear();
}

// A handle that stores only its key and a reference: values live in the registry's map and are
// reached under the registry's mutex. The registry must outlive each handle, since even the
// destructor uses it.
class CFakeRegistryKey final : public platform::IRegistryKey {
public:
    CFakeRegistryKey(CFakeRegistry& registry, CFakeRegistry::Key key)
        : registry(registry), key(std::move(key)) {}
    ~CFakeRegistryKey() override {
        std::lock_guard lock(registry.mutex);
        // Balances the increment made on open or create, so the count returns to zero once the
        // handles are gone.
        --registry.openKeys;
    }
    bool QueryValue(std::u16string_view name, std::span<std::uint8_t> buffer,
                    std::uint32_t& size) override {
        std::lock_guard lock(registry.mutex);
        const auto& values = registry.keys[key];
        const auto found = values.find(std::u16string(name));
        if (found == values.end()) return false;
        const std::u16string& data = found->second;
        // Sizes are in bytes and include the terminating null: "ab" needs (2 + 1) * 2 = 6.
        const std::size_t bytes = (data.size() + 1) * 2;
        // A buffer that is too small fails just as a missing value does, with buffer and size left
        // untouched.
        if (bytes > buffer.size()) return false;
        // Runs one past the last character to write the null. Units go out low byte first, so
        // 0x1234 is stored as 0x34, 0x12.
        for (std::size_t i = 0; i <= data.size(); ++i) {
            const char16_t unit = i < data.size() ? data[i] : u'\0';
            buffer[2 * i] = static_cast<std::uint8_t>(unit & 0xFF);
            buffer[2 * i + 1] = static_cast<std::uint8_t>(unit >> 8);
        }
        size = static_cast<std::uint32_t>(bytes);
        return true;
    }
    Outcome SetStringValue(std::u16string_view name, std::u16string_view value) override {
        std::lock_guard lock(registry.mutex);
        if (!registry.refuseSet.empty()) return Outcome::Failed(registry.refuseSet);
        registry.keys[key][std::u16string(name)] = std::u16string(value);
        return Outcome::Done();
    }

private:
    CFakeRegistry& registry;
    CFakeRegistry::Key key;
};

Result<std::unique_ptr<platform::IRegistryKey>> CFakeRegistry::OpenLocalMachineKey(
    std::u16string_view path, platform::RegistryView view) {
    {
        std::lock_guard lock(mutex);
        if (refuseOpen.empty() && !refuseFullAccess.empty()) {
            opened.emplace_back(path);
            return Outcome::Failed(refuseFullAccess);
        }
    }
    return OpenLocalMachineKeyToRead(path, view);
}

Result<std::unique_ptr<platform::IRegistryKey>> CFakeRegistry::OpenLocalMachineKeyToRead(
    std::u16string_view path, platform::RegistryView view) {
    std::lock_guard lock(mutex);
    opened.emplace_back(path);
    if (!refuseOpen.empty()) return Outcome::Failed(refuseOpen);
    Key key{view, std::u16string(path)};
    // As the system's registry, no reason beyond the failure itself.
    if (keys.count(key) == 0) return Outcome::Failed({});
    ++openKeys;
    return std::unique_ptr<platform::IRegistryKey>(
        std::make_unique<CFakeRegistryKey>(*this, std::move(key)));
}

Result<std::unique_ptr<platform::IRegistryKey>> CFakeRegistry::CreateLocalMachineKey(
    std::u16string_view path, platform::RegistryView view) {
    std::lock_guard lock(mutex);
    opened.emplace_back(path);
    if (!refuseCreate.empty()) return Outcome::Failed(refuseCreate);
    Key key{view, std::u16string(path)};
    // The bare lookup inserts an empty key when there is none and leaves the values of an existing
    // one alone, so creating twice loses nothing.
    keys[key];
    ++openKeys;
    return std::unique_ptr<platform::IRegistryKey>(
        std::make_unique<CFakeRegistryKey>(*this, std::move(key)));
}

// Seeds a value directly, creating the key if needed. It ignores the refusal texts and adds
// nothing to the opened paths.
void CFakeRegistry::SetValue(const std::u16string& path, const std::u16string& name,
                             const std::u16string& value, platform::RegistryView view) {
    std::lock_guard lock(mutex);
    keys[{view, path}][name] = value;
}

// Gives a key that opens while any value asked of it is still missing, unless the key already held
// some.
void CFakeRegistry::AddKey(const std::u16string& path, platform::RegistryView view) {
    std::lock_guard lock(mutex);
    keys[{view, path}];
}

std::optional<std::u16string> CFakeRegistry::Value(const std::u16string& path,
                                                   const std::u16string& name,
                                                   platform::RegistryView view) const {
    std::lock_guard lock(mutex);
    // Uses find rather than indexing, so asking about a key doesn't create it. An absent key and
    // an absent value both give nullopt.
    const auto key = keys.find({view, path});
    if (key == keys.end()) return std::nullopt;
    const auto value = key->second.find(name);
    if (value == key->second.end()) return std::nullopt;
    return value->second;
}

int CFakeRegistry::OpenKeys() const {
    std::lock_guard lock(mutex);
    return openKeys;
}

std::vector<std::u16string> CFakeRegistry::OpenedPaths() const {
    std::lock_guard lock(mutex);
    return opened;
}

platform::AdapterRecord MakeAdapter(const std::string& name, std::uint32_t index,
                                    const std::string& ip, const std::string& mask,
                                    const std::string& gateway,
                                    const std::array<std::uint8_t, 6>& mac) {
    platform::AdapterRecord record;
    record.adapterName = name;
    record.index = index;
    record.ipAddress = ip;
    record.ipMask = mask;
    record.gateway = gateway;
    std::copy(mac.begin(), mac.end(), record.address.begin());
    record.addressLength = static_cast<std::uint32_t>(mac.size());
    return record;
}

// Replaces the adapter list with one adapter lacking an address and one fully configured. Only
// index 3 gets DNS servers here. The table's mutex isn't taken, so call this before other threads
// query the table.
void SeedDeviceAdapters(CFakeAdapterTable& table) {
    platform::AdapterRecord bare;
    bare.adapterName = "eth0";
    bare.index = 2;
    table.adapters = {bare, MakeAdapter("eth1", 3, "10.20.0.7", "255.255.255.0", "10.20.0.1",
                                        {0x02, 0x10, 0x20, 0x30, 0x40, 0x50})};
    table.dns[3] = {"10.20.0.53", "10.20.0.54"};
}

Result<std::vector<platform::AdapterRecord>> CFakeAdapterTable::QueryAdapters() {
    std::lock_guard lock(mutex);
    // Counted ahead of the failure switch, so refused queries are included.
    ++adapterQueries;
    if (failQuery) return Outcome::Failed("adapter query refused");
    return adapters;
}

Result<std::vector<std::string>> CFakeAdapterTable::QueryDnsServers(std::uint32_t index) {
    std::lock_guard lock(mutex);
    const auto found = dns.find(index);
    if (found == dns.end()) return Outcome::Failed("no DNS servers for " + std::to_string(index));
    return found->second;
}

namespace {

Outcome Refusal(const std::string& refusal) {
    return refusal.empty() ? Outcome::Done() : Outcome::Failed(refusal);
}

}  // namespace

Outcome CFakeNetworkShell::CheckReady() { return Refusal(notReady); }

Result<std::string> CFakeNetworkShell::ConnectionName(const std::string& adapterId) {
    const auto found = connections.find(adapterId);
    if (found == connections.end()) {
        return Outcome::Failed("no network connection for " + adapterId);
    }
    return found->second;
}

Outcome CFakeNetworkShell::SetStaticAddress(const std::string& connectionName,
                                            const Ipv4Settings& settings) {
    timeline.Add("address " + connectionName + " " + settings.ip + " " + settings.mask + " " +
                 settings.gateway);
    return Refusal(refuseAddress);
}

Outcome CFakeNetworkShell::SetPrimaryDns(const std::string& connectionName,
                                         const std::string& server) {
    timeline.Add("dns " + connectionName + " " + server);
    return Refusal(refusePrimaryDns);
}

Outcome CFakeNetworkShell::AddDns(const std::string& connectionName, const std::string& server,
                                  int index) {
    timeline.Add("add-dns " + connectionName + " " + server + " " + std::to_string(index));
    return Refusal(refuseAddDns);
}

korvane::Outcome CFakeRebooter::RebootHost() {
    timeline.Add(allowed ? "reboot" : "reboot refused");
    return allowed ? Outcome::Done() : Outcome::Failed("no privilege to restart");
}

namespace {

// Notes each broadcast in the timeline, then hands it unchanged to the wrapped socket. The
// timeline is held by reference and must outlive the socket.
class CTimelineSocket final : public CForwardingSocket {
public:
    CTimelineSocket(std::unique_ptr<platform::IDatagramSocket> inner, Timeline& timeline)
        : CForwardingSocket(std::move(inner)), timeline(timeline) {}
    platform::SendOutcome SendBroadcast(std::span<const std::uint8_t> datagram, std::uint16_t port,
                                        std::span<const std::uint32_t> interfaces) override {
        DiscoveryPacket packet;
        // The smaller of the two sizes bounds the copy, so a long datagram can't overrun the
        // packet and a short one isn't read past its end.
        std::memcpy(packet.bytes.data(), datagram.data(),
                    std::min(datagram.size(), packet.bytes.size()));
        std::string entry =
            "send " + std::to_string(packet.CommandValue()) + " port " + std::to_string(port);
        // Interfaces are appended in the order given: command 1 to port 5001 on interfaces 2 and 3
        // reads "send 1 port 5001 via 2 via 3".
        for (const std::uint32_t index : interfaces) entry += " via " + std::to_string(index);
        timeline.Add(entry);
        return Inner().SendBroadcast(datagram, port, interfaces);
    }

private:
    Timeline& timeline;
};

}  // namespace

std::unique_ptr<platform::IDatagramSocket> CTimelineSocketFactory::Wrap(
    std::unique_ptr<platform::IDatagramSocket> socket) {
    return std::make_unique<CTimelineSocket>(std::move(socket), timeline);
}

// Reads pass through without an entry; only writes appear in the timeline.
std::uint32_t CTimelineProfileFiles::GetPrivateProfileIntW(const char16_t* section,
                                                           const char16_t* key,
                                                           std::int32_t defaultValue,
                                                           const char16_t* file) {
    return inner.GetPrivateProfileIntW(section, key, defaultValue, file);
}

std::uint32_t CTimelineProfileFiles::GetPrivateProfileStringW(const char16_t* section,
                                                              const char16_t* key,
                                                              const char16_t* defaultValue,
                                                              char16_t* buffer, std::uint32_t size,
                                                              const char16_t* file) {
    return inner.GetPrivateProfileStringW(section, key, defaultValue, buffer, size, file);
}

std::uint32_t CTimelineProfileFiles::GetPrivateProfileStringA(const char* section, const char* key,
                                                              const char* defaultValue,
                                                              char* buffer, std::uint32_t size,
                                                              const char* file) {
    return inner.GetPrivateProfileStringA(section, key, defaultValue, buffer, size, file);
}

bool CTimelineProfileFiles::WritePrivateProfileStringW(const char16_t* section, const char16_t* key,
                                                       const char16_t* value,
                                                       const char16_t* file) {
    const std::string name = Narrow(file ? file : u"");
    const std::string record = "writeW " + name + " " + Narrow(section ? section : u"") + "/" +
                               Narrow(key ? key : u"") + "=" + Narrow(value ? value : u"");
    if (const auto result = Intercepted({record}, name)) return *result;
    timeline.Add(record);
    return inner.WritePrivateProfileStringW(section, key, value, file);
}

bool CTimelineProfileFiles::WritePrivateProfileStringA(const char* section, const char* key,
                                                       const char* value, const char* file) {
    const std::string name = file ? file : "";
    const std::string record = "writeA " + name + " " + (section ? section : "") + "/" +
                               (key ? key : "") + "=" + (value ? value : "");
    if (const auto result = Intercepted({record}, name)) return *result;
    timeline.Add(record);
    return inner.WritePrivateProfileStringA(section, key, value, file);
}

bool CTimelineProfileFiles::WritePrivateProfileEntriesA(
    const char* section, std::span<const platform::ProfileEntryA> entries, const char* file) {
    const std::string name = file ? file : "";
    std::vector<std::string> records;
    for (const platform::ProfileEntryA& entry : entries) {
        records.push_back("writeA " + name + " " + (section ? section : "") + "/" +
                          (entry.key ? entry.key : "") + "=" + (entry.value ? entry.value : ""));
    }
    // One change: refused as a whole.
    if (const auto result = Intercepted(records, name)) return *result;
    for (const std::string& record : records) timeline.Add(record);
    return inner.WritePrivateProfileEntriesA(section, entries, file);
}

korvane::Outcome CTimelineProfileFiles::Readable(const char16_t* file) {
    return inner.Readable(file);
}

std::string CTimelineProfileFiles::LastWriteFailure() {
    {
        std::lock_guard lock(mutex);
        if (refusedLast) return lastRefusal;
    }
    return inner.LastWriteFailure();
}

void CTimelineProfileFiles::RefuseWrites(const std::string& reason, const std::string& fileText) {
    std::lock_guard lock(mutex);
    refusal = reason;
    refusedFiles = fileText;
}

void CTimelineProfileFiles::ForgetWrites(std::optional<std::string> fileText) {
    std::lock_guard lock(mutex);
    forgottenFiles = std::move(fileText);
}

std::optional<bool> CTimelineProfileFiles::Intercepted(const std::vector<std::string>& records,
                                                       const std::string& file) {
    bool refused = false;
    {
        std::lock_guard lock(mutex);
        refusedLast = !refusal.empty() && file.find(refusedFiles) != std::string::npos;
        refused = refusedLast;
        if (refused) {
            lastRefusal = file + ": " + refusal;
        } else if (!forgottenFiles || file.find(*forgottenFiles) == std::string::npos) {
            return std::nullopt;
        }
    }
    for (const std::string& record : records) {
        timeline.Add((refused ? "refused " : "forgot ") + record);
    }
    return !refused;
}

void CGatedSleeper::Sleep(std::chrono::milliseconds duration) {
    record.Sleep(duration);
    std::unique_lock lock(mutex);
    // Each sleep takes the next number and waits until released reaches it. With released at 2,
    // sleeps 1 and 2 pass and sleep 3 is held.
    const std::size_t mine = ++begun;
    // Wakes a test waiting in WaitForSleeps or Step for begun to grow. Sleepers share the same
    // condition variable, hence notify_all.
    changed.notify_all();
    changed.wait(lock, [&] { return open || released >= mine; });
}

void CGatedSleeper::Wake() { Open(); }

bool CGatedSleeper::WaitReadable(platform::IDatagramSocket& socket,
                                 std::chrono::milliseconds timeout) {
    // A datagram already waiting costs no sleep. One that arrives during the sleep doesn't cut it
    // short; it is noticed after the release.
    if (socket.DatagramPending()) return true;
    Sleep(timeout);
    return socket.DatagramPending();
}

// Counts sleeps begun since the sleeper was made, including finished ones; Rearm doesn't reset the
// count. Returns false on timeout.
bool CGatedSleeper::WaitForSleeps(std::size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, timeout, [&] { return begun >= count; });
}

// Releases the sleeps begun so far, then waits for a further one: with begun at 3, sleep 3 passes
// and the result is true once sleep 4 starts. False means that no new sleep began in time.
bool CGatedSleeper::Step(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex);
    const std::size_t held = begun;
    released = held;
    changed.notify_all();
    return changed.wait_for(lock, timeout, [&] { return begun > held; });
}

bool CGatedSleeper::StepUntil(const std::function<bool()>& reached, int most) {
    for (int steps = 0;; ++steps) {
        // Checked before the first step and after each one, so a limit of 0 still tests the
        // condition once. It is called without the mutex held.
        if (reached()) return true;
        if (steps == most) return false;
        // Before the first sleep there is nothing to release, so this turn only waits for one to
        // begin. It counts towards the limit too.
        if (Begun() == 0 ? !WaitForSleeps(1) : !Step()) return false;
    }
}

// Lets held sleeps go and later ones pass straight through, until Rearm closes the gate.
void CGatedSleeper::Open() {
    {
        std::lock_guard lock(mutex);
        open = true;
    }
    changed.notify_all();
}

void CGatedSleeper::Rearm() {
    std::lock_guard lock(mutex);
    open = false;
    // Sleeps that began before this point may not have woken yet; raising released to begun still
    // lets them finish. With begun at 5, sleep 5 passes and sleep 6 is the first one held.
    released = begun;
}

std::size_t CGatedSleeper::Begun() {
    std::lock_guard lock(mutex);
    return begun;
}

}  // namespace korvane::test
