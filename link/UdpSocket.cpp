#include "UdpSocket.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <random>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace torvi {

namespace {

// Epoll tag of the stop signal; sockets are tagged with their serial number, which starts at 1.
constexpr std::uint64_t WakeTag = 0;
// The dynamic port range that free local ports are taken from, and how many taken ports are passed over
// before the system is left to choose.
constexpr int FreePortFirst = 49152;
constexpr int FreePortLast = 65534; // 65535 is the port of direct connection
constexpr int FreePortTries = 64;

bool MakeAddress(const std::string& ip, int port, sockaddr_in& address) {
    address = sockaddr_in{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (ip.empty()) {
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        return true;
    }
    return inet_pton(AF_INET, ip.c_str(), &address.sin_addr) == 1;
}

// The address as dotted decimal text (what inet_ntop gives, without its formatting machinery: the listener
// turns the sender of every datagram into text).
std::string AddressText(const sockaddr_in& address) {
    const std::uint32_t host = ntohl(address.sin_addr.s_addr);
    char text[INET_ADDRSTRLEN];
    char* out = text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const unsigned part = (host >> shift) & 0xFFu;
        if (part >= 100)
            *out++ = static_cast<char>('0' + part / 100);
        if (part >= 10)
            *out++ = static_cast<char>('0' + part / 10 % 10);
        *out++ = static_cast<char>('0' + part % 10);
        if (shift > 0)
            *out++ = '.';
    }
    return std::string(text, out);
}

} // namespace

UdpSocket::UdpSocket() {
    // Each socket object starts its walk through the free ports somewhere else.
    std::random_device random;
    fNextFreePort = FreePortFirst + static_cast<int>(random() % (FreePortLast - FreePortFirst + 1));
}

UdpSocket::~UdpSocket() {
    Close();
}

void UdpSocket::SetOnRead(ReadHandler Handler) {
    fOnRead = std::move(Handler);
}

void UdpSocket::SetBroadcastEnabled(bool Value) {
    fBroadcast = Value;
}

void UdpSocket::SetBinding(const std::string& IP, int Port) {
    DropSpare();
    fBindIP = IP;
    fBindPort = Port;
    fHasBinding = true;
}

void UdpSocket::ClearBindings() {
    DropSpare();
    fBindIP.clear();
    fBindPort = 0;
    fHasBinding = false;
}

bool UdpSocket::HasBinding() const {
    return fHasBinding;
}

int UdpSocket::DefaultPort() const {
    return fDefaultPort;
}

void UdpSocket::SetDefaultPort(int Port) {
    fDefaultPort = Port;
}

void UdpSocket::SetLimitedBroadcastAddress(const std::string& Address) {
    fLimitedBroadcast = Address;
}

bool UdpSocket::Active() const {
    return fCurrent.fd >= 0;
}

UdpSocket::Endpoint UdpSocket::CreateSocket(const std::string& ip, int port) {
    Endpoint endpoint;
    sockaddr_in address{};
    if (port < 0 || port > 65535 || !MakeAddress(ip, port, address))
        return endpoint;
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (s < 0)
        return endpoint;
    if (::bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const int error = errno;
        ::close(s);
        errno = error;
        return endpoint;
    }
    if (port == 0) {
        socklen_t length = sizeof address;
        if (::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            ::close(s);
            return endpoint;
        }
    }
    endpoint.fd = s;
    endpoint.serial = fNextSerial++;
    endpoint.localIP = AddressText(address);
    endpoint.localPort = ntohs(address.sin_port);
    return endpoint;
}

UdpSocket::Endpoint UdpSocket::CreateEndpoint() {
    const std::string ip = fHasBinding ? fBindIP : std::string();
    const int port = fHasBinding ? fBindPort : fDefaultPort;
    if (port != 0)
        return CreateSocket(ip, port);
    // A free port: the next one of this object's walk through the dynamic port range, so that a port
    // comes back only after thousands of sockets; one that is taken is passed over.
    for (int attempt = 0; attempt < FreePortTries; ++attempt) {
        const int candidate = fNextFreePort;
        fNextFreePort = candidate >= FreePortLast ? FreePortFirst : candidate + 1;
        Endpoint endpoint = CreateSocket(ip, candidate);
        if (endpoint.fd >= 0 || errno != EADDRINUSE)
            return endpoint;
    }
    return CreateSocket(ip, 0);
}

bool UdpSocket::Register(const Endpoint& endpoint) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = endpoint.serial;
    return ::epoll_ctl(fEpoll, EPOLL_CTL_ADD, endpoint.fd, &event) == 0;
}

void UdpSocket::CloseLocked(Endpoint& endpoint) {
    if (endpoint.fd < 0)
        return;
    ::close(endpoint.fd); // also leaves the epoll set
    endpoint = Endpoint{};
}

void UdpSocket::CloseUnlisted(Endpoint& endpoint) {
    if (endpoint.fd >= 0)
        ::close(endpoint.fd);
    endpoint = Endpoint{};
}

void UdpSocket::DropSpare() {
    Endpoint spare;
    {
        std::lock_guard lock(fSocketLock);
        std::swap(spare, fSpare);
    }
    CloseUnlisted(spare);
}

bool UdpSocket::StartListener() {
    if (fListener.joinable())
        return true;
    fEpoll = ::epoll_create1(EPOLL_CLOEXEC);
    fWake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = WakeTag;
    if (fEpoll < 0 || fWake < 0 || ::epoll_ctl(fEpoll, EPOLL_CTL_ADD, fWake, &event) != 0) {
        if (fEpoll >= 0)
            ::close(fEpoll);
        if (fWake >= 0)
            ::close(fWake);
        fEpoll = fWake = -1;
        return false;
    }
    fStopping = false;
    fListener = std::thread([this] { ListenerLoop(); });
    return true;
}

void UdpSocket::StopListener() {
    if (!fListener.joinable())
        return;
    fStopping = true;
    const std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(fWake, &one, sizeof one);
    if (fListener.get_id() == std::this_thread::get_id())
        return; // called from the read handler: the listener ends when the handler returns
    fListener.join();
    ::close(fEpoll);
    ::close(fWake);
    fEpoll = fWake = -1;
}

bool UdpSocket::Open() {
    if (Active())
        return true;
    if (fListener.joinable() && fStopping)
        StopListener(); // a listener told to stop from its own handler: collect it now
    if (!StartListener())
        return false;
    Endpoint endpoint = CreateEndpoint();
    std::lock_guard lock(fSocketLock);
    if (endpoint.fd < 0)
        return false;
    fCurrent = endpoint;
    if (!Register(fCurrent)) {
        CloseLocked(fCurrent);
        return false;
    }
    ++fGeneration;
    return true;
}

void UdpSocket::Close() {
    StopListener();
    std::lock_guard lock(fSocketLock);
    CloseLocked(fCurrent);
    CloseLocked(fSpare);
    CloseLocked(fRetired);
    if (!fListener.joinable() && fEpoll >= 0) {
        ::close(fEpoll);
        ::close(fWake);
        fEpoll = fWake = -1;
    }
}

bool UdpSocket::Renew() {
    if (!Active())
        return Open();
    const bool freePort = (fHasBinding ? fBindPort : fDefaultPort) == 0;
    if (!freePort) {
        // A fixed port can only be taken again once the old socket has let go of it.
        {
            std::lock_guard lock(fSocketLock);
            CloseLocked(fCurrent);
            CloseLocked(fSpare);
        }
        return Open();
    }
    Endpoint next;
    {
        std::lock_guard lock(fSocketLock);
        std::swap(next, fSpare);
    }
    if (next.fd < 0) {
        next = CreateEndpoint();
        if (next.fd >= 0 && !Register(next))
            CloseUnlisted(next);
    }
    Endpoint replaced;
    {
        std::lock_guard lock(fSocketLock);
        // A socket replaced earlier has had a whole request to receive what was still on its way; only the
        // one replaced now stays open until PrepareRenewal.
        replaced = std::exchange(fRetired, fCurrent);
        fRetired.generation = fGeneration.load();
        fCurrent = std::move(next);
        ++fGeneration;
    }
    CloseUnlisted(replaced);
    return Active();
}

void UdpSocket::PrepareRenewal() {
    if (!Active() || (fHasBinding ? fBindPort : fDefaultPort) != 0)
        return;
    Endpoint replaced;
    bool haveSpare = false;
    {
        std::lock_guard lock(fSocketLock);
        replaced = std::exchange(fRetired, Endpoint{});
        haveSpare = fSpare.fd >= 0;
    }
    // Closed outside the lock: the listener no longer finds it, so it cannot be reading it.
    CloseUnlisted(replaced);
    if (haveSpare)
        return;
    Endpoint spare = CreateEndpoint();
    if (spare.fd < 0)
        return;
    {
        std::lock_guard lock(fSocketLock);
        fSpare = spare;
    }
    if (!Register(spare))
        DropSpare();
}

void UdpSocket::DiscardPending(const DropHandler& Dropped) {
    std::vector<std::vector<std::uint8_t>> dropped;
    {
        std::lock_guard lock(fSocketLock);
        if (fCurrent.fd >= 0) {
            if (Dropped) {
                fDropBuffer.resize(MaxDatagram);
                ssize_t received;
                while ((received =
                            ::recv(fCurrent.fd, fDropBuffer.data(), fDropBuffer.size(), MSG_DONTWAIT)) >= 0)
                    dropped.emplace_back(fDropBuffer.begin(), fDropBuffer.begin() + received);
            } else {
                std::uint8_t scrap[16];
                while (::recv(fCurrent.fd, scrap, sizeof scrap, MSG_DONTWAIT) >= 0) {
                }
            }
        }
        ++fGeneration;
    }
    for (const auto& datagram : dropped)
        Dropped(datagram.data(), datagram.size());
}

bool UdpSocket::SendTo(const std::string& IP, int Port, const void* Data, std::size_t Size) {
    if (Port < 0 || Port > 65535 || IP.empty())
        return false;
    sockaddr_in address{};
    if (IP != fDestinationIP) {
        // Requests go to the same address one after the other: its text is parsed once.
        if (!MakeAddress(IP, Port, address))
            return false;
        fDestinationIP = IP;
        fDestinationAddress = address.sin_addr.s_addr;
    }
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(Port));
    address.sin_addr.s_addr = fDestinationAddress;
    if (!Active() && !Open())
        return false;
    ssize_t sent =
        ::sendto(fCurrent.fd, Data, Size, 0, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    if (sent < 0 && errno == EACCES && fBroadcast) {
        // A broadcast address: allowed once asked for (asked only now, as most sockets never broadcast).
        const int on = 1;
        if (::setsockopt(fCurrent.fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) == 0)
            sent = ::sendto(fCurrent.fd, Data, Size, 0, reinterpret_cast<const sockaddr*>(&address),
                            sizeof address);
    }
    return sent == static_cast<ssize_t>(Size);
}

bool UdpSocket::Broadcast(int Port, const void* Data, std::size_t Size) {
    return SendTo(fLimitedBroadcast, Port, Data, Size);
}

bool UdpSocket::LocalBinding(std::string& IP, int& Port) {
    if (!Active() && !Open())
        return false;
    IP = fCurrent.localIP;
    Port = fCurrent.localPort;
    return true;
}

void UdpSocket::ListenerLoop() {
    std::vector<std::uint8_t> buffer(MaxDatagram);
    epoll_event events[8];
    while (!fStopping) {
        const int count = ::epoll_wait(fEpoll, events, 8, -1);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        for (int i = 0; i < count && !fStopping; ++i) {
            if (events[i].data.u64 == WakeTag)
                continue;
            UdpDatagramInfo info;
            ssize_t received = -1;
            {
                // Sockets are read under the lock, so none can be closed (and its descriptor number given
                // to another socket) between the readiness report and the read.
                std::lock_guard lock(fSocketLock);
                const Endpoint* endpoint = nullptr;
                std::uint64_t generation = 0;
                const std::uint64_t serial = events[i].data.u64;
                if (fCurrent.fd >= 0 && fCurrent.serial == serial) {
                    endpoint = &fCurrent;
                    generation = fGeneration.load();
                } else if (fSpare.fd >= 0 && fSpare.serial == serial) {
                    endpoint = &fSpare; // nothing should arrive here; generation 0 marks it as stale
                } else if (fRetired.fd >= 0 && fRetired.serial == serial) {
                    endpoint = &fRetired;
                    generation = fRetired.generation;
                }
                if (endpoint == nullptr)
                    continue; // the socket that reported has been closed
                sockaddr_in peer{};
                socklen_t length = sizeof peer;
                received = ::recvfrom(endpoint->fd, buffer.data(), buffer.size(), MSG_DONTWAIT,
                                      reinterpret_cast<sockaddr*>(&peer), &length);
                if (received < 0)
                    continue;
                info.LocalIP = endpoint->localIP;
                info.LocalPort = endpoint->localPort;
                info.PeerIP = AddressText(peer);
                info.PeerPort = ntohs(peer.sin_port);
                info.Generation = generation;
            }
            if (fOnRead)
                fOnRead(buffer.data(), static_cast<std::size_t>(received), info);
        }
    }
}

} // namespace torvi
