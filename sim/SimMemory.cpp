// Code and data memory: flash erase, page reads and writes, data blocks.

#include "SimController.h"

#include <algorithm>

namespace torvi::sim {

namespace {

constexpr std::uint32_t FlashBlock = 0x10000;

} // namespace

// End of the kernel's part of code memory: the program header address of the second generation, the
// first generation's program base otherwise.
std::uint32_t SimController::KernelRegionEnd() const {
    if (fConfig.Generation == SimGeneration::First)
        return ProgramBaseAddressOld;
    return std::max(ProgramHeaderLocked(), KernelBaseAddress + FlashBlock);
}

void SimController::EraseFlash(std::uint32_t From, std::uint32_t To) {
    To = static_cast<std::uint32_t>(std::min<std::size_t>(To, fCode.size()));
    if (From < To)
        std::fill(fCode.begin() + From, fCode.begin() + To, Erased);
    fProgramValidKnown = false;
}

// Byte 0 names the flash blocks to erase, byte 1 asks to clear the program's variables (this controller
// keeps them). First generation: bit k is the 64 KB block k. Second generation: bit 1 is the kernel's part
// of code memory, bit 2 the program's (from its header up to the 0xE0000 ceiling). The loader's block is
// never erased, and the running kernel's part only while the loader runs.
SimReply SimController::OnFlashInit(const SimRequest& R) {
    if (R.Data.size() < 2)
        return SimReply::Refuse(md_BADPARA);
    const std::uint8_t mask = R.Data[0];
    fCounters.FlashInitMasks.push_back(mask);
    if (mask & 1)
        return SimReply::Refuse(md_BADPARA);
    if ((mask & 2) && !fLoaderRunning)
        return SimReply::Refuse(md_NOTREADY);
    const bool programErased =
        fConfig.Generation == SimGeneration::First ? (mask & ~3u) != 0 : (mask & 4) != 0;
    if (fConfig.Generation == SimGeneration::First) {
        for (std::uint32_t k = 1; k < 8; ++k)
            if (mask & (1u << k))
                EraseFlash(k * FlashBlock, (k + 1) * FlashBlock);
    } else {
        if (mask & 2)
            EraseFlash(KernelBaseAddress, KernelRegionEnd());
        if (mask & 4)
            EraseFlash(ProgramHeaderLocked(), ProgramHeaderLocked() + 0xE0000);
    }
    if (programErased) {
        fPlcRunning = false;
        ProgramChangedLocked();
    }
    return SimReply::Ack();
}

namespace {

// Address and count of a memory request; the address is the 16-bit field times Unit (256 for code pages,
// 1 for data bytes). False when the request is too short, or a write lacks its bytes.
bool AddressAndCount(const SimRequest& R, std::size_t Unit, bool Write, std::size_t& Address,
                     std::size_t& Count) {
    if (R.Data.size() < 4)
        return false;
    Address = std::size_t{GetU16(R.Data, 0)} * Unit;
    Count = GetU16(R.Data, 2);
    return !Write || R.Data.size() >= 4 + Count;
}

SimReply ReadRange(const SimRequest& R, std::size_t Unit, const std::vector<std::uint8_t>& Memory) {
    std::size_t address = 0, count = 0;
    if (!AddressAndCount(R, Unit, false, address, count) || count > MaxReplyData ||
        address + count > Memory.size())
        return SimReply::Refuse(md_BADPARA);
    return SimReply::Ack({Memory.begin() + static_cast<std::ptrdiff_t>(address),
                          Memory.begin() + static_cast<std::ptrdiff_t>(address + count)});
}

} // namespace

SimReply SimController::OnReadCode(const SimRequest& R) {
    return ReadRange(R, 256, fCode);
}

SimReply SimController::OnWriteCode(const SimRequest& R) {
    std::size_t address = 0, count = 0;
    if (!AddressAndCount(R, 256, true, address, count) || address + count > fCode.size() ||
        address < KernelBaseAddress)
        return SimReply::Refuse(md_BADPARA);
    if (!fLoaderRunning && address < KernelRegionEnd() && address + count > KernelBaseAddress)
        return SimReply::Refuse(md_NOTREADY);
    std::copy_n(R.Data.begin() + 4, count, fCode.begin() + static_cast<std::ptrdiff_t>(address));
    ++fCounters.CodePagesWritten;
    fProgramValidKnown = false;
    // A program is written with its header last: a write over the header completes (or, with a blank
    // header, begins) a program.
    const std::uint32_t header = ProgramHeaderLocked();
    if (address <= header && header < address + count)
        ProgramChangedLocked();
    return SimReply::Ack();
}

// The variables are those of the program in code memory: a valid program's allocation list names them,
// an erased or half-written program has none. Data memory keeps its bytes, as the controller does.
void SimController::ProgramChangedLocked() {
    fProgramValidKnown = false;
    if (!ProgramValid() || !DeriveVariablesFromProgram()) {
        fVariables.clear();
        fAlcText.clear();
        fAlcZip.clear();
    }
    fNextChange = 0;
}

SimReply SimController::OnDataInit(const SimRequest&) {
    if (fLoaderRunning)
        return SimReply::Refuse(md_NOKERN);
    std::fill(fData.begin(), fData.end(), std::uint8_t{0});
    return SimReply::Ack();
}

SimReply SimController::OnReadData(const SimRequest& R) {
    if (fLoaderRunning)
        return SimReply::Refuse(md_NOKERN);
    return ReadRange(R, 1, fData);
}

SimReply SimController::OnWriteData(const SimRequest& R) {
    if (fLoaderRunning)
        return SimReply::Refuse(md_NOKERN);
    std::size_t address = 0, count = 0;
    if (!AddressAndCount(R, 1, true, address, count) || address + count > fData.size())
        return SimReply::Refuse(md_BADPARA);
    std::copy_n(R.Data.begin() + 4, count, fData.begin() + static_cast<std::ptrdiff_t>(address));
    return SimReply::Ack();
}

} // namespace torvi::sim
