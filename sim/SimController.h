#pragma once

// One simulated controller: its memories, what it runs, its program's variables, and how it answers the
// A-bus requests that reach it. The Simulator hands it every datagram addressed to it and sends what it
// returns; tests read and change its state through the accessors, from any thread.

#include "SimConfig.h"
#include "SimWire.h"
#include "hCodeMemory.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace torvi::sim {

// What a controller runs, and the state of its program (the values ReadStatus reports).
enum SimSysStatus : std::uint8_t { simLoader = 0, simKernel = 1 };
enum SimPlcStatus : std::uint8_t {
    simStop = 0,
    simPause = 1,
    simRun = 2,
    simNoValidProgram = 3,
    simCongestionError = 4,
    simNone = 5,
};

// One variable value as a random-access write carried it, in the order the controller took them.
struct SimVariableWrite {
    std::size_t Request = 0; // the random-access write it came in, counted from 1 since the counters reset
    std::uint16_t Address = 0;
    std::uint32_t Value = 0; // its 1, 2 or 4 bytes, little-endian, zero-extended
    int Width = 0;
};

// Counts of what a controller saw and did.
struct SimCounters {
    std::uint64_t Datagrams = 0; // datagrams handed to this controller (also those it ignored)
    std::map<std::uint8_t, std::uint64_t> Requests; // requests addressed to it, per command
    std::uint64_t DiscoveryRequests = 0;
    std::uint64_t Answers = 0; // answer datagrams sent (copies and split halves each count)
    std::uint64_t Dropped = 0; // answers held back by a fault
    std::uint64_t PasswordRefusals = 0;
    std::vector<std::size_t> RandomReadBatches;  // variables per random-access read
    std::vector<std::size_t> RandomWriteBatches; // variables per random-access write
    std::uint64_t EEPROMStores = 0;
    std::vector<std::uint8_t> FlashInitMasks;
    std::uint64_t KernelStarts = 0;
    std::uint64_t LoaderStarts = 0;
    std::uint64_t CodePagesWritten = 0;
    // Every value the random-access writes carried, in the order the controller took them; recorded only
    // while RecordVariableWrites is on.
    std::vector<SimVariableWrite> VariableWrites;

    std::uint64_t RequestsOf(std::uint8_t Command) const {
        auto it = Requests.find(Command);
        return it == Requests.end() ? 0 : it->second;
    }
};

// A datagram to send in answer, DelayMs milliseconds from now.
struct SimOutgoing {
    std::vector<std::uint8_t> Bytes;
    int DelayMs = 0;
};

// A request as a handler sees it.
struct SimRequest {
    std::uint8_t Command = 0;
    std::span<const std::uint8_t> Data;
    std::uint32_t ToNAD = 0;
};

// A handler's answer: a direction and the reply data, or no answer at all.
struct SimReply {
    TMessageDirection Direction = md_ACK;
    std::vector<std::uint8_t> Data;
    bool NoAnswer = false;
    int ExtraDelayMs = 0;

    static SimReply Ack(std::vector<std::uint8_t> D = {}) { return {md_ACK, std::move(D), false, 0}; }
    static SimReply Refuse(TMessageDirection Dir) { return {Dir, {}, false, 0}; }
};

class SimController {
public:
    // Data memory is addressed by 16-bit addresses.
    static constexpr std::size_t DataMemorySize = 0x10000;
    // Erased flash reads as this.
    static constexpr std::uint8_t Erased = 0xFF;
    // Magic and request values that make the controller store its EEPROM variables.
    static constexpr std::uint32_t EEWriteMagic = 93353;
    static constexpr const char* EEWriteMagicName = "ee_write_magic";
    static constexpr const char* EEWriteReqName = "ee_write_req";

    // Builds the controller's memories from the configuration (generating or loading its images). Throws
    // std::runtime_error when an image file cannot be read or the configuration cannot be built.
    explicit SimController(const SimControllerConfig& Config);
    SimController(const SimController&) = delete;
    SimController& operator=(const SimController&) = delete;

    // Handles one datagram that reached the controller (on its own address, or by broadcast) and returns
    // the datagrams to send back to the requester. Log receives one line for each request served.
    std::vector<SimOutgoing> HandleDatagram(std::span<const std::uint8_t> Datagram,
                                            const std::function<void(const std::string&)>& Log = {});
    // Lets time pass: variables change when the configuration asks for it.
    void Tick(std::chrono::steady_clock::time_point Now);

    // --- identity and state ---
    const SimControllerConfig& Config() const { return fConfig; }
    const std::string& Address() const { return fConfig.Address; }
    // The NAD it answers to now: the loader serial while the loader runs, else the kernel's alias or its
    // own NAD.
    std::uint32_t CurrentNAD() const;
    SimSysStatus SysStatus() const;
    SimPlcStatus PlcStatus() const;
    // Code address of the program header the running kernel names (0x20000 for the first generation).
    std::uint32_t ProgramHeaderAddress() const;
    // The header of the kernel that runs (the kernel read when it started).
    TKernelHeader RunningKernelHeader() const;
    TLoaderHeader LoaderHeader() const;

    // --- faults ---
    SimFaults Faults() const;
    void SetFaults(const SimFaults& Faults);

    // --- memories (copies; the controller goes on running) ---
    std::vector<std::uint8_t> ReadCodeMemory(std::uint32_t Address, std::size_t Count) const;
    void WriteCodeMemory(std::uint32_t Address, std::span<const std::uint8_t> Bytes);
    std::size_t CodeMemorySize() const;
    std::vector<std::uint8_t> ReadDataMemory(std::uint32_t Address, std::size_t Count) const;
    void WriteDataMemory(std::uint32_t Address, std::span<const std::uint8_t> Bytes);
    // The kernel image as it lies in code memory (length by its header), and the program image from its
    // header to the end of its last file.
    std::vector<std::uint8_t> KernelImage() const;
    std::vector<std::uint8_t> ProgramImage() const;
    // Data memory as the last EEPROM store saw it (empty before the first store).
    std::vector<std::uint8_t> EEPROMImage() const;

    // --- the program's variables ---
    // The variables of the program the controller was built with; a program written over the A-bus brings
    // its own (from its allocation list) once its header is written, and an erased program has none.
    // Variables() is for a controller that no request reaches meanwhile; VariablesNow() copies them under
    // the controller's lock.
    const std::vector<SimVariable>& Variables() const { return fVariables; }
    std::vector<SimVariable> VariablesNow() const;
    // Raw value of element Index of a variable (its 1, 2 or 4 bytes, little-endian, zero-extended).
    std::uint32_t VariableValue(const SimVariable& Var, std::int32_t Index = 0) const;
    void SetVariableValue(const SimVariable& Var, std::int32_t Index, std::uint32_t Value);
    // The variable of that name, or nullptr.
    const SimVariable* FindVariable(const std::string& Name) const;
    // Changes the values of Count variables (chosen in turn), as a running program would.
    void ChangeSomeValues(int Count);
    // The ALC text and the "alc.zip" bytes in the file system.
    std::string AlcText() const {
        std::lock_guard lock(fMutex);
        return fAlcText;
    }
    std::vector<std::uint8_t> AlcZip() const {
        std::lock_guard lock(fMutex);
        return fAlcZip;
    }

    // --- counters ---
    SimCounters Counters() const;
    void ResetCounters();
    // Records every value of the random-access writes in the counters (off at start).
    void RecordVariableWrites(bool On);

    // --- whole state to and from files ("<nad> code.bin", "<nad> data.bin" in Folder) ---
    bool SaveState(const std::string& Folder) const;
    bool LoadState(const std::string& Folder);

private:
    using Handler = SimReply (SimController::*)(const SimRequest&);
    static const std::array<Handler, 256>& Handlers();

    // Dispatch and transport (SimController.cpp).
    bool AnswersTo(std::uint32_t NAD) const;
    std::uint32_t CurrentNADLocked() const;
    std::uint32_t ProgramHeaderLocked() const;
    std::vector<SimOutgoing> ApplyTransportFaults(std::uint8_t Command, std::vector<std::uint8_t> Frame,
                                                  int DelayMs, std::string& Note);

    // Status and start commands (SimStatus.cpp).
    SimReply OnPing(const SimRequest& R);
    SimReply OnReadStatus(const SimRequest& R);
    SimReply OnReadLoaderHeader(const SimRequest& R);
    SimReply OnReadKernelHeader(const SimRequest& R);
    SimReply OnStartLoader(const SimRequest& R);
    SimReply OnStartKernel(const SimRequest& R);
    SimReply OnStartPLC(const SimRequest& R);
    SimReply OnStopPLC(const SimRequest& R);
    SimReply OnIEXMessages(const SimRequest& R);
    // Reads the kernel in code memory; true and the header when it is valid and its checksum holds.
    bool CheckKernelInMemory(TKernelHeader& Header) const;
    bool ProgramValid() const;

    // Memory commands (SimMemory.cpp).
    SimReply OnFlashInit(const SimRequest& R);
    SimReply OnReadCode(const SimRequest& R);
    SimReply OnWriteCode(const SimRequest& R);
    SimReply OnDataInit(const SimRequest& R);
    SimReply OnReadData(const SimRequest& R);
    SimReply OnWriteData(const SimRequest& R);
    void EraseFlash(std::uint32_t From, std::uint32_t To);
    // The program in code memory was erased or written over its header: its variables follow it.
    void ProgramChangedLocked();
    std::uint32_t KernelRegionEnd() const;

    // Variable access (SimVars.cpp).
    SimReply OnReadRandom(const SimRequest& R);
    SimReply OnWriteRandom(const SimRequest& R);
    void StoreEEPROM();
    void ChangeValuesLocked(int Count);
    std::uint32_t ValueLocked(const SimVariable& Var, std::int32_t Index) const;
    void SetValueLocked(const SimVariable& Var, std::int32_t Index, std::uint32_t Value);

    // Building the memories (SimImages.cpp, SimFiles.cpp).
    void BuildMemories();
    std::vector<std::uint8_t> BuildKernelImage() const;
    std::vector<std::uint8_t> BuildProgramImage(std::uint32_t HeaderAddress);
    void GenerateVariables();
    void BuildAlc();
    // The file table and the files from code address StartAddress on; TableAddress: where the table lies.
    std::vector<std::uint8_t> BuildFileSystem(std::uint32_t StartAddress, std::size_t& EntryCount,
                                              std::uint32_t& TableAddress) const;
    bool DeriveVariablesFromProgram();
    std::size_t ProgramLengthLocked() const;
    void InitialValues();
    void StartKernelFromMemory();

    std::uint32_t ReadCodeU32(std::uint32_t Address) const;

    SimControllerConfig fConfig;
    mutable std::mutex fMutex;

    std::vector<std::uint8_t> fCode;
    std::vector<std::uint8_t> fData;
    std::vector<std::uint8_t> fEEPROM; // data memory as the last EEPROM store saw it (empty: none yet)
    TLoaderHeader fLoader{};
    bool fLoaderRunning = false;
    TKernelHeader fKernel{}; // the running kernel's header
    bool fPlcRunning = false;
    mutable bool fProgramValidKnown = false;
    mutable bool fProgramValidCache = false;

    std::vector<SimVariable> fVariables;
    std::string fAlcText;
    std::vector<std::uint8_t> fAlcZip;
    std::size_t fNextChange = 0;
    std::uint32_t fValueSeed = 0;
    std::chrono::steady_clock::time_point fLastChange{};

    SimFaults fFaults;
    int fRefusalsLeft = -1;
    ShareCounter fDropCounter, fLateCounter, fTwiceCounter, fCorruptCounter, fSplitCounter;
    SimCounters fCounters;
    bool fRecordVariableWrites = false;
};

// Names of the command codes, for logs.
std::string CommandName(std::uint8_t Command);
std::string DirectionName(TMessageDirection Direction);

} // namespace torvi::sim
