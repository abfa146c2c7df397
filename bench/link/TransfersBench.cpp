// Reading a kernel and a program from a simulated controller on loopback, against the bare round trip of
// the same datagram sizes (23-byte page request, 270-byte page answer) sampled before and after every
// repetition.
//
//   bench_transfers [--repetitions R] [--kernel-bytes K] [--program-bytes P]
//
// By default a 256 KB kernel and a program of 900,000 bytes with its file system (below the 0xE0000
// ceiling). Each transfer prints the bare round trip, its time per exchange and the transfer ratio: wall time
// divided by (exchanges x bare round trip per exchange); 1.0 is the limit of this design on this machine.
//
// The kernel is also read by a communicator with a fixed local port, which must account for late answers
// before each request; its time is compared with the free-port read of the same repetition.

#include "MemoryStream.h"
#include "SimulatedLink.h"

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

using namespace torvi;
using namespace torvi::bench;

namespace {

// The fixed local port of the second communicator.
constexpr int FixedPort = 9443;

struct Transfer {
    std::string name;
    std::function<bool(TMemoryStream&)> read;
    std::vector<std::uint8_t> expected;
    std::string target;
    RatioFigures figures;
};

} // namespace

int main(int argc, char** argv) {
    IsolateNetwork();
    const int repetitions = IntOption(argc, argv, "--repetitions", 5);
    const int kernelBytes = IntOption(argc, argv, "--kernel-bytes", 256 * 1024);
    const int programBytes = IntOption(argc, argv, "--program-bytes", 900000);

    sim::SimControllerConfig config = ControllerConfig();
    config.KernelSize = static_cast<std::size_t>(kernelBytes);
    SizeProgram(config, static_cast<std::size_t>(programBytes));
    sim::Simulator simulator;
    sim::SimController& controller = StartController(simulator, config);
    TCommunicator comm;
    OpenLink(comm, true);
    TCommunicator fixed;
    fixed.SetPort(FixedPort);
    OpenLink(fixed, true);

    RoundTripSpec spec;
    spec.requestSize = 23;
    spec.answerSize = 270;
    spec.exchanges = 3000;
    BareRoundTrip bare(spec);

    std::vector<Transfer> transfers;
    transfers.push_back({"kernel read",
                         [&](TMemoryStream& s) { return comm.ReadKernel(s); },
                         controller.KernelImage(),
                         "at most 1.8",
                         {}});
    transfers.push_back({"program read",
                         [&](TMemoryStream& s) { return comm.ReadProgram(s, true); },
                         controller.ProgramImage(),
                         "at most 1.8",
                         {}});
    transfers.push_back({"kernel read, fixed local port",
                         [&](TMemoryStream& s) { return fixed.ReadKernel(s); },
                         controller.KernelImage(),
                         "",
                         {}});
    std::vector<double> fixedOverFree;
    std::uint64_t exchanges = 0;
    BaselineSamples samples(bare);
    for (int r = 0; r < repetitions; ++r) {
        std::vector<double> elapsed;
        for (Transfer& transfer : transfers) {
            const double before = samples.Latest();
            controller.ResetCounters();
            TMemoryStream image;
            const double start = Now();
            const bool ok = transfer.read(image);
            elapsed.push_back(Now() - start);
            exchanges = AllRequests(controller);
            if (!ok || image.Bytes() != transfer.expected || exchanges == 0) {
                std::fprintf(stderr, "%s failed (error code %d)\n", transfer.name.c_str(),
                             static_cast<int>(transfer.name.find("fixed") != std::string::npos
                                                  ? fixed.LastErrorCode()
                                                  : comm.LastErrorCode()));
                return 1;
            }
            transfer.figures.Add(before, samples.Next(), elapsed.back(), exchanges);
        }
        fixedOverFree.push_back(elapsed[2] / elapsed[0]);
    }
    for (const Transfer& transfer : transfers) {
        transfer.figures.Report(transfer.name, bare.Description(), transfer.target);
        const double bytes = static_cast<double>(transfer.expected.size());
        std::printf("%s [%s]: %.0f bytes, %.0f bytes/s (median)\n", transfer.name.c_str(), RunMode().c_str(),
                    bytes, bytes / transfer.figures.Seconds().median);
    }
    ReportTimeRatio("kernel read, fixed / free local port", "kernel read, free local port",
                    transfers[0].figures.Seconds(), "kernel read, fixed local port",
                    transfers[2].figures.Seconds(), Summarize(fixedOverFree), "at most 2.5");
    comm.Close();
    fixed.Close();
    simulator.Stop();
    return 0;
}
