#include "BenchSupport.h"

#include "NetworkIsolation.h"
#include "SocketAddress.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace torvi::bench {

namespace {

using torvi::test::SocketAddress;

int BoundSocket(const std::string& ip, int port) {
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = SocketAddress(ip, port);
    if (s < 0 || ::bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (s >= 0)
            ::close(s);
        throw std::runtime_error("cannot bind " + ip + ":" + std::to_string(port));
    }
    return s;
}

// The client of the bare round trip: the listener thread blocks in recvfrom and hands each answer to
// the waiting thread.
class RoundTripClient {
public:
    explicit RoundTripClient(const std::string& ip) : fSocket(BoundSocket(ip, 0)) {
        fListener = std::thread([this] { Listen(); });
    }
    ~RoundTripClient() {
        fStop = true;
        // Wake the blocked recvfrom with a datagram to ourselves.
        sockaddr_in self{};
        socklen_t length = sizeof self;
        ::getsockname(fSocket, reinterpret_cast<sockaddr*>(&self), &length);
        const std::uint8_t byte = 0;
        ::sendto(fSocket, &byte, 1, 0, reinterpret_cast<const sockaddr*>(&self), sizeof self);
        fListener.join();
        ::close(fSocket);
    }

    bool Exchange(const sockaddr_in& server, const std::vector<std::uint8_t>& request) {
        {
            std::lock_guard lock(fLock);
            fAnswered = false;
        }
        if (::sendto(fSocket, request.data(), request.size(), 0, reinterpret_cast<const sockaddr*>(&server),
                     sizeof server) < 0)
            return false;
        std::unique_lock lock(fLock);
        return fAnswer.wait_for(lock, std::chrono::seconds(2), [this] { return fAnswered; });
    }

private:
    void Listen() {
        std::vector<std::uint8_t> buffer(8192);
        while (!fStop) {
            const ssize_t n = ::recvfrom(fSocket, buffer.data(), buffer.size(), 0, nullptr, nullptr);
            if (n < 0)
                continue;
            std::lock_guard lock(fLock);
            fAnswered = true;
            fAnswer.notify_one();
        }
    }

    int fSocket;
    std::thread fListener;
    std::atomic<bool> fStop{false};
    std::mutex fLock;
    std::condition_variable fAnswer;
    bool fAnswered = false;
};

} // namespace

void IsolateNetwork() {
    torvi::test::IsolateNetworkOrDie();
}

Stats Summarize(std::vector<double> values) {
    Stats stats;
    if (values.empty())
        return stats;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    stats.median = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    stats.min = values.front();
    stats.max = values.back();
    return stats;
}

double Now() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

EchoServer::EchoServer(const std::string& ip, int port, std::size_t answerSize)
    : EchoServer(ip, port, std::vector<std::uint8_t>(answerSize, 0)) {
}

EchoServer::EchoServer(const std::string& ip, int port, std::vector<std::uint8_t> answer)
    : fSocket(BoundSocket(ip, port)), fAnswer(std::move(answer)) {
    fThread = std::thread([this] { Run(); });
}

EchoServer::~EchoServer() {
    ::shutdown(fSocket, SHUT_RDWR);
    // A datagram of zero bytes to ourselves, in case shutdown does not wake recvfrom.
    sockaddr_in self{};
    socklen_t length = sizeof self;
    ::getsockname(fSocket, reinterpret_cast<sockaddr*>(&self), &length);
    const int waker = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ::sendto(waker, "", 0, 0, reinterpret_cast<const sockaddr*>(&self), sizeof self);
    ::close(waker);
    fThread.join();
    ::close(fSocket);
}

void EchoServer::Run() {
    std::vector<std::uint8_t> buffer(8192);
    for (;;) {
        sockaddr_in from{};
        socklen_t length = sizeof from;
        const ssize_t n =
            ::recvfrom(fSocket, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &length);
        if (n <= 0)
            return; // shut down
        ::sendto(fSocket, fAnswer.data(), fAnswer.size(), 0, reinterpret_cast<const sockaddr*>(&from),
                 length);
        ++fServed;
    }
}

struct BareRoundTrip::Parts {
    explicit Parts(const RoundTripSpec& spec)
        : server(spec.serverIP, spec.serverPort, spec.answerSize), client(spec.clientIP),
          to(SocketAddress(spec.serverIP, spec.serverPort)), request(spec.requestSize, 0x5A) {}
    EchoServer server;
    RoundTripClient client;
    sockaddr_in to;
    std::vector<std::uint8_t> request;
};

BareRoundTrip::BareRoundTrip(const RoundTripSpec& spec) : fSpec(spec), fParts(std::make_unique<Parts>(spec)) {
    // A short warm-up.
    TimePerCall(std::max(1, spec.exchanges / 10),
                [this] { return fParts->client.Exchange(fParts->to, fParts->request); });
}

BareRoundTrip::~BareRoundTrip() = default;

double BareRoundTrip::Measure() {
    return TimePerCall(fSpec.exchanges,
                       [this] { return fParts->client.Exchange(fParts->to, fParts->request); });
}

std::vector<double> MeasureBareRoundTrip(const RoundTripSpec& spec) {
    BareRoundTrip bare(spec);
    std::vector<double> results;
    for (int r = 0; r < spec.repetitions; ++r)
        results.push_back(bare.Measure());
    return results;
}

double TimePerCall(int count, const std::function<bool()>& exchange) {
    const double start = Now();
    for (int i = 0; i < count; ++i)
        if (!exchange())
            return -1;
    return (Now() - start) / std::max(1, count);
}

double ReportRates(const std::string& name, const Stats& baseline, const Stats& measured) {
    const auto rate = [](double seconds) { return seconds > 0 ? 1.0 / seconds : 0.0; };
    std::printf("%s baseline: %.0f exchanges/s (median; %.1f us/exchange, spread %.0f%%)\n", name.c_str(),
                rate(baseline.median), baseline.median * 1e6, baseline.Spread() * 100);
    std::printf("%s measured: %.0f exchanges/s (median; %.1f us/exchange, spread %.0f%%)\n", name.c_str(),
                rate(measured.median), measured.median * 1e6, measured.Spread() * 100);
    const double ratio = measured.median > 0 ? baseline.median / measured.median : 0;
    std::printf("%s ratio: %.2f of the bare rate\n", name.c_str(), ratio);
    std::fflush(stdout);
    return ratio;
}

int IntOption(int argc, char** argv, const std::string& name, int fallback) {
    for (int i = 1; i + 1 < argc; ++i)
        if (name == argv[i])
            return std::atoi(argv[i + 1]);
    return fallback;
}

} // namespace torvi::bench
