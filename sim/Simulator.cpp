/*
 * Runs simulated controllers as UDP endpoints on loopback addresses. Each controller gets its own
 * socket on the shared port, and one more socket takes broadcasts. Each socket has a thread that
 * passes datagrams to HandleDatagram, and a timer thread sends delayed replies and ticks the
 * controllers. Delayed replies wait in a queue ordered by due time and sequence number, shared
 * under fQueueLock. Controllers are added before Start. Stop, which the destructor also calls,
 * wakes and joins every thread and closes the sockets.
 */
#include "Simulator.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <pthread.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace torvi::sim {

namespace {

using Clock = std::chrono::steady_clock;

bool ParseAddress(const std::string& Address, std::uint16_t Port, sockaddr_in& Out) {
    std::memset(&Out, 0, sizeof Out);
    Out.sin_family = AF_INET;
    Out.sin_port = htons(Port);
    return inet_pton(AF_INET, Address.c_str(), &Out.sin_addr) == 1;
}

bool IsLoopback(const sockaddr_in& A) {
    return (ntohl(A.sin_addr.s_addr) >> 24) == 127;
}

// Returns the bound socket, or -1 with Error set. Only loopback addresses are accepted, and a
// failed bind closes the socket.
int BindSocket(const std::string& Address, std::uint16_t Port, std::string& Error) {
    sockaddr_in a{};
    if (!ParseAddress(Address, Port, a) || !IsLoopback(a)) {
        Error = Address + " is not a loopback address";
        return -1;
    }
    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        Error = std::string("socket: ") + std::strerror(errno);
        return -1;
    }
    const int on = 1;
    setsockopt(s, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    if (bind(s, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
        Error = "cannot bind " + Address + ":" + std::to_string(Port) + ": " + std::strerror(errno);
        close(s);
        return -1;
    }
    return s;
}

} // namespace

bool IsLoopbackAddress(const std::string& Address) {
    sockaddr_in a{};
    return ParseAddress(Address, 0, a) && IsLoopback(a);
}

Simulator::Simulator(SimulatorOptions Options) : fOptions(std::move(Options)) {
}

Simulator::~Simulator() {
    Stop();
}

// Controllers can be added only while stopped, because Start binds one socket per controller.
// Addresses must differ, since each controller binds its own address on the same port; NADs may
// repeat only with SharedNADs.
SimController& Simulator::Add(const SimControllerConfig& Config) {
    if (Running())
        throw std::runtime_error("controllers are added before the simulator starts");
    if (!IsLoopbackAddress(Config.Address))
        throw std::runtime_error("controller " + std::to_string(Config.NAD) + ": " + Config.Address +
                                 " is not a loopback address");
    for (const auto& c : fControllers) {
        if (c->Config().NAD == Config.NAD && !fOptions.SharedNADs)
            throw std::runtime_error("NAD " + std::to_string(Config.NAD) + " is taken twice");
        if (c->Config().Address == Config.Address)
            throw std::runtime_error("address " + Config.Address + " is taken twice");
    }
    fControllers.push_back(std::make_unique<SimController>(Config));
    return *fControllers.back();
}

// With shared NADs, this returns the first controller added with that NAD.
SimController* Simulator::Find(std::uint32_t NAD) const {
    for (const auto& c : fControllers)
        if (c->Config().NAD == NAD)
            return c.get();
    return nullptr;
}

bool Simulator::Start(std::string& Error) {
    if (Running())
        return true;
    // fSockets is filled in controller order, and Serve and Answer rely on index i naming the same
    // controller in both. On any failure, every socket opened so far is closed and nothing runs.
    for (const auto& c : fControllers) {
        const int s = BindSocket(c->Address(), fOptions.Port, Error);
        if (s < 0) {
            CloseAll();
            return false;
        }
        fSockets.push_back(s);
    }
    fBroadcastSocket = BindSocket(fOptions.BroadcastAddress, fOptions.Port, Error);
    if (fBroadcastSocket < 0) {
        CloseAll();
        return false;
    }
    fStopping = false;
    // Named, so that profiles and debuggers tell the simulator's threads apart.
    const auto named = [](const char* Name) { pthread_setname_np(pthread_self(), Name); };
    for (const int s : fSockets)
        fThreads.emplace_back([this, s, named] {
            named("torvi-sim");
            Serve(s);
        });
    fThreads.emplace_back([this, named] {
        named("torvi-sim-bcast");
        Serve(fBroadcastSocket);
    });
    fThreads.emplace_back([this, named] {
        named("torvi-sim-timers");
        Timers();
    });
    return true;
}

// fStopping is set under the queue lock, so the timer thread cannot miss it between its check and
// its wait.
void Simulator::Stop() {
    if (Running()) {
        {
            std::lock_guard lock(fQueueLock);
            fStopping = true;
        }
        fQueueChanged.notify_all();
        // Wakes every thread blocked in its receive: the receive then ends with nothing read.
        for (const int s : fSockets)
            shutdown(s, SHUT_RDWR);
        shutdown(fBroadcastSocket, SHUT_RDWR);
        for (std::thread& t : fThreads)
            t.join();
        fThreads.clear();
    }
    fQueue.clear();
    CloseAll();
}

void Simulator::CloseAll() {
    for (int s : fSockets)
        close(s);
    fSockets.clear();
    if (fBroadcastSocket >= 0)
        close(fBroadcastSocket);
    fBroadcastSocket = -1;
}

void Simulator::Log(const std::string& Line) {
    std::lock_guard lock(fLogLock);
    fOptions.Log(Line);
}

// Replies leave from the controller's own socket even for a broadcast, so each reply shows that
// controller's address. Undelayed replies go out at once, while delayed ones are queued, and the
// sequence number keeps equal due times in arrival order. The timer thread is woken only when
// something was queued.
void Simulator::Answer(std::size_t Controller, std::span<const std::uint8_t> Datagram,
                       const sockaddr_in& From) {
    static const std::function<void(const std::string&)> noLog;
    const std::function<void(const std::string&)> logger = [this](const std::string& Line) { Log(Line); };
    std::vector<SimOutgoing> out =
        fControllers[Controller]->HandleDatagram(Datagram, fOptions.Log ? logger : noLog);
    const int socket = fSockets[Controller];
    bool queued = false;
    for (SimOutgoing& o : out) {
        if (o.DelayMs <= 0) {
            sendto(socket, o.Bytes.data(), o.Bytes.size(), 0, reinterpret_cast<const sockaddr*>(&From),
                   sizeof From);
            continue;
        }
        std::lock_guard lock(fQueueLock);
        fQueue.emplace(std::make_pair(Clock::now() + std::chrono::milliseconds(o.DelayMs), fSequence++),
                       Delayed{socket, From, std::move(o.Bytes)});
        queued = true;
    }
    if (queued)
        fQueueChanged.notify_one();
}

void Simulator::Serve(int Socket) {
    const std::size_t n = fControllers.size();
    std::size_t own = n; // the broadcast socket serves every controller
    for (std::size_t i = 0; i < n; ++i)
        if (fSockets[i] == Socket)
            own = i;
    std::vector<std::uint8_t> buffer(65536);
    for (;;) {
        sockaddr_in from{};
        socklen_t fromLen = sizeof from;
        const ssize_t got =
            recvfrom(Socket, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
        // fStopping is checked before the receive result, so a thread woken by shutdown never
        // answers. Errors other than EINTR or EAGAIN end the thread.
        if (fStopping)
            return;
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            return;
        }
        // Answers go only to loopback requesters.
        if (fromLen < sizeof from || from.sin_family != AF_INET || !IsLoopback(from))
            continue;
        const std::span<const std::uint8_t> datagram(buffer.data(), static_cast<std::size_t>(got));
        if (own < n) {
            Answer(own, datagram, from);
        } else {
            // A datagram on the broadcast socket is handed to every controller in turn, all on
            // this one thread.
            for (std::size_t c = 0; c < n; ++c)
                Answer(c, datagram, from);
        }
    }
}

void Simulator::Timers() {
    // Time passes for the controllers only when one of them changes its values.
    const bool ticking = std::any_of(fControllers.begin(), fControllers.end(),
                                     [](const auto& C) { return C->Config().ChangeEveryMs > 0; });
    // A TickMs of 0 or less ticks every millisecond.
    const auto tickEvery = std::chrono::milliseconds(std::max(fOptions.TickMs, 1));
    auto nextTick = Clock::now();
    std::unique_lock lock(fQueueLock);
    while (!fStopping) {
        auto now = Clock::now();
        // Due replies go out earliest first. The lock is dropped around each send and around the
        // ticks, so receiving threads can queue replies meanwhile.
        while (!fQueue.empty() && fQueue.begin()->first.first <= now) {
            const Delayed d = std::move(fQueue.begin()->second);
            fQueue.erase(fQueue.begin());
            lock.unlock();
            sendto(d.Socket, d.Bytes.data(), d.Bytes.size(), 0, reinterpret_cast<const sockaddr*>(&d.To),
                   sizeof d.To);
            lock.lock();
            now = Clock::now();
        }
        if (ticking && now >= nextTick) {
            lock.unlock();
            for (const auto& c : fControllers)
                c->Tick(now);
            lock.lock();
            nextTick = now + tickEvery;
        }
        if (fStopping)
            break;
        // With nothing queued and no ticking, the thread sleeps until Answer queues a reply or
        // Stop wakes it. Otherwise it wakes at the next tick or the earliest due reply, whichever
        // comes first.
        if (fQueue.empty() && !ticking) {
            fQueueChanged.wait(lock);
        } else {
            auto until = ticking ? nextTick : Clock::time_point::max();
            if (!fQueue.empty())
                until = std::min(until, fQueue.begin()->first.first);
            fQueueChanged.wait_until(lock, until);
        }
    }
}

} // namespace torvi::sim
