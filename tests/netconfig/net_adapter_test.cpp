// SPDX-License-Identifier: MIT
#include "netconfig/net_adapter.h"

#include <gtest/gtest.h>

#include "tests/support/device_fakes.h"

namespace korvane {
namespace {

// Checks CNetAdapter against a fake adapter table: how a text of adapter names selects one
// adapter, and how that adapter's row becomes AdapterSettings. Record builds the rows, the fixture
// fills in the rows and their DNS lists, and the tests edit the table or make its query fail
// before asking again. The adapter works on the same table object that the tests edit, so an edit
// shows in the next lookup.
platform::AdapterRecord Record(std::string name, std::uint32_t index, std::string ip,
                               std::uint8_t lastMacByte) {
    platform::AdapterRecord record;
    record.adapterName = std::move(name);
    record.index = index;
    record.ipAddress = std::move(ip);
    record.ipMask = "255.255.255.0";
    record.gateway = "10.1.0.1";
    // The last two bytes lie beyond addressLength. They would show up in the MAC text if more than
    // six bytes were read.
    record.address = {0x02, 0, 0, 0, 0, lastMacByte, 0xEE, 0xFF};
    record.addressLength = 6;
    return record;
}

class NetAdapterTest : public ::testing::Test {
protected:
    NetAdapterTest() {
        // The order matters: tests reach eth0 as adapters[1] and eth1 as adapters[2], and the
        // first matching row wins a lookup.
        table.adapters = {Record("lo", 1, "127.0.0.1", 0x01), Record("eth0", 2, "10.1.0.2", 0x02),
                          Record("eth1", 3, "10.1.0.3", 0x03),
                          Record("Local Area", 4, "10.1.0.4", 0x04)};
        // Keyed by the adapter's index field, not by its position in the list: 2 is eth0, which
        // stands at position 1.
        table.dns[2] = {"10.1.0.53"};
        table.dns[3] = {"10.1.0.53", "10.1.0.54"};
        table.dns[4] = {"1.1.1.1", "8.8.8.8", "9.9.9.9"};
    }
    test::CFakeAdapterTable table;
    // Must stay below table, which it is constructed from; members are initialised in the order of
    // declaration.
    CNetAdapter adapter{table};
};

// The adapter's name is sought in the text, not the text in the name, so "[eth1]" matches and
// "eth" does not.
TEST_F(NetAdapterTest, FirstListedAdapterWhoseNameOccursInTheTextIsChosen) {
    struct Case {
        std::u16string netIds;
        std::u16string expectedIp;  // empty: no adapter
    };
    const Case cases[] = {
        {u"eth0", u"10.1.0.2"},
        {u"eth1", u"10.1.0.3"},
        {u"eth1;eth0", u"10.1.0.2"},       // system order, not text order
        {u"[eth1]", u"10.1.0.3"},          // extra characters around the name
        {u"xxLocal Areayy", u"10.1.0.4"},  // spaces inside the name are part of it
        {u"ETH1", u""},                    // case matters
        {u"Eth0", u""},
        {u"eth", u""},  // a part of a name is not the name
        {u"", u""},
    };
    for (const auto& c : cases) {
        AdapterSettings settings;
        const bool found = adapter.GetAdapterSettings(c.netIds, settings);
        EXPECT_EQ(found, !c.expectedIp.empty()) << test::Narrow(c.netIds);
        if (found) {
            EXPECT_EQ(settings.ip, c.expectedIp) << test::Narrow(c.netIds);
        }
    }
}

TEST_F(NetAdapterTest, SettingsCarryTheFirstEntriesInTheirTextForms) {
    // The leading zero byte must stay as "00"; hex letters come out in lower case with no
    // separators.
    table.adapters[2].address = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E, 0x6F, 0x70};
    table.adapters[2].addressLength = 8;  // only six bytes count, whatever the length says
    table.adapters[2].dhcpEnabled = true;
    AdapterSettings settings;
    ASSERT_TRUE(adapter.GetAdapterSettings(u"eth1", settings));
    EXPECT_EQ(settings.mac, u"001a2b3c4d5e");
    EXPECT_EQ(settings.ip, u"10.1.0.3");
    EXPECT_EQ(settings.mask, u"255.255.255.0");
    EXPECT_EQ(settings.gateway, u"10.1.0.1");
    EXPECT_EQ(settings.dns, u"10.1.0.53,10.1.0.54");
    EXPECT_TRUE(settings.dhcpEnabled);

    // Reuses the filled settings, so the DHCP flag from eth1 has to be overwritten with false.
    ASSERT_TRUE(adapter.GetAdapterSettings(u"Local Area", settings));
    EXPECT_EQ(settings.dns, u"1.1.1.1,8.8.8.8,9.9.9.9");
    EXPECT_EQ(settings.mac, u"020000000004");
    EXPECT_FALSE(settings.dhcpEnabled);
}

TEST_F(NetAdapterTest, FailedDnsQueryGivesEmptyDnsButStillAnAdapter) {
    table.dns.erase(2);
    AdapterSettings settings;
    ASSERT_TRUE(adapter.GetAdapterSettings(u"eth0", settings));
    EXPECT_EQ(settings.dns, u"");
    EXPECT_EQ(settings.ip, u"10.1.0.2");
}

TEST_F(NetAdapterTest, NoMatchLeavesTheRecordAsItWas) {
    AdapterSettings settings;
    // Marks two fields and leaves dns at its default, so a reset to defaults would show as well as
    // a copied row.
    settings.ip = u"keep";
    settings.mac = u"keep-mac";
    EXPECT_FALSE(adapter.GetAdapterSettings(u"wlan0", settings));
    EXPECT_EQ(settings.ip, u"keep");
    EXPECT_EQ(settings.mac, u"keep-mac");
    EXPECT_EQ(settings.dns, u"0.0.0.0");
}

TEST_F(NetAdapterTest, FailedQueryMeansNoAdapterNeverTheLastTable) {
    AdapterSettings settings;
    // A lookup that succeeds comes first, so that there is an earlier table which a failed query
    // could wrongly fall back on.
    ASSERT_TRUE(adapter.GetAdapterSettings(u"eth0", settings));
    table.failQuery = true;
    AdapterSettings again;
    EXPECT_FALSE(adapter.GetAdapterSettings(u"eth0", again));
    EXPECT_EQ(again.ip, u"0.0.0.0");
    EXPECT_FALSE(adapter.RefreshAdapterInfo());
    EXPECT_EQ(adapter.FindMatchedAdapter(u"eth0"), nullptr);
}

TEST_F(NetAdapterTest, EveryLookupReadsTheTableAfresh) {
    AdapterSettings settings;
    ASSERT_TRUE(adapter.GetAdapterSettings(u"eth0", settings));
    {
        std::lock_guard lock(table.mutex);
        table.adapters[1].ipAddress = "10.1.0.99";
    }
    ASSERT_TRUE(adapter.GetAdapterSettings(u"eth0", settings));
    EXPECT_EQ(settings.ip, u"10.1.0.99");
    // Two lookups, two queries: nothing is cached between calls.
    EXPECT_EQ(table.adapterQueries, 2);
}

// Nothing reads the rebuilt list: a rebuild neither queries the table nor narrows a lookup.
TEST_F(NetAdapterTest, RebuildMakesNoQueryAndLeavesLookupsAlone) {
    EXPECT_TRUE(adapter.RefreshAdapterInfo());
    // Counted after the refresh, so that the refresh's own query is left out.
    const int queries = table.adapterQueries;
    adapter.RebuildMatchedAdapters(u"eth1,lo,eth0");
    // This rebuild matches no adapter; a lookup that used the rebuilt list would no longer find
    // eth0.
    adapter.RebuildMatchedAdapters(u"nothing");
    EXPECT_EQ(table.adapterQueries, queries);
    AdapterSettings settings;
    ASSERT_TRUE(adapter.GetAdapterSettings(u"eth0", settings));
    EXPECT_EQ(settings.ip, u"10.1.0.2");
}

TEST_F(NetAdapterTest, AnAdapterWithoutANameNeverMatches) {
    // An empty name occurs in every text, so this row, being first, would win each lookup if it
    // were not passed over.
    table.adapters.insert(table.adapters.begin(), Record("", 9, "10.9.9.9", 0x09));
    AdapterSettings settings;
    ASSERT_TRUE(adapter.GetAdapterSettings(u"eth0", settings));
    EXPECT_EQ(settings.ip, u"10.1.0.2");
    EXPECT_FALSE(adapter.GetAdapterSettings(u"", settings));
}

}  // namespace
}  // namespace korvane
