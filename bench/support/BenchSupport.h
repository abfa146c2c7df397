#pragma once

// What every transfer benchmark shares: the bare round trip it is measured against, statistics over
// repetitions, and the report lines.
//
// The bare round trip is the cheapest program of the communicator's shape: a client whose listener thread
// blocks in recvfrom and hands each datagram to the waiting thread through a mutex and a condition
// variable, against an echo server on another loopback address that answers every datagram at once with
// a datagram of the answer's size. Its time per exchange is the physical limit of that design here.
//
// Benchmarks call IsolateNetwork() first: they then run in a network namespace of their own with only
// loopback up.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace torvi::bench {

// Moves the process into a network namespace of its own (loopback only); ends it with a message when
// that is not possible. Call before any thread starts.
void IsolateNetwork();

// Median, smallest and largest of a set of measurements.
struct Stats {
    double median = 0;
    double min = 0;
    double max = 0;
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

struct RoundTripSpec {
    std::size_t requestSize = 19;
    std::size_t answerSize = 16;
    int exchanges = 5000;
    int repetitions = 5;
    std::string serverIP = "127.0.0.2";
    int serverPort = 9442;
    std::string clientIP = "127.0.0.1";
};

// The bare round trip, kept ready so that a benchmark can measure it in turns with the operation it
// compares (repetitions interleaved, so that the machine's drift hits both alike).
class BareRoundTrip {
public:
    explicit BareRoundTrip(const RoundTripSpec& spec);
    ~BareRoundTrip();
    BareRoundTrip(const BareRoundTrip&) = delete;
    BareRoundTrip& operator=(const BareRoundTrip&) = delete;
    // Seconds per exchange over spec.exchanges sequential exchanges; negative when an answer is lost.
    double Measure();

private:
    struct Parts;
    RoundTripSpec fSpec;
    std::unique_ptr<Parts> fParts;
};

// Seconds per exchange of the bare round trip, one value per repetition, each over spec.exchanges
// sequential exchanges (an echo server of its own runs on spec.serverIP for the measurement).
std::vector<double> MeasureBareRoundTrip(const RoundTripSpec& spec);

// Runs `exchange` count times and returns the seconds per call; false from `exchange` ends the run with
// a negative result.
double TimePerCall(int count, const std::function<bool()>& exchange);

// Prints the three lines every benchmark gives: the baseline, the measured figure and their ratio, each
// as exchanges per second with median and spread of the repetitions (values are seconds per exchange).
// Returns the ratio of the medians (measured rate / baseline rate).
double ReportRates(const std::string& name, const Stats& baselineSecondsPerExchange,
                   const Stats& measuredSecondsPerExchange);

// The value after `name` on the command line ("--exchanges 100"), or the fallback.
int IntOption(int argc, char** argv, const std::string& name, int fallback);

} // namespace torvi::bench
