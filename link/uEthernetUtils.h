#pragma once

// The machine's network adapters for the A-bus link, and helpers for dotted IPv4 address texts.
//
// An adapter is one network interface with an IPv4 address: its ID is the interface name (stable between
// runs, kept in the settings), its description a readable text, its address and mask the interface's first
// IPv4 address, its broadcast address computed from the two (so the loopback interface 127.0.0.1/8 gives
// 127.255.255.255), its gateway the interface's first gateway in the routing table.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace torvi {

// One adapter as the platform reports it.
struct TAdapterRecord {
    std::string ID;          // the interface name
    std::string Description; // readable text
    std::string IPAddress;   // first IPv4 address, dotted
    std::string SubnetMask;  // its mask, dotted
    std::string Gateway;     // first gateway, dotted; empty when none
};

// The platform services the adapter functions rely on. The default works on this machine's interfaces
// (getifaddrs, the routing table, the resolver); tests may put their own in place.
struct TAdapterPlatform {
    // The adapters in the platform's order.
    std::function<std::vector<TAdapterRecord>()> Adapters;
    // The machine's local IPv4 addresses in order (those of the local host name).
    std::function<std::vector<std::string>()> LocalAddresses;
    // The IPv4 addresses of a host name in the resolver's order; empty when it cannot be resolved.
    std::function<std::vector<std::string>(const std::string&)> ResolveHost;
};

// The machine's own services.
TAdapterPlatform DefaultAdapterPlatform();
// Replaces the services the functions below use; an empty member falls back to the machine's own.
// Returns the previous services. Call only while no other thread uses the adapter functions.
TAdapterPlatform SetAdapterPlatform(TAdapterPlatform Platform);

class TEthernetAdapterInfo {
public:
    TEthernetAdapterInfo() = default;
    TEthernetAdapterInfo(const std::string& AID, const std::string& ADescName, const std::string& AIPAddress,
                         const std::string& ASubnetMask);
    virtual ~TEthernetAdapterInfo() = default;

    const std::string& IPAddress() const { return FIPAddress; }
    const std::string& SubnetMask() const { return FSubnetMask; }
    const std::string& BroadcastAddress() const { return FBroadcastAddress; }
    const std::string& Gateway() const { return FGateway; }
    const std::string& DescName() const { return FDescName; }
    const std::string& ID() const { return FID; }

    // All six fields empty.
    void Clear();
    // Fills the object from the adapter that carries the machine's local address; false (all fields
    // empty) when there is none or its address or mask is not a dotted address.
    bool GetDefault();
    // Fills the object from the adapter with that ID; false (object unchanged) when there is none.
    bool SetByID(const std::string& EthAdapterID);

private:
    std::string FIPAddress;
    std::string FSubnetMask;
    std::string FBroadcastAddress;
    std::string FGateway;
    std::string FDescName;
    std::string FID;
};

class TEthernetAdapterInfoList {
public:
    TEthernetAdapterInfoList() = default;
    virtual ~TEthernetAdapterInfoList() = default;
    TEthernetAdapterInfoList(const TEthernetAdapterInfoList&) = delete;
    TEthernetAdapterInfoList& operator=(const TEthernetAdapterInfoList&) = delete;

    int Count() const { return GetCount(); }
    int GetCount() const { return static_cast<int>(fItems.size()); }
    // The item, or nullptr when Index is outside 0 .. Count - 1. The list keeps owning it.
    TEthernetAdapterInfo* GetItem(int Index) const;

    // Frees every item, from the last to the first.
    void Clear();
    // Refills the list from the platform (the items' gateways stay empty).
    void Refresh();
    void AddAdapter(const std::string& ID, const std::string& Description, const std::string& IPAddress,
                    const std::string& SubnetMask);
    // Frees and removes the item when 0 <= AIndex < Count; otherwise nothing.
    void Delete(int AIndex);
    // Index of the first item whose ID equals the text exactly; -1 when none.
    int IndexOf(const std::string& AnAdapterID) const;
    int IndexOf(const TEthernetAdapterInfo& AnAdapter) const;
    // The first item whose ID equals the text; nullptr when none. The list keeps owning it.
    TEthernetAdapterInfo* GetByID(const std::string& AnAdapterID) const;
    // Appends "<description> (<address>)" per adapter, in list order, to a combo box's item texts.
    void WriteToCombo(std::vector<std::string>& AComboBoxItems) const;

private:
    std::vector<std::unique_ptr<TEthernetAdapterInfo>> fItems;
};

// A dotted IPv4 address text: 7 to 15 characters, four groups of at most three digits and a value of at
// most 255 (leading zeros allowed), separated by single dots.
bool IsValidIP(const std::string& Text);
// The address as a number, first group most significant; 0 for a text that is not a dotted address.
std::uint32_t IPToCardinal(const std::string& Text);
// The number as a dotted text without leading zeros, most significant byte first.
std::string CardinalToIP(std::uint32_t Value);
// (address and mask) or (not mask); an invalid text counts as 0.
std::string GetBroadcastAddress(const std::string& Address, const std::string& Mask);
// Splits "host", "host:port" or ":port". Port is -1 without a port part. A host part that is not a
// dotted address is resolved (empty when it cannot be). False, with Host and Port untouched, when the
// text after the first colon is not an integer number.
bool SplitHostPort(const std::string& Text, std::string& Host, int& Port);
// The last IPv4 address the resolver gives for the name; empty when it cannot be resolved.
std::string ResolveHostIP(const std::string& HostName);
// The machine's first local address; empty when there is none.
std::string GetLocalIP();
// The first adapter whose address equals the text: its mask, ID, gateway and description.
bool GetAdapterByIP(const std::string& IPAddress, std::string& SubnetMask, std::string& ID,
                    std::string& Gateway, std::string& Description);
// The first adapter whose ID equals the text: its address, mask, gateway and description.
bool GetAdapterByID(const std::string& ID, std::string& IPAddress, std::string& SubnetMask,
                    std::string& Gateway, std::string& Description);

} // namespace torvi
