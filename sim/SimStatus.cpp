// Presence, status, headers, and switching between loader, kernel and program.

#include "SimController.h"
#include "uCodeImages.h"

#include <algorithm>

namespace torvi::sim {

namespace {

template <typename THeader>
std::vector<std::uint8_t> HeaderBytes(const THeader& Header) {
    std::vector<std::uint8_t> B(sizeof(THeader));
    HeaderToBytes(Header, B.data());
    return B;
}

} // namespace

SimReply SimController::OnPing(const SimRequest&) {
    std::vector<std::uint8_t> D;
    if (fConfig.PingCarriesPassword && !fConfig.Password.empty())
        PutU16(D, PasswordHash(fConfig.Password));
    return SimReply::Ack(std::move(D));
}

SimReply SimController::OnReadStatus(const SimRequest&) {
    if (fLoaderRunning)
        return SimReply::Ack({simLoader, simNone});
    const SimPlcStatus Plc = !ProgramValid() ? simNoValidProgram : (fPlcRunning ? simRun : simStop);
    return SimReply::Ack({simKernel, Plc});
}

SimReply SimController::OnReadLoaderHeader(const SimRequest&) {
    return SimReply::Ack(HeaderBytes(fLoader));
}

SimReply SimController::OnReadKernelHeader(const SimRequest&) {
    if (fLoaderRunning)
        return SimReply::Refuse(md_NOKERN);
    return SimReply::Ack(HeaderBytes(fKernel));
}

SimReply SimController::OnStartLoader(const SimRequest&) {
    fLoaderRunning = true;
    fPlcRunning = false;
    ++fCounters.LoaderStarts;
    return SimReply::Ack();
}

SimReply SimController::OnStartKernel(const SimRequest&) {
    TKernelHeader Header{};
    if (!CheckKernelInMemory(Header)) {
        SimReply R = SimReply::Refuse(md_NOKERN);
        R.ExtraDelayMs = fConfig.StartDelayMs;
        return R;
    }
    StartKernelFromMemory();
    SimReply R = SimReply::Ack();
    R.ExtraDelayMs = fConfig.StartDelayMs;
    return R;
}

SimReply SimController::OnStartPLC(const SimRequest&) {
    if (fLoaderRunning)
        return SimReply::Refuse(md_NOKERN);
    if (!ProgramValid())
        return SimReply::Refuse(md_NOPRG);
    fPlcRunning = true;
    SimReply R = SimReply::Ack();
    R.ExtraDelayMs = fConfig.StartDelayMs;
    return R;
}

SimReply SimController::OnStopPLC(const SimRequest&) {
    if (fLoaderRunning)
        return SimReply::Refuse(md_NOKERN);
    fPlcRunning = false;
    return SimReply::Ack();
}

// The IEX pass-through: the controller hands the message back as it came.
SimReply SimController::OnIEXMessages(const SimRequest& R) {
    if (fLoaderRunning)
        return SimReply::Refuse(md_NOKERN);
    if (R.Data.size() < 2)
        return SimReply::Refuse(md_BADPARA);
    const std::size_t Len = GetU16(R.Data, 0);
    if (R.Data.size() < 2 + Len || 2 + Len > MaxReplyData)
        return SimReply::Refuse(md_BADPARA);
    return SimReply::Ack({R.Data.begin(), R.Data.begin() + static_cast<std::ptrdiff_t>(2 + Len)});
}

bool SimController::CheckKernelInMemory(TKernelHeader& Header) const {
    if (fCode.size() < KernelBaseAddress + KernelHeaderPosNew + sizeof(TKernelHeader))
        return false;
    const auto Base = fCode.begin() + KernelBaseAddress;
    TMemoryStream Probe(std::vector<std::uint8_t>(Base, Base + KernelHeaderPosNew + sizeof(TKernelHeader)));
    ReadKernelHeaderFromStream(Probe, Header);
    if (!IsKernelHeaderValid(Header))
        return false;
    const bool Old = Header.magic == KernelMagicOld && Header.model == KernelModelOld;
    const std::size_t Length =
        Old ? static_cast<std::size_t>(Header.plc_head_adr & 0xFFFF) : static_cast<std::size_t>(Header.size);
    if (Header.size < 0 && !Old)
        return false;
    if (Length < KernelHeaderPosNew + sizeof(TKernelHeader) && !Old)
        return false;
    if (Length > fCode.size() - KernelBaseAddress)
        return false;
    TMemoryStream Image(std::vector<std::uint8_t>(Base, Base + static_cast<std::ptrdiff_t>(Length)));
    return KernelChecksum(Image) == Header.crc;
}

void SimController::StartKernelFromMemory() {
    TKernelHeader Header{};
    if (!CheckKernelInMemory(Header)) {
        fLoaderRunning = true;
        fPlcRunning = false;
        return;
    }
    fKernel = Header;
    fLoaderRunning = false;
    fProgramValidKnown = false;
    ++fCounters.KernelStarts;
    // The program runs at once when its header asks for an automatic start.
    fPlcRunning = false;
    if (ProgramValid()) {
        TCodeHeader Code{};
        const std::uint32_t At = ProgramHeaderLocked();
        if (At + sizeof(TCodeHeader) <= fCode.size()) {
            HeaderFromBytes(Code, fCode.data() + At, sizeof(TCodeHeader));
            fPlcRunning = Code.autostert != 0;
        }
    }
}

bool SimController::ProgramValid() const {
    if (fProgramValidKnown)
        return fProgramValidCache;
    fProgramValidKnown = true;
    fProgramValidCache = false;
    const std::uint32_t At = ProgramHeaderLocked();
    if (static_cast<std::size_t>(At) + sizeof(TCodeHeader) > fCode.size())
        return false;
    TCodeHeader Header{};
    HeaderFromBytes(Header, fCode.data() + At, sizeof(TCodeHeader));
    if (!IsProgramLoaded(Header.empty, Header.magic))
        return false;
    if (Header.crc != CodeHeaderBlank) {
        const std::size_t Size =
            std::min<std::size_t>(static_cast<std::uint32_t>(Header.total_size),
                                  std::min(ProgramChecksumMaxBytes + 16, fCode.size() - At));
        TMemoryStream Image(std::vector<std::uint8_t>(
            fCode.begin() + At, fCode.begin() + At + static_cast<std::ptrdiff_t>(Size)));
        if (ProgramChecksum(Image, Header.magic) != Header.crc)
            return false;
    }
    fProgramValidCache = true;
    return true;
}

} // namespace torvi::sim
