// The verify of one simulated controller through the main window's verify workflow (offscreen window,
// backup files in a temporary folder), against the same exchanges on a plain communicator and the bare
// round trip of a code page exchange (23-byte request, 270-byte answer), measured in turns in the same run.
//
//   bench_verify [--repetitions R] [--kernel-bytes K] [--program-bytes P] [--variables V]
//
// By default a 256 KB kernel, a program of 900,000 bytes with its file system and about 5,000 variables,
// every part and every class of variables chosen. The headline figure is the workflow's wall time over
// the wall time of its exchanges alone on a plain communicator (no window, no files, no comparison).

#include "AppBench.h"
#include "MemoryStream.h"
#include "StatusCodes.h"
#include "VerifyWorkflow.h"
#include "hCodeMemory.h"
#include "uTorviVars.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

using namespace torvi;
using namespace torvi::bench;

namespace {

// Seconds of one verify of every ticked row with every part chosen.
double RunVerify(WorkflowContext& Context) {
    Context.fSelectedParts = TSelectedParts::All();
    const double started = Now();
    VerifyWorkflow(Context).VerifyAll();
    return Now() - started;
}

// The exchanges of the verify on a plain communicator, without the window, the files or the comparisons:
// what the link itself needs for the same work.
double LinkAlone(TCommunicator& Comm) {
    const double started = Now();
    TSysStatus system = ssNone;
    TStateStatus state = psNone;
    std::unique_ptr<TKernelHeader> kernelHeader;
    std::unique_ptr<TCodeHeader> codeHeader;
    TMemoryStream kernel;
    TMemoryStream program;
    Comm.Disconnect();
    bool ok = Comm.Connect() && Comm.ReadStatus(system, state) && Comm.ReadKernelHeader(kernelHeader) &&
              Comm.CheckCode() && Comm.ReadCodeHeader(codeHeader) && Comm.CheckAlc() && Comm.Connect() &&
              Comm.ReadKernel(kernel) && Comm.ReadProgram(program, true);
    if (ok) {
        const std::unique_ptr<TTorviVarList> variables = Comm.GetAlcVarList();
        ok = variables != nullptr && Comm.ReadVars(variables.get());
    }
    return ok ? Now() - started : -1;
}

} // namespace

int main(int argc, char** argv) {
    IsolateNetwork();
    const AppBenchOptions options = AppBenchOptions::FromArguments(argc, argv);
    AppBenchPlant plant(argc, argv, options);
    sim::SimController& controller = plant.Controller();
    WorkflowContext& context = plant.Context();
    TNodeData* row = plant.Row();
    // The backup the verify compares with.
    RunConfirmedBackup(context);
    if (row->BackupStatus != bsComplete) {
        std::fprintf(stderr, "the backup failed (backup status %d, controller status %d)\n",
                     row->BackupStatus, row->TorviStatus);
        return 1;
    }

    TCommunicator link;
    OpenLink(link, false);

    RoundTripSpec spec;
    spec.requestSize = 23;
    spec.answerSize = 270;
    spec.exchanges = 3000;
    BareRoundTrip bare(spec);

    RatioFigures figures;
    RatioFigures linkFigures; // the same exchanges on a plain communicator
    std::vector<double> overhead;
    std::uint64_t exchanges = 0;
    BaselineSamples samples(bare);
    for (int r = 0; r < options.repetitions; ++r) {
        const double before = samples.Latest();
        controller.ResetCounters();
        const double elapsed = RunVerify(context);
        const double between = samples.Next();
        exchanges = AllRequests(controller);
        const bool identical = row->CompareStatus == cmpIdentical &&
                               row->CompareHint.endsWith(QStringLiteral("Data values are identical"));
        if (!identical || exchanges == 0) {
            std::fprintf(stderr, "the verify failed (compare status %d, controller status %d, hint %s)\n",
                         row->CompareStatus, row->TorviStatus, qPrintable(row->CompareHint));
            return 1;
        }
        figures.Add(before, between, elapsed, exchanges);
        controller.ResetCounters();
        const double linkElapsed = LinkAlone(link);
        if (linkElapsed <= 0 || AllRequests(controller) != exchanges) {
            std::fprintf(stderr, "the link alone failed or took other exchanges (%llu, the verify %llu)\n",
                         static_cast<unsigned long long>(AllRequests(controller)),
                         static_cast<unsigned long long>(exchanges));
            return 1;
        }
        linkFigures.Add(between, samples.Next(), linkElapsed, exchanges);
        overhead.push_back(elapsed / linkElapsed);
    }

    const std::string mode = RunMode();
    std::printf("verify [%s]: kernel %zu bytes, program %zu bytes, %d variables in %llu exchanges\n",
                mode.c_str(), controller.KernelImage().size(), controller.ProgramImage().size(),
                static_cast<int>(row->NameList(1).size() + row->NameList(4).size() + row->NameList(7).size()),
                static_cast<unsigned long long>(exchanges));
    figures.Report("verify", bare.Description());
    linkFigures.Report("verify exchanges on a plain communicator", bare.Description());
    ReportTimeRatio("verify workflow / plain communicator", "the same exchanges on a plain communicator",
                    linkFigures.Seconds(), "the verify workflow", figures.Seconds(), Summarize(overhead),
                    "at most 1.15");
    std::fflush(stdout);
    return 0;
}
