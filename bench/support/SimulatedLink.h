#pragma once

// The set-up every link benchmark shares: one simulated controller on loopback, communicators on the
// loopback adapter addressed to it with the benchmarks' exchange settings (figures and the bare round trip:
// see BenchSupport.h).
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

// Sizes the program so that its image with its file system (allocation list and one data file of 1/32 of
// the size) comes to exactly programBytes; at most the image rules' ceiling of 0xE0000 bytes.
void SizeProgram(sim::SimControllerConfig& config, std::size_t programBytes);

// Sets the number of generated variable lines so that the allocation list holds about `variables`
// variables (array lines make several); returns the number it holds.
int SizeVariables(sim::SimControllerConfig& config, int variables);

// The largest program image with its file system that the image rules allow.
inline constexpr std::size_t LargestProgram = 0xE0000;

// Adds the controller of config to the simulator and starts it; ends the program when it cannot start.
sim::SimController& StartController(sim::Simulator& simulator, const sim::SimControllerConfig& config);

// The exchange settings of every benchmark: a wait of 2 s and no retries (a lost answer fails the run
// instead of hiding in its time).
void SetBenchExchange(TCommunicator& comm);

// Opens comm on the loopback adapter, addressed to NAD (and to ip when given) with the benchmarks' exchange
// settings, and connects to the controller when asked; ends the program when either fails.
void OpenLink(TCommunicator& comm, bool connect, std::uint32_t nad = ControllerNAD,
              const std::string& ip = "");

// Count variable lines of the scalar kinds in turn (bit, word, int, long, real), each at a data address of
// its own width's alignment from 0x100.
std::vector<sim::SimVariable> MixedVariables(int count);
// Bytes of the values of the first count variables of MixedVariables.
std::size_t MixedValueBytes(int count);

// Requests of every command the controller has seen since its counters were last reset.
std::uint64_t AllRequests(const sim::SimController& controller);

} // namespace torvi::bench
