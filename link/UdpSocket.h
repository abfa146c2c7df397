#pragma once

// One IPv4 UDP socket with a listener thread: the only place of the program that touches the socket API.
//
// The socket has at most one local binding (address, empty = any; port, 0 = any free port) and a default
// port used when no binding is configured. Opening binds it and starts the listener thread, which hands
// every datagram, with the local and the sender's address and port, to the read handler on the listener
// thread. Closing stops the listener and closes the socket; it never waits for more than the read handler
// that is running. Sending on a closed socket first opens it.
//
// Renew gives the local port up and takes a fresh one on the same address, so that datagrams still on their
// way to the old port meet a closed port; the listener goes on waiting without a restart. With a free port
// the socket stays open and only its port changes (the system's choice, never one that a socket of this
// process gave up while answers to it may still come: a late answer to a port given up must find it closed).
// A port given up is held back for the socket's answer window, counted on its clock, and then comes back.
// When the system offers only ports held back (a narrow dynamic port range), no port is taken: the socket
// stays closed, NoFreePort says so, and what is sent fails. With a fixed port the socket is closed and
// opened again. Every port and every socket the object opens carries a new generation number, and so does
// DiscardPending (which drops what waits in the receive queue); each datagram is delivered with the
// generation of the port it was sent to, so a reader can tell datagrams that arrived before the latest Renew
// or DiscardPending.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct sockaddr_in;

namespace torvi {

// The local port of direct connection. A socket with a free port never takes it, so that it stays free for
// direct connection.
inline constexpr int DirectConnectionPort = 65535;

// What the listener reports with each datagram.
struct UdpDatagramInfo {
    std::string LocalIP; // the socket's local address
    int LocalPort = 0;
    std::string PeerIP; // the sender
    int PeerPort = 0;
    std::uint64_t Generation = 0; // of the socket the datagram was read from
};

class UdpSocket {
public:
    // Called on the listener thread for every datagram (at most MaxDatagram bytes).
    using ReadHandler =
        std::function<void(const std::uint8_t* Data, std::size_t Size, const UdpDatagramInfo& Info)>;

    static constexpr std::size_t MaxDatagram = 8192;

    UdpSocket();
    ~UdpSocket();
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;

    // Set before the socket is opened.
    void SetOnRead(ReadHandler Handler);
    // Broadcast sending allowed (SO_BROADCAST, set on a socket when it first sends to a broadcast
    // address); on by default.
    void SetBroadcastEnabled(bool Value);

    // The binding; takes effect at the next open.
    void SetBinding(const std::string& IP, int Port);
    void ClearBindings();
    bool HasBinding() const;
    int DefaultPort() const;
    void SetDefaultPort(int Port);

    // The address Broadcast sends to; "255.255.255.255" unless a test points it elsewhere.
    void SetLimitedBroadcastAddress(const std::string& Address);
    const std::string& LimitedBroadcastAddress() const { return fLimitedBroadcast; }

    // Binds the socket and starts the listener; true when the socket is open afterwards.
    bool Open();
    void Close();
    bool Active() const;

    // Sends to an address text and port; opens the socket first when it is closed.
    bool SendTo(const std::string& IP, int Port, const void* Data, std::size_t Size);
    // Sends to the limited broadcast address.
    bool Broadcast(int Port, const void* Data, std::size_t Size);
    // The local address and port of the open socket (the port actually taken); opens it when closed.
    bool LocalBinding(std::string& IP, int& Port);

    // A millisecond counter that wraps at 2^32 (the steady clock unless set): the answer window counts on it.
    using Clock = std::function<std::uint32_t()>;
    void SetClock(Clock Counter);
    // How long after a free port is given up (by Renew or Close) answers to what was sent from it may still
    // come, in milliseconds of the clock: the port is held back that long (a port that sent nothing is not
    // held back). Applies to the current port and the ports taken later.
    void SetAnswerWindow(std::uint32_t Milliseconds);
    std::uint32_t AnswerWindow() const { return fAnswerWindow; }
    // True when the last open or renewal found no free port that it may take: every port the system offered
    // was held back (or the system had none left).
    bool NoFreePort() const { return fNoFreePort; }

    // Gives the local port up and takes a fresh one on the same address (opens the socket when it is
    // closed). With a free port, the port given up is held back for the answer window; datagrams sent to
    // it before the renewal are delivered with its old generation, later ones are refused by the system.
    // True when a socket is open; false (the socket closed) when no fresh port can be had.
    bool Renew();
    // What DiscardPending hands over of each datagram it drops (called on the caller's thread, after the
    // socket lock is released).
    using DropHandler = std::function<void(const std::uint8_t* Data, std::size_t Size)>;
    // Drops the datagrams waiting in the receive queue and starts a new generation. With a handler, each
    // dropped datagram is shown to it first.
    void DiscardPending(const DropHandler& Dropped = {});
    // The generation of the current socket.
    std::uint64_t Generation() const { return fGeneration.load(); }

private:
    // One open socket and its tag in the listener's epoll set.
    struct Endpoint {
        int fd = -1;
        std::uint64_t serial = 0;
        std::string localIP;
        int localPort = 0;
        bool freePort = false; // taken as the system's choice
        bool used = false;     // something was sent from it: a free port is held back once given up
    };
    // A port given up by a renewal, with the generation it had.
    struct ReleasedPort {
        int port = 0;
        std::uint64_t generation = 0;
    };

    // A new socket bound to ip:port (port 0: a fresh port, see TakeFreshPort); fd -1 on failure, errno
    // kept.
    Endpoint CreateSocket(const std::string& ip, int port);
    // A new socket with the configured binding (not yet registered with the listener); fd -1 on failure.
    Endpoint CreateEndpoint();
    // The endpoint's socket is bound to Address with a port of the system's choice: keeps it, or takes
    // another while it is held back (by the reading now of the clock). Address receives the binding. False,
    // NoFreePort set when no port could be had for that reason, when the system offers only ports held back
    // (the caller closes the socket).
    bool TakeFreshPort(Endpoint& endpoint, sockaddr_in& address, std::uint32_t now);
    // Gives up the port of a socket bound without naming one; its address stays.
    static bool ReleasePort(int fd);
    // Holds the endpoint's port back for the answer window from now on, when it was the system's choice and
    // something was sent from it.
    void HoldBack(const Endpoint& endpoint, std::uint32_t now);
    // The generation a datagram sent to a port given up by a renewal belongs to (fSocketLock held).
    std::uint64_t ReleasedGeneration(int Port) const;
    // Adds an endpoint to the listener's epoll set.
    bool Register(const Endpoint& endpoint);
    // Closes an endpoint that the listener may still find (fSocketLock held).
    void CloseLocked(Endpoint& endpoint);
    bool StartListener();
    void StopListener();
    void ListenerLoop();

    ReadHandler fOnRead;
    bool fBroadcast = true;
    std::string fBindIP;
    int fBindPort = 0;
    bool fHasBinding = false;
    int fDefaultPort = 0;
    std::string fLimitedBroadcast = "255.255.255.255";
    std::shared_ptr<const Clock>
        fClock; // shared with the ports held back, which name the clock they count on
    std::uint32_t fAnswerWindow = 4000;
    bool fNoFreePort = false;
    std::string fDestinationIP;            // the address text SendTo parsed last
    std::uint32_t fDestinationAddress = 0; // and its value, in network byte order

    // Guards the endpoint and the released ports against the listener, which reads under it. The sending
    // thread changes them under the lock and reads them without it.
    mutable std::mutex fSocketLock;
    Endpoint fCurrent;
    std::array<ReleasedPort, 8> fReleased{}; // the latest ports given up, oldest overwritten first
    std::size_t fReleasedNext = 0;
    std::uint64_t fNextSerial = 1;
    std::atomic<std::uint64_t> fGeneration{0};
    std::vector<std::uint8_t> fDropBuffer; // DiscardPending reads into it (sending thread)

    int fEpoll = -1;
    int fWake = -1; // eventfd that tells the listener to stop
    std::thread fListener;
    std::atomic<bool> fStopping{false};
};

} // namespace torvi
