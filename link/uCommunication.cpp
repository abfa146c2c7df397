// TCommunicator: socket, exchange, discovery, start and stop commands, progress and the A-bus log.

#include "uCommunicationPrivate.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <unistd.h>

namespace torvi {

namespace {

constexpr const char* LimitedBroadcast = "255.255.255.255";

std::uint32_t SteadyTickCount() {
    using namespace std::chrono;
    return static_cast<std::uint32_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// "a-bus.log" in the folder of the program's executable.
std::string DefaultLogFileName() {
    std::string folder = ".";
    char path[4096];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length > 0) {
        const std::string exe(path, static_cast<std::size_t>(length));
        const auto slash = exe.rfind('/');
        if (slash != std::string::npos)
            folder = exe.substr(0, slash);
    }
    return folder + "/a-bus.log";
}

// The local date and time as "yyyy-mm-dd hh:mm:ss.zzz ".
std::string LogTimeStamp() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t seconds = system_clock::to_time_t(now);
    const auto millis = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d ", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(millis));
    return text;
}

// Where a frame may start in a datagram: the index of the first byte AA followed by 55 (the first "AA55"
// at a byte boundary of its hex text); NoFrameStart when none.
constexpr std::size_t NoFrameStart = std::string::npos;
std::size_t FindFrameStart(std::span<const std::uint8_t> bytes) {
    for (std::size_t i = 0; i + 1 < bytes.size(); ++i)
        if (bytes[i] == 0xAA && bytes[i + 1] == 0x55)
            return i;
    return NoFrameStart;
}

// A whole frame at the front of Bytes whose checksum holds, as ParseABusFrame would take it from the front
// of the same bytes' hex text: its length in bytes, else 0.
std::size_t FrameAtFront(std::span<const std::uint8_t> Bytes) {
    if (Bytes.size() < ABusFrameOverhead || Bytes[0] != 0xAA || Bytes[1] != 0x55)
        return 0;
    const std::size_t length = Bytes[2] | std::size_t{Bytes[3]} << 8;
    if (length < ABusMinLength || length > ABusMaxLength || Bytes.size() < length + ABusFrameOverhead)
        return 0;
    const std::size_t counted = length + 12;
    const auto expected = static_cast<std::uint16_t>(Bytes[counted] | Bytes[counted + 1] << 8);
    if (ABusChecksum(Bytes.first(counted)) != expected)
        return 0;
    return length + ABusFrameOverhead;
}

std::uint32_t LE32(std::span<const std::uint8_t> Bytes, std::size_t At) {
    return Bytes[At] | std::uint32_t{Bytes[At + 1]} << 8 | std::uint32_t{Bytes[At + 2]} << 16 |
           std::uint32_t{Bytes[At + 3]} << 24;
}

std::string Format(const char* direction, const std::string& fromIP, int fromPort, const std::string& toIP,
                   int toPort, const std::string& hex) {
    return std::string(direction) + " (" + fromIP + ":" + std::to_string(fromPort) + "->" + toIP + ":" +
           std::to_string(toPort) + "): " + hex;
}

} // namespace

TErrorCode ErrorCodeOfDirection(TMessageDirection Direction) {
    if (Direction == md_ACK)
        return ecNone;
    if (Direction > md_BADPASS)
        return ecInternal;
    return static_cast<TErrorCode>(Direction + 1);
}

TCommunicator::TCommunicator()
    : fUDPDriver(std::make_unique<UdpSocket>()), fEthAdapter(std::make_unique<TEthernetAdapterInfo>()),
      fEthAdapterList(std::make_unique<TEthernetAdapterInfoList>()), fLogFileName(DefaultLogFileName()),
      fTickCount(SteadyTickCount) {
    fEthAdapterList->Refresh();
    fEthAdapter->GetDefault();
    fUDPDriver->SetBroadcastEnabled(true);
    fUDPDriver->SetOnRead([this](const std::uint8_t* data, std::size_t size, const UdpDatagramInfo& info) {
        DoUDPRead(data, size, info);
    });
    fHostIp = fEthAdapter->IPAddress();
}

TCommunicator::~TCommunicator() {
    // The listener calls back into this object: stop it before anything else goes.
    fUDPDriver->Close();
}

// -- properties
// -----------------------------------------------------------------------------------------------

TMessageDirection TCommunicator::ResponseErrorCode() const {
    std::lock_guard lock(fExchangeLock);
    return fResponseErrorCode;
}

TCommState TCommunicator::CommState() const {
    std::lock_guard lock(fExchangeLock);
    return fCommState;
}

void TCommunicator::SetTorviNAD(int Value) {
    if (Value == fTorviNAD)
        return;
    fTorviNAD = Value;
    fTorviIP.clear();
}

void TCommunicator::SetTorviStaticIP(const std::string& Value) {
    fTorviStaticIP = Value;
    std::string host;
    int port = -1;
    if (!SplitHostPort(Value, host, port)) {
        host = Value;
        port = ABusPort;
    }
    fTorviIP = host;
    fTorviPort = port < 0 ? ABusPort : port;
}

void TCommunicator::SetDirectConnection(bool Value) {
    fDirectConnection = Value;
    BindEthernetAdapter();
}

void TCommunicator::SetOnABusRead(TABusReadEvent Value) {
    std::lock_guard lock(fExchangeLock);
    fOnABusRead = std::move(Value);
}

void TCommunicator::SetOnRecieve(TComEvent Value) {
    std::lock_guard lock(fExchangeLock);
    fOnRecieve = std::move(Value);
    fHasOnRecieve = static_cast<bool>(fOnRecieve);
}

std::string TCommunicator::HostIP() const {
    std::lock_guard lock(fExchangeLock);
    return fHostIp;
}

int TCommunicator::HostPort() const {
    std::lock_guard lock(fExchangeLock);
    return fHostPort;
}

std::string TCommunicator::LastAnswer() const {
    std::lock_guard lock(fExchangeLock);
    return BytesToHex(fLastFrameBytes);
}

std::string TCommunicator::LastData() const {
    std::lock_guard lock(fExchangeLock);
    return BytesToHex(fLastDataBytes);
}

std::string TCommunicator::LastIP() const {
    std::lock_guard lock(fExchangeLock);
    return fLastIP;
}

int TCommunicator::LastPort() const {
    std::lock_guard lock(fExchangeLock);
    return fLastPort;
}

int TCommunicator::SenderNAD() const {
    std::lock_guard lock(fExchangeLock);
    return fSenderNAD;
}

int TCommunicator::ReceiverNAD() const {
    std::lock_guard lock(fExchangeLock);
    return fReceiverNAD;
}

void TCommunicator::SetTickCounter(TTickCounter Counter) {
    fTickCount = Counter ? std::move(Counter) : TTickCounter(SteadyTickCount);
    fUDPDriver->SetClock(fTickCount);
}

std::string TCommunicator::LogFileName() const {
    std::lock_guard lock(fLogLock);
    return fLogFileName;
}

void TCommunicator::SetLogFileName(const std::string& FileName) {
    std::lock_guard lock(fLogLock);
    fLogFileName = FileName;
}

// -- socket and connection
// ------------------------------------------------------------------------------------

void TCommunicator::BindEthernetAdapter() {
    try {
        const bool wasOpen = fUDPDriver->Active();
        fUDPDriver->Close();
        fUDPDriver->ClearBindings();
        const int port = fDirectConnection ? DirectConnectionPort : fPort;
        fUDPDriver->SetBinding(fEthAdapter->IPAddress(), port);
        fUDPDriver->SetDefaultPort(port);
        if (wasOpen)
            fUDPDriver->Open();
    } catch (...) {
        // The socket stays closed; the next request shows it as a time-out.
    }
}

bool TCommunicator::Open(const std::string& EthAdapterID) {
    try {
        fUDPDriver->Close();
        const bool selected =
            EthAdapterID.empty() ? fEthAdapter->GetDefault() : fEthAdapter->SetByID(EthAdapterID);
        if (!selected)
            return false;
        BindEthernetAdapter();
        fUDPDriver->Open();
        return fUDPDriver->Active();
    } catch (...) {
        return false;
    }
}

void TCommunicator::Close() {
    fUDPDriver->Close();
}

bool TCommunicator::Connect() {
    // Only a broadcast can draw answers from more than one controller; a ping to a known address is
    // answered by that address alone.
    const bool broadcast = fDirectConnection || fTorviIP.empty() || fTorviIP == "0.0.0.0";
    {
        std::lock_guard lock(fExchangeLock);
        fFinding = true;
        fFindNAD = static_cast<std::uint32_t>(fTorviNAD);
        fAnswerers.clear();
    }
    bool result = Ping();
    bool cancel = false;
    if (result && broadcast)
        WaitForMoreAnswers(std::min(fWaitTime, MoreAnswersWait), cancel);
    {
        std::lock_guard lock(fExchangeLock);
        fFinding = false;
        fAnsweringAddresses = fAnswerers;
    }
    if (cancel) {
        fLastErrorCode = ecCanceled;
        return false;
    }
    if (fAnsweringAddresses.size() > 1 && fLastErrorCode != ecCanceled) {
        // Whichever answered first, the row's controller is not known: nothing is taken.
        fLastErrorCode = ecSharedNAD;
        return false;
    }
    if (result)
        fTorviIP = LastIP();
    return result;
}

void TCommunicator::WaitForMoreAnswers(int Wait, bool& Cancel) {
    // The whole time, also once a second address has answered, so that every address is named.
    const std::uint32_t start = fTickCount();
    for (;;) {
        if (fMessagePump)
            fMessagePump();
        CheckCancel(Cancel);
        const std::uint32_t elapsed = fTickCount() - start;
        if (Cancel || static_cast<std::int64_t>(elapsed) >= static_cast<std::int64_t>(Wait))
            return;
        std::unique_lock lock(fExchangeLock);
        fAnswerReady.wait_for(lock, std::chrono::milliseconds(1));
    }
}

void TCommunicator::NoteAnswererLocked(std::uint32_t FromNAD, std::uint32_t ToNAD,
                                       TMessageDirection Direction, TMessageType Type,
                                       const std::string& Address) {
    if (fFinding && FromNAD == fFindNAD && ToNAD == ABusHostNAD && Direction != md_REQ &&
        Type == mt_COMMAND && std::find(fAnswerers.begin(), fAnswerers.end(), Address) == fAnswerers.end())
        fAnswerers.push_back(Address);
}

bool TCommunicator::Disconnect() {
    try {
        fTorviIP.clear();
        {
            std::lock_guard lock(fExchangeLock);
            fLastFrameBytes.clear();
            fLastIP.clear();
            fLastDataBytes.clear();
            fLastPort = 0;
            fCommState = csREADY;
            fLedger.Clear();
        }
        fAnswerReady.notify_all();
        fUDPDriver->Close();
        fUDPDriver->ClearBindings();
        fUDPDriver->SetDefaultPort(0);
        return true;
    } catch (...) {
        return false;
    }
}

void TCommunicator::CancelAll() {
    {
        std::lock_guard lock(fExchangeLock);
        fCommState = csREADY;
    }
    fAnswerReady.notify_all();
}

// -- the exchange
// ---------------------------------------------------------------------------------------------

bool TCommunicator::SendDatagram(const std::uint8_t* Frame, int Length, std::string& Destination) {
    const auto size = static_cast<std::size_t>(Length < 0 ? 0 : Length);
    if (fDirectConnection) {
        Destination = LimitedBroadcast;
        return fUDPDriver->Broadcast(fTorviPort, Frame, size);
    }
    if (!fTorviIP.empty() && fTorviIP != "0.0.0.0") {
        Destination = fTorviIP;
        return fUDPDriver->SendTo(fTorviIP, fTorviPort, Frame, size);
    }
    const std::string address = fEthAdapter->BroadcastAddress();
    if (!IsValidIP(address) || address == "0.0.0.0") {
        Destination = LimitedBroadcast;
        return fUDPDriver->Broadcast(fTorviPort, Frame, size);
    }
    Destination = address;
    return fUDPDriver->SendTo(address, fTorviPort, Frame, size);
}

bool TCommunicator::SendFrame(const std::uint8_t* Frame, int Length) {
    bool success = false;
    if (fNoRetries < 0)
        return false;
    const auto size = static_cast<std::size_t>(Length < 0 ? 0 : Length);
    // A free local port: a port of its own for this request, so that no late answer to an earlier request
    // can arrive; the port it gives up is held back while such answers may still come. A fixed port: nothing
    // that came before this request is taken, and the ledger judges what this request takes. Discovery
    // answers are not counted.
    const bool renewing = !FixedLocalPort();
    const bool counting = !renewing && !fListTorvisReq;
    try {
        if (renewing && !fUDPDriver->Renew() && fUDPDriver->NoFreePort()) {
            // Every port the system offers may still be reached by a late answer: nothing is sent.
            fLastErrorCode = ecNoFreePort;
            return false;
        }
        if (renewing) {
            const std::int64_t window =
                std::int64_t{HeldPortWaits} * (std::int64_t{fNoRetries} + 1) * std::max(fWaitTime, 0);
            fUDPDriver->SetAnswerWindow(
                static_cast<std::uint32_t>(std::min<std::int64_t>(window, INT32_MAX)));
        } else if (counting)
            fUDPDriver->DiscardPending(
                [this](const std::uint8_t* data, std::size_t count) { NoteDropped(data, count); });
        else
            fUDPDriver->DiscardPending();
    } catch (...) {
        // Shows as time-outs below.
    }
    if (counting) {
        const auto horizon = static_cast<std::uint32_t>(DueAnswerWaits * std::max(fWaitTime, 0));
        const std::string request = BytesToHex({Frame, size});
        std::lock_guard lock(fExchangeLock);
        fLedger.BeginRequest(request, fTickCount(), horizon);
    }
    int attempts = 0;
    for (int attempt = 0; attempt <= fNoRetries && !success; ++attempt) {
        attempts = attempt + 1;
        std::string destination;
        try {
            if (fAutoChangeEthAdapter && attempt >= 1 && fEthAdapterList->Count() > 0) {
                int next = fEthAdapterList->IndexOf(fEthAdapter->ID()) + 1;
                if (next >= fEthAdapterList->Count())
                    next = 0;
                fEthAdapter->SetByID(fEthAdapterList->GetItem(next)->ID());
                BindEthernetAdapter();
            }
        } catch (...) {
        }
        {
            std::lock_guard lock(fExchangeLock);
            fCommState = csWAITING;
            RecMessage.clear();
            fLastFrameBytes.clear();
            fLastDataBytes.clear();
            fLastIP.clear();
            fAnswerTaken = false;
            fTakeSuspect = false;
            fArmedGeneration = fUDPDriver->Generation();
            fCountAnswers = counting;
            fArmedReplyLength = counting ? fReplyLength : 0;
            fArmedMinReplyLength = counting ? fMinReplyLength : 0;
            if (counting)
                fLedger.AttemptSent(fTickCount());
        }
        bool sent = false;
        try {
            sent = SendDatagram(Frame, Length, destination);
        } catch (...) {
        }
        if (counting && !sent) {
            std::lock_guard lock(fExchangeLock);
            fLedger.AttemptNotSent();
        }
        try {
            if (fOnSend)
                fOnSend();
        } catch (...) {
        }
        try {
            if (fLogToFile) {
                std::string localIP;
                int localPort = 0;
                fUDPDriver->LocalBinding(localIP, localPort);
                Log(Format("Tx", localIP, localPort, destination, fTorviPort, BytesToHex({Frame, size})));
            }
            success = WaitForAnswer(fWaitTime);
        } catch (...) {
            CancelAll();
            return false;
        }
    }
    if (renewing && success && attempts == 1) {
        // Answered at the first attempt: nothing is due any more but copies of the answer, which follow it
        // closely.
        fUDPDriver->SetAnswerWindow(std::min(fUDPDriver->AnswerWindow(), SettledPortHold));
    }
    return success;
}

void TCommunicator::NoteDropped(const std::uint8_t* Data, std::size_t Size) {
    const std::span<const std::uint8_t> bytes(Data, Size < MaxTakenDatagram ? Size : MaxTakenDatagram);
    const std::size_t start = FindFrameStart(bytes);
    if (start == NoFrameStart)
        return;
    const std::string frame = BytesToHex(bytes.subspan(start));
    std::lock_guard lock(fExchangeLock);
    fLedger.Arrival(frame);
    fLedger.NotTaken(frame);
}

bool TCommunicator::ReadExact(const TExactRead& Read, TABusFrameBuffer& Reply, std::size_t& Count) {
    // One exchange of Request: its reply, the reply's count, whether its take was suspect (Repeat: leaving
    // aside strays, which a repeat of a read sees from the confusion that made it necessary) and whether
    // it took a frame that came before for another request.
    const auto exchange = [this](const TReadRequest& Request, TABusFrameBuffer& Buffer, std::size_t& N,
                                 bool Repeat, bool& Suspect, bool& Repeated) {
        fReplyLength = Request.ReplyLength;
        fMinReplyLength = Request.MinReplyLength;
        const bool ok = SendRequest(Request.Command, Request.Data.data(), Request.Data.size());
        fReplyLength = 0;
        fMinReplyLength = 0;
        if (!ok)
            return false;
        std::lock_guard lock(fExchangeLock);
        N = CopyLastData(Buffer);
        Suspect = Repeat ? fLedger.LastTakeSuspectWithoutStray() : fTakeSuspect;
        Repeated = fLedger.LastTakeRepeated();
        return true;
    };
    bool suspect = false;
    bool repeated = false;
    if (!exchange(Read.Main, Reply, Count, false, suspect, repeated))
        return false;
    if (!FixedLocalPort() || !suspect)
        return true;
    // A suspect take: a request for part of the same bytes whose answer no stale answer can be, and the
    // same request once more. The repeat is taken when the part agrees with it and the repeat is clean or
    // equals the take before it; frames that came after the first request went out may be its own answers
    // and are not held against the repeat. A read without such a part is taken when two takes in a row
    // are equal (and, for a read of its own answer only, the repeat's frame did not come before for another
    // request).
    std::uint64_t firstFrames = 0;
    {
        std::lock_guard lock(fExchangeLock);
        firstFrames = fLedger.RequestStart();
    }
    const auto ownFramesSince = [this](std::uint64_t Mark) {
        std::lock_guard lock(fExchangeLock);
        fLedger.OwnFramesSince(Mark);
    };
    for (int round = 0; round < MaxConfirmRounds; ++round) {
        TReadRequest variant;
        std::size_t overlap = 0;
        TABusFrameBuffer part{};
        std::size_t partCount = 0;
        bool partSuspect = false;
        bool partRepeated = false;
        const bool hasVariant = Read.Variant && Read.Variant(fConfirmShift++, variant, overlap);
        if (hasVariant && !exchange(variant, part, partCount, false, partSuspect, partRepeated))
            return false;
        TABusFrameBuffer again{};
        std::size_t againCount = 0;
        bool againSuspect = false;
        bool againRepeated = false;
        if (hasVariant || Read.OwnAnswerOnly)
            ownFramesSince(firstFrames);
        const bool answered = exchange(Read.Main, again, againCount, true, againSuspect, againRepeated);
        ownFramesSince(TAnswerLedger::NoMark);
        if (!answered)
            return false;
        const auto againEnd = again.begin() + static_cast<std::ptrdiff_t>(againCount);
        const bool same = againCount == Count && std::equal(again.begin(), againEnd, Reply.begin());
        const bool partAgrees =
            !hasVariant ||
            (partCount >= overlap && againCount >= overlap &&
             std::equal(part.begin(), part.begin() + static_cast<std::ptrdiff_t>(overlap), again.begin()));
        Reply = again;
        Count = againCount;
        if (hasVariant ? partAgrees && (!againSuspect || same)
                       : same && !(Read.OwnAnswerOnly && againRepeated))
            return true;
    }
    fLastErrorCode = ecUnmatchedAnswers;
    return false;
}

bool TCommunicator::SendRequestTo(int NAD, std::uint8_t Command, const std::uint8_t* Data,
                                  std::size_t Count) {
    TABusFrameBuffer frame{};
    if (Count > ABusMaxRequestData) {
        fLastErrorCode = ecBadParams;
        return false;
    }
    if (Count > 0 && Data != nullptr)
        std::copy(Data, Data + Count, frame.begin());
    auto length = static_cast<std::uint16_t>(Count);
    BuildABusFrame(ABusHostNAD, static_cast<std::uint32_t>(NAD), Command, md_REQ, mt_COMMAND, frame, length,
                   fPasswordCRC);
    return SendFrame(frame.data(), length);
}

bool TCommunicator::SendRequest(std::uint8_t Command, const std::uint8_t* Data, std::size_t Count) {
    return SendRequestTo(fTorviNAD, Command, Data, Count);
}

bool TCommunicator::SendCommand(std::uint8_t Command) {
    return SendRequest(Command, nullptr, 0);
}

std::size_t TCommunicator::ReplyBytes(TABusFrameBuffer& Buffer) const {
    std::lock_guard lock(fExchangeLock);
    return CopyLastData(Buffer);
}

std::size_t TCommunicator::CopyLastData(TABusFrameBuffer& Buffer) const {
    const std::size_t count = std::min(fLastDataBytes.size(), Buffer.size());
    std::copy_n(fLastDataBytes.begin(), count, Buffer.begin());
    return count;
}

bool TCommunicator::WaitForAnswer(int AWaitTime) {
    const std::uint32_t start = fTickCount();
    bool timedOut = false;
    bool cancel = false;
    std::unique_lock lock(fExchangeLock);
    while (fCommState != csREADY && !cancel) {
        lock.unlock();
        if (fMessagePump)
            fMessagePump();
        lock.lock();
        // Instead of a bare 1 ms sleep: an answer that arrives ends the pass at once.
        fAnswerReady.wait_for(lock, std::chrono::milliseconds(1), [this] { return fCommState == csREADY; });
        if (fCommState == csREADY)
            break;
        lock.unlock();
        const std::uint32_t elapsed = fTickCount() - start;
        timedOut = static_cast<std::int64_t>(elapsed) > static_cast<std::int64_t>(AWaitTime);
        CheckCancel(cancel);
        lock.lock();
        if (fCommState == csREADY && fAnswerTaken)
            timedOut = false; // the answer came while the time ran out: take it
        if (cancel || timedOut)
            fCommState = csREADY;
    }
    bool result = false;
    if (cancel) {
        fLastErrorCode = ecCanceled;
    } else if (timedOut) {
        fLastErrorCode = ecTimeout;
    } else if (!fAnswerTaken) {
        // Ended by CancelAll or Disconnect before any answer came.
        fLastErrorCode = ecCanceled;
    } else {
        fLastErrorCode = ErrorCodeOfDirection(fResponseErrorCode);
        result = fResponseErrorCode == md_ACK;
    }
    return result;
}

// What the receive handler took from a datagram (or from the receive buffer): the frame's fields, and the
// frame and its data either as bytes of the datagram (the usual case) or as hex text from the buffer.
struct TCommunicator::TReceivedFrame {
    std::span<const std::uint8_t> bytes;
    std::span<const std::uint8_t> data;
    std::string text;
    std::string dataText;
    std::uint32_t fromNAD = 0;
    std::uint32_t toNAD = 0;
    TMessageDirection direction = md_REQ;
    TMessageType type = mt_COMMAND;

    bool FromText() const { return bytes.empty(); }
    std::size_t DataSize() const { return FromText() ? dataText.size() / 2 : data.size(); }
    std::string Hex() const { return FromText() ? text : BytesToHex(bytes); }
};

// What the receive handler raises once the exchange lock is released: the waiter's wake-up, and
// OnABusRead with the values of the frame taken.
struct TCommunicator::TArrivalNotice {
    bool wake = false;
    TABusReadEvent onABusRead;
    std::string frameText;
    std::string dataText;
    std::uint32_t fromNAD = 0;
    std::uint32_t toNAD = 0;
    TMessageDirection direction = md_REQ;
    TMessageType type = mt_COMMAND;
};

void TCommunicator::DoUDPRead(const std::uint8_t* Data, std::size_t Size, const UdpDatagramInfo& Info) {
    const std::span<const std::uint8_t> bytes(Data, Size < MaxTakenDatagram ? Size : MaxTakenDatagram);
    if (fHasOnRecieve.load(std::memory_order_relaxed) || fLogToFile)
        ReportDatagram(bytes, Info);
    const std::size_t start = FindFrameStart(bytes);
    TArrivalNotice notice;
    {
        std::lock_guard lock(fExchangeLock);
        fHostIp = Info.LocalIP;
        fHostPort = Info.LocalPort;
        // While Connect looks for its controller, every whole answer of this request counts, also one that
        // comes after the first was taken.
        if (fFinding && start != NoFrameStart && Info.Generation >= fArmedGeneration) {
            const auto whole = bytes.subspan(start);
            if (FrameAtFront(whole) > 0)
                NoteAnswererLocked(LE32(whole, 4), LE32(whole, 8), static_cast<TMessageDirection>(whole[12]),
                                   static_cast<TMessageType>(whole[13]), Info.PeerIP);
        }
        TReceivedFrame frame;
        if (AdmitLocked(bytes, start, Info) && ParseLocked(bytes, start, frame) && JudgeLocked(frame))
            TakeLocked(frame, Info, notice);
    }
    Notify(notice, Info);
}

void TCommunicator::ReportDatagram(std::span<const std::uint8_t> Bytes, const UdpDatagramInfo& Info) {
    TComEvent onRecieve;
    {
        std::lock_guard lock(fExchangeLock);
        fHostIp = Info.LocalIP;
        fHostPort = Info.LocalPort;
        onRecieve = fOnRecieve;
    }
    if (onRecieve)
        onRecieve();
    if (fLogToFile)
        Log(Format("Rx", Info.PeerIP, Info.PeerPort, Info.LocalIP, Info.LocalPort, BytesToHex(Bytes)));
}

bool TCommunicator::AdmitLocked(std::span<const std::uint8_t> Bytes, std::size_t Start,
                                const UdpDatagramInfo& Info) {
    // Datagrams read before the current request was armed belong to an earlier request; an answer that
    // completed the current request stays until the next one is armed.
    const bool counted = fCountAnswers && Start != NoFrameStart;
    if (Info.Generation < fArmedGeneration || fAnswerTaken) {
        if (counted) {
            const std::string frame = BytesToHex(Bytes.subspan(Start));
            fLedger.Arrival(frame);
            fLedger.NotTaken(frame);
        }
        return false;
    }
    if (counted)
        fLedger.Arrival(BytesToHex(Bytes.subspan(Start)));
    if (fCommState != csRECEIVING && Start != NoFrameStart)
        fCommState = csRECEIVING;
    if (fCommState != csRECEIVING) {
        RecMessage.clear();
        return false;
    }
    return true;
}

bool TCommunicator::ParseLocked(std::span<const std::uint8_t> Bytes, std::size_t Start,
                                TReceivedFrame& Frame) {
    // The usual datagram holds one whole frame from its start on: taken from the bytes. Anything else goes
    // through the receive buffer's hex text, with the same result.
    if (RecMessage.empty() && Start != NoFrameStart)
        Frame.bytes = Bytes.subspan(Start).first(FrameAtFront(Bytes.subspan(Start)));
    if (!Frame.FromText()) {
        Frame.fromNAD = LE32(Frame.bytes, 4);
        Frame.toNAD = LE32(Frame.bytes, 8);
        Frame.direction = static_cast<TMessageDirection>(Frame.bytes[12]);
        Frame.type = static_cast<TMessageType>(Frame.bytes[13]);
        Frame.data = Frame.bytes.subspan(ABusFrameOverhead, Frame.bytes.size() - ABusFrameOverhead - 2);
        AppendHex(RecMessage,
                  Bytes.subspan(Start + Frame.bytes.size())); // what follows waits for the next one
        return true;
    }
    if (RecMessage.empty()) {
        if (Start != NoFrameStart)
            AppendHex(RecMessage, Bytes.subspan(Start));
    } else {
        AppendHex(RecMessage, Bytes);
        if (RecMessage.size() > MaxRecMessage) {
            RecMessage.clear();
            fCommState = csWAITING;
            return false;
        }
    }
    return ParseABusFrame(RecMessage, Frame.text, Frame.fromNAD, Frame.toNAD, Frame.direction, Frame.type,
                          Frame.dataText);
}

bool TCommunicator::JudgeLocked(const TReceivedFrame& Frame) {
    const std::size_t dataSize = Frame.DataSize();
    if (!fCountAnswers || Frame.direction != md_ACK ||
        ((fArmedReplyLength == 0 || dataSize == fArmedReplyLength) && dataSize >= fArmedMinReplyLength))
        return true;
    // An acknowledgement of another length than the armed read asks for answers another request, unless it
    // is known to be this request's own: then the read's rules judge it.
    const std::string text = Frame.Hex();
    if (fLedger.KnownOwn(text))
        return true;
    fLedger.NotTaken(text);
    fCommState = csWAITING;
    return false;
}

bool TCommunicator::CollectLocked(const TReceivedFrame& Frame) {
    if (!fListTorvisReq || Frame.direction != md_ACK || Frame.type != mt_COMMAND ||
        Frame.toNAD != ABusHostNAD)
        return false;
    fNADList.push_back(std::to_string(static_cast<int>(Frame.fromNAD)));
    fIPList.push_back(fLastIP);
    fCommState = csWAITING; // discovery goes on collecting
    return true;
}

void TCommunicator::TakeLocked(const TReceivedFrame& Frame, const UdpDatagramInfo& Info,
                               TArrivalNotice& Notice) {
    if (Frame.FromText()) {
        fLastFrameBytes.resize(Frame.text.size() / 2);
        HexToBytes(Frame.text, fLastFrameBytes);
        fLastDataBytes.resize(Frame.dataText.size() / 2);
        HexToBytes(Frame.dataText, fLastDataBytes);
    } else {
        fLastFrameBytes.assign(Frame.bytes.begin(), Frame.bytes.end());
        fLastDataBytes.assign(Frame.data.begin(), Frame.data.end());
    }
    fResponseErrorCode = Frame.direction;
    fSenderNAD = static_cast<int>(Frame.fromNAD);
    fReceiverNAD = static_cast<int>(Frame.toNAD);
    fLastIP = Info.PeerIP;
    fLastPort = Info.PeerPort;
    // A frame that came in pieces is seen whole only here.
    NoteAnswererLocked(Frame.fromNAD, Frame.toNAD, Frame.direction, Frame.type, Info.PeerIP);
    if (!CollectLocked(Frame)) {
        fCommState = csREADY;
        fAnswerTaken = true;
        Notice.wake = true;
        if (fCountAnswers)
            fTakeSuspect = fLedger.Take(BytesToHex(fLastFrameBytes));
    }
    if (!fOnABusRead || (Frame.toNAD != 0 && Frame.toNAD != ABusHostNAD))
        return;
    Notice.onABusRead = fOnABusRead;
    Notice.frameText = BytesToHex(fLastFrameBytes);
    Notice.dataText = BytesToHex(fLastDataBytes);
    Notice.fromNAD = Frame.fromNAD;
    Notice.toNAD = Frame.toNAD;
    Notice.direction = Frame.direction;
    Notice.type = Frame.type;
}

void TCommunicator::Notify(const TArrivalNotice& Notice, const UdpDatagramInfo& Info) {
    if (Notice.wake)
        fAnswerReady.notify_all();
    if (Notice.onABusRead)
        Notice.onABusRead(Info.PeerIP, Info.PeerPort, static_cast<int>(Notice.fromNAD),
                          static_cast<int>(Notice.toNAD), Notice.direction, Notice.type, Notice.frameText,
                          Notice.dataText);
}

// -- commands
// -------------------------------------------------------------------------------------------------

bool TCommunicator::Ping() {
    return SendCommand(cmdPing);
}

bool TCommunicator::DetectTorvis(std::vector<std::string>* NADList, std::vector<std::string>* IPList,
                                 std::int32_t Timeout) {
    if (NADList == nullptr || IPList == nullptr)
        return false;
    const int savedNAD = fTorviNAD;
    const std::string savedIP = fTorviIP;
    fTorviNAD = 0;
    fTorviIP.clear();
    const int savedWaitTime = fWaitTime;
    const int savedRetries = fNoRetries;
    fWaitTime = Timeout;
    fNoRetries = 0;
    {
        std::lock_guard lock(fExchangeLock);
        fNADList.clear();
        fIPList.clear();
        fListTorvisReq = true;
    }
    SendCommand(cmdPing);
    {
        std::lock_guard lock(fExchangeLock);
        fListTorvisReq = false;
        *NADList = fNADList;
        *IPList = fIPList;
    }
    fTorviNAD = savedNAD;
    fTorviIP = savedIP;
    fNoRetries = savedRetries;
    fWaitTime = savedWaitTime;
    return true;
}

bool TCommunicator::GetTorviPasswordCRC(std::uint16_t& CRC) {
    // A ping whose answer is read: with a fixed local port it must be this ping's.
    TExactRead ping;
    ping.Main.Command = cmdPing;
    TABusFrameBuffer reply{};
    std::size_t count = 0;
    if (!ReadExact(ping, reply, count))
        return false;
    if (count == 2) {
        CRC = static_cast<std::uint16_t>(reply[0] + 256 * reply[1]);
        return true;
    }
    if (count == 0) {
        CRC = 0;
        return true;
    }
    return false;
}

bool TCommunicator::SendCommandWithExtraTime(std::uint8_t Command, int ExtraTime) {
    const int savedWaitTime = fWaitTime;
    fWaitTime = savedWaitTime + ExtraTime;
    const bool result = SendCommand(Command);
    fWaitTime = savedWaitTime;
    return result;
}

bool TCommunicator::StartLoader() {
    return SendCommand(cmdStartLoader);
}

bool TCommunicator::StartKernel() {
    return SendCommandWithExtraTime(cmdStartKernel, StartExtraTime);
}

bool TCommunicator::StartPLC() {
    return SendCommandWithExtraTime(cmdStartPLC, StartExtraTime);
}

bool TCommunicator::StopPLC() {
    return SendCommand(cmdStopPLC);
}

// -- progress and log
// -----------------------------------------------------------------------------------------

void TCommunicator::DoProgress(std::uint32_t Step, std::uint32_t Steps, std::uint32_t Total, bool& Cancel) {
    if (!fOnProgress || !fEnableOnProgres)
        return;
    std::uint32_t progress = Total;
    if (Steps != 0) {
        // The nearest integer, halves to the even neighbour (the default rounding mode).
        const double share =
            static_cast<double>(Step) / static_cast<double>(Steps) * static_cast<double>(Total);
        progress = static_cast<std::uint32_t>(std::nearbyint(share));
    }
    fProgressCurrent = progress;
    fProgressTotal = Total;
    fOnProgress(progress, Total, Cancel);
}

void TCommunicator::CheckCancel(bool& Cancel) {
    if (fOnProgress && fEnableOnProgres)
        fOnProgress(fProgressCurrent, fProgressTotal, Cancel);
}

void TCommunicator::Log(const std::string& Line) {
    if (!fLogToFile)
        return;
    const std::string text = LogTimeStamp() + Line + "\r\n";
    std::lock_guard lock(fLogLock);
    std::FILE* file = std::fopen(fLogFileName.c_str(), "ab");
    if (file == nullptr)
        return; // the line is lost
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
}

} // namespace torvi
