// Plants: the plant file, the default plant, and the torvi-sim program serving a plant.

#include "SimPlant.h"
#include "SimTestClient.h"
#include "Simulator.h"
#include "uCodeImages.h"
#include "uTorviVars.h"

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <set>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace torvi;
using namespace torvi::sim;
using namespace torvi::sim::test;

namespace {

// A plant text that sets every key the parser knows, in two controller sections. The second
// section leaves out the address and gives refuse as a plain number. Sizes come as hex (0xC000),
// with K (40K reads as 40 * 1024 = 40960) or with M (1M reads as 1048576). fault_commands mixes
// command names without their cmd prefix with a bare number.
const char* const FullPlant = R"(# a plant with every key
port = 9001

[controller]
nad = 31
address = 127.0.0.31
serial = 123456
password = Secret 1
ping_carries_password = no
ping_checks_password = yes
generation = 1
kernel = yes
program = yes
kernel_size = 0xC000
program_size = 40K
static_ip = no
nad_alias = 77
code_memory = 1M
seed = 9
variables = 120
mix = bit=1, word=2, int=3, long=4, real=5, array=6, timer=7, counter=8, const=9, local=10, retentive_percent=11, ee_percent=12, user_percent=13, read_only_percent=14
file = readme.txt:1000
file = trend.dat:3K
table_behind_files = yes
change_every_ms = 250
change_count = 5
process_value = Oven_Temp:real
process_value = Parts Count : WORD
start_delay_ms = 40
entry_outside_code = yes
entry_huge_size = yes
alc_not_zip = yes
alc_two_members = yes
alc_bad_crc = yes
alc_bad_text = yes
no_alc = yes
silent = yes
drop = 0.25
delay_ms = 15
late = 0.5
late_ms = 300
twice = 0.125
twice_gap_ms = 3
corrupt = 0.75
split = 1
refuse = md_BADRAM
refuse_count = 2
short_random_read = 4
fault_commands = ReadCode, ReadRandom, 64

[controller]
nad = 32
program_header_address = 0x60000
kernel_file = /tmp/k.bin
program_file = /tmp/p.bin
refuse = 5
)";

// Checks a sample of the parsed fields, then checks that writing the plant out as text is stable
// under one more parse. This holds both for this plant and for the default plant.
TEST(SimPlant, ReadsEveryKeyAndWritesThemBack) {
    const SimPlant P = ParsePlant(FullPlant);
    EXPECT_EQ(P.Port, 9001);
    ASSERT_EQ(P.Controllers.size(), 2u);
    const SimControllerConfig& C = P.Controllers[0];
    EXPECT_EQ(C.NAD, 31u);
    EXPECT_EQ(C.Serial, 123456);
    EXPECT_EQ(C.Password, "Secret 1");
    EXPECT_FALSE(C.PingCarriesPassword);
    EXPECT_TRUE(C.PingChecksPassword);
    EXPECT_EQ(C.Generation, SimGeneration::First);
    EXPECT_EQ(C.KernelSize, 0xC000u);
    // The 40K suffix multiplies by 1024, giving 40960.
    EXPECT_EQ(C.ProgramCodeSize, 40u * 1024);
    EXPECT_EQ(C.CodeMemorySize, 1024u * 1024);
    EXPECT_EQ(C.NADAlias, 77u);
    EXPECT_EQ(C.Mix.Counter, 8);
    EXPECT_EQ(C.Mix.ReadOnlyPercent, 14);
    ASSERT_EQ(C.Files.size(), 2u);
    EXPECT_EQ(C.Files[1].Name, "trend.dat");
    // 3K reads as 3 * 1024 = 3072.
    EXPECT_EQ(C.Files[1].Size, 3072u);
    EXPECT_TRUE(C.TableBehindFiles);
    // A key left out of a section keeps its default, here no.
    EXPECT_FALSE(P.Controllers[1].TableBehindFiles);
    ASSERT_EQ(C.ProcessValues.size(), 2u);
    EXPECT_EQ(C.ProcessValues[0].Name, "Oven_Temp");
    EXPECT_EQ(C.ProcessValues[0].Typ, vtReal);
    EXPECT_EQ(C.ProcessValues[1].Name, "Parts Count");
    EXPECT_EQ(C.ProcessValues[1].Typ, vtWord);
    EXPECT_TRUE(C.ContentFaults.EntryHugeSize && C.ContentFaults.NoAlc && C.ContentFaults.AlcBadText);
    EXPECT_TRUE(C.Faults.Silent);
    EXPECT_DOUBLE_EQ(C.Faults.TwiceShare, 0.125);
    EXPECT_EQ(C.Faults.LateMs, 300);
    EXPECT_EQ(C.Faults.RefuseWith, md_BADRAM);
    // The names ReadCode and ReadRandom and the number 64 all land in one set of command bytes.
    // The test expects 64 to be cmdStartPLC.
    EXPECT_EQ(C.Faults.Commands, (std::set<std::uint8_t>{cmdReadCode, cmdReadRandom, cmdStartPLC}));
    const SimControllerConfig& D = P.Controllers[1];
    EXPECT_EQ(D.Address, "127.0.0.32"); // made from the NAD when not given
    EXPECT_EQ(D.ProgramHeaderAddress, 0x60000u);
    EXPECT_EQ(D.ProgramFile, "/tmp/p.bin");
    // The plain number 5 given for refuse is expected to equal md_NOTREADY.
    EXPECT_EQ(D.Faults.RefuseWith, md_NOTREADY);

    const std::string Text = PlantText(P);
    // The round trip is compared as text. A key that PlantText writes but ParsePlant reads
    // differently would show up as a changed string.
    EXPECT_EQ(PlantText(ParsePlant(Text)), Text);
    EXPECT_EQ(PlantText(ParsePlant(PlantText(DefaultPlant()))), PlantText(DefaultPlant()));
}

TEST(SimPlant, MistakesNameTheirLine) {
    const struct Case {
        const char* Text;
        const char* Message;
    } Cases[] = {
        {"nad = 3\n", "plant line 1: unknown plant key 'nad'"},
        {"[controller]\nnad = 3\ncolour = red\n", "plant line 3: unknown controller key 'colour'"},
        {"[controller]\n\n# note\nnad = three\n", "plant line 4: 'three' is not a number"},
        {"[controller]\ndrop = 1.5\n", "plant line 2: '1.5' is not a share between 0 and 1"},
        {"[controller]\nsilent = maybe\n", "plant line 2: 'maybe' is neither yes nor no"},
        {"[controller]\ngeneration = 3\n", "plant line 2: generation is 1 or 2"},
        {"[plant]\n", "plant line 1: unknown section [plant]"},
        {"port = 70000\n", "plant line 1: port out of range"},
        {"[controller]\nfile = nosize\n", "plant line 2: a file is given as name:size"},
        {"[controller]\nmix = bit\n", "plant line 2: mix item 'bit' lacks '='"},
        {"[controller]\nrefuse = md_NONSENSE\n", "plant line 2: 'md_NONSENSE' is not a number"},
        {"[controller]\nnad\n", "plant line 2: expected key = value"},
        {"[controller]\nnad = 300\n", "controller 1 (NAD 300) needs an address"},
        {"[controller]\nprocess_value = Oven_Temp\n", "plant line 2: a process value is given as name:type"},
        {"[controller]\nprocess_value = :real\n", "plant line 2: a process value is given as name:type"},
        {"[controller]\nprocess_value = Oven:timer\n",
         "plant line 2: 'timer' is no type of a process value (bit, word, int, long or real)"},
    };
    // A text that parses without throwing is recorded as a failure, and the loop still goes on to
    // the remaining cases.
    for (const Case& K : Cases) {
        try {
            ParsePlant(K.Text);
            ADD_FAILURE() << "accepted: " << K.Text;
        } catch (const std::runtime_error& E) {
            EXPECT_STREQ(E.what(), K.Message);
        }
    }
}

// Starts the default plant in one Simulator and sends one ping to the loopback broadcast address.
// The test expects exactly one answer from each of NAD 11, 12 and 13.
TEST(SimPlant, DefaultPlantOfThreeControllers) {
    Simulator Sim;
    for (const SimControllerConfig& C : DefaultPlant().Controllers)
        Sim.Add(C);
    std::string Error;
    ASSERT_TRUE(Sim.Start(Error)) << Error;
    SimTestClient Client;
    Client.Send("127.255.255.255", 0, cmdPing);
    std::set<std::uint32_t> Found;
    // Reads exactly three answers. Collecting them in a set means the order of arrival does not
    // matter, but a duplicate would leave one NAD missing.
    for (int i = 0; i < 3; ++i) {
        const auto D = Client.Receive();
        ASSERT_TRUE(D);
        Found.insert(ParseAnswer(*D)->From);
    }
    EXPECT_EQ(Found, (std::set<std::uint32_t>{11, 12, 13}));
    for (const auto& C : Sim.Controllers()) {
        SCOPED_TRACE(C->Config().NAD);
        // Every default controller has a kernel image of 256 KiB and a program image no larger
        // than 0xE0000 bytes.
        EXPECT_EQ(C->KernelImage().size(), 256u * 1024);
        EXPECT_LE(C->ProgramImage().size(), 0xE0000u);
        EXPECT_EQ(C->PlcStatus(), simRun);
        std::size_t Elements = 0;
        for (const SimVariable& V : C->Variables())
            Elements += V.IsAccessible() ? static_cast<std::size_t>(V.ArrayCount) : 0;
        EXPECT_GE(Elements, 200u);
        EXPECT_GT(C->Config().ChangeEveryMs, 0);
    }
    // NAD 12 carries the largest program, above 700 KiB.
    EXPECT_GT(Sim.Find(12)->ProgramImage().size(), 700u * 1024); // near the ceiling
}

// In the default plant only the three process values move, and they are of the class that a verify
// leaves alone unless asked for all other values: a verify right after a backup finds every controller
// as it was saved.
TEST(SimPlant, DefaultPlantMovesOnlyItsThreePlainProcessValues) {
    for (const SimControllerConfig& C : DefaultPlant().Controllers) {
        SCOPED_TRACE(C.NAD);
        std::set<std::string> Names;
        for (const SimProcessValue& P : C.ProcessValues)
            Names.insert(P.Name);
        EXPECT_EQ(Names, (std::set<std::string>{"Process_Temp", "Process_Flow", "Process_Count"}));
        // The controller is built straight from its config, with no Simulator and no network, so
        // its memory can be read and stepped directly.
        SimController Ctl(C);
        TTorviVarList Alc;
        // The ALC text is parsed the same way the tool parses it, so the class checks below see
        // what a verify would see.
        Alc.LoadFromText(Ctl.AlcText(), static_cast<std::int32_t>(C.NAD));
        for (const std::string& Name : Names) {
            const TTorviVar* Line = Alc.FindByName(Name);
            ASSERT_NE(Line, nullptr) << Name;
            EXPECT_FALSE(Line->Retentive() || Line->Permanent()) << Name;
            EXPECT_NE(Line->AccessType(), vaReadOnly) << Name;
            EXPECT_EQ(Line->Visibility(), vvUser) << Name;
        }

        // One step of the running program moves each of them, and nothing else.
        const auto Before = Ctl.ReadDataMemory(0, SimController::DataMemorySize);
        Ctl.ChangeSomeValues(C.ChangeCount);
        const auto After = Ctl.ReadDataMemory(0, SimController::DataMemorySize);
        std::set<std::string> Changed;
        for (const SimVariable& V : Ctl.Variables())
            for (std::int32_t i = 0; V.IsAccessible() && i < V.ArrayCount; ++i) {
                const auto At = static_cast<std::ptrdiff_t>(V.ElementAddress(i));
                if (!std::equal(Before.begin() + At, Before.begin() + At + V.WireWidth(), After.begin() + At))
                    Changed.insert(V.Name);
            }
        // Equality rather than inclusion means each process value moved, and no other variable
        // did.
        EXPECT_EQ(Changed, Names);
        EXPECT_EQ(C.ChangeEveryMs, 500);
    }
}

// The README's way of changing a controller behind the tool's back: a few bytes written into NAD 12's
// saved code memory at 0xC0000 land in a file of its program's file system, outside the program
// checksum. The controller starts from that state with a valid program that runs, its kernel and data
// as they were, and a program that a verify finds different from the one saved before.
TEST(SimPlant, BytesWrittenIntoTheSavedCodeOfNAD12ChangeItsProgramOnly) {
    // Takes the second controller of the default plant and asserts that it is NAD 12. The file
    // name and offset below depend on that.
    const SimControllerConfig Config = DefaultPlant().Controllers.at(1);
    ASSERT_EQ(Config.NAD, 12u);
    // The process id in the folder name keeps concurrent runs from sharing files.
    const auto Folder =
        std::filesystem::temp_directory_path() / ("torvi-sim-state-" + std::to_string(getpid()));
    std::filesystem::create_directories(Folder);
    SimController Saved(Config);
    // SaveState writes files named after the NAD, such as "12 code.bin" for the code memory.
    ASSERT_TRUE(Saved.SaveState(Folder.string()));
    {
        // Opening with in and out together does not truncate, so only the seven bytes of "changed"
        // at offset 0xC0000 differ from the saved file. The terminating zero of the literal is not
        // written.
        std::fstream Code(Folder / "12 code.bin", std::ios::in | std::ios::out | std::ios::binary);
        Code.seekp(0xC0000);
        Code << "changed";
        ASSERT_TRUE(Code.good());
    }
    SimController Loaded(Config);
    ASSERT_TRUE(Loaded.LoadState(Folder.string()));
    // The folder is removed before the checks. Everything compared below is read from the loaded
    // controller's memory, not from the files.
    std::filesystem::remove_all(Folder);

    EXPECT_EQ(Loaded.PlcStatus(), simRun);
    EXPECT_EQ(Loaded.KernelImage(), Saved.KernelImage());
    EXPECT_EQ(Loaded.ReadDataMemory(0, SimController::DataMemorySize),
              Saved.ReadDataMemory(0, SimController::DataMemorySize));
    EXPECT_EQ(Loaded.AlcText(), Saved.AlcText());
    TMemoryStream Before(Saved.ProgramImage());
    TMemoryStream After(Loaded.ProgramImage());
    EXPECT_EQ(After.Size(), Before.Size());
    // The images keep the same size, yet CompareProgramImages is expected to return false for the
    // pair.
    EXPECT_FALSE(CompareProgramImages(Before, After));
}

// The program: serves a plant file, answers discovery, saves its state when told to end.
TEST(TorviSimProgram, ServesAPlantAndSavesItsStateOnTheWayOut) {
    const auto Folder =
        std::filesystem::temp_directory_path() / ("torvi-sim-run-" + std::to_string(getpid()));
    std::filesystem::create_directories(Folder);
    const std::string PlantFile = (Folder / "plant.txt").string();
    // The second controller gives its kernel size as a plain decimal, 40000.
    std::ofstream(PlantFile)
        << "port = 8442\n[controller]\nnad = 41\naddress = 127.0.0.41\nkernel_size = 64K\n"
           "program_size = 8K\nvariables = 20\n[controller]\nnad = 42\naddress = 127.0.0.42\n"
           "generation = 1\nkernel_size = 40000\nprogram_size = 8K\nvariables = 20\n";
    // The program says on its output when it serves: the test waits for that line.
    int Output[2];
    // A pipe carries the child's standard output back to the test.
    ASSERT_EQ(pipe(Output), 0);
    const pid_t Child = fork();
    ASSERT_GE(Child, 0);
    // In the child, the pipe's write end replaces standard output and both original ends are
    // closed. _exit(127) runs only if execl fails, and it skips the exit handlers the test process
    // inherited.
    if (Child == 0) {
        dup2(Output[1], 1);
        close(Output[0]);
        close(Output[1]);
        execl(TORVI_SIM_PROGRAM, "torvi-sim", "--save-state", Folder.string().c_str(), PlantFile.c_str(),
              nullptr);
        _exit(127);
    }
    // The parent closes its write end so that read returns 0 once the child has gone, instead of
    // waiting forever.
    close(Output[1]);
    std::string Said;
    char Buffer[256];
    ssize_t Got = 0;
    // Reads until "serving" appears, or until read reports end of file or an error.
    while (Said.find("serving") == std::string::npos && (Got = read(Output[0], Buffer, sizeof Buffer)) > 0)
        Said.append(Buffer, static_cast<std::size_t>(Got));
    EXPECT_NE(Said.find("torvi-sim serving port 8442"), std::string::npos) << Said;
    SimTestClient Client;
    std::set<std::uint32_t> Found;
    Client.Send("127.255.255.255", 0, cmdPing);
    // Takes up to two answers. An absent or unparsable datagram is skipped, which leaves Found
    // short and fails the next check.
    for (int Answer = 0; Answer < 2; ++Answer)
        if (const auto D = Client.Receive())
            if (const auto A = ParseAnswer(*D))
                Found.insert(A->From);
    EXPECT_EQ(Found, (std::set<std::uint32_t>{41, 42}));
    // SIGTERM is the request to end. The program must then save its state and exit with status 0.
    kill(Child, SIGTERM);
    int Status = 0;
    // waitpid reaps the child before its exit status and saved files are checked.
    ASSERT_EQ(waitpid(Child, &Status, 0), Child);
    close(Output[0]);
    EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0);
    EXPECT_TRUE(std::filesystem::exists(Folder / "41 code.bin"));
    // The data file holds the whole data memory, so its size equals DataMemorySize.
    EXPECT_EQ(std::filesystem::file_size(Folder / "42 data.bin"), SimController::DataMemorySize);
    std::filesystem::remove_all(Folder);
}

} // namespace
