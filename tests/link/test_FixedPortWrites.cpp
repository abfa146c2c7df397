// Program and kernel writes in direct connection (local port 65535, every request broadcast) against a
// simulated controller that answers twice, answers late, or drops some answers and doubles others: every
// write either leaves exactly the meant image in the controller's memory (read from the simulator's
// memory afterwards) or fails. The program header address lies at 0x40000, so that a header written at the
// older generation's address shows.
//
// TORVI_FIXED_PORT_ROUNDS sets the writes of each kind per fault case; the tally of each case is printed.

#include "MemoryStream.h"
#include "QuietClock.h"
#include "Simulator.h"
#include "hCodeMemory.h"
#include "uCodeImages.h"
#include "uCommunication.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace torvi {
namespace {

using Bytes = std::vector<std::uint8_t>;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int RoundsDivisor = 2;
#else
constexpr int RoundsDivisor = 1;
#endif

int Rounds(int CaseRounds) {
    const char* text = std::getenv("TORVI_FIXED_PORT_ROUNDS");
    const int rounds = text != nullptr ? std::atoi(text) : 0;
    return rounds > 0 ? rounds : std::max(1, CaseRounds / RoundsDivisor);
}

constexpr std::uint32_t ProgramAddress = 0x40000;

struct Tally {
    const char* what; // "writes" or "reads"
    int exact = 0;
    int failed = 0;
    int wrong = 0;
    std::map<int, int> codes; // failures by error code
    int Total() const { return exact + failed + wrong; }
    std::string Text() const {
        std::string text = std::to_string(exact + failed + wrong) + " " + what + ": " +
                           std::to_string(exact) + " exact, " + std::to_string(failed) + " failed, " +
                           std::to_string(wrong) + " reported as done with other memory;";
        for (const auto& [code, count] : codes)
            text += " code " + std::to_string(code) + " x" + std::to_string(count);
        return text;
    }
};

struct WriteFaultCase {
    const char* name;
    double dropShare;
    double twiceShare;
    double lateShare;
    int lateMs;     // after the request, in real milliseconds
    int delayMs;    // every answer, in real milliseconds
    int waitMs;     // reply time of each attempt, on the communicator's clock
    int clockSpeed; // the communicator's clock moves this many milliseconds per quiet real millisecond
    int programRounds;
    int kernelRounds;
};

class FixedPortWrites : public ::testing::TestWithParam<WriteFaultCase> {
protected:
    void SetUp() override {
        sim::SimControllerConfig config;
        config.NAD = 2;
        config.Address = "127.0.0.2";
        config.KernelSize = 4 * 1024;
        config.ProgramHeaderAddress = ProgramAddress;
        config.ProgramCodeSize = 2 * 1024;
        config.VariableCount = 20;
        config.Files = {{"notes.txt", 400}};
        controller = &simulator.Add(config);
        std::string error;
        ASSERT_TRUE(simulator.Start(error)) << error;
        ASSERT_TRUE(comm.Open("lo"));
        comm.Socket().SetLimitedBroadcastAddress("127.255.255.255");
        comm.SetTorviNAD(2);
        comm.SetDirectConnection(true);
        comm.SetNoRetires(3);
        kernelRegion = controller->ReadCodeMemory(KernelBaseAddress, ProgramAddress - KernelBaseAddress);
    }
    void TearDown() override {
        comm.Close();
        simulator.Stop();
    }

    // Two kernels that differ in their release, each stamped as an upload would be.
    std::vector<Bytes> Kernels() const {
        std::vector<Bytes> kernels;
        for (int release = 1; release <= 2; ++release) {
            TMemoryStream kernel(controller->KernelImage());
            TKernelHeader header;
            ReadKernelHeaderFromStream(kernel, header);
            header.release = static_cast<std::uint16_t>(header.release + release);
            WriteKernelHeader(kernel, header);
            StampKernelImage(kernel, EncodeDosDateTime(2025, 1, 2, 3, 4, 2 * release));
            kernels.push_back(kernel.Bytes());
        }
        return kernels;
    }

    // Two programs that differ in one byte of their code, each with its own valid checksum.
    std::vector<Bytes> Programs() const {
        std::vector<Bytes> programs;
        for (std::uint8_t change = 1; change <= 2; ++change) {
            TMemoryStream program(controller->ProgramImage());
            program.Bytes()[1000] = static_cast<std::uint8_t>(program.Bytes()[1000] + change);
            TCodeHeaderShort header;
            ReadCodeHeaderShortFromStream(program, header);
            header.crc = ProgramChecksum(program, header.magic);
            WriteCodeHeaderShort(program, header);
            EXPECT_TRUE(VerifyProgramImage(program));
            programs.push_back(program.Bytes());
        }
        return programs;
    }

    // The controller runs the kernel Image, which lies in its memory byte for byte.
    bool KernelExact(const Bytes& Image) const {
        TKernelHeader header;
        ReadKernelHeaderFromStream(TMemoryStream(Image), header);
        return controller->SysStatus() == sim::simKernel &&
               controller->ReadCodeMemory(KernelBaseAddress, Image.size()) == Image &&
               controller->RunningKernelHeader().release == header.release;
    }

    // The program Image lies at its header address with the final header of an upload (the date the
    // controller holds), and nothing before it changed.
    bool ProgramExact(const Bytes& Image) const {
        const Bytes memory = controller->ReadCodeMemory(ProgramAddress, Image.size());
        TCodeHeaderShort written;
        ReadCodeHeaderShortFromStream(TMemoryStream(memory), written);
        TMemoryStream expected(Image);
        TMemoryStream finalHeader;
        StampProgramImage(expected, finalHeader, static_cast<std::uint32_t>(written.transfer_date));
        if (finalHeader.Size() != sizeof(TCodeHeaderShort))
            return false;
        std::copy(finalHeader.Bytes().begin(), finalHeader.Bytes().end(), expected.Bytes().begin());
        return memory == expected.Bytes() &&
               controller->ReadCodeMemory(KernelBaseAddress, kernelRegion.size()) == kernelRegion;
    }

    void Count(Tally& tally, const char* kind, bool ok, bool exact) {
        if (!ok) {
            ++tally.failed;
            ++tally.codes[static_cast<int>(comm.LastErrorCode())];
        } else if (exact) {
            ++tally.exact;
        } else {
            ++tally.wrong;
            ADD_FAILURE() << kind << " returned true while the controller holds other memory";
        }
    }

    sim::Simulator simulator;
    sim::SimController* controller = nullptr;
    TCommunicator comm;
    Bytes kernelRegion; // code memory from the kernel's start to the program header address
};

// Each case shows its fault so that it reaches later requests. The communicator's clock is a quiet clock
// (QuietClock.h) that moves several milliseconds at a step: it stands still while a request or an answer is
// under way, so an answer on its way is never missed, and it moves while the simulated controller holds an
// answer back on purpose. Answers that come twice: every answer leaves 2 ms after its request and a second
// copy 1 ms later, which arrives while the next request waits (reply time 40 ms). Late answers: every
// answer leaves 7 ms after its request while the reply time is 25 ms on a clock that moves 5 ms at a step
// (at least 5 real ms), so each answer comes after its attempt gave up whenever the machine keeps up (on a
// busy one some come in time, which the checks allow). Drops and doubles: as for answers that come twice,
// with every tenth answer lost and steps of 4 ms, so that a lost answer costs at least 10 real ms. The kernel
// start keeps its own answer whole (a lost one would cost its 3 s longer reply time), yet strays of the other
// answers may reach it. After every write that reports success, the controller's memory is compared with
// what was meant, and the image is read back as verify reads it.
TEST_P(FixedPortWrites, EveryWriteIsExactInTheControllerOrFails) {
    const WriteFaultCase& c = GetParam();
    const std::vector<Bytes> programs = Programs();
    const std::vector<Bytes> kernels = Kernels();
    sim::SimFaults faults;
    faults.DropShare = c.dropShare;
    faults.TwiceShare = c.twiceShare;
    faults.TwiceGapMs = 1;
    faults.LateShare = c.lateShare;
    faults.LateMs = c.lateMs;
    faults.DelayMs = c.delayMs;
    for (int command = 0; command < 256; ++command)
        if (command != cmdStartKernel && command != cmdStartPLC)
            faults.Commands.insert(static_cast<std::uint8_t>(command));
    controller->SetFaults(faults);
    comm.SetWaitTime(c.waitMs);
    comm.SetTickCounter(test::QuietClock(static_cast<std::uint32_t>(c.clockSpeed)).Counter());

    Tally programTally{"writes", 0, 0, 0, {}}, readTally{"reads", 0, 0, 0, {}};
    const int programRounds = Rounds(c.programRounds);
    for (int round = 0; round < programRounds; ++round) {
        const Bytes& image = programs[static_cast<std::size_t>(round) % 2];
        TMemoryStream stream(image);
        const bool ok = comm.WriteProgram(stream);
        Count(programTally, "program write", ok, ok && ProgramExact(image));
        if (ok) {
            // Read back as verify does: the controller's program, or a failure that says why.
            TMemoryStream back;
            const bool read = comm.ReadProgram(back, true);
            Count(readTally, "program read", read, read && back.Bytes() == controller->ProgramImage());
        }
    }
    Tally kernelTally{"writes", 0, 0, 0, {}};
    const int kernelRounds = Rounds(c.kernelRounds);
    for (int round = 0; round < kernelRounds; ++round) {
        const Bytes& image = kernels[static_cast<std::size_t>(round) % 2];
        const bool ok = comm.WriteKernel(TMemoryStream(image));
        Count(kernelTally, "kernel write", ok, ok && KernelExact(image));
        if (ok) {
            TMemoryStream back;
            const bool read = comm.ReadKernel(back);
            Count(readTally, "kernel read", read, read && back.Bytes() == controller->KernelImage());
        }
    }
    std::printf("direct connection, %s: program %s\n", c.name, programTally.Text().c_str());
    std::printf("direct connection, %s: kernel %s\n", c.name, kernelTally.Text().c_str());
    std::printf("direct connection, %s: read back %s\n", c.name, readTally.Text().c_str());
    EXPECT_EQ(programTally.wrong, 0) << programTally.Text();
    EXPECT_EQ(kernelTally.wrong, 0) << kernelTally.Text();
    EXPECT_EQ(readTally.wrong, 0) << readTally.Text();
    // The faults spoil some exchanges, and a write whose acknowledgements cannot be vouched for fails; yet
    // the controller is healthy and answers every request: at least half the writes of each kind, and half
    // the reads back, must be done and exact (on a quiet machine they all are).
    EXPECT_GE(2 * programTally.exact, programTally.Total()) << programTally.Text();
    EXPECT_GE(2 * kernelTally.exact, kernelTally.Total()) << kernelTally.Text();
    EXPECT_GE(2 * readTally.exact, readTally.Total()) << readTally.Text();
    EXPECT_GT(readTally.Total(), 0) << readTally.Text();
    // A healthy controller holds a valid kernel and program: a read of them that fails says why.
    for (const TErrorCode code : {ecNone, ecNoKernel, ecNoProgram})
        EXPECT_EQ(readTally.codes.count(static_cast<int>(code)), 0u) << readTally.Text();
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FixedPortWrites,
    ::testing::Values(WriteFaultCase{"AnswerTwice", 0, 0.3, 0, 0, 2, 40, 1, 16, 8},
                      WriteFaultCase{"AnswerLate", 0, 0, 1, 7, 0, 25, 5, 8, 4},
                      WriteFaultCase{"DropsAndDoubles", 0.1, 0.3, 0, 0, 2, 40, 4, 12, 12}),
    [](const ::testing::TestParamInfo<WriteFaultCase>& param) { return std::string(param.param.name); });

} // namespace
} // namespace torvi
