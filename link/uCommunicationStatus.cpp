// TCommunicator: controller status and headers.

#include "MemoryStream.h"
#include "hCodeMemory.h"
#include "uCodeImages.h"
#include "uCommunicationPrivate.h"

#include <algorithm>
#include <cstring>

namespace torvi {

namespace {

using TPlausible = bool (*)(const TABusFrameBuffer& Reply, std::size_t Count);

// A request without data whose answer is read: status and headers. With a fixed local port an answer
// shorter than MinLength is taken only when it is known to be the request's own, a copy of another
// request's answer never confirms it, and an answer that Plausible refuses may be another request's: it is
// read once more with every answer confirmed.
bool ReadWithoutData(TCommunicator& Comm, std::uint8_t Command, std::size_t MinLength,
                     TABusFrameBuffer& Reply, std::size_t& Count, TPlausible Plausible) {
    TExactRead read;
    read.Main.Command = Command;
    read.Main.MinReplyLength = MinLength;
    read.OwnAnswerOnly = true;
    if (!TCommPrivate::ReadExact(Comm, read, Reply, Count))
        return false;
    if (!TCommPrivate::FixedLocalPort(Comm) || Plausible(Reply, Count))
        return true;
    TConfirmAll confirmAll(Comm);
    return TCommPrivate::ReadExact(Comm, read, Reply, Count);
}

// The least reply lengths that can pass the reply rules: the two status bytes, the 18 bytes of a loader
// header, and a kernel header up to its program header address.
constexpr std::size_t StatusMinLength = 2;
constexpr std::size_t LoaderHeaderMinLength = 18;
constexpr std::size_t KernelHeaderMinLength = 22;

bool StatusPlausible(const TABusFrameBuffer& Reply, std::size_t Count) {
    return Count >= StatusMinLength && Reply[0] <= ssNone && Reply[1] <= psNone;
}

bool LoaderHeaderPlausible(const TABusFrameBuffer&, std::size_t Count) {
    return Count >= LoaderHeaderMinLength;
}

// The reply to a kernel-header request as a record (zeros past the reply).
TKernelHeader KernelHeaderOf(const TABusFrameBuffer& Reply) {
    TKernelHeader header;
    HeaderFromBytes(header, Reply.data(), sizeof(header));
    return header;
}

bool KernelHeaderPlausible(const TABusFrameBuffer& Reply, std::size_t) {
    return IsKernelHeaderValid(KernelHeaderOf(Reply));
}

// The kernel header of the controller; false when the exchange failed.
bool ReadKernelHeaderRecord(TCommunicator& Comm, TKernelHeader& Header) {
    TABusFrameBuffer reply{};
    std::size_t count = 0;
    if (!ReadWithoutData(Comm, cmdReadKernelHeader, KernelHeaderMinLength, reply, count,
                         KernelHeaderPlausible))
        return false;
    Header = KernelHeaderOf(reply);
    return true;
}

// A code header record read from the program header address; on failure nothing is allocated.
template <typename THeader>
bool ReadCodeHeaderRecord(TCommunicator& Comm, std::unique_ptr<THeader>& Head) {
    TMemoryStream stream;
    if (!TCommPrivate::ReadCodeHeaderBytes(Comm, sizeof(THeader), stream))
        return false;
    auto header = std::make_unique<THeader>();
    HeaderFromBytes(*header, stream.Data(), stream.Size());
    Head = std::move(header);
    return true;
}

} // namespace

bool TCommunicator::ReadKernelHeaderAnswer(TKernelHeader& Header) {
    return ReadKernelHeaderRecord(*this, Header);
}

bool TCommunicator::QueryNewPlcHeaderAddr(std::uint32_t& Address) {
    TKernelHeader header;
    if (!ReadKernelHeaderRecord(*this, header))
        return false;
    if (!IsNewKernelHeader(header) || header.plc_head_adr == 0) {
        SetLastErrorCode(ecNoKernel);
        return false;
    }
    Address = static_cast<std::uint32_t>(header.plc_head_adr);
    return true;
}

bool TCommunicator::QueryPlcHeaderAddr(std::uint32_t& Address) {
    int address = GetPlcHeaderAddr();
    // GetPlcHeaderAddr answers 0 for a failed exchange; an acknowledged answer leaves ecNone.
    if (address == 0 && LastErrorCode() != ecNone)
        return false;
    Address = static_cast<std::uint32_t>(address);
    return true;
}

bool TCommunicator::ReadStatus(TSysStatus& sys_status, TStateStatus& plc_status) {
    TABusFrameBuffer reply{};
    std::size_t count = 0;
    if (!ReadWithoutData(*this, cmdReadStatus, StatusMinLength, reply, count, StatusPlausible) ||
        count < StatusMinLength)
        return false;
    bool ok = true;
    if (reply[0] <= ssNone)
        sys_status = static_cast<TSysStatus>(reply[0]);
    else
        ok = false;
    if (reply[1] <= psNone)
        plc_status = static_cast<TStateStatus>(reply[1]);
    else
        ok = false;
    return ok;
}

bool TCommunicator::CheckIfTorviIsRunning() {
    TSysStatus sysStatus = ssLoader;
    TStateStatus plcStatus = psStop;
    return ReadStatus(sysStatus, plcStatus) && sysStatus == ssKernel && plcStatus == psRun;
}

bool TCommunicator::ReadLoaderHeader(TLoaderHeader& loaderHeader) {
    TABusFrameBuffer reply{};
    std::size_t count = 0;
    if (!ReadWithoutData(*this, cmdReadLoaderHeader, LoaderHeaderMinLength, reply, count,
                         LoaderHeaderPlausible) ||
        count < LoaderHeaderMinLength)
        return false;
    HeaderFromBytes(loaderHeader, reply.data(), sizeof(loaderHeader));
    return true;
}

bool TCommunicator::ReadKernelHeader(std::unique_ptr<TKernelHeader>& kernelHead) {
    auto header = std::make_unique<TKernelHeader>();
    if (!ReadKernelHeaderRecord(*this, *header))
        return false;
    if (!IsKernelHeaderValid(*header))
        return false;
    kernelHead = std::move(header);
    return true;
}

int TCommunicator::GetPlcHeaderAddr() {
    TKernelHeader header;
    if (!ReadKernelHeaderRecord(*this, header))
        return 0;
    return IsNewKernelHeader(header) ? header.plc_head_adr : static_cast<int>(ProgramBaseAddressOld);
}

bool TCommunicator::IsTorvi3() {
    TKernelHeader header;
    return ReadKernelHeaderRecord(*this, header) && IsNewKernelHeader(header);
}

bool TCommunicator::IsTorvi3(int nad) {
    if (!SendRequestTo(nad, cmdReadKernelHeader, nullptr, 0))
        return false;
    TABusFrameBuffer reply{};
    ReplyBytes(reply);
    return IsNewKernelHeader(KernelHeaderOf(reply));
}

bool TCommunicator::FlashInit(std::uint8_t sector_flags, std::uint8_t clear_plc_var) {
    const std::uint8_t data[2] = {sector_flags, clear_plc_var};
    return SendRequest(cmdFlashInit, data, sizeof(data));
}

bool TCommunicator::DataInit() {
    return SendRequest(cmdDataInit, nullptr, 0);
}

bool TCommunicator::IEX_Messages(int& length, std::span<std::uint8_t> buffer) {
    // The request carries the length word and that many bytes of the buffer.
    constexpr int MaxLength = static_cast<int>(ABusMaxRequestData) - 2;
    if (length < 0 || length > MaxLength || static_cast<std::size_t>(length) > buffer.size()) {
        SetLastErrorCode(ecBadParams);
        return false;
    }
    std::uint8_t data[ABusMaxRequestData];
    data[0] = static_cast<std::uint8_t>(length);
    data[1] = static_cast<std::uint8_t>(length >> 8);
    if (length > 0)
        std::memcpy(data + 2, buffer.data(), static_cast<std::size_t>(length));
    if (!SendRequest(cmdIEX_Messages, data, static_cast<std::size_t>(length) + 2))
        return false;

    TABusFrameBuffer reply;
    std::size_t n = ReplyBytes(reply);
    if (n <= 2)
        return false;
    length = reply[0] | (reply[1] << 8);
    // The bytes must be in the reply behind the length word, and fit the caller's buffer.
    auto count = static_cast<std::size_t>(length);
    if (count > n - 2 || count > buffer.size())
        return false;
    std::copy_n(reply.begin() + 2, count, buffer.begin());
    return true;
}

bool TCommunicator::ReadCodeHeader(std::unique_ptr<TCodeHeader>& CodeHead) {
    return ReadCodeHeaderRecord(*this, CodeHead);
}

bool TCommunicator::ReadCodeHeaderShort(std::unique_ptr<TCodeHeaderShort>& CodeHead) {
    return ReadCodeHeaderRecord(*this, CodeHead);
}

bool TCommunicator::CheckCode() {
    std::unique_ptr<TCodeHeaderShort> header;
    if (!ReadCodeHeaderShort(header))
        return false;
    if (IsProgramLoaded(header->empty, header->magic))
        return true;
    SetLastErrorCode(ecNoProgram);
    return false;
}

bool TCommunicator::CheckDateNotChanged() {
    std::unique_ptr<TCodeHeaderShort> header;
    if (!ReadCodeHeaderShort(header))
        return false;
    if (!IsProgramLoaded(header->empty, header->magic))
        return false;
    const bool unchanged = header->transfer_date == TransferDate();
    SetTransferDate(header->transfer_date);
    return unchanged;
}

} // namespace torvi
