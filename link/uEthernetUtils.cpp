/*
 * Reads the machine's IPv4 interfaces and their gateways, resolves host names, and parses and
 * formats dotted address texts. The platform services sit in one function-local static, and the
 * lookup functions reach the machine through it. MachineAdapters builds one record per named
 * interface from getifaddrs, taking the first IPv4 address listed for it and joining the gateway
 * read from /proc/net/route. TEthernetAdapterInfo fills its fields from these lookups and derives
 * the broadcast address from address and mask. TEthernetAdapterInfoList owns a vector of such
 * objects, rebuilt from QueryAdapters on Refresh.
 */
#include "uEthernetUtils.h"

#include <arpa/inet.h>
#include <climits>
#include <fstream>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <optional>
#include <sstream>
#include <sys/socket.h>
#include <utility>

namespace torvi {

namespace {

std::string AddressText(const sockaddr* address) {
    // A null or non-IPv4 address yields an empty text, so callers test emptiness instead of the
    // address family.
    if (address == nullptr || address->sa_family != AF_INET)
        return {};
    char text[INET_ADDRSTRLEN] = {};
    const auto* in = reinterpret_cast<const sockaddr_in*>(address);
    if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) == nullptr)
        return {};
    return text;
}

// The first gateway of every interface that has one, from the kernel's routing table.
std::vector<std::pair<std::string, std::string>> ReadGateways() {
    std::vector<std::pair<std::string, std::string>> gateways;
    // If the file cannot be opened, the first getline fails and the result stays empty.
    std::ifstream routes("/proc/net/route");
    std::string line;
    std::getline(routes, line); // column header
    while (std::getline(routes, line)) {
        std::istringstream fields(line);
        std::string iface, destination, gateway, flags;
        // Only the interface, destination, gateway and flags columns are read; a line with fewer
        // fields is skipped.
        if (!(fields >> iface >> destination >> gateway >> flags))
            continue;
        constexpr unsigned long RouteGateway = 0x2;
        unsigned long flagBits = 0, gatewayBits = 0;
        // std::stoul throws on text that is not hexadecimal, and such a line is skipped rather
        // than ending the scan.
        try {
            flagBits = std::stoul(flags, nullptr, 16);
            gatewayBits = std::stoul(gateway, nullptr, 16);
        } catch (...) {
            continue;
        }
        // Routes without the gateway flag, or whose gateway is zero, do not count.
        if ((flagBits & RouteGateway) == 0 || gatewayBits == 0)
            continue;
        // Only the first qualifying route of an interface is kept; later routes for the same
        // interface are ignored.
        bool known = false;
        for (const auto& entry : gateways)
            known = known || entry.first == iface;
        if (known)
            continue;
        // The table prints the address as the number the kernel keeps in network byte order.
        in_addr address{};
        address.s_addr = static_cast<in_addr_t>(gatewayBits);
        char text[INET_ADDRSTRLEN] = {};
        if (inet_ntop(AF_INET, &address, text, sizeof text) != nullptr)
            gateways.emplace_back(iface, text);
    }
    return gateways;
}

std::vector<TAdapterRecord> MachineAdapters() {
    std::vector<TAdapterRecord> adapters;
    ifaddrs* list = nullptr;
    // When getifaddrs fails, the result is empty.
    if (getifaddrs(&list) != 0)
        return adapters;
    // The routing table is read once per call, before the interfaces are walked.
    const auto gateways = ReadGateways();
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        // Entries without an address or name, and non-IPv4 entries, are skipped, so an interface
        // with only IPv6 addresses gives no record.
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET || entry->ifa_name == nullptr)
            continue;
        const std::string name = entry->ifa_name;
        bool known = false;
        for (const auto& adapter : adapters)
            known = known || adapter.ID == name;
        if (known)
            continue; // the first address of an interface counts
        TAdapterRecord record;
        record.ID = name;
        record.Description =
            ((entry->ifa_flags & IFF_LOOPBACK) != 0 ? "Loopback interface " : "Network interface ") + name;
        record.IPAddress = AddressText(entry->ifa_addr);
        record.SubnetMask = AddressText(entry->ifa_netmask);
        for (const auto& gateway : gateways)
            if (gateway.first == name)
                record.Gateway = gateway.second;
        adapters.push_back(std::move(record));
    }
    // The list is freed only after every text has been copied into the records, which own their
    // strings.
    freeifaddrs(list);
    return adapters;
}

// The addresses the local host name stands for: every interface address, loopback addresses last.
std::vector<std::string> MachineLocalAddresses() {
    std::vector<std::string> outer, loopback;
    for (const auto& adapter : MachineAdapters()) {
        if (adapter.IPAddress.empty())
            continue;
        (adapter.IPAddress.rfind("127.", 0) == 0 ? loopback : outer).push_back(adapter.IPAddress);
    }
    outer.insert(outer.end(), loopback.begin(), loopback.end());
    return outer;
}

std::vector<std::string> MachineResolveHost(const std::string& name) {
    std::vector<std::string> addresses;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // AF_INET keeps IPv6 results out, and a fixed socket type avoids one entry per socket type for
    // the same address.
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* result = nullptr;
    // An empty name returns an empty list without calling the resolver.
    if (name.empty() || getaddrinfo(name.c_str(), nullptr, &hints, &result) != 0)
        return addresses;
    for (const addrinfo* entry = result; entry != nullptr; entry = entry->ai_next) {
        std::string text = AddressText(entry->ai_addr);
        if (!text.empty())
            addresses.push_back(std::move(text));
    }
    freeaddrinfo(result);
    return addresses;
}

TAdapterPlatform& CurrentPlatform() {
    // Built on the first call; SetAdapterPlatform later swaps the stored services in place.
    static TAdapterPlatform platform = DefaultAdapterPlatform();
    return platform;
}

std::vector<TAdapterRecord> QueryAdapters() {
    const auto& query = CurrentPlatform().Adapters;
    return query ? query() : MachineAdapters();
}

// The first adapter of the platform's list that matches.
std::optional<TAdapterRecord> FindAdapter(const std::function<bool(const TAdapterRecord&)>& matches) {
    // Each lookup queries the adapters afresh, so it sees the interfaces as they are at that
    // moment.
    for (auto& adapter : QueryAdapters())
        if (matches(adapter))
            return adapter;
    return std::nullopt;
}

// A decimal integer with an optional sign, within the range of int: the port part of an address text.
bool ParseInteger(const std::string& text, int& value) {
    if (text.empty())
        return false;
    std::size_t start = (text[0] == '+' || text[0] == '-') ? 1 : 0;
    // A lone sign with no digits is rejected.
    if (start == text.size())
        return false;
    long long number = 0;
    for (std::size_t i = start; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        number = number * 10 + (text[i] - '0');
        // The bound INT_MAX + 1 lets "-2147483648" through and stops the number growing without
        // limit. "2147483648" passes this loop but fails the range check below.
        if (number > static_cast<long long>(INT_MAX) + 1)
            return false;
    }
    if (text[0] == '-')
        number = -number;
    if (number > INT_MAX || number < INT_MIN)
        return false;
    value = static_cast<int>(number);
    return true;
}

} // namespace

TAdapterPlatform DefaultAdapterPlatform() {
    return TAdapterPlatform{MachineAdapters, MachineLocalAddresses, MachineResolveHost};
}

TAdapterPlatform SetAdapterPlatform(TAdapterPlatform Platform) {
    // Example: a platform with only ResolveHost set keeps the machine's adapter and local-address
    // services.
    TAdapterPlatform machine = DefaultAdapterPlatform();
    if (!Platform.Adapters)
        Platform.Adapters = machine.Adapters;
    if (!Platform.LocalAddresses)
        Platform.LocalAddresses = machine.LocalAddresses;
    if (!Platform.ResolveHost)
        Platform.ResolveHost = machine.ResolveHost;
    // std::exchange stores the new services and returns the old ones, so a test can restore them
    // by passing the returned value back.
    return std::exchange(CurrentPlatform(), std::move(Platform));
}

// -- address texts ----------------------------------------------------------------------------------------

bool IsValidIP(const std::string& Text) {
    if (Text.size() < 7 || Text.size() > 15 || Text[0] == '.')
        return false;
    int dots = 0;
    int digits = 0; // of the current group
    int value = 0;
    for (std::size_t i = 0; i < Text.size(); ++i) {
        const char c = Text[i];
        if (c == '.') {
            // A dot must be followed by a digit, which rejects a trailing dot and two dots in a
            // row.
            if (i + 1 >= Text.size() || Text[i + 1] < '0' || Text[i + 1] > '9')
                return false;
            if (++dots > 3)
                return false;
            digits = 0;
            value = 0;
        } else if (c >= '0' && c <= '9') {
            value = value * 10 + (c - '0');
            if (++digits > 3 || value > 255)
                return false;
        } else {
            return false;
        }
    }
    // Three dots mean four groups, because no group can be empty.
    return dots == 3;
}

std::uint32_t IPToCardinal(const std::string& Text) {
    if (!IsValidIP(Text))
        return 0;
    std::uint32_t result = 0;
    std::uint32_t group = 0;
    for (char c : Text) {
        if (c == '.') {
            result = (result << 8) | group;
            group = 0;
        } else {
            group = group * 10 + static_cast<std::uint32_t>(c - '0');
        }
    }
    return (result << 8) | group;
}

std::string CardinalToIP(std::uint32_t Value) {
    return std::to_string((Value >> 24) & 0xFF) + "." + std::to_string((Value >> 16) & 0xFF) + "." +
           std::to_string((Value >> 8) & 0xFF) + "." + std::to_string(Value & 0xFF);
}

std::string GetBroadcastAddress(const std::string& Address, const std::string& Mask) {
    const std::uint32_t ip = IPToCardinal(Address);
    const std::uint32_t mask = IPToCardinal(Mask);
    return CardinalToIP((ip & mask) | ~mask);
}

bool SplitHostPort(const std::string& Text, std::string& Host, int& Port) {
    int port = -1;
    std::string host = Text;
    // Only the first colon splits, so "a:1:2" fails because "1:2" is not an integer. ":80" leaves
    // an empty host, which is not resolved.
    const auto colon = Text.find(':');
    if (colon != std::string::npos) {
        if (!ParseInteger(Text.substr(colon + 1), port))
            return false;
        host = Text.substr(0, colon);
    }
    if (!host.empty() && !IsValidIP(host))
        host = ResolveHostIP(host);
    Host = host;
    Port = port;
    return true;
}

std::string ResolveHostIP(const std::string& HostName) {
    const auto& resolve = CurrentPlatform().ResolveHost;
    const auto addresses = resolve ? resolve(HostName) : MachineResolveHost(HostName);
    // The last address the resolver gives is taken, not the first.
    return addresses.empty() ? std::string() : addresses.back();
}

std::string GetLocalIP() {
    const auto& local = CurrentPlatform().LocalAddresses;
    const auto addresses = local ? local() : MachineLocalAddresses();
    // The first local address is taken, which puts non-loopback addresses ahead of loopback ones
    // when the machine services are in use.
    return addresses.empty() ? std::string() : addresses.front();
}

bool GetAdapterByIP(const std::string& IPAddress, std::string& SubnetMask, std::string& ID,
                    std::string& Gateway, std::string& Description) {
    const auto adapter = FindAdapter([&](const TAdapterRecord& a) { return a.IPAddress == IPAddress; });
    if (!adapter)
        return false;
    SubnetMask = adapter->SubnetMask;
    ID = adapter->ID;
    Gateway = adapter->Gateway;
    Description = adapter->Description;
    return true;
}

bool GetAdapterByID(const std::string& ID, std::string& IPAddress, std::string& SubnetMask,
                    std::string& Gateway, std::string& Description) {
    const auto adapter = FindAdapter([&](const TAdapterRecord& a) { return a.ID == ID; });
    if (!adapter)
        return false;
    IPAddress = adapter->IPAddress;
    SubnetMask = adapter->SubnetMask;
    Gateway = adapter->Gateway;
    Description = adapter->Description;
    return true;
}

// -- TEthernetAdapterInfo ---------------------------------------------------------------------------------

TEthernetAdapterInfo::TEthernetAdapterInfo(const std::string& AID, const std::string& ADescName,
                                           const std::string& AIPAddress, const std::string& ASubnetMask)
    : FIPAddress(AIPAddress), FSubnetMask(ASubnetMask),
      FBroadcastAddress(GetBroadcastAddress(AIPAddress, ASubnetMask)), FDescName(ADescName), FID(AID) {
}

void TEthernetAdapterInfo::Clear() {
    FIPAddress.clear();
    FSubnetMask.clear();
    FBroadcastAddress.clear();
    FGateway.clear();
    FDescName.clear();
    FID.clear();
}

bool TEthernetAdapterInfo::GetDefault() {
    FIPAddress = GetLocalIP();
    // GetAdapterByIP writes the mask, ID, gateway and description straight into the fields, so
    // Clear below wipes any partial result when a later check fails.
    if (IsValidIP(FIPAddress) && GetAdapterByIP(FIPAddress, FSubnetMask, FID, FGateway, FDescName) &&
        IsValidIP(FSubnetMask)) {
        FBroadcastAddress = GetBroadcastAddress(FIPAddress, FSubnetMask);
        if (IsValidIP(FBroadcastAddress))
            return true;
    }
    Clear();
    return false;
}

bool TEthernetAdapterInfo::SetByID(const std::string& EthAdapterID) {
    std::string ip, mask, gateway, description;
    // The values are looked up into locals first, so an unknown ID leaves the object unchanged.
    if (!GetAdapterByID(EthAdapterID, ip, mask, gateway, description))
        return false;
    FIPAddress = ip;
    FSubnetMask = mask;
    FDescName = description;
    FGateway = gateway;
    FID = EthAdapterID;
    // The broadcast address is recomputed from the new address and mask, with an invalid text
    // counting as 0.
    FBroadcastAddress = GetBroadcastAddress(FIPAddress, FSubnetMask);
    return true;
}

// -- TEthernetAdapterInfoList -----------------------------------------------------------------------------

TEthernetAdapterInfo* TEthernetAdapterInfoList::GetItem(int Index) const {
    if (Index < 0 || Index >= GetCount())
        return nullptr;
    return fItems[static_cast<std::size_t>(Index)].get();
}

void TEthernetAdapterInfoList::Clear() {
    while (!fItems.empty())
        fItems.pop_back();
}

void TEthernetAdapterInfoList::Refresh() {
    // The adapters are queried before Clear, so the old items are freed only after the new data is
    // at hand.
    const auto adapters = QueryAdapters();
    Clear();
    for (const auto& adapter : adapters)
        AddAdapter(adapter.ID, adapter.Description, adapter.IPAddress, adapter.SubnetMask);
}

void TEthernetAdapterInfoList::AddAdapter(const std::string& ID, const std::string& Description,
                                          const std::string& IPAddress, const std::string& SubnetMask) {
    // The constructor derives the broadcast address from the address and mask.
    fItems.push_back(std::make_unique<TEthernetAdapterInfo>(ID, Description, IPAddress, SubnetMask));
}

void TEthernetAdapterInfoList::Delete(int AIndex) {
    if (AIndex >= 0 && AIndex < GetCount())
        fItems.erase(fItems.begin() + AIndex);
}

int TEthernetAdapterInfoList::IndexOf(const std::string& AnAdapterID) const {
    // A linear search; when IDs repeat, the first match wins.
    for (std::size_t i = 0; i < fItems.size(); ++i)
        if (fItems[i]->ID() == AnAdapterID)
            return static_cast<int>(i);
    return -1;
}

int TEthernetAdapterInfoList::IndexOf(const TEthernetAdapterInfo& AnAdapter) const {
    return IndexOf(AnAdapter.ID());
}

TEthernetAdapterInfo* TEthernetAdapterInfoList::GetByID(const std::string& AnAdapterID) const {
    // An unknown ID makes IndexOf return -1, which GetItem turns into nullptr.
    return GetItem(IndexOf(AnAdapterID));
}

void TEthernetAdapterInfoList::WriteToCombo(std::vector<std::string>& AComboBoxItems) const {
    // Appends to the vector without clearing it first, so any texts already there stay in front.
    for (const auto& item : fItems)
        AComboBoxItems.push_back(item->DescName() + " (" + item->IPAddress() + ")");
}

} // namespace torvi
