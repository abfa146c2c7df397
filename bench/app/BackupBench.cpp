// The backup of one simulated controller through the main window's backup workflow (offscreen window,
// files in a temporary folder), against the bare round trip of a code page exchange (23-byte request,
// 270-byte answer) sampled before and after every repetition.
//
//   bench_backup [--repetitions R] [--kernel-bytes K] [--program-bytes P] [--variables V]
//
// By default a 256 KB kernel, a program of 900,000 bytes with its file system (below the ceiling of
// 0xE0000 bytes) and about 5,000 variables. Each repetition runs the backup twice: once for the transfer
// ratio, wall time / (exchanges x bare round trip per exchange), where 1.0 is the limit of this design on
// this machine; once with a zero-interval timer that records the longest gap between two processed GUI
// events, which is how long the window could not answer a click or repaint. Between the two, the same
// exchanges run on a plain communicator without the window, which gives the workflow's own share.

#include "AppBench.h"
#include "BackupFiles.h"
#include "MemoryStream.h"
#include "hCodeMemory.h"
#include "uTagVars.h"
#include "uTorviVars.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <QFile>
#include <QTimer>

using namespace torvi;
using namespace torvi::bench;

namespace {

QByteArray ReadAll(const QString& name) {
    QFile file(name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray AsBytes(const std::vector<std::uint8_t>& bytes) {
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

// Runs the backup workflow with its confirmation pressed at once; returns the seconds from the
// confirmation to the end of the workflow. While Gaps is given, a zero-interval timer records into it the
// longest time between two passes of the event loop.
double RunBackup(WorkflowContext& Context, double* Gaps) {
    double started = 0;
    double lastPass = 0;
    double longest = 0;
    QTimer pass;
    if (Gaps != nullptr) {
        QObject::connect(&pass, &QTimer::timeout, [&] {
            const double now = Now();
            if (started > 0) {
                longest = std::max(longest, now - lastPass);
                lastPass = now;
            }
        });
        pass.start(0);
    }
    RunConfirmedBackup(Context, [&] {
        started = Now();
        lastPass = started;
    });
    const double ended = Now();
    if (Gaps != nullptr) {
        *Gaps = std::max(longest, ended - lastPass);
    }
    return ended - started;
}

// The exchanges of the backup on a plain communicator, without the window, the files or the progress
// display: what the link itself needs for the same work.
double LinkAlone(TCommunicator& Comm) {
    const double started = Now();
    TSysStatus system = ssNone;
    TStateStatus state = psNone;
    std::unique_ptr<TKernelHeader> kernelHeader;
    std::unique_ptr<TCodeHeader> codeHeader;
    TMemoryStream kernel;
    TMemoryStream program;
    std::unique_ptr<TStringList> alcText;
    TTorviVarList variables;
    Comm.Disconnect();
    bool ok = Comm.Connect() && Comm.ReadStatus(system, state) && Comm.ReadKernelHeader(kernelHeader) &&
              Comm.CheckCode() && Comm.ReadCodeHeader(codeHeader) && Comm.CheckAlc() &&
              Comm.ReadKernel(kernel) && Comm.ReadProgram(program, true) && Comm.ReadAlc(alcText) &&
              alcText != nullptr;
    if (ok) {
        variables.LoadFromStr(*alcText, ControllerNAD, false);
        ok = Comm.ReadVars(&variables);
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

    TCommunicator link;
    OpenLink(link, false);

    RoundTripSpec spec;
    spec.requestSize = 23;
    spec.answerSize = 270;
    spec.exchanges = 3000;
    BareRoundTrip bare(spec);

    RatioFigures figures;
    RatioFigures linkFigures; // the same exchanges on a plain communicator
    std::vector<double> gaps, overhead;
    std::uint64_t exchanges = 0;
    int tags = 0;
    BaselineSamples samples(bare);
    for (int r = 0; r < options.repetitions; ++r) {
        const double before = samples.Latest();
        controller.ResetCounters();
        const double elapsed = RunBackup(context, nullptr);
        const double between = samples.Next();
        exchanges = AllRequests(controller);
        const bool filesRight =
            ReadAll(KernelBackupFileName(ControllerNAD)) == AsBytes(controller.KernelImage()) &&
            ReadAll(ProgramBackupFileName(ControllerNAD)) == AsBytes(controller.ProgramImage());
        if (row->BackupStatus != 1 || !filesRight || exchanges == 0) {
            std::fprintf(stderr, "the backup failed (backup status %d, controller status %d)\n",
                         row->BackupStatus, row->TorviStatus);
            return 1;
        }
        figures.Add(before, between, elapsed, exchanges);
        controller.ResetCounters();
        const double linkElapsed = LinkAlone(link);
        if (linkElapsed <= 0 || AllRequests(controller) != exchanges) {
            std::fprintf(stderr, "the link alone failed or took other exchanges (%llu)\n",
                         static_cast<unsigned long long>(AllRequests(controller)));
            return 1;
        }
        linkFigures.Add(between, samples.Next(), linkElapsed, exchanges);
        overhead.push_back(elapsed / linkElapsed);
        double gap = 0;
        RunBackup(context, &gap);
        if (row->BackupStatus != 1) {
            std::fprintf(stderr, "the backup failed (backup status %d)\n", row->BackupStatus);
            return 1;
        }
        gaps.push_back(gap);
    }
    {
        TTagVarList data;
        data.LoadFromXML(QFile::encodeName(DataBackupFileName(ControllerNAD)).toStdString());
        tags = data.Count();
    }

    const std::string mode = RunMode();
    std::printf("backup [%s]: kernel %zu bytes, program %zu bytes, %d variables in %llu exchanges\n",
                mode.c_str(), controller.KernelImage().size(), controller.ProgramImage().size(), tags,
                static_cast<unsigned long long>(exchanges));
    figures.Report("backup", bare.Description(), "at most 2.3");
    linkFigures.Report("backup exchanges on a plain communicator", bare.Description());
    ReportTimeRatio("backup workflow / plain communicator", "the same exchanges on a plain communicator",
                    linkFigures.Seconds(), "the backup workflow", figures.Seconds(), Summarize(overhead),
                    "at most 1.15");
    const Stats gap = Summarize(gaps);
    std::printf(
        "backup [%s]: longest gap between processed GUI events %.1f ms median, %.1f .. %.1f ms (target "
        "under 50 ms)\n",
        mode.c_str(), gap.median * 1000, gap.min * 1000, gap.max * 1000);
    std::fflush(stdout);
    return 0;
}
