#pragma once

// The set-up every link benchmark shares: one simulated controller on loopback, communicators on the
// loopback adapter addressed to it with the benchmarks' exchange settings, and the figures of a transfer
// measured in turns with the bare round trip (see BenchSupport.h).
//
// Set-up failures end the program with a message on stderr and exit code 1: a benchmark that cannot run
// has no figures to give.

#include "BenchSupport.h"
#include "Simulator.h"
#include "uCommunication.h"

#include <cstdint>
#include <string>
#include <vector>

namespace torvi::bench {

// The simulated controller every link benchmark talks to.
inline constexpr std::uint32_t ControllerNAD = 2;
inline const std::string ControllerIP = "127.0.0.2";

// A controller configuration at ControllerNAD and ControllerIP, everything else the simulator's default.
sim::SimControllerConfig ControllerConfig();

// Adds the controller of config to the simulator and starts it; ends the program when it cannot start.
sim::SimController& StartController(sim::Simulator& simulator, const sim::SimControllerConfig& config);

// The exchange settings of every benchmark: a wait of 2 s and no retries (a lost answer fails the run
// instead of hiding in its time).
void SetBenchExchange(TCommunicator& comm);

// Opens comm on the loopback adapter, addressed to ControllerNAD with the benchmarks' exchange settings,
// and connects to the controller when asked; ends the program when either fails.
void OpenLink(TCommunicator& comm, bool connect);

// Requests of every command the controller has seen since its counters were last reset.
std::uint64_t AllRequests(const sim::SimController& controller);

// The repetitions of a transfer measured in turns with the bare round trip: each gives the bare round
// trip's seconds per exchange, the transfer's wall time and its number of exchanges.
class TransferFigures {
public:
    void Add(double bareSeconds, double elapsed, std::uint64_t exchanges);
    // Wall times of the transfer.
    Stats Seconds() const { return Summarize(fSeconds); }
    // Transfer ratios: wall time / (exchanges x bare round trip per exchange); 1.0 is the limit of this
    // design on this machine.
    Stats Ratios() const { return Summarize(fRatios); }
    // The support library's three lines: bare round trip, the transfer's exchanges per second, their ratio.
    void ReportRates(const std::string& name) const;
    // "<name>: transfer ratio (...) <median> median, <min> .. <max>", then note.
    void ReportTransferRatio(const std::string& name, const std::string& note = "") const;

private:
    std::vector<double> fBaseline;
    std::vector<double> fPerExchange;
    std::vector<double> fSeconds;
    std::vector<double> fRatios;
};

} // namespace torvi::bench
