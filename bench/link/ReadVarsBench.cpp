// Reading the values of a whole variable list from a simulated controller on loopback, against the bare
// round trip of the same datagram sizes sampled before and after every repetition.
//
//   bench_readvars [--repetitions R] [--calls C] [--variables N]
//
// By default 5,000 variables, an even mix of bit, word, int, long and real variables, read C = 40 times
// per repetition. A list of N variables takes N div 200 + 1 random-access reads.
//
// It prints the bare round trip, the time per exchange of ReadVars and the transfer ratio: wall time divided
// by (exchanges x bare round trip per exchange), where 1.0 is the limit of this design on this machine;
// then the time of one ReadVars.

#include "SimulatedLink.h"
#include "uTorviVars.h"

#include <cstdio>
#include <string>
#include <vector>

using namespace torvi;
using namespace torvi::bench;

namespace {

bool ValuesMatch(const TTorviVarList& list, const sim::SimController& controller) {
    for (const TTorviVar* var : list) {
        const sim::SimVariable* simVar = controller.FindVariable(var->Name());
        if (simVar == nullptr)
            return false;
        const int width = simVar->WireWidth();
        const std::uint32_t mask = width == 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1;
        if ((static_cast<std::uint32_t>(var->TorviValue()) & mask) != controller.VariableValue(*simVar))
            return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    IsolateNetwork();
    const int repetitions = IntOption(argc, argv, "--repetitions", 5);
    const int calls = IntOption(argc, argv, "--calls", 40);
    const int count = IntOption(argc, argv, "--variables", 5000);

    sim::SimControllerConfig config = ControllerConfig();
    config.KernelSize = 32 * 1024;
    config.ProgramCodeSize = 8 * 1024;
    config.Variables = MixedVariables(count);
    sim::Simulator simulator;
    sim::SimController& controller = StartController(simulator, config);
    TCommunicator comm;
    OpenLink(comm, true);
    auto list = comm.GetAlcVarList();
    if (list == nullptr || list->Count() != count) {
        std::fprintf(stderr, "the allocation list does not hold the %d variables\n", count);
        return 1;
    }
    controller.ChangeSomeValues(count);
    if (!comm.ReadVars(list.get()) || !ValuesMatch(*list, controller)) {
        std::fprintf(stderr, "ReadVars does not give the controller's values (error code %d)\n",
                     static_cast<int>(comm.LastErrorCode()));
        return 1;
    }

    RoundTripSpec spec;
    spec.requestSize = 6 + 2 * 200 + 19;         // a full batch of addresses
    spec.answerSize = MixedValueBytes(200) + 14; // a full batch of values
    spec.exchanges = 3000;
    BareRoundTrip bare(spec);

    const std::uint64_t exchangesPerCall = static_cast<std::uint64_t>(count / 200 + 1);
    RatioFigures figures;
    BaselineSamples samples(bare);
    for (int r = 0; r < repetitions; ++r) {
        const double before = samples.Latest();
        controller.ResetCounters();
        const double start = Now();
        bool ok = true;
        for (int c = 0; c < calls && ok; ++c)
            ok = comm.ReadVars(list.get());
        const double elapsed = Now() - start;
        const std::uint64_t exchanges = controller.Counters().RequestsOf(cmdReadRandom);
        if (!ok || exchanges != exchangesPerCall * static_cast<std::uint64_t>(calls)) {
            std::fprintf(stderr, "ReadVars failed (error code %d, %llu exchanges)\n",
                         static_cast<int>(comm.LastErrorCode()), static_cast<unsigned long long>(exchanges));
            return 1;
        }
        figures.Add(before, samples.Next(), elapsed, exchanges);
    }
    const std::string name = "ReadVars of " + std::to_string(count) + " variables";
    figures.Report(name, bare.Description(), "at most 2.0");
    std::printf("%s [%s]: %llu exchanges a list, %.2f ms a list (median)\n", name.c_str(), RunMode().c_str(),
                static_cast<unsigned long long>(exchangesPerCall), 1000 * figures.Seconds().median / calls);
    comm.Close();
    simulator.Stop();
    return 0;
}
