#include "Simulator.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <tuple>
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
    const int S = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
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

struct Delayed {
    int Socket;
    sockaddr_in To;
    std::vector<std::uint8_t> Bytes;
};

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
    fWake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fBroadcastSocket < 0 || fWake < 0) {
        if (fWake < 0)
            Error = "eventfd failed";
        CloseAll();
        return false;
    }
    fThread = std::thread([this] { Loop(); });
    return true;
}

void Simulator::Stop() {
    if (fThread.joinable()) {
        const std::uint64_t One = 1;
        [[maybe_unused]] const ssize_t N = write(fWake, &One, sizeof One);
        fThread.join();
    }
    CloseAll();
}

void Simulator::CloseAll() {
    for (int S : fSockets)
        close(S);
    fSockets.clear();
    if (fBroadcastSocket >= 0)
        close(fBroadcastSocket);
    fBroadcastSocket = -1;
    if (fWake >= 0)
        close(fWake);
    fWake = -1;
}

void Simulator::Loop() {
    // Delayed answers, in the order they fall due (ties in the order they were made).
    std::multimap<std::tuple<Clock::time_point, std::uint64_t>, Delayed> Queue;
    std::uint64_t Sequence = 0;
    const std::size_t N = fControllers.size();
    std::vector<pollfd> Fds(N + 2);
    for (std::size_t i = 0; i < N; ++i)
        Fds[i] = {fSockets[i], POLLIN, 0};
    Fds[N] = {fBroadcastSocket, POLLIN, 0};
    Fds[N + 1] = {fWake, POLLIN, 0};
    std::vector<std::uint8_t> Buffer(65536);
    auto NextTick = Clock::now();

    auto Send = [&](int Socket, const sockaddr_in& To, const std::vector<std::uint8_t>& Bytes) {
        if (IsLoopback(To))
            sendto(Socket, Bytes.data(), Bytes.size(), 0, reinterpret_cast<const sockaddr*>(&To), sizeof To);
    };
    auto Serve = [&](std::size_t Controller, std::span<const std::uint8_t> Datagram,
                     const sockaddr_in& From) {
        std::vector<SimOutgoing> Out = fControllers[Controller]->HandleDatagram(Datagram, fOptions.Log);
        const auto Now = Clock::now();
        for (SimOutgoing& O : Out) {
            if (O.DelayMs <= 0)
                Send(fSockets[Controller], From, O.Bytes);
            else
                Queue.emplace(std::make_tuple(Now + std::chrono::milliseconds(O.DelayMs), Sequence++),
                              Delayed{fSockets[Controller], From, std::move(O.Bytes)});
        }
    };

    for (;;) {
        auto Now = Clock::now();
        auto Until = NextTick;
        if (!Queue.empty())
            Until = std::min(Until, std::get<0>(Queue.begin()->first));
        const auto Wait = std::chrono::duration_cast<std::chrono::milliseconds>(Until - Now).count();
        const int Timeout = Wait <= 0 ? 0 : static_cast<int>(std::min<long long>(Wait + 1, 1000));
        const int Ready = poll(Fds.data(), Fds.size(), Timeout);
        if (Ready < 0 && errno != EINTR)
            break;
        if (Fds[N + 1].revents & POLLIN)
            break;
        for (std::size_t i = 0; i <= N && Ready > 0; ++i) {
            if (!(Fds[i].revents & POLLIN))
                continue;
            // One datagram per socket and pass: poll reports the socket again while more are waiting, and
            // the usual single request costs no read that finds the socket empty.
            sockaddr_in From{};
            socklen_t FromLen = sizeof From;
            const ssize_t Got = recvfrom(Fds[i].fd, Buffer.data(), Buffer.size(), 0,
                                         reinterpret_cast<sockaddr*>(&From), &FromLen);
            if (Got < 0 || !IsLoopback(From))
                continue;
            const std::span<const std::uint8_t> Datagram(Buffer.data(), static_cast<std::size_t>(Got));
            if (i < N) {
                Serve(i, Datagram, From);
            } else {
                for (std::size_t c = 0; c < N; ++c)
                    Serve(c, Datagram, From);
            }
        }
        Now = Clock::now();
        while (!Queue.empty() && std::get<0>(Queue.begin()->first) <= Now) {
            const Delayed& D = Queue.begin()->second;
            Send(D.Socket, D.To, D.Bytes);
            Queue.erase(Queue.begin());
        }
        if (Now >= NextTick) {
            for (const auto& C : fControllers)
                C->Tick(Now);
            NextTick = Now + std::chrono::milliseconds(std::max(fOptions.TickMs, 1));
        }
    }
}

} // namespace torvi::sim
