// Reads in direct connection (local port 65535, every request broadcast) against a simulated controller on
// loopback that answers twice and late: every read is the controller's memory byte for byte or fails, with
// the honest code. Many reads of every kind (kernel, program, a file, variables, a data block, the
// kernel and code headers) go out, and each one that succeeds is compared with the simulator's memory.
//
// TORVI_FIXED_PORT_ROUNDS sets the rounds (seven reads each) of every fault case; the tally of each case
// (exact, failed, silently wrong, and the codes of the failures) is printed.

#include "MemoryStream.h"
#include "QuietClock.h"
#include "Simulator.h"
#include "hCodeMemory.h"
#include "uCodeImages.h"
#include "uCommunication.h"
#include "uTorviVars.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace torvi {
namespace {

using Bytes = std::vector<std::uint8_t>;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int RoundsDivisor = 4;
#else
constexpr int RoundsDivisor = 1;
#endif

// The rounds of a fault case: TORVI_FIXED_PORT_ROUNDS, or the case's own number (fewer in a sanitizer
// build).
int Rounds(int CaseRounds) {
    const char* text = std::getenv("TORVI_FIXED_PORT_ROUNDS");
    const int rounds = text != nullptr ? std::atoi(text) : 0;
    return rounds > 0 ? rounds : std::max(1, CaseRounds / RoundsDivisor);
}

constexpr std::uint32_t DataAddress = 0x100;
constexpr std::int32_t DataSize = 1200; // three blocks, the last one short
const std::string AlcFile = "alc.zip";

constexpr TTorviVarTyp Mix[] = {vtBit, vtWord, vtInt, vtLong, vtReal};

// Scalars of every width at their own addresses: two batches of a variable read.
std::vector<sim::SimVariable> Variables(int count) {
    std::vector<sim::SimVariable> vars;
    std::uint32_t address = 0x800;
    for (int i = 0; i < count; ++i) {
        sim::SimVariable v;
        v.Name = "Var" + std::to_string(i);
        v.Typ = Mix[i % 5];
        v.Size = v.Typ == vtBit ? 1 : (v.Typ == vtWord || v.Typ == vtInt) ? 2 : 4;
        v.Address = address;
        address += 4;
        vars.push_back(v);
    }
    return vars;
}

struct Tally {
    int exact = 0;
    int failed = 0;
    int wrong = 0;
    std::map<int, int> codes; // failures by error code
    std::map<std::string, int> wrongByKind;

    int Total() const { return exact + failed + wrong; }
    std::string Text() const {
        std::string text = std::to_string(Total()) + " reads: " + std::to_string(exact) + " exact, " +
                           std::to_string(failed) + " failed, " + std::to_string(wrong) + " silently wrong;";
        for (const auto& [code, count] : codes)
            text += " code " + std::to_string(code) + " x" + std::to_string(count);
        return text;
    }
};

template <typename THeader>
Bytes BytesOf(const THeader& Header) {
    Bytes bytes(sizeof(THeader));
    HeaderToBytes(Header, bytes.data());
    return bytes;
}

class FixedPortReads : public ::testing::Test {
protected:
    void Start(bool directConnection, std::size_t kernelSize = 16 * 1024) {
        sim::SimControllerConfig config;
        config.NAD = 2;
        config.Address = "127.0.0.2";
        config.KernelSize = kernelSize;
        config.ProgramCodeSize = 8 * 1024;
        config.Files = {{"notes.txt", 2000}};
        config.Variables = Variables(260);
        controller = &simulator.Add(config);
        std::string error;
        ASSERT_TRUE(simulator.Start(error)) << error;
        // Values that differ from variable to variable, so that an answer of another batch shows.
        std::uint32_t value = 0x01020304;
        for (const sim::SimVariable& var : controller->Variables()) {
            controller->SetVariableValue(var, 0, value);
            value = value * 2654435761u + 12345;
        }
        // Reply times count quiet milliseconds (QuietClock.h): an answer under way is never missed.
        comm.SetTickCounter(test::QuietClock().Counter());
        ASSERT_TRUE(comm.Open("lo"));
        comm.Socket().SetLimitedBroadcastAddress("127.255.255.255");
        comm.SetTorviNAD(2);
        comm.SetWaitTime(300);
        comm.SetNoRetires(3);
        if (directConnection) {
            comm.SetDirectConnection(true);
        } else {
            comm.SetTorviStaticIP(config.Address);
        }
        vars = comm.GetAlcVarList();
        ASSERT_NE(vars, nullptr);
        ASSERT_EQ(vars->Count(), 260);
    }
    void TearDown() override {
        comm.Close();
        simulator.Stop();
    }

    // The variable values of the list equal the controller's.
    bool VariablesExact() const {
        for (const TTorviVar* var : *vars) {
            const sim::SimVariable* simVar = controller->FindVariable(var->Name());
            if (simVar == nullptr)
                return false;
            const int width = simVar->WireWidth();
            const std::uint32_t mask = width == 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1;
            if ((static_cast<std::uint32_t>(var->TorviValue()) & mask) != controller->VariableValue(*simVar))
                return false;
        }
        return true;
    }

    // One read of each kind; every success is compared with the controller's memory.
    void Round(Tally& tally) {
        const auto count = [&](const char* kind, bool ok, bool exact) {
            if (!ok) {
                ++tally.failed;
                ++tally.codes[static_cast<int>(comm.LastErrorCode())];
                // A read that fails says why: never "no error".
                EXPECT_NE(comm.LastErrorCode(), ecNone) << kind;
            } else if (exact) {
                ++tally.exact;
            } else {
                ++tally.wrong;
                ++tally.wrongByKind[kind];
                ADD_FAILURE() << kind << " read returned true with data that is not the controller's";
            }
        };
        {
            TMemoryStream kernel;
            const bool ok = comm.ReadKernel(kernel);
            count("kernel", ok, ok && kernel.Bytes() == controller->KernelImage());
        }
        {
            TMemoryStream program;
            const bool ok = comm.ReadProgram(program, true);
            count("program", ok, ok && program.Bytes() == controller->ProgramImage());
        }
        {
            std::unique_ptr<TMemoryStream> file;
            const bool ok = comm.ReadFile(AlcFile, file);
            count("file", ok, ok && file != nullptr && file->Bytes() == controller->AlcZip());
        }
        {
            for (TTorviVar* var : *vars)
                var->SetTorviValue(0x5A5A5A5A);
            const bool ok = comm.ReadVars(vars.get());
            count("variables", ok, ok && VariablesExact());
        }
        {
            TMemoryStream data;
            const bool ok = comm.ReadDataToStream(DataAddress, DataSize, &data);
            count("data block", ok,
                  ok && data.Bytes() ==
                            controller->ReadDataMemory(DataAddress, static_cast<std::size_t>(DataSize)));
        }
        {
            std::unique_ptr<TKernelHeader> header;
            const bool ok = comm.ReadKernelHeader(header);
            count("kernel header", ok, ok && BytesOf(*header) == BytesOf(controller->RunningKernelHeader()));
        }
        {
            std::unique_ptr<TCodeHeader> header;
            const bool ok = comm.ReadCodeHeader(header);
            const Bytes expected =
                controller->ReadCodeMemory(controller->ProgramHeaderAddress(), sizeof(TCodeHeader));
            count("code header", ok, ok && BytesOf(*header) == expected);
        }
    }

    sim::Simulator simulator;
    sim::SimController* controller = nullptr;
    TCommunicator comm;
    std::unique_ptr<TTorviVarList> vars;
};

TEST_F(FixedPortReads, WithoutFaultsEveryReadIsExact) {
    Start(true);
    Tally tally;
    const int rounds = Rounds(5);
    for (int round = 0; round < rounds; ++round)
        Round(tally);
    std::printf("direct connection, no faults: %s\n", tally.Text().c_str());
    EXPECT_EQ(tally.exact, tally.Total()) << tally.Text();
}

struct FaultCase {
    const char* name;
    double twiceShare;
    double lateShare;
    int rounds; // late answers cost a reply time each: fewer rounds
};

class FixedPortFaults : public FixedPortReads, public ::testing::WithParamInterface<FaultCase> {};

// The answers that come twice follow 1 ms after the first; the late ones 40 ms after their request, beyond
// the reply time of 25 ms, so they arrive while a later request waits.
TEST_P(FixedPortFaults, NoReadIsSilentlyWrong) {
    const FaultCase& c = GetParam();
    Start(true);
    comm.SetWaitTime(25);
    sim::SimFaults faults;
    faults.TwiceShare = c.twiceShare;
    faults.TwiceGapMs = 1;
    faults.LateShare = c.lateShare;
    faults.LateMs = 40;
    controller->SetFaults(faults);

    Tally tally;
    const int rounds = Rounds(c.rounds);
    for (int round = 0; round < rounds; ++round)
        Round(tally);
    std::printf("direct connection, %s: %s\n", c.name, tally.Text().c_str());
    for (const auto& [kind, n] : tally.wrongByKind)
        std::printf("  silently wrong %s reads: %d\n", kind.c_str(), n);
    EXPECT_EQ(tally.wrong, 0) << tally.Text();
    // The confirmations correct what a stray answer spoiled, so most reads still succeed.
    EXPECT_GE(2 * tally.exact, tally.Total()) << tally.Text();
}

INSTANTIATE_TEST_SUITE_P(Faults, FixedPortFaults,
                         ::testing::Values(FaultCase{"AnswerTwice", 0.3, 0, 60},
                                           FaultCase{"AnswerLate", 0, 0.05, 20},
                                           FaultCase{"TwiceAndLate", 0.2, 0.03, 30}),
                         [](const ::testing::TestParamInfo<FaultCase>& param) {
                             return std::string(param.param.name);
                         });

// A kernel longer than its header's 16-bit length field has no checksum test to pass: without faults, the
// direct connection reads it with exactly the requests a free local port takes, not a second time over.
TEST_F(FixedPortReads, AKernelBeyondItsHeadersLengthIsNotReadTwice) {
    Start(false, 200 * 1024);
    const auto pageRequests = [this] {
        controller->ResetCounters();
        TMemoryStream kernel;
        EXPECT_TRUE(comm.ReadKernel(kernel));
        EXPECT_EQ(kernel.Bytes(), controller->KernelImage());
        return controller->Counters().RequestsOf(cmdReadCode);
    };
    const std::uint64_t free = pageRequests();
    comm.SetDirectConnection(true);
    const std::uint64_t fixed = pageRequests();
    EXPECT_GT(free, 0U);
    EXPECT_EQ(fixed, free);
}

// Not a check but a figure: a kernel read of 63 KB without faults in direct connection against the same read
// with a free local port, medians of a few reads of each, taken in turns.
TEST_F(FixedPortReads, KernelReadTimeAgainstFreePort) {
    Start(false, 63 * 1024);
    const auto readTime = [this] {
        TMemoryStream kernel;
        const auto start = std::chrono::steady_clock::now();
        const bool ok = comm.ReadKernel(kernel);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_TRUE(ok);
        EXPECT_EQ(kernel.Bytes(), controller->KernelImage());
        return seconds;
    };
    std::vector<double> free, fixed;
    for (int i = 0; i < 7; ++i) {
        comm.SetDirectConnection(false);
        free.push_back(readTime());
        comm.SetDirectConnection(true);
        fixed.push_back(readTime());
    }
    std::sort(free.begin(), free.end());
    std::sort(fixed.begin(), fixed.end());
    const double ratio = fixed[fixed.size() / 2] / free[free.size() / 2];
    std::printf(
        "kernel read of %zu bytes: free port %.2f ms, direct connection %.2f ms (medians), ratio %.2f\n",
        controller->KernelImage().size(), 1000 * free[free.size() / 2], 1000 * fixed[fixed.size() / 2],
        ratio);
    RecordProperty("FixedToFreePortRatio", std::to_string(ratio));
}

} // namespace
} // namespace torvi
