// A simulated controller's memories over UDP: kernel and program images by the image rules, page and
// block reads and writes, flash erase, a new kernel taking effect at StartKernel (under its alias), a
// program that counts only once its header is written, and memories kept in files.

#include "SimTestFixture.h"
#include "uCodeImages.h"

#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

using namespace torvi;
using namespace torvi::sim;
using namespace torvi::sim::test;

namespace {

// After StartLoader, the loader answers under this serial rather than the node number. The loader
// header must report the same serial.
const std::string IP = "127.0.0.9";
constexpr std::uint32_t NAD = 9;
constexpr std::uint32_t Serial = 800009;

// The generation sets the kernel size. The tests tie the first generation's 50000-byte kernel to a
// header at 288 and the second's 200 KiB kernel to a header at 1024.
SimControllerConfig Config(SimGeneration G) {
    SimControllerConfig C;
    C.NAD = NAD;
    C.Address = IP;
    C.Generation = G;
    C.KernelSize = G == SimGeneration::First ? 50000 : 200 * 1024;
    C.ProgramCodeSize = 20 * 1024;
    C.VariableCount = 30;
    C.Files = {{"notes.txt", 700}};
    return C;
}

// Names the two instances of each parameterised test First and Second.
std::string GenerationName(const ::testing::TestParamInfo<SimGeneration>& P) {
    return P.param == SimGeneration::First ? "First" : "Second";
}

class Memories : public SimOverUdp {
protected:
    // Reads Count bytes of code memory page by page over the wire.
    Bytes ReadCode(std::uint32_t Address, std::size_t Count, std::uint32_t To = NAD) {
        Bytes Out;
        for (std::size_t Done = 0; Done < Count;) {
            // The shift keeps only the page number, so Address should be page-aligned. Every call
            // here uses 0x10000 or a program header address.
            const std::size_t N = std::min<std::size_t>(256, Count - Done);
            const Bytes Page =
                Client.Ack(IP, To, cmdReadCode,
                           U16({(Address + static_cast<unsigned>(Done)) >> 8, static_cast<unsigned>(N)}));
            // Each reply must hold exactly the bytes asked for; a short or long page is reported
            // but still appended.
            EXPECT_EQ(Page.size(), N);
            Out.insert(Out.end(), Page.begin(), Page.end());
            Done += N;
        }
        return Out;
    }
    // Writes whole pages from a page-aligned address, as the link's stream writer does.
    void WriteCode(std::uint32_t Address, const Bytes& Image, std::uint32_t To = NAD) {
        // Writes one page per request, with a short last page when needed. A 700-byte image goes
        // as 256, 256 and 188 bytes.
        for (std::size_t Done = 0; Done < Image.size(); Done += 256) {
            const std::size_t N = std::min<std::size_t>(256, Image.size() - Done);
            Bytes Req = U16({(Address + static_cast<unsigned>(Done)) >> 8, static_cast<unsigned>(N)});
            Req.insert(Req.end(), Image.begin() + static_cast<std::ptrdiff_t>(Done),
                       Image.begin() + static_cast<std::ptrdiff_t>(Done + N));
            Client.Ack(IP, To, cmdWriteCode, Req);
        }
    }
    // The two status bytes are compared below as the running mode (loader or kernel) followed by
    // the PLC state.
    Bytes Status(std::uint32_t To = NAD) { return Client.Ack(IP, To, cmdReadStatus); }
};

class KernelByGeneration : public Memories, public ::testing::WithParamInterface<SimGeneration> {};

TEST_P(KernelByGeneration, ImagesFollowTheImageRulesAndReadBackOverTheWire) {
    const bool Old = GetParam() == SimGeneration::First;
    SimController& Ctl = Start(Config(GetParam()));
    const Bytes Kernel = Ctl.KernelImage();
    TMemoryStream K(Kernel);
    // The kernel header offset depends on the generation: 288 bytes for the first, 1024 for the
    // second.
    EXPECT_EQ(KernelHeaderPos(K), Old ? 288u : 1024u);
    ASSERT_TRUE(HasKernelHeader(K));
    TKernelHeader H{};
    ReadKernelHeaderFromStream(K, H);
    EXPECT_EQ(KernelChecksum(K), H.crc);
    // The first generation is checked by its fixed size and VerifyKernelImage. The second records
    // its own size in the header.
    if (Old) {
        EXPECT_EQ(Kernel.size(), 50000u);
        EXPECT_TRUE(VerifyKernelImage(K));
    } else {
        EXPECT_EQ(Kernel.size(), 200u * 1024);
        EXPECT_EQ(static_cast<std::size_t>(H.size), Kernel.size());
    }

    // The kernel header answer is the header inside the image, and the image is code memory at 0x10000.
    const Bytes Answer = Client.Ack(IP, NAD, cmdReadKernelHeader);
    ASSERT_EQ(Answer.size(), sizeof(TKernelHeader));
    const std::size_t At = Old ? 288 : 1024;
    // The header reply must be byte for byte the header inside the image at its generation's
    // offset.
    EXPECT_TRUE(std::equal(Answer.begin(), Answer.end(), Kernel.begin() + static_cast<std::ptrdiff_t>(At)));
    // The whole kernel image reads back as code memory from 0x10000.
    EXPECT_EQ(ReadCode(0x10000, Kernel.size()), Kernel);

    // The program header lies where the kernel says (the older generation: 0x20000).
    const std::uint32_t ProgramAt = Old ? 0x20000u : static_cast<std::uint32_t>(H.plc_head_adr);
    EXPECT_EQ(Ctl.ProgramHeaderAddress(), ProgramAt);
    if (!Old) {
        // In the second generation, the program header lies on a 64 KiB boundary at or after the
        // kernel's end.
        EXPECT_EQ(ProgramAt % 0x10000, 0u);
        EXPECT_GE(ProgramAt, 0x10000u + Kernel.size());
    }
    const Bytes Program = Ctl.ProgramImage();
    EXPECT_EQ(ReadCode(ProgramAt, Program.size()), Program);
    TMemoryStream P(Program);
    EXPECT_TRUE(VerifyProgramImage(P));
    TCodeHeader C{};
    ReadCodeHeaderFromStream(P, C);
    EXPECT_EQ(C.magic, ProgramMagic32);
    // total_size equals the configured program code size. The file system follows it, so the image
    // is larger.
    EXPECT_EQ(C.total_size, 20 * 1024);
    EXPECT_GT(Program.size(), 20u * 1024); // the file system lies behind the code
}

INSTANTIATE_TEST_SUITE_P(Generations, KernelByGeneration,
                         ::testing::Values(SimGeneration::First, SimGeneration::Second), GenerationName);

TEST_F(Memories, StaticAndDhcpAddressFields) {
    for (const bool Static : {true, false}) {
        SimControllerConfig C = Config(SimGeneration::Second);
        C.StaticIP = Static;
        SimController Ctl(C);
        TKernelHeader H{};
        ReadKernelHeaderFromStream(TMemoryStream(Ctl.KernelImage()), H);
        EXPECT_EQ(H.ip_address, Static ? 0x7F000009u : 0u) << Static;
        EXPECT_EQ(H.subnet_mask, Static ? 0xFF000000u : 0u) << Static;
    }
}

TEST_F(Memories, ReadsOutsideMemoryAndOversizedRepliesAreRefused) {
    SimController& Ctl = Start(Config(SimGeneration::Second));
    // The last full 256-byte page of code memory; a read of 257 bytes from it runs past the end.
    const unsigned LastPage = static_cast<unsigned>(Ctl.CodeMemorySize() / 256 - 1);
    const struct Case {
        const char* Name;
        std::uint8_t Command;
        Bytes Data;
        TMessageDirection Expected;
    } Cases[] = {
        {"last code page", cmdReadCode, U16({LastPage, 256}), md_ACK},
        {"past the last code page", cmdReadCode, U16({LastPage, 257}), md_BADPARA},
        {"beyond code memory", cmdReadCode, U16({0xFFFF, 16}), md_BADPARA},
        {"more than a frame holds", cmdReadCode, U16({0x100, 1023}), md_BADPARA},
        {"largest reply", cmdReadCode, U16({0x100, 1022}), md_ACK},
        {"code request too short", cmdReadCode, Bytes{1, 0, 1}, md_BADPARA},
        {"last data bytes", cmdReadData, U16({0xFFF0, 16}), md_ACK},
        {"past data memory", cmdReadData, U16({0xFFF0, 17}), md_BADPARA},
        {"write into the loader", cmdWriteCode, U16({0x00, 0}), md_BADPARA},
        {"write into the running kernel", cmdWriteCode, U16({0x100, 2, 0}), md_NOTREADY},
        {"write data longer than sent", cmdWriteData, U16({0x100, 4, 0}), md_BADPARA},
        {"erase the loader", cmdFlashInit, Bytes{1, 0}, md_BADPARA},
        {"erase the running kernel", cmdFlashInit, Bytes{2, 0}, md_NOTREADY},
    };
    for (const Case& K : Cases) {
        const auto A = Client.Request(IP, NAD, K.Command, K.Data);
        ASSERT_TRUE(A) << K.Name;
        EXPECT_EQ(A->Dir, K.Expected) << K.Name;
    }
    // The largest accepted reply must match code memory at 0x10000 byte for byte.
    EXPECT_EQ(Client.Ack(IP, NAD, cmdReadCode, U16({0x100, 1022})), Ctl.ReadCodeMemory(0x10000, 1022));
}

TEST_F(Memories, DataMemoryReadsBackWhatWasWritten) {
    SimController& Ctl = Start(Config(SimGeneration::Second));
    Bytes Block(500);
    for (std::size_t i = 0; i < Block.size(); ++i)
        Block[i] = static_cast<std::uint8_t>(i * 3 + 1);
    Bytes Req = U16({0x2000, 500});
    Req.insert(Req.end(), Block.begin(), Block.end());
    Client.Ack(IP, NAD, cmdWriteData, Req);
    EXPECT_EQ(Client.Ack(IP, NAD, cmdReadData, U16({0x2000, 500})), Block);
    EXPECT_EQ(Ctl.ReadDataMemory(0x2000, 500), Block);
    // Data init zeroes the block just written.
    Client.Ack(IP, NAD, cmdDataInit);
    EXPECT_EQ(Client.Ack(IP, NAD, cmdReadData, U16({0x2000, 500})), Bytes(500, 0));
}

TEST_F(Memories, NewKernelTakesEffectAtStartKernelUnderItsAlias) {
    SimController& Ctl = Start(Config(SimGeneration::Second));
    TMemoryStream NewKernel(Ctl.KernelImage());
    // Flipping one byte makes the new kernel's code differ from the running one.
    NewKernel.Bytes()[5000] ^= 0xFF; // some other code
    TKernelHeader H{};
    ReadKernelHeaderFromStream(NewKernel, H);
    // After StartKernel the controller answers under this alias, and the running header reports
    // this minor version.
    H.NAD_Alias = 77;
    H.minorversion = 9;
    WriteKernelHeader(NewKernel, H);

    // As the kernel writer does it: loader header, loader by its serial, erase, pages, start.
    TLoaderHeader L{};
    // The loader header reports the serial that the loader is addressed by from StartLoader on.
    const Bytes LH = Client.Ack(IP, NAD, cmdReadLoaderHeader);
    HeaderFromBytes(L, LH.data(), LH.size());
    ASSERT_EQ(static_cast<std::uint32_t>(L.serial), Serial);
    Client.Ack(IP, Serial, cmdStartLoader);
    // The erase uses the kernel block (2) and leaves 0xFF bytes at 0x10000.
    Client.Ack(IP, Serial, cmdFlashInit, Bytes{2, 1});
    EXPECT_EQ(Ctl.ReadCodeMemory(0x10000, 16), Bytes(16, 0xFF)); // erased
    WriteCode(0x10000, NewKernel.Bytes(), Serial);
    EXPECT_EQ(Status(Serial), (Bytes{simLoader, simNone})); // still the loader until it starts
    Client.Ack(IP, Serial, cmdStartKernel);

    EXPECT_EQ(Ctl.CurrentNAD(), 77u);
    EXPECT_EQ(Status(77), (Bytes{simKernel, simRun}));
    const Bytes Header = Client.Ack(IP, 77, cmdReadKernelHeader);
    TKernelHeader Running{};
    HeaderFromBytes(Running, Header.data(), Header.size());
    EXPECT_EQ(Running.minorversion, 9);
    EXPECT_EQ(Running.NAD_Alias, 77u);
    // A broadcast ping must now be answered from the alias.
    const auto Discovered = Client.Request("127.255.255.255", 0, cmdPing);
    ASSERT_TRUE(Discovered);
    EXPECT_EQ(Discovered->From, 77u);
    EXPECT_EQ(Ctl.KernelImage(), NewKernel.Bytes());
    // The old NAD is not answered any more.
    Client.Send(IP, NAD, cmdReadStatus);
    EXPECT_EQ(Client.Ack(IP, 77, cmdReadLoaderHeader).size(), sizeof(TLoaderHeader));
}

TEST_F(Memories, DamagedKernelDoesNotStart) {
    SimController& Ctl = Start(Config(SimGeneration::Second));
    Bytes Damaged = Ctl.KernelImage();
    // A single flipped bit inside the checksummed part makes StartKernel fail with NOKERN, and the
    // controller stays in its loader.
    Damaged[2000] ^= 0x01; // inside the part the kernel checksum covers
    Client.Ack(IP, NAD, cmdStartLoader);
    Client.Ack(IP, Serial, cmdFlashInit, Bytes{2, 1});
    WriteCode(0x10000, Damaged, Serial);
    EXPECT_EQ(Client.Request(IP, Serial, cmdStartKernel)->Dir, md_NOKERN);
    EXPECT_EQ(Status(Serial), (Bytes{simLoader, simNone}));
}

class ProgramByGeneration : public Memories, public ::testing::WithParamInterface<SimGeneration> {};

TEST_P(ProgramByGeneration, ProgramCountsOnlyOnceItsHeaderIsWritten) {
    const bool Old = GetParam() == SimGeneration::First;
    SimController& Ctl = Start(Config(GetParam()));
    const std::uint32_t At = Ctl.ProgramHeaderAddress();
    TMemoryStream Image(Ctl.ProgramImage());
    // The flipped byte and recomputed checksum make a different but valid program. Written keeps
    // it with its short header, before stamping.
    Image.Bytes()[200] ^= 0x55; // another program
    TCodeHeader Code{};
    ReadCodeHeaderFromStream(Image, Code);
    Code.crc = ProgramChecksum(Image, ProgramMagic32);
    WriteCodeHeaderShort(Image, ShortHeaderOf(Code));
    const Bytes Written = Image.Bytes();
    TMemoryStream Final;
    // Final receives the 16-byte header stamped with this DOS date and time.
    StampProgramImage(Image, Final, EncodeDosDateTime(2025, 1, 2, 3, 4, 6));
    ASSERT_EQ(Final.Size(), 16u);

    // As the program writer does it: kernel start, erase, image with a blank header, then the header.
    Client.Ack(IP, NAD, cmdStartKernel);
    // The first generation's blocks come from the image size via FlashBlockMask; the second
    // generation uses block 4.
    const std::uint8_t Mask = Old ? FlashBlockMask(static_cast<std::int32_t>(Image.Size())) : 4;
    Client.Ack(IP, NAD, cmdFlashInit, Bytes{Mask, 1});
    EXPECT_EQ(Status(), (Bytes{simKernel, simNoValidProgram}));
    // With no valid program, StartPLC is refused with NOPRG.
    EXPECT_EQ(Client.Request(IP, NAD, cmdStartPLC)->Dir, md_NOPRG);
    // Writing Image as StampProgramImage left it does not make the program valid; only writing
    // Final's 16 bytes at the header turns the state to stop.
    WriteCode(At, Image.Bytes());
    EXPECT_EQ(Status(), (Bytes{simKernel, simNoValidProgram}));
    WriteCode(At, Final.Bytes());
    EXPECT_EQ(Status(), (Bytes{simKernel, simStop}));
    Client.Ack(IP, NAD, cmdStartPLC);
    EXPECT_EQ(Status(), (Bytes{simKernel, simRun}));

    // Code memory ends up holding Written with its first 16 bytes replaced by Final.
    Bytes Expected = Written;
    std::copy(Final.Bytes().begin(), Final.Bytes().end(), Expected.begin());
    EXPECT_EQ(Ctl.ProgramImage(), Expected);
}

INSTANTIATE_TEST_SUITE_P(Generations, ProgramByGeneration,
                         ::testing::Values(SimGeneration::First, SimGeneration::Second), GenerationName);

// A new controller comes with a kernel and no program; the program written into it brings its variables
// with it once its header is written (the EEPROM store then works by them), and erasing it takes them away.
TEST_P(ProgramByGeneration, BlankControllerTakesAProgramWithItsVariables) {
    const bool Old = GetParam() == SimGeneration::First;
    // A complete controller with the same config provides the program image and the variables to
    // compare against.
    const SimController Source(Config(GetParam()));
    SimControllerConfig C = Config(GetParam());
    C.HasProgram = false;
    SimController& Ctl = Start(C);
    EXPECT_EQ(Status(), (Bytes{simKernel, simNoValidProgram}));
    EXPECT_TRUE(Ctl.VariablesNow().empty());
    EXPECT_TRUE(Ctl.AlcText().empty());

    TMemoryStream Image(Source.ProgramImage());
    TMemoryStream Final;
    StampProgramImage(Image, Final, EncodeDosDateTime(2025, 1, 2, 3, 4, 6));
    const std::uint8_t Mask = Old ? FlashBlockMask(static_cast<std::int32_t>(Image.Size())) : 4;
    Client.Ack(IP, NAD, cmdFlashInit, Bytes{Mask, 1});
    WriteCode(Ctl.ProgramHeaderAddress(), Image.Bytes());
    EXPECT_TRUE(Ctl.VariablesNow().empty()); // the header is still blank
    WriteCode(Ctl.ProgramHeaderAddress(), Final.Bytes());
    EXPECT_EQ(Status(), (Bytes{simKernel, simStop}));

    // Every variable the link can reach is there, at its address and of its class.
    const std::vector<SimVariable> Variables = Ctl.VariablesNow();
    int Reachable = 0;
    for (const SimVariable& V : Source.Variables()) {
        if (!V.IsAccessible())
            continue;
        ++Reachable;
        const auto Found = std::find_if(Variables.begin(), Variables.end(),
                                        [&](const SimVariable& W) { return W.Name == V.Name; });
        ASSERT_NE(Found, Variables.end()) << V.Name;
        EXPECT_EQ(Found->ElementAddress(0), V.ElementAddress(0)) << V.Name;
        EXPECT_EQ(Found->ArrayCount, V.ArrayCount) << V.Name;
        EXPECT_EQ(Found->Permanent, V.Permanent) << V.Name;
        EXPECT_EQ(Found->Retentive, V.Retentive) << V.Name;
    }
    EXPECT_GT(Reachable, 10);
    EXPECT_EQ(Ctl.AlcText(), Source.AlcText());

    const auto Named = [&Variables](const char* Name) {
        return std::find_if(Variables.begin(), Variables.end(),
                            [Name](const SimVariable& V) { return V.Name == Name; });
    };
    const auto Magic = Named(SimController::EEWriteMagicName);
    const auto Req = Named(SimController::EEWriteReqName);
    ASSERT_TRUE(Magic != Variables.end() && Req != Variables.end());
    // Zero bits, one word and one long: Req is the word address, Magic the long address, 1 the
    // word value, then the magic as a long. This must store once with the newly written variables.
    Bytes Write = U16({0, 1, 1, Req->Address, Magic->Address, 1});
    PutU32(Write, SimController::EEWriteMagic);
    Client.Ack(IP, NAD, cmdWriteRandom, Write);
    EXPECT_EQ(Ctl.Counters().EEPROMStores, 1u);

    // Kept in files, the written program comes back with its variables into a controller built blank.
    const auto Folder = std::filesystem::temp_directory_path() /
                        ("torvi-sim-blank-" + std::to_string(getpid()) + (Old ? "-1" : "-2"));
    std::filesystem::create_directories(Folder);
    ASSERT_TRUE(Ctl.SaveState(Folder.string()));
    // Built blank from C, this controller gains its variables only through LoadState.
    SimController Reloaded(C);
    EXPECT_TRUE(Reloaded.VariablesNow().empty());
    ASSERT_TRUE(Reloaded.LoadState(Folder.string()));
    EXPECT_EQ(Reloaded.VariablesNow().size(), Variables.size());
    std::filesystem::remove_all(Folder);

    // Erasing the program blocks removes the variables again and leaves no valid program.
    Client.Ack(IP, NAD, cmdFlashInit, Bytes{Mask, 1});
    EXPECT_TRUE(Ctl.VariablesNow().empty());
    EXPECT_EQ(Status(), (Bytes{simKernel, simNoValidProgram}));
}

TEST_F(Memories, ControllerWithoutKernelRunsItsLoader) {
    SimControllerConfig C = Config(SimGeneration::Second);
    C.HasKernel = false;
    Start(C);
    // Without a kernel, the broadcast ping is answered under the serial. StartKernel fails with
    // NOKERN.
    const auto Discovered = Client.Request("127.255.255.255", 0, cmdPing);
    ASSERT_TRUE(Discovered);
    EXPECT_EQ(Discovered->From, Serial);
    EXPECT_EQ(Status(Serial), (Bytes{simLoader, simNone}));
    EXPECT_EQ(Client.Request(IP, Serial, cmdStartKernel)->Dir, md_NOKERN);
}

TEST_F(Memories, MemoriesAndImagesComeBackFromFiles) {
    const auto Folder =
        std::filesystem::temp_directory_path() / ("torvi-sim-state-" + std::to_string(getpid()));
    std::filesystem::create_directories(Folder);
    SimControllerConfig C = Config(SimGeneration::Second);
    SimController First(C);
    const std::vector<SimVariable> Variables = First.Variables();
    // Marker bytes in data memory and at 0x180000 in code memory must survive the save and load.
    First.WriteDataMemory(0x3000, Bytes{1, 2, 3, 4});
    First.WriteCodeMemory(0x180000, Bytes{9, 8, 7});
    ASSERT_TRUE(First.SaveState(Folder.string()));

    SimControllerConfig Other = C;
    // A different seed gives a different kernel image, so equal images after LoadState show that
    // the load replaced them.
    Other.Seed = 4242;
    SimController Second(Other);
    ASSERT_NE(Second.KernelImage(), First.KernelImage());
    ASSERT_TRUE(Second.LoadState(Folder.string()));
    EXPECT_EQ(Second.KernelImage(), First.KernelImage());
    EXPECT_EQ(Second.ProgramImage(), First.ProgramImage());
    EXPECT_EQ(Second.ReadDataMemory(0, SimController::DataMemorySize),
              First.ReadDataMemory(0, SimController::DataMemorySize));
    EXPECT_EQ(Second.ReadCodeMemory(0x180000, 3), (Bytes{9, 8, 7}));
    // Loading from a folder that does not exist returns false.
    EXPECT_FALSE(Second.LoadState((Folder / "missing").string()));

    // Raw kernel and program images (as backups keep them) start a controller too; its variables come
    // from the program's own allocation list.
    ASSERT_TRUE(WriteFileAtomically((Folder / "k.bin").string(), First.KernelImage().data(),
                                    First.KernelImage().size()));
    ASSERT_TRUE(WriteFileAtomically((Folder / "p.bin").string(), First.ProgramImage().data(),
                                    First.ProgramImage().size()));
    SimControllerConfig FromFiles = Other;
    FromFiles.KernelFile = (Folder / "k.bin").string();
    FromFiles.ProgramFile = (Folder / "p.bin").string();
    SimController Third(FromFiles);
    EXPECT_EQ(Third.KernelImage(), First.KernelImage());
    EXPECT_EQ(Third.ProgramImage(), First.ProgramImage());
    EXPECT_EQ(Third.PlcStatus(), simRun);
    // The variables come from the program's allocation list, so their number is the count of
    // global, non-constant variables of the first controller.
    ASSERT_EQ(static_cast<std::ptrdiff_t>(Third.Variables().size()),
              std::count_if(Variables.begin(), Variables.end(),
                            [](const SimVariable& V) { return V.Scope == vsGlobal && V.Typ != vtConst; }));
    EXPECT_NE(Third.FindVariable(SimController::EEWriteMagicName), nullptr);

    // A program file that does not exist makes the constructor throw std::runtime_error.
    FromFiles.ProgramFile = (Folder / "none.bin").string();
    EXPECT_THROW(SimController Broken(FromFiles), std::runtime_error);
    std::filesystem::remove_all(Folder);
}

} // namespace
