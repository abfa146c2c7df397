#include "SimulatedLink.h"

#include <cstdio>
#include <cstdlib>

namespace torvi::bench {

sim::SimControllerConfig ControllerConfig() {
    sim::SimControllerConfig config;
    config.NAD = ControllerNAD;
    config.Address = ControllerIP;
    return config;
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

void OpenLink(TCommunicator& comm, bool connect) {
    if (!comm.Open("lo")) {
        std::fprintf(stderr, "cannot open the communicator on the loopback adapter\n");
        std::exit(1);
    }
    comm.SetTorviNAD(ControllerNAD);
    SetBenchExchange(comm);
    if (connect && !comm.Connect()) {
        std::fprintf(stderr, "the simulated controller does not answer\n");
        std::exit(1);
    }
}

std::uint64_t AllRequests(const sim::SimController& controller) {
    std::uint64_t total = 0;
    for (const auto& [command, count] : controller.Counters().Requests)
        total += count;
    return total;
}

void TransferFigures::Add(double bareSeconds, double elapsed, std::uint64_t exchanges) {
    const double count = static_cast<double>(exchanges);
    fBaseline.push_back(bareSeconds);
    fPerExchange.push_back(elapsed / count);
    fSeconds.push_back(elapsed);
    fRatios.push_back(elapsed / (count * bareSeconds));
}

void TransferFigures::ReportRates(const std::string& name) const {
    bench::ReportRates(name, Summarize(fBaseline), Summarize(fPerExchange));
}

void TransferFigures::ReportTransferRatio(const std::string& name, const std::string& note) const {
    const Stats ratio = Ratios();
    std::printf("%s: transfer ratio (time / (exchanges x bare round trip)) %.2f median, %.2f .. %.2f%s\n",
                name.c_str(), ratio.median, ratio.min, ratio.max, note.c_str());
    std::fflush(stdout);
}

} // namespace torvi::bench
