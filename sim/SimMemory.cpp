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
    const std::uint8_t Mask = R.Data[0];
    fCounters.FlashInitMasks.push_back(Mask);
    if (Mask & 1)
        return SimReply::Refuse(md_BADPARA);
    if ((Mask & 2) && !fLoaderRunning)
        return SimReply::Refuse(md_NOTREADY);
    const bool ProgramErased =
        fConfig.Generation == SimGeneration::First ? (Mask & ~3u) != 0 : (Mask & 4) != 0;
    if (fConfig.Generation == SimGeneration::First) {
        for (std::uint32_t k = 1; k < 8; ++k)
            if (Mask & (1u << k))
                EraseFlash(k * FlashBlock, (k + 1) * FlashBlock);
    } else {
        if (Mask & 2)
            EraseFlash(KernelBaseAddress, KernelRegionEnd());
        if (Mask & 4)
            EraseFlash(ProgramHeaderLocked(), ProgramHeaderLocked() + 0xE0000);
    }
    if (ProgramErased) {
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
    std::size_t Address = 0, Count = 0;
    if (!AddressAndCount(R, Unit, false, Address, Count) || Count > MaxReplyData ||
        Address + Count > Memory.size())
        return SimReply::Refuse(md_BADPARA);
    return SimReply::Ack({Memory.begin() + static_cast<std::ptrdiff_t>(Address),
                          Memory.begin() + static_cast<std::ptrdiff_t>(Address + Count)});
}

} // namespace

SimReply SimController::OnReadCode(const SimRequest& R) {
    return ReadRange(R, 256, fCode);
}

SimReply SimController::OnWriteCode(const SimRequest& R) {
    std::size_t Address = 0, Count = 0;
    if (!AddressAndCount(R, 256, true, Address, Count) || Address + Count > fCode.size() ||
        Address < KernelBaseAddress)
        return SimReply::Refuse(md_BADPARA);
    if (!fLoaderRunning && Address < KernelRegionEnd() && Address + Count > KernelBaseAddress)
        return SimReply::Refuse(md_NOTREADY);
    std::copy_n(R.Data.begin() + 4, Count, fCode.begin() + static_cast<std::ptrdiff_t>(Address));
    ++fCounters.CodePagesWritten;
    fProgramValidKnown = false;
    // A program is written with its header last: a write over the header completes (or, with a blank
    // header, begins) a program.
    const std::uint32_t Header = ProgramHeaderLocked();
    if (Address <= Header && Header < Address + Count)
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
    std::size_t Address = 0, Count = 0;
    if (!AddressAndCount(R, 1, true, Address, Count) || Address + Count > fData.size())
        return SimReply::Refuse(md_BADPARA);
    std::copy_n(R.Data.begin() + 4, Count, fData.begin() + static_cast<std::ptrdiff_t>(Address));
    return SimReply::Ack();
}

} // namespace torvi::sim
