#pragma once

// What every transfer benchmark shares: the bare round trip it is measured against, statistics over
// repetitions, and the report lines.
//
// The bare round trip is the cheapest program of the communicator's shape: a client whose listener thread
// blocks in recvfrom and hands each datagram to the waiting thread through a mutex and a condition
// variable, against an echo server on another loopback address that answers every datagram at once with
// a datagram of the answer's size. Its time per exchange is the physical limit of that design here.
//
// Every figure is measured in repetitions, and the bare round trip is sampled before and after each of
// them (BaselineSamples); a repetition's ratio compares it with the mean of the two samples around it, so
// that the machine's drift during the run hits both alike. The report gives the median and the spread of
// those per-repetition ratios.
//
// Run pinned to one CPU (taskset -c N, which scripts/bench does) the ratios give the CPU cost of an
// operation against the cheapest exchange; unpinned they give the latency a user sees, in which wake-ups
// of halted CPUs weigh on both sides. Every report line names the mode it was measured in.
//
// Benchmarks call IsolateNetwork() first: they then run in a network namespace of their own with only
// loopback up.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <thread>
#include <vector>

namespace torvi::bench {

// Moves the process into a network namespace of its own (loopback only); ends it with a message when
// that is not possible. Call before any thread starts.
void IsolateNetwork();

// "pinned to CPU n" when the process may run on one CPU only, else "unpinned (n CPUs)".
std::string RunMode();

// Median, smallest and largest of a set of measurements.
struct Stats {
    double median = 0;
    double min = 0;
    double max = 0;
    std::size_t count = 0;
    // (max - min) / median
    double Spread() const { return median > 0 ? (max - min) / median : 0; }
};
Stats Summarize(std::vector<double> values);

// Seconds since an arbitrary start, from the steady clock.
double Now();

// Answers every datagram that reaches ip:port at once, from its own thread, with a fixed answer (a
// datagram of answerSize zero bytes unless the bytes are given).
class EchoServer {
public:
    EchoServer(const std::string& ip, int port, std::size_t answerSize);
    EchoServer(const std::string& ip, int port, std::vector<std::uint8_t> answer);
    ~EchoServer();
    EchoServer(const EchoServer&) = delete;
    EchoServer& operator=(const EchoServer&) = delete;
    std::uint64_t Served() const { return fServed; }

private:
    void Run();
    int fSocket = -1;
    std::vector<std::uint8_t> fAnswer;
    std::uint64_t fServed = 0;
    std::thread fThread;
};

// The client of the bare round trip: its listener thread blocks in recvfrom and hands each datagram to the
// waiting thread through a mutex and a condition variable. Any datagram completes the exchange.
class BareClient {
public:
    explicit BareClient(const std::string& ip);
    ~BareClient();
    BareClient(const BareClient&) = delete;
    BareClient& operator=(const BareClient&) = delete;
    // Sends the request and waits up to 2 s for a datagram; false when none came.
    bool Exchange(const sockaddr_in& server, const std::vector<std::uint8_t>& request);

private:
    void Listen();
    int fSocket;
    std::thread fListener;
    std::atomic<bool> fStop{false};
    std::mutex fLock;
    std::condition_variable fAnswer;
    bool fAnswered = false;
};

struct RoundTripSpec {
    std::size_t requestSize = 19;
    std::size_t answerSize = 16;
    int exchanges = 5000;
    int repetitions = 5;
    std::string serverIP = "127.0.0.2";
    int serverPort = 9442;
    std::string clientIP = "127.0.0.1";
};

// The bare round trip, kept ready so that a benchmark can sample it between its repetitions.
class BareRoundTrip {
public:
    explicit BareRoundTrip(const RoundTripSpec& spec);
    ~BareRoundTrip();
    BareRoundTrip(const BareRoundTrip&) = delete;
    BareRoundTrip& operator=(const BareRoundTrip&) = delete;
    // Seconds per exchange over spec.exchanges sequential exchanges; negative when an answer is lost.
    double Measure();
    const RoundTripSpec& Spec() const { return fSpec; }
    // "bare round trip, <n>-byte request, <m>-byte answer"
    std::string Description() const;

private:
    struct Parts;
    RoundTripSpec fSpec;
    std::unique_ptr<Parts> fParts;
};

// Samples of the bare round trip taken between the repetitions of a benchmark: one when made, then one
// after each figure. The sample taken after one figure is the one before the next.
class BaselineSamples {
public:
    // Takes the first sample; ends the program when an answer of the bare round trip is lost.
    explicit BaselineSamples(BareRoundTrip& bare);
    // The latest sample (seconds per exchange).
    double Latest() const { return fSamples.back(); }
    // Takes a new sample and returns it.
    double Next();
    // Every sample taken.
    Stats All() const { return Summarize(fSamples); }

private:
    BareRoundTrip& fBare;
    std::vector<double> fSamples;
};

// Runs `exchange` count times and returns the seconds per call; false from `exchange` ends the run with
// a negative result.
double TimePerCall(int count, const std::function<bool()>& exchange);

// The repetitions of one figure, each set beside the bare round trip sampled just before and just after
// it.
class RatioFigures {
public:
    // One repetition: the bare round trip's seconds per exchange before and after it, the operation's wall
    // time and its number of exchanges. Its ratio is elapsed / (exchanges x mean of the two samples).
    void Add(double bareBefore, double bareAfter, double elapsed, std::uint64_t exchanges);
    // Per repetition: the baseline (mean of its two samples), the seconds per exchange, the wall time and
    // the ratio.
    Stats Baseline() const { return Summarize(fBaseline); }
    Stats PerExchange() const { return Summarize(fPerExchange); }
    Stats Seconds() const { return Summarize(fSeconds); }
    Stats Ratios() const { return Summarize(fRatios); }
    // The largest change of the bare round trip between the samples around one repetition, as a share of
    // their mean.
    double LargestDrift() const;
    // Three lines, each naming the run mode: the bare round trip (what), the figure per exchange with its
    // number of exchanges, and the ratio (time / (exchanges x bare round trip)) with median and spread;
    // target is added to the ratio line when given (e.g. "at most 2.0").
    void Report(const std::string& name, const std::string& what, const std::string& target = "") const;

private:
    std::vector<double> fBaseline;
    std::vector<double> fDrift;
    std::vector<double> fPerExchange;
    std::vector<double> fSeconds;
    std::vector<double> fRatios;
    std::uint64_t fExchanges = 0;
};

// Three lines for a figure compared with another operation of the same run rather than with the bare round
// trip: the baseline's and the figure's seconds, and the per-repetition ratios figure / baseline.
void ReportTimeRatio(const std::string& name, const std::string& baselineWhat, const Stats& baselineSeconds,
                     const std::string& figureWhat, const Stats& figureSeconds, const Stats& ratios,
                     const std::string& target = "");

// "<median> median, <min> .. <max> (spread <n>%)"
std::string RatioText(const Stats& ratios);

// The value after `name` on the command line ("--exchanges 100"), or the fallback.
int IntOption(int argc, char** argv, const std::string& name, int fallback);
std::string StringOption(int argc, char** argv, const std::string& name, const std::string& fallback);

// Names the calling thread (up to 15 characters), so that profiles tell the threads apart.
void NameThread(const char* name);

} // namespace torvi::bench
