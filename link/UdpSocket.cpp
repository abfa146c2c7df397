#include "UdpSocket.h"

#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <unordered_map>
#include <utility>
#include <vector>

namespace torvi {

namespace {

// Epoll tag of the stop signal; sockets are tagged with their serial number, which starts at 1.
constexpr std::uint64_t WakeTag = 0;
// How often the system is asked for a fresh port before the binding fails: each port held back that it
// offers is kept bound meanwhile, so that it offers another one next time.
constexpr int FreePortTries = 256;
// Room for the destination address that comes with each datagram.
constexpr std::size_t ControlRoom = CMSG_SPACE(sizeof(sockaddr_in));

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

std::int64_t RealMilliseconds() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Milliseconds of the steady clock, wrapping at 2^32: the clock of a socket unless one is set.
std::uint32_t SteadyMilliseconds() {
    return static_cast<std::uint32_t>(RealMilliseconds());
}

// One steady clock for every socket that has no clock of its own, so that they judge each other's ports on
// it.
const std::shared_ptr<const UdpSocket::Clock>& SteadyClock() {
    static const auto clock = std::make_shared<const UdpSocket::Clock>(SteadyMilliseconds);
    return clock;
}

// The ports that the sockets of this process gave up while answers to them may still come, for all of them
// together: a late answer to a port that one socket gave up would reach whichever socket of the process
// holds it next. A port is held back until the end of its window on the clock of the socket that gave it up;
// a socket with another clock judges it by the same window in real time.
class HeldPorts {
public:
    void Hold(std::uint16_t Port, const std::shared_ptr<const UdpSocket::Clock>& Clock, std::uint32_t Now,
              std::uint32_t Window) {
        std::lock_guard lock(fLock);
        fHeld[Port] = Entry{Clock, Now + Window, RealMilliseconds() + Window};
    }
    // True when Port is not held back (any more) by the reading Now of Clock.
    bool MayTake(std::uint16_t Port, const UdpSocket::Clock* Clock, std::uint32_t Now) {
        std::lock_guard lock(fLock);
        const auto found = fHeld.find(Port);
        if (found == fHeld.end())
            return true;
        const Entry& entry = found->second;
        const bool over = entry.clock.get() == Clock ? static_cast<std::int32_t>(Now - entry.until) >= 0
                                                     : RealMilliseconds() >= entry.realUntil;
        if (!over)
            return false;
        fHeld.erase(found);
        return true;
    }

private:
    struct Entry {
        std::shared_ptr<const UdpSocket::Clock> clock;
        std::uint32_t until = 0;
        std::int64_t realUntil = 0;
    };
    std::mutex fLock;
    std::unordered_map<std::uint16_t, Entry> fHeld;
};

HeldPorts& ProcessHeldPorts() {
    static HeldPorts ports;
    return ports;
}

} // namespace

UdpSocket::UdpSocket() : fClock(SteadyClock()) {
}

UdpSocket::~UdpSocket() {
    Close();
}

void UdpSocket::SetOnRead(ReadHandler Handler) {
    fOnRead = std::move(Handler);
}

void UdpSocket::SetClock(Clock Counter) {
    fClock = Counter ? std::make_shared<const Clock>(std::move(Counter)) : SteadyClock();
}

void UdpSocket::SetAnswerWindow(std::uint32_t Milliseconds) {
    fAnswerWindow = Milliseconds;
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
    // Each datagram comes with the port it was sent to, so that one sent to a port given up by a renewal
    // is known even when it is read after the renewal.
    const int on = 1;
    if (::setsockopt(s, SOL_IP, IP_RECVORIGDSTADDR, &on, sizeof on) != 0 ||
        ::bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const int error = errno;
        ::close(s);
        errno = error;
        return endpoint;
    }
    endpoint.fd = s;
    endpoint.serial = fNextSerial++;
    if (port == 0) {
        if (!TakeFreshPort(endpoint, address, (*fClock)())) {
            ::close(s);
            return Endpoint{};
        }
        endpoint.freePort = true;
    }
    endpoint.localIP = AddressText(address);
    endpoint.localPort = ntohs(address.sin_port);
    return endpoint;
}

bool UdpSocket::TakeFreshPort(Endpoint& endpoint, sockaddr_in& address, std::uint32_t now) {
    // The system's choice of a free port, bound without naming a port: dissolving the binding (a
    // disconnect) gives the port up again and keeps the address. A port held back is bound by a keeper
    // socket of its own meanwhile, so that the system offers another one; when it offers nothing else, no
    // port is taken.
    sockaddr_in wanted = address;
    wanted.sin_port = 0;
    std::vector<int> keepers;
    bool taken = false;
    bool exhausted = true;
    for (int attempt = 0; attempt < FreePortTries; ++attempt) {
        socklen_t length = sizeof address;
        if (::getsockname(endpoint.fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            exhausted = false;
            break;
        }
        const auto port = ntohs(address.sin_port);
        if (port != DirectConnectionPort && ProcessHeldPorts().MayTake(port, fClock.get(), now)) {
            taken = true;
            break;
        }
        if (!ReleasePort(endpoint.fd)) {
            exhausted = false;
            break;
        }
        const int keeper = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (keeper >= 0) {
            if (::bind(keeper, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
                keepers.push_back(keeper);
            else
                ::close(keeper);
        }
        if (::bind(endpoint.fd, reinterpret_cast<const sockaddr*>(&wanted), sizeof wanted) != 0) {
            exhausted = errno == EADDRINUSE; // every port of the range is bound or kept
            break;
        }
    }
    for (const int keeper : keepers)
        ::close(keeper);
    if (!taken && exhausted)
        fNoFreePort = true;
    return taken;
}

void UdpSocket::HoldBack(const Endpoint& endpoint, std::uint32_t now) {
    if (endpoint.fd >= 0 && endpoint.freePort && endpoint.used && endpoint.localPort > 0)
        ProcessHeldPorts().Hold(static_cast<std::uint16_t>(endpoint.localPort), fClock, now, fAnswerWindow);
}

bool UdpSocket::ReleasePort(int fd) {
    sockaddr none{};
    none.sa_family = AF_UNSPEC;
    return ::connect(fd, &none, sizeof none) == 0;
}

UdpSocket::Endpoint UdpSocket::CreateEndpoint() {
    const std::string ip = fHasBinding ? fBindIP : std::string();
    const int port = fHasBinding ? fBindPort : fDefaultPort;
    return CreateSocket(ip, port);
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
    fNoFreePort = false;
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
    const std::uint32_t now = fCurrent.freePort ? (*fClock)() : 0;
    std::lock_guard lock(fSocketLock);
    HoldBack(fCurrent, now);
    CloseLocked(fCurrent);
    fReleased = {};
    if (!fListener.joinable() && fEpoll >= 0) {
        ::close(fEpoll);
        ::close(fWake);
        fEpoll = fWake = -1;
    }
}

bool UdpSocket::Renew() {
    if (!Active())
        return Open();
    fNoFreePort = false;
    const bool freePort = (fHasBinding ? fBindPort : fDefaultPort) == 0;
    if (freePort) {
        // The socket gives its port up, held back for the answer window, and takes a fresh one; what is
        // still on its way to the old port meets a closed port, and what came before waits in the queue
        // marked by the port it was sent to.
        const std::uint32_t now = (*fClock)();
        std::lock_guard lock(fSocketLock);
        HoldBack(fCurrent, now);
        const std::uint64_t generation = fGeneration.load();
        sockaddr_in address{};
        if (!MakeAddress(fCurrent.localIP == "0.0.0.0" ? std::string() : fCurrent.localIP, 0, address)) {
            CloseLocked(fCurrent);
        } else if (ReleasePort(fCurrent.fd) &&
                   ::bind(fCurrent.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                   TakeFreshPort(fCurrent, address, now)) {
            fReleased[fReleasedNext] = {fCurrent.localPort, generation};
            fReleasedNext = (fReleasedNext + 1) % fReleased.size();
            fCurrent.localPort = ntohs(address.sin_port);
            fCurrent.used = false;
            ++fGeneration;
            return true;
        } else {
            CloseLocked(fCurrent);
        }
    } else {
        // A fixed port can only be taken again once the old socket has let go of it.
        std::lock_guard lock(fSocketLock);
        CloseLocked(fCurrent);
    }
    return Open();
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
    fCurrent.used = true;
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
    alignas(cmsghdr) unsigned char control[ControlRoom];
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
                // The socket is read under the lock, so it cannot be closed (and its descriptor number given
                // to another socket) or change its port between the readiness report and the read.
                std::lock_guard lock(fSocketLock);
                if (fCurrent.fd < 0 || fCurrent.serial != events[i].data.u64)
                    continue; // the socket that reported has been closed
                sockaddr_in peer{};
                iovec part{buffer.data(), buffer.size()};
                msghdr message{};
                message.msg_name = &peer;
                message.msg_namelen = sizeof peer;
                message.msg_iov = &part;
                message.msg_iovlen = 1;
                message.msg_control = control;
                message.msg_controllen = sizeof control;
                received = ::recvmsg(fCurrent.fd, &message, MSG_DONTWAIT);
                if (received < 0)
                    continue;
                // The port the datagram was sent to: the current one, or one that a renewal gave up. A
                // datagram that does not say it counts as one sent to a port given up long ago.
                int port = -1;
                for (cmsghdr* item = CMSG_FIRSTHDR(&message); item != nullptr;
                     item = CMSG_NXTHDR(&message, item)) {
                    if (item->cmsg_level == SOL_IP && item->cmsg_type == IP_ORIGDSTADDR) {
                        sockaddr_in destination{};
                        std::memcpy(&destination, CMSG_DATA(item), sizeof destination);
                        port = ntohs(destination.sin_port);
                    }
                }
                info.LocalIP = fCurrent.localIP;
                info.LocalPort = port >= 0 ? port : fCurrent.localPort;
                info.PeerIP = AddressText(peer);
                info.PeerPort = ntohs(peer.sin_port);
                info.Generation = port == fCurrent.localPort ? fGeneration.load() : ReleasedGeneration(port);
            }
            if (fOnRead)
                fOnRead(buffer.data(), static_cast<std::size_t>(received), info);
        }
    }
}

std::uint64_t UdpSocket::ReleasedGeneration(int Port) const {
    for (const ReleasedPort& released : fReleased)
        if (released.port == Port && released.port > 0)
            return released.generation;
    return 0; // a port given up long ago: older than every generation that counts
}

} // namespace torvi
