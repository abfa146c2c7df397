#include "UdpSocket.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace torvi {

namespace {

// Epoll tag of the stop signal; sockets are tagged with their serial number, which starts at 1.
constexpr std::uint64_t WakeTag = 0;
// Local ports of earlier sockets that a renewed socket must not take again.
constexpr std::size_t RecentPortCount = 16;
// Sockets tried before a renewal settles for a recently used port.
constexpr int RenewAttempts = 8;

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

std::string AddressText(const sockaddr_in& address) {
    char text[INET_ADDRSTRLEN] = {};
    if (inet_ntop(AF_INET, &address.sin_addr, text, sizeof text) == nullptr)
        return {};
    return text;
}

} // namespace

UdpSocket::UdpSocket() = default;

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
    fBindIP = IP;
    fBindPort = Port;
    fHasBinding = true;
}

void UdpSocket::ClearBindings() {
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
    return fSocket >= 0;
}

int UdpSocket::CreateBoundSocket(std::string& localIP, int& localPort) {
    const std::string ip = fHasBinding ? fBindIP : std::string();
    const int port = fHasBinding ? fBindPort : fDefaultPort;
    sockaddr_in address{};
    if (port < 0 || port > 65535 || !MakeAddress(ip, port, address))
        return -1;
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (s < 0)
        return -1;
    const int on = 1;
    if (fBroadcast && ::setsockopt(s, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
        ::close(s);
        return -1;
    }
    if (::bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(s);
        return -1;
    }
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    if (::getsockname(s, reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
        ::close(s);
        return -1;
    }
    localIP = AddressText(bound);
    localPort = ntohs(bound.sin_port);
    return s;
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
    std::string localIP;
    int localPort = 0;
    const int s = CreateBoundSocket(localIP, localPort);
    if (s < 0)
        return false;
    if (!StartListener()) {
        ::close(s);
        return false;
    }
    std::lock_guard lock(fSocketLock);
    InstallLocked(s, localIP, localPort);
    return Active();
}

void UdpSocket::InstallLocked(int s, const std::string& localIP, int localPort) {
    const std::uint64_t serial = ++fSerial;
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = serial;
    if (::epoll_ctl(fEpoll, EPOLL_CTL_ADD, s, &event) != 0) {
        ::close(s);
        return;
    }
    fSocket = s;
    fLocalIP = localIP;
    fLocalPort = localPort;
    ++fGeneration;
}

void UdpSocket::RetireLocked() {
    if (fSocket < 0)
        return;
    ::epoll_ctl(fEpoll, EPOLL_CTL_DEL, fSocket, nullptr);
    ::close(fSocket);
    fSocket = -1;
    fRecentPorts.push_back(fLocalPort);
    while (fRecentPorts.size() > RecentPortCount)
        fRecentPorts.pop_front();
}

void UdpSocket::Close() {
    StopListener();
    std::lock_guard lock(fSocketLock);
    RetireLocked();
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
            RetireLocked();
        }
        return Open();
    }
    // Open the new socket while the old one still holds its port, and keep refusing ports that recent
    // sockets had, so that no late answer to an earlier request can reach the new socket.
    std::vector<int> refused;
    std::string localIP;
    int localPort = 0;
    int s = -1;
    for (int attempt = 0; attempt < RenewAttempts; ++attempt) {
        s = CreateBoundSocket(localIP, localPort);
        if (s < 0)
            break;
        if (std::find(fRecentPorts.begin(), fRecentPorts.end(), localPort) == fRecentPorts.end())
            break;
        refused.push_back(s);
        s = -1;
    }
    for (int r : refused)
        ::close(r);
    if (s < 0 && !refused.empty())
        s = CreateBoundSocket(localIP, localPort);
    std::lock_guard lock(fSocketLock);
    RetireLocked();
    if (s >= 0)
        InstallLocked(s, localIP, localPort);
    return Active();
}

void UdpSocket::DiscardPending() {
    std::lock_guard lock(fSocketLock);
    if (fSocket >= 0) {
        std::uint8_t scrap[16];
        while (::recv(fSocket, scrap, sizeof scrap, MSG_DONTWAIT) >= 0) {
        }
    }
    ++fGeneration;
}

bool UdpSocket::SendTo(const std::string& IP, int Port, const void* Data, std::size_t Size) {
    sockaddr_in address{};
    if (Port < 0 || Port > 65535 || !MakeAddress(IP, Port, address) || IP.empty())
        return false;
    if (!Active() && !Open())
        return false;
    const ssize_t sent =
        ::sendto(fSocket, Data, Size, 0, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    return sent == static_cast<ssize_t>(Size);
}

bool UdpSocket::Broadcast(int Port, const void* Data, std::size_t Size) {
    return SendTo(fLimitedBroadcast, Port, Data, Size);
}

bool UdpSocket::LocalBinding(std::string& IP, int& Port) {
    if (!Active() && !Open())
        return false;
    IP = fLocalIP;
    Port = fLocalPort;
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
                // The socket is read under the lock, so it cannot be closed (and its descriptor number
                // given to another socket) between the readiness report and the read.
                std::lock_guard lock(fSocketLock);
                if (fSocket < 0 || events[i].data.u64 != fSerial)
                    continue; // the socket that reported has been replaced
                sockaddr_in peer{};
                socklen_t length = sizeof peer;
                received = ::recvfrom(fSocket, buffer.data(), buffer.size(), MSG_DONTWAIT,
                                      reinterpret_cast<sockaddr*>(&peer), &length);
                if (received < 0)
                    continue;
                info.LocalIP = fLocalIP;
                info.LocalPort = fLocalPort;
                info.PeerIP = AddressText(peer);
                info.PeerPort = ntohs(peer.sin_port);
                info.Generation = fGeneration.load();
            }
            if (fOnRead)
                fOnRead(buffer.data(), static_cast<std::size_t>(received), info);
        }
    }
}

} // namespace torvi
