// The UDP socket with its listener thread, over loopback.

#include "CommTestPeer.h"
#include "UdpSocket.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <sys/resource.h>

#include <gtest/gtest.h>

namespace torvi {
namespace {

using test::Bytes;
using test::TestPeer;

// Collects what the listener delivers; the test waits for a number of datagrams.
class Inbox {
public:
    UdpSocket::ReadHandler Handler() {
        return [this](const std::uint8_t* data, std::size_t size, const UdpDatagramInfo& info) {
            std::lock_guard lock(fLock);
            fItems.push_back({Bytes(data, data + size), info});
            fChanged.notify_all();
        };
    }
    // Waits (bounded, so a fault fails instead of hanging) until count datagrams have come.
    bool WaitFor(std::size_t count) {
        std::unique_lock lock(fLock);
        return fChanged.wait_for(lock, std::chrono::seconds(10), [&] { return fItems.size() >= count; });
    }
    std::vector<std::pair<Bytes, UdpDatagramInfo>> Items() {
        std::lock_guard lock(fLock);
        return fItems;
    }

private:
    std::mutex fLock;
    std::condition_variable fChanged;
    std::vector<std::pair<Bytes, UdpDatagramInfo>> fItems;
};

// Opens the socket on 127.0.0.1 and a free port, delivering into the inbox; the port taken, 0 on failure.
int OpenOnLoopback(UdpSocket& socket, Inbox& inbox) {
    socket.SetOnRead(inbox.Handler());
    socket.SetBinding("127.0.0.1", 0);
    std::string ip;
    int port = 0;
    if (!socket.Open() || !socket.LocalBinding(ip, port))
        return 0;
    return port;
}

TEST(UdpSocket, DeliversEachDatagramWithLocalAndSenderAddressOnTheListenerThread) {
    Inbox inbox;
    UdpSocket socket;
    socket.SetOnRead(inbox.Handler());
    socket.SetBinding("127.0.0.1", 0);
    ASSERT_TRUE(socket.Open());
    ASSERT_TRUE(socket.Active());
    std::string ip;
    int port = 0;
    ASSERT_TRUE(socket.LocalBinding(ip, port));
    EXPECT_EQ(ip, "127.0.0.1");
    ASSERT_NE(port, 0);

    TestPeer peer("127.0.0.3", 0, false);
    peer.SendTo("127.0.0.1", port, {1, 2, 3});
    peer.SendTo("127.0.0.1", port, {});
    peer.SendTo("127.0.0.1", port, Bytes(9000, 0x5A)); // longer than the socket delivers
    ASSERT_TRUE(inbox.WaitFor(3));
    const auto items = inbox.Items();
    EXPECT_EQ(items[0].first, (Bytes{1, 2, 3}));
    EXPECT_EQ(items[1].first, Bytes{});
    EXPECT_EQ(items[2].first, Bytes(UdpSocket::MaxDatagram, 0x5A));
    EXPECT_EQ(items[0].second.PeerIP, "127.0.0.3");
    EXPECT_EQ(items[0].second.PeerPort, 8442);
    EXPECT_EQ(items[0].second.LocalIP, "127.0.0.1");
    EXPECT_EQ(items[0].second.LocalPort, port);
    EXPECT_NE(items[0].second.Generation, 0u);

    // Sending reaches the peer from the bound address and port.
    const Bytes payload = {0xAA, 0x55};
    ASSERT_TRUE(socket.SendTo("127.0.0.3", 8442, payload.data(), payload.size()));
    peer.Serve();
    ASSERT_EQ(peer.requests.size(), 1u);
    EXPECT_EQ(peer.requests[0].bytes, payload);
    EXPECT_EQ(peer.requests[0].fromPort, port);
    EXPECT_FALSE(socket.SendTo("not an address", 8442, payload.data(), payload.size()));
    socket.Close();
    EXPECT_FALSE(socket.Active());
}

TEST(UdpSocket, SendersReadAsDottedTextAndEverySendReachesItsOwnDestination) {
    Inbox inbox;
    UdpSocket socket;
    const int port = OpenOnLoopback(socket, inbox);
    ASSERT_NE(port, 0);

    // Parts of one, two and three digits, with zeros inside and at the end.
    const std::vector<std::string> addresses = {"127.10.200.9", "127.255.0.100", "127.99.101.0"};
    std::vector<std::unique_ptr<TestPeer>> peers;
    for (const auto& address : addresses)
        peers.push_back(std::make_unique<TestPeer>(address, 0, false));
    for (auto& peer : peers)
        peer->SendTo("127.0.0.1", port, {7});
    ASSERT_TRUE(inbox.WaitFor(addresses.size()));
    const auto items = inbox.Items();
    for (std::size_t i = 0; i < addresses.size(); ++i)
        EXPECT_EQ(items[i].second.PeerIP, addresses[i]);

    // Destinations that change from send to send, back to an earlier one too.
    const std::vector<std::size_t> order = {0, 1, 1, 2, 0};
    for (std::size_t k = 0; k < order.size(); ++k) {
        const Bytes payload = {static_cast<std::uint8_t>(k)};
        ASSERT_TRUE(socket.SendTo(addresses[order[k]], 8442, payload.data(), payload.size()));
    }
    for (std::size_t i = 0; i < peers.size(); ++i) {
        peers[i]->Serve();
        Bytes expected, got;
        for (std::size_t k = 0; k < order.size(); ++k)
            if (order[k] == i)
                expected.push_back(static_cast<std::uint8_t>(k));
        for (const auto& request : peers[i]->requests)
            got.insert(got.end(), request.bytes.begin(), request.bytes.end());
        EXPECT_EQ(got, expected) << addresses[i];
    }
}

TEST(UdpSocket, SendingOnAClosedSocketOpensItWithTheConfiguredBinding) {
    UdpSocket socket;
    TestPeer peer("127.0.0.3", 0, true);
    const Bytes payload = {7};
    // No binding: any local address and the default port.
    socket.SetDefaultPort(0);
    ASSERT_TRUE(socket.SendTo("127.0.0.3", 8442, payload.data(), payload.size()));
    EXPECT_TRUE(socket.Active());
    socket.Close();
    // A fixed binding; broadcasting goes to the limited broadcast address, here kept on loopback.
    socket.SetBinding("127.0.0.1", 47001);
    socket.SetLimitedBroadcastAddress("127.255.255.255");
    ASSERT_TRUE(socket.Broadcast(8442, payload.data(), payload.size()));
    peer.Serve();
    ASSERT_EQ(peer.requests.size(), 2u);
    EXPECT_FALSE(peer.requests[0].broadcast);
    EXPECT_TRUE(peer.requests[1].broadcast);
    EXPECT_EQ(peer.requests[1].fromIP, "127.0.0.1");
    EXPECT_EQ(peer.requests[1].fromPort, 47001);
    // A binding that cannot be had leaves the socket closed.
    socket.Close();
    socket.SetBinding("127.0.0.1", 47001);
    UdpSocket other;
    other.SetBinding("127.0.0.1", 47001);
    ASSERT_TRUE(socket.Open());
    EXPECT_FALSE(other.Open());
    EXPECT_FALSE(other.SendTo("127.0.0.3", 8442, payload.data(), payload.size()));
    other.SetBinding("192.0.2.1", 0); // not an address of this machine
    EXPECT_FALSE(other.Open());
}

// Bound to one address, or to every address of the machine (no adapter chosen).
class UdpSocketRenewal : public ::testing::TestWithParam<const char*> {};

// A port that sent something and was given up is held back for the answer window on the socket's clock (here
// one millisecond a renewal); then it may come back.
TEST_P(UdpSocketRenewal, ClosesThePreviousPortsAndReturnsToOneOnlyAfterItsWindow) {
    const std::string address = GetParam();
    Inbox inbox;
    UdpSocket socket;
    socket.SetOnRead(inbox.Handler());
    if (address.empty())
        socket.ClearBindings();
    else
        socket.SetBinding(address, 0);
    std::uint32_t now = 0;
    socket.SetClock([&now] { return now; });
    constexpr std::uint32_t Window = 200;
    socket.SetAnswerWindow(Window);
    ASSERT_TRUE(socket.Open());
    TestPeer peer("127.0.0.3", 0, false);
    // Many more renewals than the window, so that ports come back (the system picks them at random).
    constexpr int Renewals = 6000;
    std::vector<int> ports;
    std::vector<std::uint64_t> generations;
    std::vector<std::int64_t> givenUp(65536, -1);
    int returns = 0;
    for (int i = 0; i < Renewals; ++i) {
        now = static_cast<std::uint32_t>(i);
        std::string ip;
        int port = 0;
        ASSERT_TRUE(socket.LocalBinding(ip, port));
        ASSERT_EQ(ip, address.empty() ? "0.0.0.0" : address);
        if (givenUp[port] >= 0) {
            ASSERT_GE(i - 1 - givenUp[port], Window) << "port " << port << " came back";
            ++returns;
        }
        ASSERT_TRUE(socket.SendTo("127.0.0.3", 9, "x", 1));
        givenUp[port] = i;
        ports.push_back(port);
        generations.push_back(socket.Generation());
        if (i > 0) {
            ASSERT_GT(generations[i], generations[i - 1]);
        }
        ASSERT_TRUE(socket.Renew());
    }
    EXPECT_GT(returns, 0);
    std::string ip;
    int current = 0;
    ASSERT_TRUE(socket.LocalBinding(ip, current));
    // Datagrams to the latest earlier ports go nowhere; the current port still receives.
    for (std::size_t i = ports.size() - 12; i < ports.size(); ++i) {
        ASSERT_NE(ports[i], current);
        peer.SendTo("127.0.0.1", ports[i], {0x01});
    }
    peer.SendTo("127.0.0.1", current, {0x02});
    ASSERT_TRUE(inbox.WaitFor(1));
    socket.Close(); // joins the listener: nothing more can be delivered
    const auto items = inbox.Items();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].first, Bytes{0x02});
    EXPECT_EQ(items[0].second.Generation, socket.Generation());
}

INSTANTIATE_TEST_SUITE_P(Bindings, UdpSocketRenewal, ::testing::Values("127.0.0.1", ""),
                         [](const ::testing::TestParamInfo<const char*>& param) {
                             return std::string(param.param).empty() ? std::string("AnyAddress")
                                                                     : std::string("OneAddress");
                         });

TEST(UdpSocket, RenewalsTakeNoFurtherDescriptors) {
    UdpSocket socket;
    socket.SetOnRead([](const std::uint8_t*, std::size_t, const UdpDatagramInfo&) {});
    socket.SetBinding("127.0.0.1", 0);
    ASSERT_TRUE(socket.Open());
    // More renewals than the process may hold descriptors.
    rlimit previous{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &previous), 0);
    rlimit low = previous;
    low.rlim_cur = 128;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    bool all = true;
    for (int i = 0; i < 1000 && all; ++i)
        all = socket.Renew();
    setrlimit(RLIMIT_NOFILE, &previous);
    EXPECT_TRUE(all);
}

TEST(UdpSocket, DatagramsThatCameBeforeARenewalKeepTheGenerationOfTheirPort) {
    UdpSocket socket;
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::pair<Bytes, UdpDatagramInfo>> seen;
    bool block = true;
    // The handler holds the listener back until the test lets it go, so datagrams wait in the queue
    // while the port changes.
    socket.SetOnRead([&](const std::uint8_t* data, std::size_t size, const UdpDatagramInfo& info) {
        std::unique_lock guard(lock);
        seen.push_back({Bytes(data, data + size), info});
        changed.notify_all();
        changed.wait(guard, [&] { return !block; });
    });
    socket.SetBinding("127.0.0.1", 0);
    ASSERT_TRUE(socket.Open());
    std::string ip;
    int before = 0;
    ASSERT_TRUE(socket.LocalBinding(ip, before));
    const std::uint64_t oldGeneration = socket.Generation();
    TestPeer peer("127.0.0.3", 0, false);
    peer.SendTo("127.0.0.1", before, {0x01});
    {
        std::unique_lock guard(lock);
        changed.wait(guard, [&] { return !seen.empty(); });
    }
    // Loopback puts a datagram into the queue before the send returns: these two wait there.
    peer.SendTo("127.0.0.1", before, {0x02});
    peer.SendTo("127.0.0.1", before, {0x03});
    ASSERT_TRUE(socket.Renew());
    int after = 0;
    ASSERT_TRUE(socket.LocalBinding(ip, after));
    ASSERT_NE(before, after);
    peer.SendTo("127.0.0.1", before, {0x04}); // to the port given up: refused
    peer.SendTo("127.0.0.1", after, {0x05});
    {
        std::unique_lock guard(lock);
        block = false;
        changed.notify_all();
        changed.wait_for(guard, std::chrono::seconds(10), [&] { return seen.size() >= 4; });
    }
    socket.Close();
    ASSERT_EQ(seen.size(), 4u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(seen[i].first, Bytes{static_cast<std::uint8_t>(i + 1)});
        EXPECT_EQ(seen[i].second.LocalPort, before);
        EXPECT_EQ(seen[i].second.Generation, oldGeneration);
    }
    EXPECT_EQ(seen[3].first, Bytes{0x05});
    EXPECT_EQ(seen[3].second.LocalPort, after);
    EXPECT_EQ(seen[3].second.Generation, socket.Generation());
    EXPECT_GT(socket.Generation(), oldGeneration);
}

TEST(UdpSocket, DiscardPendingDropsWhatWaitsAndStartsANewGeneration) {
    UdpSocket socket;
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::pair<Bytes, std::uint64_t>> seen;
    bool block = true;
    // The handler holds the listener back until the test lets it go, so datagrams pile up.
    socket.SetOnRead([&](const std::uint8_t* data, std::size_t size, const UdpDatagramInfo& info) {
        std::unique_lock guard(lock);
        seen.push_back({Bytes(data, data + size), info.Generation});
        changed.notify_all();
        changed.wait(guard, [&] { return !block; });
    });
    socket.SetBinding("127.0.0.1", 47002);
    ASSERT_TRUE(socket.Open());
    const std::uint64_t before = socket.Generation();
    TestPeer peer("127.0.0.3", 0, false);
    for (std::uint8_t i = 1; i <= 5; ++i)
        peer.SendTo("127.0.0.1", 47002, {i});
    {
        std::unique_lock guard(lock);
        changed.wait(guard, [&] { return !seen.empty(); });
    }
    socket.DiscardPending(); // drops datagrams 2 to 5 while the listener is busy with 1
    EXPECT_EQ(socket.Generation(), before + 1);
    peer.SendTo("127.0.0.1", 47002, {9});
    {
        std::unique_lock guard(lock);
        block = false;
        changed.notify_all();
        changed.wait(guard, [&] { return seen.size() >= 2; });
    }
    socket.Close();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].first, Bytes{1});
    EXPECT_EQ(seen[0].second, before);
    EXPECT_EQ(seen[1].first, Bytes{9});
    EXPECT_EQ(seen[1].second, before + 1);
}

TEST(UdpSocket, ClosingNeverWaitsForDatagramsAndMayBeRepeated) {
    UdpSocket socket;
    socket.SetOnRead([](const std::uint8_t*, std::size_t, const UdpDatagramInfo&) {});
    socket.SetBinding("127.0.0.1", 0);
    for (int i = 0; i < 50; ++i) {
        ASSERT_TRUE(socket.Open());
        socket.Close();
    }
    socket.Close();
    EXPECT_FALSE(socket.Active());
    ASSERT_TRUE(socket.Open()); // the destructor closes it
}

TEST(UdpSocket, TheReadHandlerMayCloseTheSocket) {
    UdpSocket socket;
    std::mutex lock;
    std::condition_variable changed;
    int calls = 0;
    socket.SetOnRead([&](const std::uint8_t*, std::size_t, const UdpDatagramInfo&) {
        socket.Close();
        std::lock_guard guard(lock);
        ++calls;
        changed.notify_all();
    });
    socket.SetBinding("127.0.0.1", 47003);
    ASSERT_TRUE(socket.Open());
    TestPeer peer("127.0.0.3", 0, false);
    peer.SendTo("127.0.0.1", 47003, {1});
    {
        std::unique_lock guard(lock);
        ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(10), [&] { return calls == 1; }));
    }
    EXPECT_FALSE(socket.Active());
    // Opening again collects the stopped listener and starts a new one.
    ASSERT_TRUE(socket.Open());
    peer.SendTo("127.0.0.1", 47003, {2});
    std::unique_lock guard(lock);
    ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(10), [&] { return calls == 2; }));
}

} // namespace
} // namespace torvi
