/*
 * Builds the set-up shared by the link benchmarks: a controller configuration at the benchmark
 * address, sized by probing the simulator, then started, plus communicators opened on loopback
 * with a 2 s wait and no retries. SizeProgram and SizeVariables each build throwaway
 * SimControllers from the configuration to measure what the simulator generates, then correct it,
 * so call them before StartController. Every set-up failure exits with code 1.
 */
#include "SimulatedLink.h"

#include "uTorviVars.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace torvi::bench {

sim::SimControllerConfig ControllerConfig() {
    sim::SimControllerConfig config;
    config.NAD = ControllerNAD;
    config.Address = ControllerIP;
    return config;
}

// A probe at half the requested size measures the image bytes behind the code; the code size is
// then set to programBytes minus those bytes.
void SizeProgram(sim::SimControllerConfig& config, std::size_t programBytes) {
    config.Files = {{"recipes.dat", programBytes / 32}};
    config.ProgramCodeSize = programBytes / 2;
    const sim::SimController probe(config);
    const std::size_t behindCode = probe.ProgramImage().size() - config.ProgramCodeSize;
    config.ProgramCodeSize = programBytes - behindCode;
}

// Up to three probes, each scaling the line count by wanted over obtained: asking 1000 variables
// from 1000 lines that yield 1250 gives 800 lines next. It stops on an exact match, on zero (which
// would divide by zero) or after the third probe, returning the last count.
int SizeVariables(sim::SimControllerConfig& config, int variables) {
    config.VariableCount = variables;
    int count = 0;
    for (int pass = 0; pass < 3; ++pass) {
        const sim::SimController probe(config);
        TTorviVarList alc;
        alc.LoadFromText(probe.AlcText(), ControllerNAD);
        count = alc.Count();
        if (count == variables || count == 0 || pass == 2)
            break;
        config.VariableCount =
            std::max(1, static_cast<int>(std::lround(double(variables) * config.VariableCount / count)));
    }
    return count;
}

sim::SimController& StartController(sim::Simulator& simulator, const sim::SimControllerConfig& config) {
    sim::SimController& controller = simulator.Add(config);
    std::string error;
    if (!simulator.Start(error)) {
        std::fprintf(stderr, "simulator: %s\n", error.c_str());
        std::exit(1);
    }
    return controller;
}

void SetBenchExchange(TCommunicator& comm) {
    comm.SetWaitTime(2000);
    comm.SetNoRetires(0);
}

void OpenLink(TCommunicator& comm, bool connect, std::uint32_t nad, const std::string& ip) {
    if (!comm.Open("lo")) {
        std::fprintf(stderr, "cannot open the communicator on the loopback adapter\n");
        std::exit(1);
    }
    comm.SetTorviNAD(static_cast<int>(nad));
    if (!ip.empty())
        comm.SetTorviIP(ip);
    SetBenchExchange(comm);
    if (connect && !comm.Connect()) {
        std::fprintf(stderr, "the simulated controller does not answer\n");
        std::exit(1);
    }
}

namespace {

constexpr TTorviVarTyp Mix[] = {vtBit, vtWord, vtInt, vtLong, vtReal};

std::uint32_t Width(TTorviVarTyp typ) {
    return typ == vtBit ? 1 : (typ == vtWord || typ == vtInt) ? 2 : 4;
}

} // namespace

std::vector<sim::SimVariable> MixedVariables(int count) {
    std::vector<sim::SimVariable> vars;
    std::uint32_t address = 0x100;
    for (int i = 0; i < count; ++i) {
        sim::SimVariable v;
        v.Name = "Var" + std::to_string(i);
        v.Typ = Mix[i % 5];
        const std::uint32_t width = Width(v.Typ);
        v.Size = static_cast<std::int32_t>(width);
        // Rounds up to the width: a bit at 0x100 leaves 0x101, so the following word starts at
        // 0x102.
        address = (address + width - 1) / width * width;
        v.Address = address;
        address += width;
        vars.push_back(v);
    }
    return vars;
}

std::size_t MixedValueBytes(int count) {
    std::size_t bytes = 0;
    for (int i = 0; i < count; ++i)
        bytes += Width(Mix[i % 5]);
    return bytes;
}

std::uint64_t AllRequests(const sim::SimController& controller) {
    std::uint64_t total = 0;
    for (const auto& [command, count] : controller.Counters().Requests)
        total += count;
    return total;
}

} // namespace torvi::bench
