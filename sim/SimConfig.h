#pragma once

// What a simulated controller is made of: its identity, its generation, the images in its code memory,
// the variables of its program, the files behind the program, and the faults it shows.

#include "SimFaults.h"
#include "uTorviVars.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace torvi::sim {

enum class SimGeneration { First = 1, Second = 2 };

// Relative weights of the kinds of variable lines a generated program holds. Arrays are of the scalar
// kinds; timers and counters are read by nobody; constants, local and register lines make no variable.
struct SimVariableMix {
    int Bit = 16;
    int Word = 14;
    int Int = 14;
    int Long = 12;
    int Real = 12;
    int Array = 10;
    int Timer = 6;
    int Counter = 4;
    int Const = 6;
    int Local = 6;
    // Percentages of the scalar and array lines that are retentive, and that are kept in EEPROM.
    int RetentivePercent = 15;
    int EEPercent = 10;
    // Percentage of user variables (the rest are system variables) and of read-only ones.
    int UserPercent = 80;
    int ReadOnlyPercent = 10;
};

// A further file of the controller's file system (its bytes are made up).
struct SimFileSpec {
    std::string Name;
    std::size_t Size = 0;
};

// A process value: a variable that the running program keeps changing, such as a measured temperature.
struct SimProcessValue {
    std::string Name;
    TTorviVarTyp Typ = vtReal; // bit, word, int, long or real
};

// Faults in the content of the program's file system, for tests of the link's handling of bad input.
struct SimContentFaults {
    bool EntryOutsideCode = false; // an extra file table entry points beyond the end of code memory
    bool EntryHugeSize = false;    // an extra file table entry claims a size of almost 2 GB
    bool AlcNotZip = false;        // "alc.zip" holds bytes that are no zip archive
    bool AlcTwoMembers = false;    // "alc.zip" holds two members
    bool AlcBadCrc = false;        // the member of "alc.zip" fails its CRC-32
    bool AlcBadText = false;       // the ALC text holds a line that does not parse
    bool NoAlc = false;            // the file table has no "alc.zip"
};

// One variable line of a program's allocation list.
struct SimVariable {
    std::string Name;
    std::string Description; // Windows-1252 bytes, as the controller keeps them
    TTorviVarScope Scope = vsGlobal;
    TTorviVarTyp Typ = vtWord;
    std::uint32_t Address = 0;
    std::int32_t Size = 2;       // bytes of one element
    std::int32_t ArrayCount = 1; // more than 1: an array
    std::int32_t Offset = 0;
    bool ReadOnly = false;
    bool User = true;
    bool Retentive = false;
    bool Permanent = false;

    // Whether the link reads and writes it: global, not a constant, and of width 1, 2 or 4.
    bool IsAccessible() const;
    // Bytes the link moves per element: 1, 2 or 4 (0 for the types it leaves alone).
    int WireWidth() const;
    // Data address of element Index.
    std::uint32_t ElementAddress(std::int32_t Index) const {
        return Address + static_cast<std::uint32_t>(Offset) + static_cast<std::uint32_t>(Index * Size);
    }
};

struct SimControllerConfig {
    std::uint32_t NAD = 2;
    // The loopback address the controller answers on (127.x.x.x).
    std::string Address = "127.0.0.2";
    // Serial number of the loader; the controller answers to it as NAD while its loader runs. 0 takes
    // 800000 + NAD.
    std::int32_t Serial = 0;
    // Requests whose password check value differs from this password's are refused (no password: every
    // request is taken).
    std::string Password;
    // The ping reply carries the controller's password check value (two bytes) when it has a password.
    bool PingCarriesPassword = true;
    // Pings are checked like every other request (discovery pings never are).
    bool PingChecksPassword = false;

    SimGeneration Generation = SimGeneration::Second;
    bool HasKernel = true;
    bool HasProgram = true;
    // Length of the kernel image; the first generation's must stay below 65536.
    std::size_t KernelSize = 256 * 1024;
    // Second generation: code address of the program header; 0 puts it at the first 64 KB boundary
    // behind the kernel.
    std::uint32_t ProgramHeaderAddress = 0;
    // Bytes of the program from its header to the end of its code (without the file system).
    std::size_t ProgramCodeSize = 96 * 1024;
    // The kernel header's static address fields hold the controller's address (else DHCP: zeros).
    bool StaticIP = true;
    std::uint32_t NADAlias = 0;
    std::size_t CodeMemorySize = 0x200000;

    // The program's variables: a generated set of about VariableCount lines of the given mix ...
    int VariableCount = 200;
    SimVariableMix Mix;
    // ... or exactly these lines when not empty.
    std::vector<SimVariable> Variables;
    std::vector<SimFileSpec> Files;
    // The file table lies behind the files instead of in front of them.
    bool TableBehindFiles = false;
    SimContentFaults ContentFaults;

    // Images to load instead of generating them (raw kernel and program backups).
    std::string KernelFile;
    std::string ProgramFile;

    // Variables change value every ChangeEveryMs milliseconds (0: never), ChangeCount of them at a time.
    int ChangeEveryMs = 0;
    int ChangeCount = 3;
    // When not empty, only these variables change and all others keep their values; otherwise every
    // writable variable takes its turn. A generated program holds them behind its other variables as plain
    // user variables (neither retentive nor kept in EEPROM); a program given as lines or as an image names
    // them among its own.
    std::vector<SimProcessValue> ProcessValues;
    // The answers to StartKernel and StartPLC leave this much later than others.
    int StartDelayMs = 0;

    // Seed of everything made up (image filler, values), so that a plant is the same on every run.
    std::uint32_t Seed = 1;

    SimFaults Faults;

    std::int32_t LoaderSerial() const {
        return Serial != 0 ? Serial : static_cast<std::int32_t>(800000 + NAD);
    }
};

} // namespace torvi::sim
