// Ethernet adapters and dotted address texts.

#include "uEthernetUtils.h"

#include <gtest/gtest.h>

namespace torvi {
namespace {

TEST(IsValidIP, AcceptsExactlyFourGroupsOfAtMostThreeDigitsUpTo255) {
    struct Case {
        const char* text;
        bool valid;
    };
    // Up to three digits are allowed per group, leading zeros included ("001"), but four digits
    // are not, even "0001". Signs, spaces, empty groups and a group above 255 all fail.
    const Case cases[] = {
        {"0.0.0.0", true},       {"255.255.255.255", true}, {"001.002.003.004", true}, {"127.0.0.1", true},
        {"192.168.1.20", true},  {"256.1.1.1", false},      {"1.2.3.256", false},      {"1.2.3", false},
        {".1.2.3.4", false},     {"1.2.3.4.", false},       {"1..2.3.4", false},       {"1.2.3.4.5", false},
        {"1.2.3. 4", false},     {"1.2.3.a", false},        {"1234.1.1.1", false},     {"", false},
        {"1.2.3.4444", false},   {"0001.2.3.4", false},     {"1.2.3.-4", false},       {"1.2.3.4 ", false},
        {"12.34.56.789", false}, {"1.1.1.1111111", false},  {"...1.2.3", false},       {"1.2..3", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsValidIP(c.text), c.valid) << '"' << c.text << '"';
}

TEST(AddressNumbers, ConvertBothWaysWithTheFirstGroupMostSignificant) {
    // The groups are taken most significant first: 192, 168, 1, 20 become C0 A8 01 14.
    EXPECT_EQ(IPToCardinal("192.168.1.20"), 0xC0A80114u);
    EXPECT_EQ(IPToCardinal("255.255.255.255"), 0xFFFFFFFFu);
    EXPECT_EQ(IPToCardinal("001.002.003.004"), 0x01020304u);
    // Text that is not a valid address gives 0, whether a group is missing or out of range.
    EXPECT_EQ(IPToCardinal("1.2.3"), 0u);
    EXPECT_EQ(IPToCardinal("300.1.1.1"), 0u);
    EXPECT_EQ(CardinalToIP(0x01020304u), "1.2.3.4");
    EXPECT_EQ(CardinalToIP(0), "0.0.0.0");
    for (const char* text : {"0.0.0.0", "10.0.0.1", "127.255.255.255", "192.168.100.200", "255.255.255.255"})
        EXPECT_EQ(CardinalToIP(IPToCardinal(text)), text);
}

TEST(GetBroadcastAddress, SetsTheHostBitsOfTheMask) {
    struct Case {
        const char* address;
        const char* mask;
        const char* broadcast;
    };
    const Case cases[] = {
        {"192.168.1.20", "255.255.255.0", "192.168.1.255"},
        {"192.168.1.20", "255.255.0.0", "192.168.255.255"},
        {"127.0.0.1", "255.0.0.0", "127.255.255.255"},
        {"10.1.2.3", "255.255.255.255", "10.1.2.3"},
        {"192.168.1.20", "", "255.255.255.255"},
        {"192.168.1.20", "255.255.255", "255.255.255.255"},
        {"", "255.255.255.0", "0.0.0.255"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetBroadcastAddress(c.address, c.mask), c.broadcast) << c.address << " / " << c.mask;
}

class WithAdapterPlatform : public ::testing::Test {
protected:
    // Restores the platform that was in place before the test, so later tests see the real
    // adapters again.
    void TearDown() override { SetAdapterPlatform(previous); }
    void Use(std::vector<TAdapterRecord> adapters, std::vector<std::string> local,
             std::function<std::vector<std::string>(const std::string&)> resolve = nullptr) {
        // Each lambda holds its own copy of the vectors, so the fake platform does not depend on
        // the caller's arguments. The platform it replaces is kept for TearDown.
        previous = SetAdapterPlatform({[adapters] { return adapters; }, [local] { return local; }, resolve});
    }
    TAdapterPlatform previous;
};

TEST_F(WithAdapterPlatform, SplitHostPortTakesThePortAfterTheFirstColonAndResolvesNames) {
    Use({}, {}, [](const std::string& name) {
        if (name == "plc-7")
            return std::vector<std::string>{"10.0.0.7", "10.0.0.8"};
        return std::vector<std::string>{};
    });
    struct Case {
        const char* text;
        bool result;
        const char* host;
        int port;
    };
    // Without a colon the port becomes -1. A sign before the port is accepted. A name is replaced
    // by the last address the resolver gives, and an unresolvable name leaves the host empty but
    // still succeeds. An empty, non-numeric, second or overflowing port fails and leaves host and
    // port exactly as they were.
    const Case cases[] = {
        {"192.168.1.20", true, "192.168.1.20", -1},
        {"192.168.1.20:8442", true, "192.168.1.20", 8442},
        {":9000", true, "", 9000},
        {"192.168.1.20:+12", true, "192.168.1.20", 12},
        {"192.168.1.20:-5", true, "192.168.1.20", -5},
        {"plc-7", true, "10.0.0.8", -1}, // the last address the resolver gives
        {"plc-7:80", true, "10.0.0.8", 80},
        {"nowhere", true, "", -1},
        {"", true, "", -1},
        {"192.168.1.20:", false, "unchanged", 77},
        {"192.168.1.20:abc", false, "unchanged", 77},
        {"192.168.1.20:1:2", false, "unchanged", 77},
        {"192.168.1.20:99999999999", false, "unchanged", 77},
    };
    for (const auto& c : cases) {
        std::string host = "unchanged";
        int port = 77;
        EXPECT_EQ(SplitHostPort(c.text, host, port), c.result) << c.text;
        EXPECT_EQ(host, c.host) << c.text;
        EXPECT_EQ(port, c.port) << c.text;
    }
    EXPECT_EQ(ResolveHostIP("plc-7"), "10.0.0.8");
    EXPECT_EQ(ResolveHostIP("nowhere"), "");
}

TEST_F(WithAdapterPlatform, DefaultAdapterIsTheOneCarryingTheFirstLocalAddress) {
    Use({{"eth0", "Network interface eth0", "192.168.1.20", "255.255.255.0", "192.168.1.1"},
         {"eth1", "Network interface eth1", "10.0.0.5", "255.0.0.0", ""}},
        {"10.0.0.5", "192.168.1.20"});
    TEthernetAdapterInfo adapter;
    ASSERT_TRUE(adapter.GetDefault());
    EXPECT_EQ(adapter.ID(), "eth1");
    EXPECT_EQ(adapter.IPAddress(), "10.0.0.5");
    EXPECT_EQ(adapter.SubnetMask(), "255.0.0.0");
    EXPECT_EQ(adapter.BroadcastAddress(), "10.255.255.255");
    EXPECT_EQ(adapter.DescName(), "Network interface eth1");
    EXPECT_EQ(adapter.Gateway(), "");

    ASSERT_TRUE(adapter.SetByID("eth0"));
    EXPECT_EQ(adapter.ID(), "eth0");
    EXPECT_EQ(adapter.IPAddress(), "192.168.1.20");
    EXPECT_EQ(adapter.BroadcastAddress(), "192.168.1.255");
    EXPECT_EQ(adapter.Gateway(), "192.168.1.1");

    // An unknown ID, or one differing in case, leaves the adapter as it was.
    EXPECT_FALSE(adapter.SetByID("ETH1"));
    EXPECT_FALSE(adapter.SetByID(""));
    EXPECT_EQ(adapter.ID(), "eth0");
}

TEST_F(WithAdapterPlatform, DefaultAdapterFailsEmptyWhenTheLocalAddressBelongsToNoAdapter) {
    struct Case {
        std::vector<TAdapterRecord> adapters;
        std::vector<std::string> local;
    };
    const Case cases[] = {
        {{{"eth0", "eth0", "192.168.1.20", "255.255.255.0", ""}}, {"127.0.1.1", "192.168.1.20"}},
        {{{"eth0", "eth0", "192.168.1.20", "255.255.255.0", ""}}, {}},
        {{{"eth0", "eth0", "192.168.1.20", "", ""}}, {"192.168.1.20"}}, // mask not a dotted address
        {{}, {"not an address"}},
    };
    for (const auto& c : cases) {
        Use(c.adapters, c.local);
        // The constructor gives the adapter values, so the checks below show that a failed
        // GetDefault clears every field instead of keeping them.
        TEthernetAdapterInfo adapter("x", "y", "1.2.3.4", "255.0.0.0");
        EXPECT_FALSE(adapter.GetDefault());
        EXPECT_EQ(adapter.ID(), "");
        EXPECT_EQ(adapter.IPAddress(), "");
        EXPECT_EQ(adapter.SubnetMask(), "");
        EXPECT_EQ(adapter.BroadcastAddress(), "");
        EXPECT_EQ(adapter.DescName(), "");
        EXPECT_EQ(adapter.Gateway(), "");
        // The platform is restored before the next Use, so previous still holds the platform from
        // before the test and not the fake from the last case.
        SetAdapterPlatform(previous);
    }
}

TEST_F(WithAdapterPlatform, ListHoldsTheAdaptersInPlatformOrderWithoutGateways) {
    Use({{"eth0", "First", "192.168.1.20", "255.255.255.0", "192.168.1.1"},
         {"lo", "Loopback", "127.0.0.1", "255.0.0.0", ""},
         {"eth0", "Second with the same name", "10.0.0.1", "255.0.0.0", ""}},
        {"192.168.1.20"});
    TEthernetAdapterInfoList list;
    // This entry must not survive Refresh.
    list.AddAdapter("old", "dropped by Refresh", "1.1.1.1", "255.0.0.0");
    list.Refresh();
    ASSERT_EQ(list.Count(), 3);
    EXPECT_EQ(list.GetItem(0)->DescName(), "First");
    // Gateways are not kept in the list, even where the platform reports one.
    EXPECT_EQ(list.GetItem(0)->Gateway(), "");
    EXPECT_EQ(list.GetItem(1)->BroadcastAddress(), "127.255.255.255");
    EXPECT_EQ(list.GetItem(3), nullptr);
    EXPECT_EQ(list.GetItem(-1), nullptr);
    // Two adapters share the ID eth0; IndexOf returns the first, and the comparison is
    // case-sensitive.
    EXPECT_EQ(list.IndexOf("eth0"), 0); // the first match
    EXPECT_EQ(list.IndexOf("lo"), 1);
    EXPECT_EQ(list.IndexOf("LO"), -1);
    // Passing the second eth0 object still gives 0, so the match is made by ID, not by identity.
    EXPECT_EQ(list.IndexOf(*list.GetItem(2)), 0);
    EXPECT_EQ(list.GetByID("lo"), list.GetItem(1));
    EXPECT_EQ(list.GetByID("wlan0"), nullptr);

    std::vector<std::string> combo = {"kept"};
    // Entries are appended as "description (address)" after what the combo already holds.
    list.WriteToCombo(combo);
    EXPECT_EQ(combo, (std::vector<std::string>{"kept", "First (192.168.1.20)", "Loopback (127.0.0.1)",
                                               "Second with the same name (10.0.0.1)"}));

    // Deleting out of range does nothing.
    list.Delete(3);
    list.Delete(-1);
    EXPECT_EQ(list.Count(), 3);
    list.Delete(0);
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list.GetItem(0)->ID(), "lo");
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
}

TEST(MachineAdapters, LoopbackIsListedWithItsBroadcastAddress) {
    // The test process runs in a network namespace of its own with only the loopback interface up.
    TEthernetAdapterInfoList list;
    list.Refresh();
    const TEthernetAdapterInfo* lo = list.GetByID("lo");
    ASSERT_NE(lo, nullptr);
    EXPECT_EQ(lo->IPAddress(), "127.0.0.1");
    EXPECT_EQ(lo->SubnetMask(), "255.0.0.0");
    EXPECT_EQ(lo->BroadcastAddress(), "127.255.255.255");
    EXPECT_FALSE(lo->DescName().empty());

    TEthernetAdapterInfo adapter;
    ASSERT_TRUE(adapter.SetByID("lo"));
    EXPECT_EQ(adapter.BroadcastAddress(), "127.255.255.255");
    // The only local address here is the loopback one, so it is the default adapter.
    EXPECT_EQ(GetLocalIP(), "127.0.0.1");
    ASSERT_TRUE(adapter.GetDefault());
    EXPECT_EQ(adapter.ID(), "lo");
    EXPECT_EQ(ResolveHostIP("localhost"), "127.0.0.1");
}

} // namespace
} // namespace torvi
