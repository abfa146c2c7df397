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

int BindSocket(const std::string& Address, std::uint16_t Port, std::string& Error) {
    sockaddr_in A{};
    if (!ParseAddress(Address, Port, A) || !IsLoopback(A)) {
        Error = Address + " is not a loopback address";
        return -1;
    }
    const int S = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (S < 0) {
        Error = std::string("socket: ") + std::strerror(errno);
        return -1;
    }
    const int On = 1;
    setsockopt(S, SOL_SOCKET, SO_BROADCAST, &On, sizeof On);
    if (bind(S, reinterpret_cast<const sockaddr*>(&A), sizeof A) != 0) {
        Error = "cannot bind " + Address + ":" + std::to_string(Port) + ": " + std::strerror(errno);
        close(S);
        return -1;
    }
    return S;
}

} // namespace

bool IsLoopbackAddress(const std::string& Address) {
    sockaddr_in A{};
    return ParseAddress(Address, 0, A) && IsLoopback(A);
}

Simulator::Simulator(SimulatorOptions Options) : fOptions(std::move(Options)) {
}

Simulator::~Simulator() {
    Stop();
}

SimController& Simulator::Add(const SimControllerConfig& Config) {
    if (Running())
        throw std::runtime_error("controllers are added before the simulator starts");
    if (!IsLoopbackAddress(Config.Address))
        throw std::runtime_error("controller " + std::to_string(Config.NAD) + ": " + Config.Address +
                                 " is not a loopback address");
    for (const auto& C : fControllers) {
        if (C->Config().NAD == Config.NAD)
            throw std::runtime_error("NAD " + std::to_string(Config.NAD) + " is taken twice");
        if (C->Config().Address == Config.Address)
            throw std::runtime_error("address " + Config.Address + " is taken twice");
    }
    fControllers.push_back(std::make_unique<SimController>(Config));
    return *fControllers.back();
}

SimController* Simulator::Find(std::uint32_t NAD) const {
    for (const auto& C : fControllers)
        if (C->Config().NAD == NAD)
            return C.get();
    return nullptr;
}

bool Simulator::Start(std::string& Error) {
    if (Running())
        return true;
    for (const auto& C : fControllers) {
        const int S = BindSocket(C->Address(), fOptions.Port, Error);
        if (S < 0) {
            CloseAll();
            return false;
        }
        fSockets.push_back(S);
    }
    fBroadcastSocket = BindSocket(fOptions.BroadcastAddress, fOptions.Port, Error);
    if (fBroadcastSocket < 0) {
        CloseAll();
        return false;
    }
    fStopping = false;
    // Named, so that profiles and debuggers tell the simulator's threads apart.
    const auto Named = [](const char* Name) { pthread_setname_np(pthread_self(), Name); };
    for (const int S : fSockets)
        fThreads.emplace_back([this, S, Named] {
            Named("torvi-sim");
            Serve(S);
        });
    fThreads.emplace_back([this, Named] {
        Named("torvi-sim-bcast");
        Serve(fBroadcastSocket);
    });
    fThreads.emplace_back([this, Named] {
        Named("torvi-sim-timers");
        Timers();
    });
    return true;
}

void Simulator::Stop() {
    if (Running()) {
        {
            std::lock_guard Lock(fQueueLock);
            fStopping = true;
        }
        fQueueChanged.notify_all();
        // Wakes every thread blocked in its receive: the receive then ends with nothing read.
        for (const int S : fSockets)
            shutdown(S, SHUT_RDWR);
        shutdown(fBroadcastSocket, SHUT_RDWR);
        for (std::thread& T : fThreads)
            T.join();
        fThreads.clear();
    }
    fQueue.clear();
    CloseAll();
}

void Simulator::CloseAll() {
    for (int S : fSockets)
        close(S);
    fSockets.clear();
    if (fBroadcastSocket >= 0)
        close(fBroadcastSocket);
    fBroadcastSocket = -1;
}

void Simulator::Log(const std::string& Line) {
    std::lock_guard Lock(fLogLock);
    fOptions.Log(Line);
}

void Simulator::Answer(std::size_t Controller, std::span<const std::uint8_t> Datagram,
                       const sockaddr_in& From) {
    static const std::function<void(const std::string&)> NoLog;
    const std::function<void(const std::string&)> Logger = [this](const std::string& Line) { Log(Line); };
    std::vector<SimOutgoing> Out =
        fControllers[Controller]->HandleDatagram(Datagram, fOptions.Log ? Logger : NoLog);
    const int Socket = fSockets[Controller];
    bool Queued = false;
    for (SimOutgoing& O : Out) {
        if (O.DelayMs <= 0) {
            sendto(Socket, O.Bytes.data(), O.Bytes.size(), 0, reinterpret_cast<const sockaddr*>(&From),
                   sizeof From);
            continue;
        }
        std::lock_guard Lock(fQueueLock);
        fQueue.emplace(std::make_pair(Clock::now() + std::chrono::milliseconds(O.DelayMs), fSequence++),
                       Delayed{Socket, From, std::move(O.Bytes)});
        Queued = true;
    }
    if (Queued)
        fQueueChanged.notify_one();
}

void Simulator::Serve(int Socket) {
    const std::size_t N = fControllers.size();
    std::size_t Own = N; // the broadcast socket serves every controller
    for (std::size_t i = 0; i < N; ++i)
        if (fSockets[i] == Socket)
            Own = i;
    std::vector<std::uint8_t> Buffer(65536);
    for (;;) {
        sockaddr_in From{};
        socklen_t FromLen = sizeof From;
        const ssize_t Got =
            recvfrom(Socket, Buffer.data(), Buffer.size(), 0, reinterpret_cast<sockaddr*>(&From), &FromLen);
        if (fStopping)
            return;
        if (Got < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            return;
        }
        // Answers go only to loopback requesters.
        if (FromLen < sizeof From || From.sin_family != AF_INET || !IsLoopback(From))
            continue;
        const std::span<const std::uint8_t> Datagram(Buffer.data(), static_cast<std::size_t>(Got));
        if (Own < N) {
            Answer(Own, Datagram, From);
        } else {
            for (std::size_t c = 0; c < N; ++c)
                Answer(c, Datagram, From);
        }
    }
}

void Simulator::Timers() {
    // Time passes for the controllers only when one of them changes its values.
    const bool Ticking = std::any_of(fControllers.begin(), fControllers.end(),
                                     [](const auto& C) { return C->Config().ChangeEveryMs > 0; });
    const auto TickEvery = std::chrono::milliseconds(std::max(fOptions.TickMs, 1));
    auto NextTick = Clock::now();
    std::unique_lock Lock(fQueueLock);
    while (!fStopping) {
        auto Now = Clock::now();
        while (!fQueue.empty() && fQueue.begin()->first.first <= Now) {
            const Delayed D = std::move(fQueue.begin()->second);
            fQueue.erase(fQueue.begin());
            Lock.unlock();
            sendto(D.Socket, D.Bytes.data(), D.Bytes.size(), 0, reinterpret_cast<const sockaddr*>(&D.To),
                   sizeof D.To);
            Lock.lock();
            Now = Clock::now();
        }
        if (Ticking && Now >= NextTick) {
            Lock.unlock();
            for (const auto& C : fControllers)
                C->Tick(Now);
            Lock.lock();
            NextTick = Now + TickEvery;
        }
        if (fStopping)
            break;
        if (fQueue.empty() && !Ticking) {
            fQueueChanged.wait(Lock);
        } else {
            auto Until = Ticking ? NextTick : Clock::time_point::max();
            if (!fQueue.empty())
                Until = std::min(Until, fQueue.begin()->first.first);
            fQueueChanged.wait_until(Lock, Until);
        }
    }
}

} // namespace torvi::sim
