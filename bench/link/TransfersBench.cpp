// Reading a kernel and a program from a simulated controller on loopback, against the bare round trip of
// the same datagram sizes (23-byte page request, 270-byte page answer) measured in turns in the same run.
//
//   bench_transfers [--repetitions R] [--kernel-bytes K] [--program-bytes P]
//
// By default a 256 KB kernel and a program of 900,000 bytes with its file system (below the 0xE0000 ceiling).
//
// For each transfer it prints the bare round trip, the transfer's exchanges per second and their ratio
// (the support library's three lines), then bytes per second and the transfer ratio: wall time divided by
// (exchanges x bare round trip per exchange); 1.0 is the limit of this design on this machine.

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

struct Transfer {
    std::string name;
    std::function<bool(TMemoryStream&)> read;
    std::vector<std::uint8_t> expected;
};

} // namespace

int main(int argc, char** argv) {
    IsolateNetwork();
    const int repetitions = IntOption(argc, argv, "--repetitions", 5);
    const int kernelBytes = IntOption(argc, argv, "--kernel-bytes", 256 * 1024);
    const int programBytes = IntOption(argc, argv, "--program-bytes", 900000);

    sim::SimControllerConfig config = ControllerConfig();
    config.KernelSize = static_cast<std::size_t>(kernelBytes);
    // The program's code and a data file behind it make up the program image with its file system.
    const std::size_t fileBytes = static_cast<std::size_t>(programBytes) / 32;
    config.ProgramCodeSize = static_cast<std::size_t>(programBytes) - fileBytes - 4096; // 4 KB for alc.zip
    config.Files = {{"recipes.dat", fileBytes}};
    sim::Simulator simulator;
    sim::SimController& controller = StartController(simulator, config);
    TCommunicator comm;
    OpenLink(comm, true);

    RoundTripSpec spec;
    spec.requestSize = 23;
    spec.answerSize = 270;
    spec.exchanges = 3000;
    BareRoundTrip bare(spec);

    const std::vector<Transfer> transfers = {
        {"kernel read", [&](TMemoryStream& s) { return comm.ReadKernel(s); }, controller.KernelImage()},
        {"program read", [&](TMemoryStream& s) { return comm.ReadProgram(s, true); },
         controller.ProgramImage()},
    };
    for (const auto& transfer : transfers) {
        TransferFigures figures;
        std::uint64_t exchanges = 0;
        for (int r = 0; r < repetitions; ++r) {
            const double bareSeconds = bare.Measure();
            controller.ResetCounters();
            TMemoryStream image;
            const double start = Now();
            const bool ok = transfer.read(image);
            const double elapsed = Now() - start;
            exchanges = AllRequests(controller);
            if (!ok || image.Bytes() != transfer.expected || bareSeconds <= 0 || exchanges == 0) {
                std::fprintf(stderr, "%s failed (error code %d)\n", transfer.name.c_str(),
                             static_cast<int>(comm.LastErrorCode()));
                return 1;
            }
            figures.Add(bareSeconds, elapsed, exchanges);
        }
        figures.ReportRates(transfer.name);
        const Stats time = figures.Seconds();
        const double bytes = static_cast<double>(transfer.expected.size());
        std::printf("%s: %.0f bytes in %llu exchanges, %.0f bytes/s (median of %d; spread %.0f%%)\n",
                    transfer.name.c_str(), bytes, static_cast<unsigned long long>(exchanges),
                    bytes / time.median, repetitions, 100 * time.Spread());
        figures.ReportTransferRatio(transfer.name);
    }
    comm.Close();
    simulator.Stop();
    return 0;
}
