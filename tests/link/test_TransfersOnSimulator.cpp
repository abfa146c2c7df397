// Kernel and program transfers against simulated controllers over UDP on loopback: what is read is the
// controller's memory byte for byte, what is written reads back the same, cancel and refusals end a
// transfer, and a flaky link (answers twice, answers late) never yields a wrong image reported as read.

#include "MemoryStream.h"
#include "QuietClock.h"
#include "Simulator.h"
#include "hCodeMemory.h"
#include "uCodeImages.h"
#include "uCommunication.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace torvi {
namespace {

using Bytes = std::vector<std::uint8_t>;

sim::SimControllerConfig SmallController(sim::SimGeneration generation) {
    sim::SimControllerConfig config;
    config.NAD = 2;
    config.Address = "127.0.0.2";
    config.Generation = generation;
    config.KernelSize = generation == sim::SimGeneration::First ? 40000 : 96 * 1024;
    config.ProgramCodeSize = 24 * 1024;
    config.VariableCount = 40;
    config.Files = {{"notes.txt", 3000}};
    return config;
}

class OnSimulator : public ::testing::Test {
protected:
    void Start(const sim::SimControllerConfig& config) {
        controller = &simulator.Add(config);
        std::string error;
        ASSERT_TRUE(simulator.Start(error)) << error;
        // Reply times count quiet milliseconds (QuietClock.h): an answer under way is never missed.
        comm.SetTickCounter(test::QuietClock().Counter());
        ASSERT_TRUE(comm.Open("lo"));
        comm.SetTorviNAD(static_cast<int>(config.NAD));
        comm.SetWaitTime(300);
        comm.SetNoRetires(3);
        ASSERT_TRUE(comm.Connect());
        ASSERT_EQ(comm.TorviIP(), config.Address);
    }
    void SetFaults(const sim::SimFaults& faults) { controller->SetFaults(faults); }

    sim::Simulator simulator;
    sim::SimController* controller = nullptr;
    TCommunicator comm;
};

class ReadsByGeneration : public OnSimulator, public ::testing::WithParamInterface<sim::SimGeneration> {};

TEST_P(ReadsByGeneration, KernelAndProgramAreTheControllersMemory) {
    Start(SmallController(GetParam()));
    TMemoryStream kernel;
    ASSERT_TRUE(comm.ReadKernel(kernel));
    EXPECT_EQ(kernel.Bytes(), controller->KernelImage());
    EXPECT_TRUE(HasKernelHeader(kernel));
    EXPECT_EQ(kernel.Position(), 0u);

    TMemoryStream program;
    ASSERT_TRUE(comm.ReadProgram(program, true));
    EXPECT_EQ(program.Bytes(), controller->ProgramImage());
    EXPECT_TRUE(VerifyProgramImage(program));

    // Without the file system: the code alone, as long as its header says.
    TMemoryStream code;
    ASSERT_TRUE(comm.ReadProgram(code, false));
    TCodeHeader header;
    ReadCodeHeaderFromStream(program, header);
    ASSERT_LT(static_cast<std::size_t>(header.total_size), program.Size());
    EXPECT_EQ(code.Bytes(), Bytes(program.Bytes().begin(), program.Bytes().begin() + header.total_size));

    EXPECT_TRUE(comm.CheckCode());
    EXPECT_EQ(comm.IsTorvi3(), GetParam() == sim::SimGeneration::Second);
    EXPECT_EQ(static_cast<std::uint32_t>(comm.GetPlcHeaderAddr()), controller->ProgramHeaderAddress());
}

INSTANTIATE_TEST_SUITE_P(Generations, ReadsByGeneration,
                         ::testing::Values(sim::SimGeneration::First, sim::SimGeneration::Second),
                         [](const ::testing::TestParamInfo<sim::SimGeneration>& param) {
                             return param.param == sim::SimGeneration::First ? std::string("First")
                                                                             : std::string("Second");
                         });

TEST_F(OnSimulator, StatusAndLoaderHeader) {
    Start(SmallController(sim::SimGeneration::Second));
    TSysStatus sys = ssNone;
    TStateStatus plc = psNone;
    ASSERT_TRUE(comm.ReadStatus(sys, plc));
    EXPECT_EQ(sys, ssKernel);
    EXPECT_EQ(static_cast<int>(plc), static_cast<int>(controller->PlcStatus()));
    TLoaderHeader loader{};
    ASSERT_TRUE(comm.ReadLoaderHeader(loader));
    EXPECT_EQ(loader.serial, controller->LoaderHeader().serial);
}

TEST_F(OnSimulator, WrittenKernelReadsBack) {
    Start(SmallController(sim::SimGeneration::Second));
    TMemoryStream kernel;
    ASSERT_TRUE(comm.ReadKernel(kernel));
    // A changed kernel: another release number, stamped as an upload would be.
    TKernelHeader header;
    ReadKernelHeaderFromStream(kernel, header);
    header.release = static_cast<std::uint16_t>(header.release + 1);
    WriteKernelHeader(kernel, header);
    StampKernelImage(kernel, EncodeDosDateTime(2025, 1, 2, 3, 4, 6));

    ASSERT_TRUE(comm.WriteKernel(kernel));
    EXPECT_EQ(controller->KernelImage(), kernel.Bytes());
    EXPECT_EQ(controller->Counters().FlashInitMasks, (std::vector<std::uint8_t>{2}));
    EXPECT_EQ(controller->RunningKernelHeader().release, header.release);
    EXPECT_EQ(comm.TorviNAD(), 2);

    TMemoryStream back;
    ASSERT_TRUE(comm.ReadKernel(back));
    EXPECT_EQ(back, kernel);
}

TEST_F(OnSimulator, WrittenProgramReadsBack) {
    Start(SmallController(sim::SimGeneration::Second));
    TMemoryStream program;
    ASSERT_TRUE(comm.ReadProgram(program, true));
    TMemoryStream original = program;

    ASSERT_TRUE(comm.WriteProgram(program));
    TMemoryStream back;
    ASSERT_TRUE(comm.ReadProgram(back, true));
    // Only the upload's header fields differ.
    EXPECT_EQ(back.Size(), original.Size());
    EXPECT_TRUE(VerifyProgramImage(back));
    TMemoryStream a = back, b = original;
    EXPECT_TRUE(CompareProgramImages(a, b));
    EXPECT_TRUE(comm.CheckCode());
    EXPECT_EQ(back.Bytes(), controller->ProgramImage());
}

TEST_F(OnSimulator, CancelStopsAKernelRead) {
    Start(SmallController(sim::SimGeneration::Second));
    const std::uint32_t total = static_cast<std::uint32_t>(controller->KernelImage().size());
    comm.SetOnProgress([total](std::uint32_t progress, std::uint32_t, bool& cancel) {
        if (progress >= total / 3)
            cancel = true;
    });
    controller->ResetCounters();
    TMemoryStream kernel;
    EXPECT_FALSE(comm.ReadKernel(kernel));
    const auto pages = controller->Counters().RequestsOf(cmdReadCode);
    EXPECT_GT(pages, 0u);
    EXPECT_LT(pages, total / 256 / 2);

    // Cancel during a wait: the request's answer never comes.
    comm.SetOnProgress([](std::uint32_t, std::uint32_t, bool& cancel) { cancel = true; });
    sim::SimFaults silent;
    silent.Silent = true;
    SetFaults(silent);
    EXPECT_FALSE(comm.ReadKernel(kernel));
    EXPECT_EQ(comm.LastErrorCode(), ecCanceled);
}

TEST_F(OnSimulator, RefusalsAndSilence) {
    Start(SmallController(sim::SimGeneration::Second));
    comm.SetWaitTime(40);
    comm.SetNoRetires(1);
    struct Case {
        const char* name;
        sim::SimFaults faults;
        TErrorCode code;
    };
    sim::SimFaults badPass;
    badPass.RefuseWith = md_BADPASS;
    badPass.Commands = {cmdReadCode};
    sim::SimFaults silentPages;
    silentPages.Silent = true;
    sim::SimFaults badRam;
    badRam.RefuseWith = md_BADRAM;
    badRam.Commands = {cmdReadKernelHeader};
    const Case cases[] = {
        {"pages refused for the password", badPass, ecBadPassword},
        {"no answer", silentPages, ecTimeout},
        {"kernel header refused", badRam, ecBadRAM},
    };
    for (const auto& c : cases) {
        SetFaults(c.faults);
        TMemoryStream kernel;
        EXPECT_FALSE(comm.ReadKernel(kernel)) << c.name;
        EXPECT_EQ(comm.LastErrorCode(), c.code) << c.name;
        TMemoryStream program;
        EXPECT_FALSE(comm.ReadProgram(program, true)) << c.name;
        EXPECT_EQ(comm.LastErrorCode(), c.code) << c.name;
    }
}

// --- a flaky link ---

struct FlakyCase {
    const char* name;
    bool fixedPort;
    double twiceShare;
    double lateShare;
    int lateMs = 40;            // beyond the wait time: arrives while a later request waits
    bool pageReadsOnly = false; // the faults concern the code page reads alone
    int waitMs = 25;            // reply time of each attempt
};

class FlakyLink : public OnSimulator, public ::testing::WithParamInterface<FlakyCase> {};

// Every read either fails or delivers exactly the controller's memory.
TEST_P(FlakyLink, ReadsAreExactOrFail) {
    const FlakyCase& c = GetParam();
    auto config = SmallController(sim::SimGeneration::Second);
    config.KernelSize = 48 * 1024;
    Start(config);
    if (c.fixedPort) {
        comm.SetPort(47000);
        comm.BindEthernetAdapter();
    }
    comm.SetWaitTime(c.waitMs);
    comm.SetNoRetires(3);
    sim::SimFaults faults;
    faults.TwiceShare = c.twiceShare;
    faults.TwiceGapMs = 1;
    faults.LateShare = c.lateShare;
    faults.LateMs = c.lateMs;
    if (c.pageReadsOnly)
        faults.Commands = {cmdReadCode};
    SetFaults(faults);

    const Bytes kernelImage = controller->KernelImage();
    const Bytes programImage = controller->ProgramImage();
    int exact = 0;
    for (int round = 0; round < 2; ++round) {
        TMemoryStream kernel;
        if (comm.ReadKernel(kernel)) {
            EXPECT_EQ(kernel.Bytes(), kernelImage) << "kernel, round " << round;
            ++exact;
        }
        TMemoryStream program;
        if (comm.ReadProgram(program, true)) {
            EXPECT_EQ(program.Bytes(), programImage) << "program, round " << round;
            ++exact;
        }
    }
    // With a free local port every request has a socket of its own: the reads also succeed. With a fixed
    // one a read that cannot be vouched for fails, yet at least half of them must succeed.
    if (!c.fixedPort) {
        EXPECT_EQ(exact, 4);
    } else {
        EXPECT_GE(exact, 2);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FlakyLink,
    // With a free port every read must also succeed, so its reply time leaves room for a loaded machine
    // (sanitizer builds, parallel tests); its late answers still come after the reply time.
    ::testing::Values(FlakyCase{"TwiceFreePort", false, 0.3, 0, 40, false, 150},
                      FlakyCase{"LateFreePort", false, 0, 0.02, 200, false, 150},
                      FlakyCase{"TwiceFixedPort", true, 0.3, 0}, FlakyCase{"LateFixedPort", true, 0, 0.05},
                      // Every sixteenth page answer late: the late answers fall into the same pages of
                      // every read, so reads that only agree with each other would agree on wrong pages.
                      FlakyCase{"LateRhythmFixedPort", true, 0, 1.0 / 16, 45, true}),
    [](const ::testing::TestParamInfo<FlakyCase>& param) { return std::string(param.param.name); });

} // namespace
} // namespace torvi
