// Whether the cost of a transfer stays linear in its size: program reads of several sizes up to the largest
// program the image rules allow (0xE0000 bytes with its file system), and ReadVars of 1,000 to 13,000
// variables, all from simulated controllers on loopback, in turns within every repetition, against the bare
// round trip of the same datagram sizes sampled before and after every figure.
//
//   bench_scaling [--repetitions R] [--calls C] [--quick 1]
//
// For every size it prints the support library's three lines (bare round trip, time per exchange, transfer
// ratio), then the cost per KB or per variable in bare round trips. The last lines compare the cost per
// byte (per variable) of every size with that of the largest, per repetition: 1.00 throughout is linear.
// --quick 1 takes two small sizes of each (for the smoke run).

#include "MemoryStream.h"
#include "SimulatedLink.h"
#include "uTorviVars.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

using namespace torvi;
using namespace torvi::bench;

namespace {

struct Case {
    std::string name;
    std::uint32_t nad = 0;
    std::string ip;
    double units = 0; // bytes of the program, or variables
    sim::SimController* controller = nullptr;
    std::unique_ptr<TCommunicator> comm;
    std::unique_ptr<TTorviVarList> list; // ReadVars cases
    RatioFigures figures;
    std::vector<double>
        costPerUnit; // seconds per byte (per variable) over the bare round trip, per repetition
};

std::string Address(std::uint32_t nad) {
    return "127.0.0." + std::to_string(nad);
}

// Cost per unit of every case over that of the last (largest) case, one line.
void ReportLinearity(const std::string& name, const std::string& unit, const std::vector<Case>& cases) {
    const std::vector<double>& largest = cases.back().costPerUnit;
    std::string text;
    double smallestOverLargest = 0;
    for (const Case& c : cases) {
        std::vector<double> ratios;
        for (std::size_t r = 0; r < c.costPerUnit.size(); ++r)
            ratios.push_back(c.costPerUnit[r] / largest[r]);
        const Stats s = Summarize(ratios);
        char part[96];
        std::snprintf(part, sizeof part, "%s%s %.2f (%.2f .. %.2f)", text.empty() ? "" : ", ", c.name.c_str(),
                      s.median, s.min, s.max);
        text += part;
        if (&c == &cases.front())
            smallestOverLargest = s.median;
    }
    std::printf("%s [%s] linearity: cost per %s of each size / of the largest, median (min .. max) per "
                "repetition: %s\n",
                name.c_str(), RunMode().c_str(), unit.c_str(), text.c_str());
    std::printf("%s [%s] linearity ratio: smallest / largest size, cost per %s: %.2f (1.00 is linear)\n",
                name.c_str(), RunMode().c_str(), unit.c_str(), smallestOverLargest);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    IsolateNetwork();
    const int repetitions = IntOption(argc, argv, "--repetitions", 5);
    const int calls = IntOption(argc, argv, "--calls", 10);
    const bool quick = IntOption(argc, argv, "--quick", 0) != 0;

    const std::vector<std::size_t> programSizes =
        quick ? std::vector<std::size_t>{32 * 1024, 64 * 1024}
              : std::vector<std::size_t>{64 * 1024, 128 * 1024, 256 * 1024, 512 * 1024, LargestProgram};
    const std::vector<int> variableCounts =
        quick ? std::vector<int>{500, 1000} : std::vector<int>{1000, 2000, 4000, 8000, 13000};

    sim::Simulator simulator;
    std::vector<Case> programs, variables;
    std::uint32_t nad = 10;
    for (const std::size_t size : programSizes) {
        Case c;
        c.name = std::to_string(size / 1024) + " KB";
        c.nad = nad++;
        c.ip = Address(c.nad);
        c.units = static_cast<double>(size);
        sim::SimControllerConfig config = ControllerConfig();
        config.NAD = c.nad;
        config.Address = c.ip;
        config.KernelSize = 64 * 1024;
        SizeProgram(config, size);
        c.controller = &simulator.Add(config);
        programs.push_back(std::move(c));
    }
    for (const int count : variableCounts) {
        Case c;
        c.name = std::to_string(count);
        c.nad = nad++;
        c.ip = Address(c.nad);
        c.units = count;
        sim::SimControllerConfig config = ControllerConfig();
        config.NAD = c.nad;
        config.Address = c.ip;
        config.KernelSize = 32 * 1024;
        config.ProgramCodeSize = 8 * 1024;
        config.Variables = MixedVariables(count);
        c.controller = &simulator.Add(config);
        variables.push_back(std::move(c));
    }
    std::string error;
    if (!simulator.Start(error)) {
        std::fprintf(stderr, "simulator: %s\n", error.c_str());
        return 1;
    }
    for (auto* cases : {&programs, &variables})
        for (Case& c : *cases) {
            c.comm = std::make_unique<TCommunicator>();
            OpenLink(*c.comm, true, c.nad, c.ip);
        }
    for (Case& c : variables) {
        c.list = c.comm->GetAlcVarList();
        if (c.list == nullptr || c.list->Count() != static_cast<int>(c.units)) {
            std::fprintf(stderr, "the allocation list does not hold the %s variables\n", c.name.c_str());
            return 1;
        }
    }

    RoundTripSpec pageSpec;
    pageSpec.requestSize = 23;
    pageSpec.answerSize = 270;
    pageSpec.exchanges = 3000;
    BareRoundTrip pageBare(pageSpec);
    RoundTripSpec varSpec = pageSpec;
    varSpec.requestSize = 6 + 2 * 200 + 19; // a full batch of addresses
    varSpec.answerSize = MixedValueBytes(200) + 14;
    varSpec.serverPort = pageSpec.serverPort + 2;
    BareRoundTrip varBare(varSpec);
    BaselineSamples pageSamples(pageBare);
    BaselineSamples varSamples(varBare);

    for (int r = 0; r < repetitions; ++r) {
        for (Case& c : programs) {
            const double before = pageSamples.Latest();
            c.controller->ResetCounters();
            TMemoryStream image;
            const double start = Now();
            const bool ok = c.comm->ReadProgram(image, true);
            const double elapsed = Now() - start;
            const std::uint64_t exchanges = AllRequests(*c.controller);
            if (!ok || image.Bytes() != c.controller->ProgramImage()) {
                std::fprintf(stderr, "program read of %s failed (error code %d)\n", c.name.c_str(),
                             static_cast<int>(c.comm->LastErrorCode()));
                return 1;
            }
            const double after = pageSamples.Next();
            c.figures.Add(before, after, elapsed, exchanges);
            c.costPerUnit.push_back(elapsed / c.units / ((before + after) / 2));
        }
        for (Case& c : variables) {
            const double before = varSamples.Latest();
            c.controller->ResetCounters();
            const double start = Now();
            bool ok = true;
            for (int k = 0; k < calls && ok; ++k)
                ok = c.comm->ReadVars(c.list.get());
            const double elapsed = Now() - start;
            const std::uint64_t exchanges = AllRequests(*c.controller);
            if (!ok) {
                std::fprintf(stderr, "ReadVars of %s variables failed (error code %d)\n", c.name.c_str(),
                             static_cast<int>(c.comm->LastErrorCode()));
                return 1;
            }
            const double after = varSamples.Next();
            c.figures.Add(before, after, elapsed, exchanges);
            c.costPerUnit.push_back(elapsed / calls / c.units / ((before + after) / 2));
        }
    }

    const std::string mode = RunMode();
    for (const Case& c : programs) {
        c.figures.Report("program read of " + c.name, pageBare.Description());
        const Stats cost = Summarize(c.costPerUnit);
        std::printf("program read of %s [%s]: %.3f bare round trips per KB (median; spread %.0f%%)\n",
                    c.name.c_str(), mode.c_str(), cost.median * 1024, cost.Spread() * 100);
    }
    ReportLinearity("program read", "byte", programs);
    for (const Case& c : variables) {
        c.figures.Report("ReadVars of " + c.name + " variables", varBare.Description());
        const Stats cost = Summarize(c.costPerUnit);
        std::printf(
            "ReadVars of %s variables [%s]: %.4f bare round trips per variable (median; spread %.0f%%)\n",
            c.name.c_str(), mode.c_str(), cost.median, cost.Spread() * 100);
    }
    ReportLinearity("ReadVars", "variable", variables);
    for (auto* cases : {&programs, &variables})
        for (Case& c : *cases)
            c.comm->Close();
    simulator.Stop();
    return 0;
}
