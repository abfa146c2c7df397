// The controller's file table and the allocation list behind it, as the communicator reads them from a
// controller: a simulated controller on loopback whose code memory holds the input, read with ReadAlc and
// GetAlcVarList over UDP.
//
// Input: the table's entry count (1 byte), then the bytes that lie at the table's address (the table and
// the files it names).

#include "FuzzTarget.h"
#include "NetworkIsolation.h"
#include "Simulator.h"
#include "hCodeMemory.h"
#include "uCommunication.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace torvi::fuzz {

namespace {

// The bytes from the table's address that an input may replace; they are restored before each input.
constexpr std::size_t kRegion = 8 * 1024;
constexpr std::size_t kEntrySize = 46;

struct Plant {
    sim::Simulator Simulator;
    sim::SimController* Controller = nullptr;
    std::unique_ptr<TCommunicator> Comm;
    TCodeHeader Header{};
    Bytes Region;
};

Plant* ThePlant = nullptr;

TCodeHeader ReadHeader(const sim::SimController& Controller) {
    TCodeHeader header{};
    const Bytes bytes = Controller.ReadCodeMemory(Controller.ProgramHeaderAddress(), sizeof(TCodeHeader));
    HeaderFromBytes(header, bytes.data(), bytes.size());
    return header;
}

void WriteHeader(sim::SimController& Controller, TCodeHeader Header) {
    Header.crc = CodeHeaderBlank; // the program stays valid whatever the table says
    Bytes bytes(sizeof(TCodeHeader));
    HeaderToBytes(Header, bytes.data());
    Controller.WriteCodeMemory(Controller.ProgramHeaderAddress(), bytes);
}

void PutLE(Bytes& Out, std::uint32_t Value, int Count) {
    for (int i = 0; i < Count; ++i)
        Out.push_back(static_cast<std::uint8_t>(Value >> (8 * i)));
}

} // namespace

void SetUp() {
    if (ThePlant != nullptr)
        return;
    torvi::test::IsolateNetworkOrDie();
    ThePlant = new Plant;
    sim::SimControllerConfig config;
    config.NAD = 2;
    config.Address = "127.0.0.2";
    config.VariableCount = 30;
    config.KernelSize = 8 * 1024;
    config.ProgramCodeSize = 4 * 1024;
    ThePlant->Controller = &ThePlant->Simulator.Add(config);
    std::string error;
    if (!ThePlant->Simulator.Start(error)) {
        std::fprintf(stderr, "fuzz: the simulator does not start: %s\n", error.c_str());
        std::abort();
    }
    ThePlant->Header = ReadHeader(*ThePlant->Controller);
    ThePlant->Region =
        ThePlant->Controller->ReadCodeMemory(static_cast<std::uint32_t>(ThePlant->Header.file_adr), kRegion);
    ThePlant->Comm = std::make_unique<TCommunicator>();
    if (!ThePlant->Comm->Open("lo")) {
        std::fprintf(stderr, "fuzz: the communicator does not open on lo\n");
        std::abort();
    }
    ThePlant->Comm->SetTorviNAD(2);
    ThePlant->Comm->SetTorviStaticIP("127.0.0.2");
    ThePlant->Comm->SetWaitTime(300);
    ThePlant->Comm->SetNoRetires(0);
}

std::vector<Bytes> Seeds() {
    SetUp();
    const TCodeHeader& header = ThePlant->Header;
    // The simulated program's own table and files.
    Bytes own = {static_cast<std::uint8_t>(header.file_count)};
    own.insert(own.end(), ThePlant->Region.begin(), ThePlant->Region.end());
    std::vector<Bytes> seeds = {own};
    // A table of one entry, "alc.zip", followed by each allocation list of the test data.
    for (const std::string& path : FilesIn(std::string(TORVI_TEST_DATA) + "/link")) {
        if (!path.ends_with(".zip"))
            continue;
        const Bytes zip = ReadFileBytes(path);
        Bytes seed = {1};
        Bytes name(32, 0);
        std::memcpy(name.data(), "alc.zip", 7);
        seed.insert(seed.end(), name.begin(), name.end());
        PutLE(seed, 7, 2);
        PutLE(seed, static_cast<std::uint32_t>(header.file_adr) + kEntrySize, 4);
        PutLE(seed, static_cast<std::uint32_t>(zip.size()), 4);
        PutLE(seed, 0, 4);
        seed.insert(seed.end(), zip.begin(), zip.end());
        if (seed.size() <= 1 + kRegion)
            seeds.push_back(seed);
    }
    return seeds;
}

} // namespace torvi::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    using namespace torvi;
    fuzz::Plant& plant = *fuzz::ThePlant;
    const auto tableAddress = static_cast<std::uint32_t>(plant.Header.file_adr);
    plant.Controller->WriteCodeMemory(tableAddress, plant.Region);
    TCodeHeader header = plant.Header;
    if (Size > 0) {
        header.file_count = Data[0];
        const std::size_t count = std::min(Size - 1, fuzz::kRegion);
        plant.Controller->WriteCodeMemory(tableAddress, {Data + 1, count});
    }
    fuzz::WriteHeader(*plant.Controller, header);

    std::unique_ptr<std::vector<std::string>> lines;
    (void)plant.Comm->ReadAlc(lines);
    (void)plant.Comm->GetAlcVarList();
    return 0;
}
