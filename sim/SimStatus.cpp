// Presence, status, headers, and switching between loader, kernel and program.

#include "SimController.h"
#include "uCodeImages.h"

#include <algorithm>

namespace torvi::sim {

namespace {

// Serialises any header type that has a HeaderToBytes overload into a buffer of exactly
// sizeof(THeader) bytes, so each header reply is that long.
template <typename THeader>
std::vector<std::uint8_t> HeaderBytes(const THeader& Header) {
    std::vector<std::uint8_t> b(sizeof(THeader));
    HeaderToBytes(Header, b.data());
    return b;
}

} // namespace

// The reply carries the 16-bit password hash only when the plant asks for it and a password is
// set; otherwise the acknowledgement has no data.
SimReply SimController::OnPing(const SimRequest&) {
    std::vector<std::uint8_t> d;
    if (fConfig.PingCarriesPassword && !fConfig.Password.empty())
        PutU16(d, PasswordHash(fConfig.Password));
    return SimReply::Ack(std::move(d));
}

// Two status bytes. While the loader runs, the PLC state is simNone. Under the kernel, an invalid
// program outranks the run flag, so run or stop is reported only for a valid program.
SimReply SimController::OnReadStatus(const SimRequest&) {
    if (fLoaderRunning)
        return SimReply::Ack({simLoader, simNone});
    const SimPlcStatus plc = !ProgramValid() ? simNoValidProgram : (fPlcRunning ? simRun : simStop);
    return SimReply::Ack({simKernel, plc});
}

SimReply SimController::OnReadLoaderHeader(const SimRequest&) {
    return SimReply::Ack(HeaderBytes(fLoader));
}

// The loader header is always answered; the kernel header is refused while the loader runs.
SimReply SimController::OnReadKernelHeader(const SimRequest&) {
    if (fLoaderRunning)
        return SimReply::Refuse(md_NOKERN);
    return SimReply::Ack(HeaderBytes(fKernel));
}

// Starting the loader always succeeds and stops the program, so the kernel-only commands are
// refused until a kernel start succeeds.
SimReply SimController::OnStartLoader(const SimRequest&) {
    fLoaderRunning = true;
    fPlcRunning = false;
    ++fCounters.LoaderStarts;
    return SimReply::Ack();
}

// The start delay is added to the refusal as well as to the acknowledgement, so the reply timing
// is the same whether or not a valid kernel sits in code memory.
SimReply SimController::OnStartKernel(const SimRequest&) {
    TKernelHeader header{};
    if (!CheckKernelInMemory(header)) {
        SimReply r = SimReply::Refuse(md_NOKERN);
        r.ExtraDelayMs = fConfig.StartDelayMs;
        return r;
    }
    StartKernelFromMemory();
    SimReply r = SimReply::Ack();
    r.ExtraDelayMs = fConfig.StartDelayMs;
    return r;
}

SimReply SimController::OnStartPLC(const SimRequest&) {
    // The checks run loader first, then program, so under the loader the answer is md_NOKERN even
    // without a program.
    if (fLoaderRunning)
        return SimReply::Refuse(md_NOKERN);
    if (!ProgramValid())
        return SimReply::Refuse(md_NOPRG);
    fPlcRunning = true;
    SimReply r = SimReply::Ack();
    r.ExtraDelayMs = fConfig.StartDelayMs;
    return r;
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
    // The data begins with a little-endian byte count, and the echo is that count plus that many
    // bytes, with trailing bytes dropped. Example: 05 00 followed by 7 bytes gives a 7-byte reply
    // holding the count and the first 5 bytes.
    const std::size_t len = GetU16(R.Data, 0);
    if (R.Data.size() < 2 + len || 2 + len > MaxReplyData)
        return SimReply::Refuse(md_BADPARA);
    return SimReply::Ack({R.Data.begin(), R.Data.begin() + static_cast<std::ptrdiff_t>(2 + len)});
}

// Reads the header at KernelHeaderPosNew inside the kernel area, then checksums the image whose
// length that header gives. The result is false on anything short, invalid or mismatching, and
// Header then holds whatever was read.
bool SimController::CheckKernelInMemory(TKernelHeader& Header) const {
    if (fCode.size() < KernelBaseAddress + KernelHeaderPosNew + sizeof(TKernelHeader))
        return false;
    const auto base = fCode.begin() + KernelBaseAddress;
    TMemoryStream probe(std::vector<std::uint8_t>(base, base + KernelHeaderPosNew + sizeof(TKernelHeader)));
    ReadKernelHeaderFromStream(probe, Header);
    if (!IsKernelHeaderValid(Header))
        return false;
    // An old-style kernel keeps its length in the low 16 bits of plc_head_adr. A new one keeps it
    // in size, which must be non-negative and cover at least the header itself.
    const bool old = Header.magic == KernelMagicOld && Header.model == KernelModelOld;
    const std::size_t length =
        old ? static_cast<std::size_t>(Header.plc_head_adr & 0xFFFF) : static_cast<std::size_t>(Header.size);
    if (Header.size < 0 && !old)
        return false;
    if (length < KernelHeaderPosNew + sizeof(TKernelHeader) && !old)
        return false;
    // The image must fit in code memory after KernelBaseAddress.
    if (length > fCode.size() - KernelBaseAddress)
        return false;
    TMemoryStream image(std::vector<std::uint8_t>(base, base + static_cast<std::ptrdiff_t>(length)));
    return KernelChecksum(image) == Header.crc;
}

// When the check fails, the controller falls back to the loader with the program stopped. On
// success the cached program validity is cleared, so ProgramValid reads the program header afresh.
void SimController::StartKernelFromMemory() {
    TKernelHeader header{};
    if (!CheckKernelInMemory(header)) {
        fLoaderRunning = true;
        fPlcRunning = false;
        return;
    }
    fKernel = header;
    fLoaderRunning = false;
    fProgramValidKnown = false;
    ++fCounters.KernelStarts;
    // The program runs at once when its header asks for an automatic start.
    fPlcRunning = false;
    // The run flag follows the autostert field of the program header at the same address
    // ProgramValid checked. Without a valid program the PLC stays stopped.
    if (ProgramValid()) {
        TCodeHeader code{};
        const std::uint32_t at = ProgramHeaderLocked();
        if (at + sizeof(TCodeHeader) <= fCode.size()) {
            HeaderFromBytes(code, fCode.data() + at, sizeof(TCodeHeader));
            fPlcRunning = code.autostert != 0;
        }
    }
}

// The answer is cached until fProgramValidKnown is cleared, and the cache fields are written even
// though the method is const.
bool SimController::ProgramValid() const {
    if (fProgramValidKnown)
        return fProgramValidCache;
    fProgramValidKnown = true;
    fProgramValidCache = false;
    const std::uint32_t at = ProgramHeaderLocked();
    if (static_cast<std::size_t>(at) + sizeof(TCodeHeader) > fCode.size())
        return false;
    TCodeHeader header{};
    HeaderFromBytes(header, fCode.data() + at, sizeof(TCodeHeader));
    if (!IsProgramLoaded(header.empty, header.magic))
        return false;
    // A crc equal to CodeHeaderBlank is accepted without a checksum. Otherwise the checksum covers
    // total_size bytes, capped at ProgramChecksumMaxBytes + 16 and at what is left of code memory
    // after the header address.
    if (header.crc != CodeHeaderBlank) {
        const std::size_t size =
            std::min<std::size_t>(static_cast<std::uint32_t>(header.total_size),
                                  std::min(ProgramChecksumMaxBytes + 16, fCode.size() - at));
        TMemoryStream image(std::vector<std::uint8_t>(
            fCode.begin() + at, fCode.begin() + at + static_cast<std::ptrdiff_t>(size)));
        if (ProgramChecksum(image, header.magic) != header.crc)
            return false;
    }
    fProgramValidCache = true;
    return true;
}

} // namespace torvi::sim
