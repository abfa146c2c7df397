// Building a controller's memories: loader, kernel image, program image with its file system behind it.

#include "SimController.h"
#include "SimRandom.h"
#include "uCodeImages.h"

#include <algorithm>
#include <stdexcept>

namespace torvi::sim {

namespace {

std::uint32_t IPNumber(const std::string& Dotted) {
    std::uint32_t v = 0;
    unsigned part = 0;
    // The appended dot makes the last part get shifted in like the others.
    for (char c : Dotted + ".") {
        if (c == '.') {
            v = (v << 8) | (part & 0xFF);
            part = 0;
        } else if (c >= '0' && c <= '9') {
            part = part * 10 + static_cast<unsigned>(c - '0');
        }
    }
    return v;
}

// Reads a whole file into bytes; a file that cannot be read ends the build with an exception
// naming it.
std::vector<std::uint8_t> LoadImage(const std::string& FileName) {
    TMemoryStream s;
    if (!s.LoadFromFile(FileName))
        throw std::runtime_error("cannot read image file " + FileName);
    return s.Bytes();
}

// Each entry of the file table takes this many bytes. ProgramLengthLocked steps through the table
// by this amount and reads each entry's end from the words at offsets 34 and 38.
constexpr std::uint32_t FileTableEntrySize = 46;
// Largest program image, files included: BuildProgramImage refuses anything larger, and
// ProgramLengthLocked caps its result here.
constexpr std::size_t ProgramCeiling = 0xE0000;

} // namespace

void SimController::BuildMemories() {
    // Accepted sizes run from 0x40000 to 0x1000000 bytes, both ends included.
    if (fConfig.CodeMemorySize < 0x40000 || fConfig.CodeMemorySize > 0x1000000)
        throw std::runtime_error("code memory size must lie between 256 KB and 16 MB");
    // Code memory starts fully erased, so only the loader, kernel and program ranges written below
    // differ from Erased.
    fCode.assign(fConfig.CodeMemorySize, Erased);
    fData.assign(DataMemorySize, 0);
    // The loader area gets pseudo-random bytes seeded from the seed and the NAD, so the
    // controllers of one plant differ while each run repeats the same bytes.
    SimRandom fill(fConfig.Seed ^ (fConfig.NAD << 8));
    fill.Fill(fCode, 0, KernelBaseAddress); // the loader

    fLoader = {};
    fLoader.version_major = 2;
    fLoader.version_minor = 4;
    fLoader.signature = 0x54525649;
    fLoader.auth_date = static_cast<std::int32_t>(EncodeDosDateTime(2019, 11, 4, 8, 0, 0));
    fLoader.serial = fConfig.LoaderSerial();
    fLoader.approval = 1;
    fLoader.authority = 7;

    // Kernel.
    std::vector<std::uint8_t> kernel;
    // A kernel file takes precedence over a built kernel. With neither, the kernel is empty and
    // its area stays erased.
    if (!fConfig.KernelFile.empty())
        kernel = LoadImage(fConfig.KernelFile);
    else if (fConfig.HasKernel)
        kernel = BuildKernelImage();
    // The check runs before the copy, so an oversized image throws instead of writing past the end
    // of code memory.
    if (KernelBaseAddress + kernel.size() > fCode.size())
        throw std::runtime_error("the kernel image does not fit into code memory");
    std::copy(kernel.begin(), kernel.end(), fCode.begin() + KernelBaseAddress);
    fKernel = {};
    // Reads back what now sits in memory. If the check fails, fKernel stays all zero, so its magic
    // cannot select the kernel's program address below.
    TKernelHeader inMemory{};
    if (CheckKernelInMemory(inMemory))
        fKernel = inMemory;
    std::uint32_t programAt = ProgramBaseAddressOld;
    if (fConfig.Generation == SimGeneration::Second) {
        // For the second generation, the program goes at the kernel header's program address when
        // the kernel carries the new magic, else at the configured address, else at the kernel's
        // end rounded up to the next 64 KB: a kernel ending at 0x2C010 puts the program at
        // 0x30000. The first generation always uses ProgramBaseAddressOld.
        programAt =
            fKernel.magic == KernelMagicNew ? static_cast<std::uint32_t>(fKernel.plc_head_adr)
            : fConfig.ProgramHeaderAddress
                ? fConfig.ProgramHeaderAddress
                : (KernelBaseAddress + static_cast<std::uint32_t>(fConfig.KernelSize) + 0xFFFF) & ~0xFFFFu;
    }

    // Program, file system and variables.
    fVariables.clear();
    // A program file is copied as it is, and its variables are read out of it. A generated program
    // starts from generated variables instead. With neither, that area stays erased and there are
    // no variables.
    if (!fConfig.ProgramFile.empty()) {
        const std::vector<std::uint8_t> program = LoadImage(fConfig.ProgramFile);
        if (programAt + program.size() > fCode.size())
            throw std::runtime_error("the program image does not fit into code memory");
        std::copy(program.begin(), program.end(), fCode.begin() + programAt);
        DeriveVariablesFromProgram();
    } else if (fConfig.HasProgram) {
        GenerateVariables();
        BuildAlc();
        // BuildProgramImage throws by itself when the image would pass the end of code memory, so
        // no check is repeated here.
        const std::vector<std::uint8_t> program = BuildProgramImage(programAt);
        std::copy(program.begin(), program.end(), fCode.begin() + programAt);
    }
    InitialValues();
    // Any cached verdict on the program is dropped, so the next check looks at the bytes just
    // written.
    fProgramValidKnown = false;
    StartKernelFromMemory();
}

// Builds a made-up kernel image: pseudo-random bytes with a header at the position the generation
// expects, after which WriteKernelHeader fills in the checksum.
std::vector<std::uint8_t> SimController::BuildKernelImage() const {
    const bool old = fConfig.Generation == SimGeneration::First;
    std::size_t length = fConfig.KernelSize;
    // First-generation lengths are capped at 0xFFF0, so the length fits in the 16 bits of
    // plc_head_adr that KernelImage reads back.
    if (old)
        length = std::min<std::size_t>(length, 0xFFF0);
    // The image is never shorter than the new header position plus one header, so the header
    // always lies inside it, even for a requested size of zero.
    length = std::max<std::size_t>(length, KernelHeaderPosNew + sizeof(TKernelHeader));
    std::vector<std::uint8_t> image(length);
    SimRandom fill(fConfig.Seed * 31 + fConfig.NAD);
    fill.Fill(image, 0, length);

    const std::uint32_t built = EncodeDosDateTime(2023, 6, 12, 14, 22, 8);
    TKernelHeader h{};
    h.majorversion = old ? 1 : 3;
    h.minorversion = old ? 9 : 2;
    h.release = old ? 4 : 17;
    h.magic = old ? KernelMagicOld : KernelMagicNew;
    h.model = old ? KernelModelOld : 12;
    // The first generation keeps a date in size and the image length in plc_head_adr. The second
    // keeps the length in size and the program header address in plc_head_adr, rounded to 64 KB in
    // the same way as in BuildMemories.
    if (old) {
        h.size = static_cast<std::int32_t>(built);
        h.plc_head_adr = static_cast<std::int32_t>(length);
    } else {
        h.size = static_cast<std::int32_t>(length);
        h.transfer = static_cast<std::int32_t>(EncodeDosDateTime(2024, 2, 20, 10, 5, 30));
        h.plc_head_adr = static_cast<std::int32_t>(
            fConfig.ProgramHeaderAddress
                ? fConfig.ProgramHeaderAddress
                : (KernelBaseAddress + static_cast<std::uint32_t>(length) + 0xFFFF) & ~0xFFFFu);
    }
    h.iex_baudrate = 19200;
    h.NAD_Alias = fConfig.NADAlias;
    // Without a static address, these network fields stay zero from the value initialisation.
    if (fConfig.StaticIP) {
        h.ip_address = IPNumber(fConfig.Address);
        h.subnet_mask = 0xFF000000u;
        h.gateway = IPNumber("127.0.0.1");
        h.dns_server = 0;
    }
    h.push_port = 8443;

    // Place the header where the image rules look for it, then let them fill in the checksum.
    const std::size_t at = old ? KernelHeaderPosOld : KernelHeaderPosNew;
    if (!old)
        image[KernelHeaderPosOld + 16] = 0; // never let made-up bytes at 288 read as an old header
    HeaderToBytes(h, image.data() + at);
    TMemoryStream s(std::move(image));
    WriteKernelHeader(s, h);
    return s.Bytes();
}

std::vector<std::uint8_t> SimController::BuildProgramImage(std::uint32_t HeaderAddress) {
    // The code part is at least one header long, and the file table begins at the next multiple of
    // 4 after it: 131075 bytes of code put the table at offset 131076.
    const std::size_t codeSize = std::max<std::size_t>(fConfig.ProgramCodeSize, sizeof(TCodeHeader));
    const std::uint32_t tableOffset = static_cast<std::uint32_t>((codeSize + 3) & ~std::size_t{3});
    std::size_t entryCount = 0;
    std::uint32_t tableAddress = 0;
    // BuildFileSystem is given the absolute address where its bytes will land, and it reports the
    // entry count and the table's address for the header.
    const std::vector<std::uint8_t> files =
        BuildFileSystem(HeaderAddress + tableOffset, entryCount, tableAddress);

    std::vector<std::uint8_t> image(tableOffset + files.size(), 0);
    SimRandom fill(fConfig.Seed * 17 + fConfig.NAD);
    // Only the bytes from the end of the header to codeSize get random content. The header area
    // and the padding up to tableOffset stay zero until the header is written.
    fill.Fill(image, sizeof(TCodeHeader), codeSize);
    std::copy(files.begin(), files.end(), image.begin() + tableOffset);
    // Checked after the image is assembled, because only then is the total size with files known.
    if (image.size() > ProgramCeiling || HeaderAddress + image.size() > fCode.size())
        throw std::runtime_error("controller " + std::to_string(fConfig.NAD) +
                                 ": the program with its files does not fit into code memory");

    TCodeHeader h{};
    h.empty = 0;
    h.magic = static_cast<std::uint16_t>(ProgramMagic32);
    // These three fields take the generator's next values after the fill, so they repeat for a
    // given seed and NAD.
    h.code_crc = static_cast<std::uint16_t>(fill.Next());
    h.alloc_crc = static_cast<std::uint16_t>(fill.Next());
    h.retentive_crc = static_cast<std::uint16_t>(fill.Next());
    h.transfer_date = static_cast<std::int32_t>(EncodeDosDateTime(2024, 9, 3, 16, 41, 12));
    // total_size counts the code alone; ProgramLengthLocked uses it as the length when file_count
    // is zero.
    h.total_size = static_cast<std::int32_t>(codeSize);
    h.slot_count = 4;
    h.socket_count = 2;
    h.file_size = static_cast<std::int32_t>(files.size());
    h.task_count = 3;
    h.autostert = 1;
    h.file_adr = static_cast<std::int32_t>(tableAddress);
    h.file_count = static_cast<std::uint16_t>(entryCount);
    h.com1_baudrate = 9600;
    h.password_level = fConfig.Password.empty() ? 0 : 1;
    h.password_hash = PasswordHash(fConfig.Password);
    // The header goes into the bytes first, so that ProgramChecksum sees every other field. The
    // checksum is then stored through the short header write.
    HeaderToBytes(h, image.data());
    TMemoryStream s(std::move(image));
    h.crc = ProgramChecksum(s, ProgramMagic32);
    WriteCodeHeaderShort(s, ShortHeaderOf(h));
    return s.Bytes();
}

// Length of the program with its file system, reckoned as a backup reckons it: the code alone without
// files; else up to the furthest end of a file or of a file table behind the files (ends of 2 GB and more
// left out), at most 0xE0000 bytes and 0xE0000 when that end lies before the program.
std::size_t SimController::ProgramLengthLocked() const {
    const std::uint32_t at = ProgramHeaderLocked();
    if (at + sizeof(TCodeHeader) > fCode.size())
        return 0;
    TCodeHeader h{};
    HeaderFromBytes(h, fCode.data() + at, sizeof(TCodeHeader));
    if (!IsProgramLoaded(h.empty, h.magic))
        return 0;
    // Without files, the length is total_size alone.
    std::uint32_t length = static_cast<std::uint32_t>(h.total_size);
    if (h.file_count != 0) {
        std::uint32_t end = 0;
        const std::uint32_t table = static_cast<std::uint32_t>(h.file_adr);
        for (std::uint32_t i = 0; i < h.file_count; ++i) {
            const std::uint32_t e = table + i * FileTableEntrySize;
            // The two words of each entry add up to the address where that file ends.
            const std::uint32_t sum = ReadCodeU32(e + 34) + ReadCodeU32(e + 38);
            if (sum < 0x80000000u)
                end = std::max(end, sum);
        }
        // This subtraction is unsigned, so an end below the program's header wraps to a huge
        // value, which the next test turns into the ceiling.
        length = end - at;
        if (end == 0 || length > ProgramCeiling) {
            length = ProgramCeiling;
        } else {
            // Computed in 64 bits, so a large table address plus its entries cannot wrap.
            const std::uint64_t tableEnd =
                std::uint64_t{table} + std::uint64_t{h.file_count} * FileTableEntrySize;
            if (tableEnd > end)
                length = static_cast<std::uint32_t>(std::min<std::uint64_t>(tableEnd - at, ProgramCeiling));
        }
    }
    // The length never runs past the end of code memory.
    return std::min<std::size_t>(length, fCode.size() - at);
}

// Copies the kernel out of code memory, taking its length from the header as BuildKernelImage
// wrote it: the low 16 bits of plc_head_adr for an old kernel, or size for a new one.
std::vector<std::uint8_t> SimController::KernelImage() const {
    std::lock_guard lock(fMutex);
    TKernelHeader h{};
    const auto base = fCode.begin() + KernelBaseAddress;
    // Only the bytes up to the end of the new header position are probed, which is enough for
    // either header position.
    TMemoryStream probe(std::vector<std::uint8_t>(base, base + KernelHeaderPosNew + sizeof(TKernelHeader)));
    ReadKernelHeaderFromStream(probe, h);
    const bool old = h.magic == KernelMagicOld && h.model == KernelModelOld;
    std::size_t length =
        old ? static_cast<std::size_t>(h.plc_head_adr & 0xFFFF) : static_cast<std::uint32_t>(h.size);
    length = std::min(length, fCode.size() - KernelBaseAddress);
    return {base, base + static_cast<std::ptrdiff_t>(length)};
}

std::vector<std::uint8_t> SimController::ProgramImage() const {
    std::lock_guard lock(fMutex);
    // Both helpers expect the lock to be held already. A length of 0 gives an empty image.
    const std::uint32_t at = ProgramHeaderLocked();
    const std::size_t length = ProgramLengthLocked();
    return {fCode.begin() + at, fCode.begin() + at + static_cast<std::ptrdiff_t>(length)};
}

} // namespace torvi::sim
