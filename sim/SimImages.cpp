// Building a controller's memories: loader, kernel image, program image with its file system behind it.

#include "SimController.h"
#include "SimRandom.h"
#include "uCodeImages.h"

#include <algorithm>
#include <stdexcept>

namespace torvi::sim {

namespace {

std::uint32_t IPNumber(const std::string& Dotted) {
    std::uint32_t V = 0;
    unsigned Part = 0;
    for (char C : Dotted + ".") {
        if (C == '.') {
            V = (V << 8) | (Part & 0xFF);
            Part = 0;
        } else if (C >= '0' && C <= '9') {
            Part = Part * 10 + static_cast<unsigned>(C - '0');
        }
    }
    return V;
}

std::vector<std::uint8_t> LoadImage(const std::string& FileName) {
    TMemoryStream S;
    if (!S.LoadFromFile(FileName))
        throw std::runtime_error("cannot read image file " + FileName);
    return S.Bytes();
}

constexpr std::uint32_t FileTableEntrySize = 46;
constexpr std::size_t ProgramCeiling = 0xE0000;

} // namespace

void SimController::BuildMemories() {
    if (fConfig.CodeMemorySize < 0x40000 || fConfig.CodeMemorySize > 0x1000000)
        throw std::runtime_error("code memory size must lie between 256 KB and 16 MB");
    fCode.assign(fConfig.CodeMemorySize, Erased);
    fData.assign(DataMemorySize, 0);
    SimRandom Fill(fConfig.Seed ^ (fConfig.NAD << 8));
    Fill.Fill(fCode, 0, KernelBaseAddress); // the loader

    fLoader = {};
    fLoader.version_major = 2;
    fLoader.version_minor = 4;
    fLoader.signature = 0x54525649;
    fLoader.auth_date = static_cast<std::int32_t>(EncodeDosDateTime(2019, 11, 4, 8, 0, 0));
    fLoader.serial = fConfig.LoaderSerial();
    fLoader.approval = 1;
    fLoader.authority = 7;

    // Kernel.
    std::vector<std::uint8_t> Kernel;
    if (!fConfig.KernelFile.empty())
        Kernel = LoadImage(fConfig.KernelFile);
    else if (fConfig.HasKernel)
        Kernel = BuildKernelImage();
    if (KernelBaseAddress + Kernel.size() > fCode.size())
        throw std::runtime_error("the kernel image does not fit into code memory");
    std::copy(Kernel.begin(), Kernel.end(), fCode.begin() + KernelBaseAddress);
    fKernel = {};
    TKernelHeader InMemory{};
    if (CheckKernelInMemory(InMemory))
        fKernel = InMemory;
    std::uint32_t ProgramAt = ProgramBaseAddressOld;
    if (fConfig.Generation == SimGeneration::Second) {
        ProgramAt =
            fKernel.magic == KernelMagicNew ? static_cast<std::uint32_t>(fKernel.plc_head_adr)
            : fConfig.ProgramHeaderAddress
                ? fConfig.ProgramHeaderAddress
                : (KernelBaseAddress + static_cast<std::uint32_t>(fConfig.KernelSize) + 0xFFFF) & ~0xFFFFu;
    }

    // Program, file system and variables.
    fVariables.clear();
    if (!fConfig.ProgramFile.empty()) {
        const std::vector<std::uint8_t> Program = LoadImage(fConfig.ProgramFile);
        if (ProgramAt + Program.size() > fCode.size())
            throw std::runtime_error("the program image does not fit into code memory");
        std::copy(Program.begin(), Program.end(), fCode.begin() + ProgramAt);
        DeriveVariablesFromProgram();
    } else if (fConfig.HasProgram) {
        GenerateVariables();
        BuildAlc();
        const std::vector<std::uint8_t> Program = BuildProgramImage(ProgramAt);
        std::copy(Program.begin(), Program.end(), fCode.begin() + ProgramAt);
    }
    InitialValues();
    fProgramValidKnown = false;
    StartKernelFromMemory();
}

std::vector<std::uint8_t> SimController::BuildKernelImage() const {
    const bool Old = fConfig.Generation == SimGeneration::First;
    std::size_t Length = fConfig.KernelSize;
    if (Old)
        Length = std::min<std::size_t>(Length, 0xFFF0);
    Length = std::max<std::size_t>(Length, KernelHeaderPosNew + sizeof(TKernelHeader));
    std::vector<std::uint8_t> Image(Length);
    SimRandom Fill(fConfig.Seed * 31 + fConfig.NAD);
    Fill.Fill(Image, 0, Length);

    const std::uint32_t Built = EncodeDosDateTime(2023, 6, 12, 14, 22, 8);
    TKernelHeader H{};
    H.majorversion = Old ? 1 : 3;
    H.minorversion = Old ? 9 : 2;
    H.release = Old ? 4 : 17;
    H.magic = Old ? KernelMagicOld : KernelMagicNew;
    H.model = Old ? KernelModelOld : 12;
    if (Old) {
        H.size = static_cast<std::int32_t>(Built);
        H.plc_head_adr = static_cast<std::int32_t>(Length);
    } else {
        H.size = static_cast<std::int32_t>(Length);
        H.transfer = static_cast<std::int32_t>(EncodeDosDateTime(2024, 2, 20, 10, 5, 30));
        H.plc_head_adr = static_cast<std::int32_t>(
            fConfig.ProgramHeaderAddress
                ? fConfig.ProgramHeaderAddress
                : (KernelBaseAddress + static_cast<std::uint32_t>(Length) + 0xFFFF) & ~0xFFFFu);
    }
    H.iex_baudrate = 19200;
    H.NAD_Alias = fConfig.NADAlias;
    if (fConfig.StaticIP) {
        H.ip_address = IPNumber(fConfig.Address);
        H.subnet_mask = 0xFF000000u;
        H.gateway = IPNumber("127.0.0.1");
        H.dns_server = 0;
    }
    H.push_port = 8443;

    // Place the header where the image rules look for it, then let them fill in the checksum.
    const std::size_t At = Old ? KernelHeaderPosOld : KernelHeaderPosNew;
    if (!Old)
        Image[KernelHeaderPosOld + 16] = 0; // never let made-up bytes at 288 read as an old header
    HeaderToBytes(H, Image.data() + At);
    TMemoryStream S(std::move(Image));
    WriteKernelHeader(S, H);
    return S.Bytes();
}

std::vector<std::uint8_t> SimController::BuildProgramImage(std::uint32_t HeaderAddress) {
    const std::size_t CodeSize = std::max<std::size_t>(fConfig.ProgramCodeSize, sizeof(TCodeHeader));
    const std::uint32_t TableOffset = static_cast<std::uint32_t>((CodeSize + 3) & ~std::size_t{3});
    std::size_t EntryCount = 0;
    const std::vector<std::uint8_t> Files = BuildFileSystem(HeaderAddress + TableOffset, EntryCount);

    std::vector<std::uint8_t> Image(TableOffset + Files.size(), 0);
    SimRandom Fill(fConfig.Seed * 17 + fConfig.NAD);
    Fill.Fill(Image, sizeof(TCodeHeader), CodeSize);
    std::copy(Files.begin(), Files.end(), Image.begin() + TableOffset);
    if (Image.size() > ProgramCeiling || HeaderAddress + Image.size() > fCode.size())
        throw std::runtime_error("controller " + std::to_string(fConfig.NAD) +
                                 ": the program with its files does not fit into code memory");

    TCodeHeader H{};
    H.empty = 0;
    H.magic = static_cast<std::uint16_t>(ProgramMagic32);
    H.code_crc = static_cast<std::uint16_t>(Fill.Next());
    H.alloc_crc = static_cast<std::uint16_t>(Fill.Next());
    H.retentive_crc = static_cast<std::uint16_t>(Fill.Next());
    H.transfer_date = static_cast<std::int32_t>(EncodeDosDateTime(2024, 9, 3, 16, 41, 12));
    H.total_size = static_cast<std::int32_t>(CodeSize);
    H.slot_count = 4;
    H.socket_count = 2;
    H.file_size = static_cast<std::int32_t>(Files.size());
    H.task_count = 3;
    H.autostert = 1;
    H.file_adr = static_cast<std::int32_t>(HeaderAddress + TableOffset);
    H.file_count = static_cast<std::uint16_t>(EntryCount);
    H.com1_baudrate = 9600;
    H.password_level = fConfig.Password.empty() ? 0 : 1;
    H.password_hash = PasswordHash(fConfig.Password);
    HeaderToBytes(H, Image.data());
    TMemoryStream S(std::move(Image));
    H.crc = ProgramChecksum(S, ProgramMagic32);
    WriteCodeHeaderShort(S, ShortHeaderOf(H));
    return S.Bytes();
}

// Length of the program with its file system, reckoned as a backup reckons it: the code alone without
// files; else up to the furthest end of a file (ends of 2 GB and more left out), at most 0xE0000 bytes
// and 0xE0000 when that end lies before the program.
std::size_t SimController::ProgramLengthLocked() const {
    const std::uint32_t At = ProgramHeaderLocked();
    if (At + sizeof(TCodeHeader) > fCode.size())
        return 0;
    TCodeHeader H{};
    HeaderFromBytes(H, fCode.data() + At, sizeof(TCodeHeader));
    if (!IsProgramLoaded(H.empty, H.magic))
        return 0;
    std::uint32_t Length = static_cast<std::uint32_t>(H.total_size);
    if (H.file_count != 0) {
        std::uint32_t End = 0;
        const std::uint32_t Table = static_cast<std::uint32_t>(H.file_adr);
        for (std::uint32_t i = 0; i < H.file_count; ++i) {
            const std::uint32_t E = Table + i * FileTableEntrySize;
            const std::uint32_t Sum = ReadCodeU32(E + 34) + ReadCodeU32(E + 38);
            if (Sum < 0x80000000u)
                End = std::max(End, Sum);
        }
        Length = End - At;
        if (End == 0 || Length > ProgramCeiling)
            Length = ProgramCeiling;
    }
    return std::min<std::size_t>(Length, fCode.size() - At);
}

std::vector<std::uint8_t> SimController::KernelImage() const {
    std::lock_guard Lock(fMutex);
    TKernelHeader H{};
    const auto Base = fCode.begin() + KernelBaseAddress;
    TMemoryStream Probe(std::vector<std::uint8_t>(Base, Base + KernelHeaderPosNew + sizeof(TKernelHeader)));
    ReadKernelHeaderFromStream(Probe, H);
    const bool Old = H.magic == KernelMagicOld && H.model == KernelModelOld;
    std::size_t Length =
        Old ? static_cast<std::size_t>(H.plc_head_adr & 0xFFFF) : static_cast<std::uint32_t>(H.size);
    Length = std::min(Length, fCode.size() - KernelBaseAddress);
    return {Base, Base + static_cast<std::ptrdiff_t>(Length)};
}

std::vector<std::uint8_t> SimController::ProgramImage() const {
    std::lock_guard Lock(fMutex);
    const std::uint32_t At = ProgramHeaderLocked();
    const std::size_t Length = ProgramLengthLocked();
    return {fCode.begin() + At, fCode.begin() + At + static_cast<std::ptrdiff_t>(Length)};
}

} // namespace torvi::sim
