/*
 * Timing support for the benchmarks, built on UDP sockets. A BareClient sends a request and a
 * listener thread marks any received datagram as the answer. An EchoServer thread replies to every
 * datagram with one fixed payload. BareRoundTrip pairs the two to time plain round trips, and
 * BaselineSamples keeps taking such samples. RatioFigures divides each figure's wall time by
 * exchanges times the mean of the two samples taken around it, and the Report functions print the
 * results.
 */
#include "BenchSupport.h"

#include "NetworkIsolation.h"
#include "SocketAddress.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <netinet/in.h>
#include <pthread.h>
#include <sched.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace torvi::bench {

namespace {

using torvi::test::SocketAddress;

// Port 0 lets the kernel pick a free port. On failure the descriptor is closed and an exception
// thrown, so no client or server runs on an unbound socket.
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

} // namespace

void IsolateNetwork() {
    torvi::test::IsolateNetworkOrDie();
}

// Reads the calling thread's affinity mask: a mask holding only CPU 3 gives "pinned to CPU 3", and
// a mask of 8 CPUs gives "unpinned, 8 CPUs".
std::string RunMode() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0)
        return "unpinned";
    const int count = CPU_COUNT(&set);
    if (count == 1)
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &set))
                return "pinned to CPU " + std::to_string(cpu);
    return "unpinned, " + std::to_string(count) + " CPUs";
}

// Takes the values by value so the sort leaves the caller's vector alone. For an even count the
// two middle values are averaged: {4, 1, 3, 2} gives 2.5. An empty input returns count 0 with the
// other fields at their defaults.
Stats Summarize(std::vector<double> values) {
    Stats stats;
    stats.count = values.size();
    if (values.empty())
        return stats;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    stats.median = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    stats.min = values.front();
    stats.max = values.back();
    return stats;
}

// The steady clock is used so that differences are not disturbed by wall-clock adjustments; the
// result is in seconds.
double Now() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// The socket is bound before the listener thread starts, so the thread never reads an unbound
// descriptor.
BareClient::BareClient(const std::string& ip) : fSocket(BoundSocket(ip, 0)) {
    fListener = std::thread([this] {
        NameThread("bare-listener");
        Listen();
    });
}

BareClient::~BareClient() {
    // Set before the wake-up datagram, so the listener sees it when recvfrom returns and leaves
    // its loop.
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

// The flag is cleared before sending, so only a datagram that arrives after this point counts. Any
// datagram counts, whatever its content. The result is false if sendto fails or nothing arrives
// within 2 seconds.
bool BareClient::Exchange(const sockaddr_in& server, const std::vector<std::uint8_t>& request) {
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

// Receive errors are skipped. Each datagram sets the flag under the lock that Exchange waits on,
// so a notification cannot be lost between Exchange's check and its wait.
void BareClient::Listen() {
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

// Answers with answerSize zero bytes.
EchoServer::EchoServer(const std::string& ip, int port, std::size_t answerSize)
    : EchoServer(ip, port, std::vector<std::uint8_t>(answerSize, 0)) {
}

EchoServer::EchoServer(const std::string& ip, int port, std::vector<std::uint8_t> answer)
    : fSocket(BoundSocket(ip, port)), fAnswer(std::move(answer)) {
    fThread = std::thread([this] {
        NameThread("bench-echo");
        Run();
    });
}

// shutdown alone may not wake a UDP recvfrom, so a second socket also sends the zero-byte datagram
// that Run treats as the end.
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

// Replies to each sender with the same payload, whatever the request held. A zero-byte request
// from any client ends the loop as well.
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

// Members are built in declaration order, so the echo server is bound before the client exists.
// The request is requestSize bytes of 0x5A.
struct BareRoundTrip::Parts {
    explicit Parts(const RoundTripSpec& spec)
        : server(spec.serverIP, spec.serverPort, spec.answerSize), client(spec.clientIP),
          to(SocketAddress(spec.serverIP, spec.serverPort)), request(spec.requestSize, 0x5A) {}
    EchoServer server;
    BareClient client;
    sockaddr_in to;
    std::vector<std::uint8_t> request;
};

// The warm-up runs a tenth of the exchanges, at least one. Its result is discarded, so an answer
// lost there goes unreported.
BareRoundTrip::BareRoundTrip(const RoundTripSpec& spec) : fSpec(spec), fParts(std::make_unique<Parts>(spec)) {
    // A short warm-up.
    TimePerCall(std::max(1, spec.exchanges / 10),
                [this] { return fParts->client.Exchange(fParts->to, fParts->request); });
}

BareRoundTrip::~BareRoundTrip() = default;

std::string BareRoundTrip::Description() const {
    return "bare round trip, " + std::to_string(fSpec.requestSize) + "-byte request, " +
           std::to_string(fSpec.answerSize) + "-byte answer";
}

// Seconds per round trip, or -1 if any answer is missing.
double BareRoundTrip::Measure() {
    return TimePerCall(fSpec.exchanges,
                       [this] { return fParts->client.Exchange(fParts->to, fParts->request); });
}

// Stops at the first failed call and returns -1. A count of 0 divides by 1 and gives almost zero.
double TimePerCall(int count, const std::function<bool()>& exchange) {
    const double start = Now();
    for (int i = 0; i < count; ++i)
        if (!exchange())
            return -1;
    return (Now() - start) / std::max(1, count);
}

// Takes the first sample at once, so the first figure already has a sample before it.
BaselineSamples::BaselineSamples(BareRoundTrip& bare) : fBare(bare) {
    Next();
}

// Ends the process on a lost answer, because no ratio can be formed without a baseline.
double BaselineSamples::Next() {
    const double seconds = fBare.Measure();
    if (seconds <= 0) {
        std::fprintf(stderr, "the bare round trip lost an answer\n");
        std::exit(1);
    }
    fSamples.push_back(seconds);
    return seconds;
}

// Example: elapsed 0.5 s over 10,000 exchanges with samples of 24 and 26 us gives bare 25 us and
// ratio 0.5 / (10,000 x 25e-6) = 2.0. Zero exchanges are counted as one. fExchanges keeps only the
// latest count.
void RatioFigures::Add(double bareBefore, double bareAfter, double elapsed, std::uint64_t exchanges) {
    const double count = static_cast<double>(std::max<std::uint64_t>(exchanges, 1));
    const double bare = (bareBefore + bareAfter) / 2;
    fBaseline.push_back(bare);
    fDrift.push_back(std::abs(bareAfter - bareBefore) / bare);
    fPerExchange.push_back(elapsed / count);
    fSeconds.push_back(elapsed);
    fRatios.push_back(elapsed / (count * bare));
    fExchanges = exchanges;
}

// Relative change between the two samples around a figure; 0 when no figure has been added.
double RatioFigures::LargestDrift() const {
    return fDrift.empty() ? 0 : *std::max_element(fDrift.begin(), fDrift.end());
}

std::string RatioText(const Stats& ratios) {
    char text[128];
    std::snprintf(text, sizeof text, "%.2f median, %.2f .. %.2f (spread %.0f%%)", ratios.median, ratios.min,
                  ratios.max, ratios.Spread() * 100);
    return text;
}

// Prints three lines: the bare baseline in microseconds with its largest drift, the time per
// exchange, and the ratio with an optional target.
void RatioFigures::Report(const std::string& name, const std::string& what, const std::string& target) const {
    const std::string mode = RunMode();
    const Stats bare = Baseline();
    const Stats figure = PerExchange();
    const Stats seconds = Seconds();
    std::printf("%s [%s] baseline: %.2f us/exchange, %s (median of %zu repetitions, spread %.0f%%; largest "
                "change before/after one repetition %.0f%%)\n",
                name.c_str(), mode.c_str(), bare.median * 1e6, what.c_str(), bare.count, bare.Spread() * 100,
                LargestDrift() * 100);
    std::printf(
        "%s [%s] measured: %.2f us/exchange, %llu exchanges in %.4f s (median of %zu, spread %.0f%%)\n",
        name.c_str(), mode.c_str(), figure.median * 1e6, static_cast<unsigned long long>(fExchanges),
        seconds.median, figure.count, figure.Spread() * 100);
    std::printf("%s [%s] ratio: %s, time / (exchanges x bare round trip)%s%s\n", name.c_str(), mode.c_str(),
                RatioText(Ratios()).c_str(), target.empty() ? "" : "; target ", target.c_str());
    std::fflush(stdout);
}

// Compares whole wall times rather than per-exchange times. The ratios come per repetition from
// the caller.
void ReportTimeRatio(const std::string& name, const std::string& baselineWhat, const Stats& baselineSeconds,
                     const std::string& figureWhat, const Stats& figureSeconds, const Stats& ratios,
                     const std::string& target) {
    const std::string mode = RunMode();
    std::printf("%s [%s] baseline: %.4f s, %s (median of %zu, spread %.0f%%)\n", name.c_str(), mode.c_str(),
                baselineSeconds.median, baselineWhat.c_str(), baselineSeconds.count,
                baselineSeconds.Spread() * 100);
    std::printf("%s [%s] measured: %.4f s, %s (median of %zu, spread %.0f%%)\n", name.c_str(), mode.c_str(),
                figureSeconds.median, figureWhat.c_str(), figureSeconds.count, figureSeconds.Spread() * 100);
    std::printf("%s [%s] ratio: %s, per repetition%s%s\n", name.c_str(), mode.c_str(),
                RatioText(ratios).c_str(), target.empty() ? "" : "; target ", target.c_str());
    std::fflush(stdout);
}

// Looks for the name followed by a value. A name given as the last argument is ignored, the first
// match wins, and atoi turns a non-numeric value into 0.
int IntOption(int argc, char** argv, const std::string& name, int fallback) {
    for (int i = 1; i + 1 < argc; ++i)
        if (name == argv[i])
            return std::atoi(argv[i + 1]);
    return fallback;
}

std::string StringOption(int argc, char** argv, const std::string& name, const std::string& fallback) {
    for (int i = 1; i + 1 < argc; ++i)
        if (name == argv[i])
            return argv[i + 1];
    return fallback;
}

// On Linux the name is limited to 15 characters.
void NameThread(const char* name) {
    ::pthread_setname_np(::pthread_self(), name);
}

} // namespace torvi::bench
