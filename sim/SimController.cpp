/*
 * Simulates one controller behind a loopback address. HandleDatagram decides whether this
 * controller answers a request, applies the configured faults and the password check, dispatches
 * the command through a table of member handlers, and returns the reply frame as one or more
 * pieces, each with its own delay. Memories, kernel and loader headers, faults and counters are
 * shared with the test-side accessors, which all lock fMutex; helpers named Locked expect the
 * caller to hold it. Tick changes program values over time, and SaveState and LoadState keep the
 * memories on disk.
 */
#include "SimController.h"

#include "MemoryStream.h"

#include <algorithm>
#include <stdexcept>

namespace torvi::sim {

namespace {

// Whether the transport faults change anything about an answer that would leave after Delay ms.
bool ChangesTransport(const SimFaults& F, int Delay) {
    // Any delay or nonzero share sends the answer through ApplyTransportFaults; otherwise the
    // frame leaves unchanged in one piece.
    return Delay > 0 || F.DelayMs != 0 || F.DropShare > 0 || F.LateShare > 0 || F.TwiceShare > 0 ||
           F.CorruptShare > 0 || F.SplitShare > 0;
}

} // namespace

// A code without a case appears as its number, for example "command 200".
std::string CommandName(std::uint8_t Command) {
    switch (Command) {
    case cmdStartLoader:
        return "StartLoader";
    case cmdStartKernel:
        return "StartKernel";
    case cmdPing:
        return "Ping";
    case cmdReadStatus:
        return "ReadStatus";
    case cmdReadLoaderHeader:
        return "ReadLoaderHeader";
    case cmdReadKernelHeader:
        return "ReadKernelHeader";
    case cmdFlashInit:
        return "FlashInit";
    case cmdReadCode:
        return "ReadCode";
    case cmdWriteCode:
        return "WriteCode";
    case cmdDataInit:
        return "DataInit";
    case cmdReadData:
        return "ReadData";
    case cmdWriteData:
        return "WriteData";
    case cmdReadRandom:
        return "ReadRandom";
    case cmdWriteRandom:
        return "WriteRandom";
    case cmdStartPLC:
        return "StartPLC";
    case cmdStopPLC:
        return "StopPLC";
    case cmdIEX_Messages:
        return "IEX_Messages";
    default:
        return "command " + std::to_string(Command);
    }
}

std::string DirectionName(TMessageDirection Direction) {
    static const char* const names[] = {
        "md_REQ",    "md_ACK",      "md_INTERNAL", "md_BADCMD", "md_BADPARA",  "md_NOTREADY", "md_NOPRG",
        "md_NOKERN", "md_NOSOCKET", "md_NOMASTER", "md_BADRAM", "md_BADFLASH", "md_BADPASS"};
    // Names are indexed by the direction's value, so their order must follow the enum from md_REQ
    // to md_BADPASS; larger values print as numbers.
    if (Direction <= md_BADPASS)
        return names[Direction];
    return "direction " + std::to_string(static_cast<int>(Direction));
}

const std::array<SimController::Handler, 256>& SimController::Handlers() {
    // Built once on first use; commands without a handler keep a null slot, which HandleDatagram
    // answers with md_BADCMD.
    static const std::array<Handler, 256> table = [] {
        std::array<Handler, 256> t{};
        t[cmdStartLoader] = &SimController::OnStartLoader;
        t[cmdStartKernel] = &SimController::OnStartKernel;
        t[cmdPing] = &SimController::OnPing;
        t[cmdReadStatus] = &SimController::OnReadStatus;
        t[cmdReadLoaderHeader] = &SimController::OnReadLoaderHeader;
        t[cmdReadKernelHeader] = &SimController::OnReadKernelHeader;
        t[cmdFlashInit] = &SimController::OnFlashInit;
        t[cmdReadCode] = &SimController::OnReadCode;
        t[cmdWriteCode] = &SimController::OnWriteCode;
        t[cmdDataInit] = &SimController::OnDataInit;
        t[cmdReadData] = &SimController::OnReadData;
        t[cmdWriteData] = &SimController::OnWriteData;
        t[cmdReadRandom] = &SimController::OnReadRandom;
        t[cmdWriteRandom] = &SimController::OnWriteRandom;
        t[cmdStartPLC] = &SimController::OnStartPLC;
        t[cmdStopPLC] = &SimController::OnStopPLC;
        t[cmdIEX_Messages] = &SimController::OnIEXMessages;
        return t;
    }();
    return table;
}

SimController::SimController(const SimControllerConfig& Config) : fConfig(Config) {
    if (fConfig.Address.rfind("127.", 0) != 0)
        throw std::runtime_error("controller " + std::to_string(fConfig.NAD) + ": address " +
                                 fConfig.Address + " is not a loopback address");
    // NAD 0 is refused because HandleDatagram treats requests to NAD 0 as discovery.
    if (fConfig.NAD == 0 || fConfig.NAD == ABusHostNAD)
        throw std::runtime_error("controller NAD " + std::to_string(fConfig.NAD) + " is reserved");
    fFaults = fConfig.Faults;
    fRefusalsLeft = fFaults.RefuseCount;
    BuildMemories();
}

std::vector<SimOutgoing> SimController::HandleDatagram(std::span<const std::uint8_t> Datagram,
                                                       const std::function<void(const std::string&)>& Log) {
    std::lock_guard lock(fMutex);
    ++fCounters.Datagrams;
    SimRequestView f;
    // Anything but a command request, including a datagram that does not parse, gets no answer.
    if (!ParseRequestDatagram(Datagram, f) || f.Direction != md_REQ || f.Type != mt_COMMAND)
        return {};
    const bool discovery = f.ToNAD == 0;
    // Discovery answers only pings; other requests must name the loader serial or, while the
    // kernel runs, the current NAD.
    if (discovery) {
        if (f.Command != cmdPing)
            return {};
        ++fCounters.DiscoveryRequests;
    } else if (!AnswersTo(f.ToNAD)) {
        return {};
    }
    ++fCounters.Requests[f.Command];

    // A request to the loader serial is answered from that serial; a discovery answer carries the
    // current NAD.
    const std::uint32_t me = discovery ? CurrentNADLocked() : f.ToNAD;
    const bool faulty = fFaults.AppliesTo(f.Command);
    const bool checkPassword =
        !fConfig.Password.empty() && !discovery && (f.Command != cmdPing || fConfig.PingChecksPassword);
    std::string note;
    SimReply reply;
    // Silence outranks a planned refusal, which outranks the password check. RefuseCount is only
    // lowered while above zero: 2 refuses two faulty requests, 0 none, a negative value every one.
    if (faulty && fFaults.Silent) {
        reply.NoAnswer = true;
        note = " [silent]";
    } else if (faulty && fFaults.RefuseWith && fRefusalsLeft != 0) {
        reply = SimReply::Refuse(*fFaults.RefuseWith);
        if (fRefusalsLeft > 0)
            --fRefusalsLeft;
        note = " [refused on purpose]";
    } else if (checkPassword && f.PasswordValue != PasswordHash(fConfig.Password)) {
        reply = SimReply::Refuse(md_BADPASS);
        ++fCounters.PasswordRefusals;
    } else {
        const Handler h = Handlers()[f.Command];
        reply = h ? (this->*h)(SimRequest{f.Command, f.Data, f.ToNAD}) : SimReply::Refuse(md_BADCMD);
    }

    std::vector<SimOutgoing> out;
    if (!reply.NoAnswer) {
        std::vector<std::uint8_t> frame =
            BuildReplyFrame(me, f.FromNAD, reply.Direction, mt_COMMAND, reply.Data);
        const int delay = reply.ExtraDelayMs;
        if (faulty && ChangesTransport(fFaults, delay))
            out = ApplyTransportFaults(f.Command, std::move(frame), delay, note);
        else
            out.push_back({std::move(frame), delay});
        // Counts pieces, so one split answer sent twice adds four.
        fCounters.Answers += out.size();
    }
    if (Log) {
        std::string line = "NAD " + std::to_string(fConfig.NAD) + ": " + (discovery ? "discovery " : "") +
                           CommandName(f.Command);
        if (!discovery)
            line += " to " + std::to_string(f.ToNAD) + " with " + std::to_string(f.Data.size()) + " bytes";
        if (reply.NoAnswer)
            line += " -> no answer";
        else
            line += " -> " + DirectionName(reply.Direction) + " with " + std::to_string(reply.Data.size()) +
                    " bytes";
        Log(line + note);
    }
    return out;
}

std::vector<SimOutgoing> SimController::ApplyTransportFaults(std::uint8_t, std::vector<std::uint8_t> Frame,
                                                             int DelayMs, std::string& Note) {
    // A dropped answer gets no other fault. Otherwise the base delay and DelayMs add up, a late
    // answer adds LateMs, corruption changes the byte before the last, splitting halves the frame,
    // and sending twice repeats every piece TwiceGapMs later.
    if (fDropCounter.Next(fFaults.DropShare)) {
        ++fCounters.Dropped;
        Note += " [dropped]";
        return {};
    }
    int delay = DelayMs + fFaults.DelayMs;
    if (fLateCounter.Next(fFaults.LateShare)) {
        delay += fFaults.LateMs;
        Note += " [late " + std::to_string(fFaults.LateMs) + " ms]";
    }
    if (fCorruptCounter.Next(fFaults.CorruptShare)) {
        // XOR with a nonzero value always changes the byte.
        Frame[Frame.size() - 2] ^= 0x5A;
        Note += " [bad checksum]";
    }
    std::vector<SimOutgoing> parts;
    if (fSplitCounter.Next(fFaults.SplitShare) && Frame.size() >= 2) {
        // An 11-byte frame leaves as 5 and then 6 bytes, both with the same delay.
        const std::size_t half = Frame.size() / 2;
        parts.push_back({{Frame.begin(), Frame.begin() + static_cast<std::ptrdiff_t>(half)}, delay});
        parts.push_back({{Frame.begin() + static_cast<std::ptrdiff_t>(half), Frame.end()}, delay});
        Note += " [split]";
    } else {
        parts.push_back({std::move(Frame), delay});
    }
    if (fTwiceCounter.Next(fFaults.TwiceShare)) {
        // n is taken before the loop so only the original pieces are repeated.
        const std::size_t n = parts.size();
        for (std::size_t i = 0; i < n; ++i)
            parts.push_back({parts[i].Bytes, parts[i].DelayMs + fFaults.TwiceGapMs});
        Note += " [twice]";
    }
    if (delay > 0)
        Note += " [after " + std::to_string(delay) + " ms]";
    return parts;
}

bool SimController::AnswersTo(std::uint32_t NAD) const {
    // While the loader runs, the controller answers to its serial alone.
    if (NAD == static_cast<std::uint32_t>(fConfig.LoaderSerial()))
        return true;
    return !fLoaderRunning && NAD == CurrentNADLocked();
}

std::uint32_t SimController::CurrentNAD() const {
    std::lock_guard lock(fMutex);
    return CurrentNADLocked();
}

std::uint32_t SimController::ProgramHeaderAddress() const {
    std::lock_guard lock(fMutex);
    return ProgramHeaderLocked();
}

std::uint32_t SimController::CurrentNADLocked() const {
    // With NAD 2 and Serial 0 the loader answers as 800002; the kernel answers as NAD_Alias when
    // nonzero, else as the configured NAD.
    if (fLoaderRunning)
        return static_cast<std::uint32_t>(fConfig.LoaderSerial());
    return fKernel.NAD_Alias != 0 ? fKernel.NAD_Alias : fConfig.NAD;
}

SimSysStatus SimController::SysStatus() const {
    std::lock_guard lock(fMutex);
    return fLoaderRunning ? simLoader : simKernel;
}

SimPlcStatus SimController::PlcStatus() const {
    std::lock_guard lock(fMutex);
    // A running loader reports no status, and an invalid program outranks the run flag.
    if (fLoaderRunning)
        return simNone;
    if (!ProgramValid())
        return simNoValidProgram;
    return fPlcRunning ? simRun : simStop;
}

std::uint32_t SimController::ProgramHeaderLocked() const {
    // Only a new-magic kernel of model KernelModelNewMin or later names the header address; any
    // other kernel gets the fixed old base.
    if (fKernel.magic == KernelMagicNew && fKernel.model >= KernelModelNewMin)
        return static_cast<std::uint32_t>(fKernel.plc_head_adr);
    return ProgramBaseAddressOld;
}

TKernelHeader SimController::RunningKernelHeader() const {
    std::lock_guard lock(fMutex);
    return fKernel;
}

TLoaderHeader SimController::LoaderHeader() const {
    std::lock_guard lock(fMutex);
    return fLoader;
}

SimFaults SimController::Faults() const {
    std::lock_guard lock(fMutex);
    return fFaults;
}

void SimController::SetFaults(const SimFaults& Faults) {
    std::lock_guard lock(fMutex);
    fFaults = Faults;
    // New settings restart the refusal count and every share counter, so their patterns begin with
    // the next request.
    fRefusalsLeft = Faults.RefuseCount;
    fDropCounter.Reset();
    fLateCounter.Reset();
    fTwiceCounter.Reset();
    fCorruptCounter.Reset();
    fSplitCounter.Reset();
}

std::vector<std::uint8_t> SimController::ReadCodeMemory(std::uint32_t Address, std::size_t Count) const {
    std::lock_guard lock(fMutex);
    // Bytes past the end of code memory read as Erased, so the result always has Count bytes.
    std::vector<std::uint8_t> out(Count, Erased);
    for (std::size_t i = 0; i < Count && Address + i < fCode.size(); ++i)
        out[i] = fCode[Address + i];
    return out;
}

void SimController::WriteCodeMemory(std::uint32_t Address, std::span<const std::uint8_t> Bytes) {
    std::lock_guard lock(fMutex);
    for (std::size_t i = 0; i < Bytes.size() && Address + i < fCode.size(); ++i)
        fCode[Address + i] = Bytes[i];
    // Bytes past the end are dropped; validity is marked unknown so it is judged again from the
    // new contents.
    fProgramValidKnown = false;
}

std::size_t SimController::CodeMemorySize() const {
    std::lock_guard lock(fMutex);
    return fCode.size();
}

std::vector<std::uint8_t> SimController::ReadDataMemory(std::uint32_t Address, std::size_t Count) const {
    std::lock_guard lock(fMutex);
    std::vector<std::uint8_t> out(Count, 0);
    for (std::size_t i = 0; i < Count && Address + i < fData.size(); ++i)
        out[i] = fData[Address + i];
    return out;
}

void SimController::WriteDataMemory(std::uint32_t Address, std::span<const std::uint8_t> Bytes) {
    std::lock_guard lock(fMutex);
    for (std::size_t i = 0; i < Bytes.size() && Address + i < fData.size(); ++i)
        fData[Address + i] = Bytes[i];
}

std::vector<std::uint8_t> SimController::EEPROMImage() const {
    std::lock_guard lock(fMutex);
    return fEEPROM;
}

std::uint32_t SimController::ReadCodeU32(std::uint32_t Address) const {
    // Little-endian: bytes 78 56 34 12 give 0x12345678; bytes past the end count as zero. It takes
    // no lock itself.
    std::uint32_t v = 0;
    for (std::uint32_t k = 0; k < 4; ++k)
        if (Address + k < fCode.size())
            v |= static_cast<std::uint32_t>(fCode[Address + k]) << (8 * k);
    return v;
}

SimCounters SimController::Counters() const {
    std::lock_guard lock(fMutex);
    return fCounters;
}

void SimController::ResetCounters() {
    std::lock_guard lock(fMutex);
    fCounters = {};
}

void SimController::RecordVariableWrites(bool On) {
    std::lock_guard lock(fMutex);
    fRecordVariableWrites = On;
}

void SimController::Tick(std::chrono::steady_clock::time_point Now) {
    std::lock_guard lock(fMutex);
    if (fConfig.ChangeEveryMs <= 0 || fLoaderRunning || !fPlcRunning)
        return;
    // The first running tick only records the time. With ChangeEveryMs 500, ticks at 0, 400 and
    // 500 ms change values only at 500. A stop leaves fLastChange alone, so the first tick after a
    // long stop may change values at once.
    if (fLastChange == std::chrono::steady_clock::time_point{}) {
        fLastChange = Now;
        return;
    }
    if (Now - fLastChange >= std::chrono::milliseconds(fConfig.ChangeEveryMs)) {
        fLastChange = Now;
        ChangeValuesLocked(fConfig.ChangeCount);
    }
}

bool SimController::SaveState(const std::string& Folder) const {
    std::lock_guard lock(fMutex);
    const std::string base = Folder + "/" + std::to_string(fConfig.NAD);
    // Files are "<Folder>/<NAD> code.bin" and "<Folder>/<NAD> data.bin"; data is not written when
    // code fails, and one lock keeps them matching.
    return WriteFileAtomically(base + " code.bin", fCode.data(), fCode.size()) &&
           WriteFileAtomically(base + " data.bin", fData.data(), fData.size());
}

bool SimController::LoadState(const std::string& Folder) {
    const std::string base = Folder + "/" + std::to_string(fConfig.NAD);
    TMemoryStream code, data;
    // Files are read before locking; any failure returns false with the memories unchanged.
    if (!code.LoadFromFile(base + " code.bin") || !data.LoadFromFile(base + " data.bin"))
        return false;
    // A code image under 0x20000 bytes, or data of another size than DataMemorySize, is refused.
    if (code.Size() < 0x20000 || data.Size() != DataMemorySize)
        return false;
    std::lock_guard lock(fMutex);
    fCode = code.Bytes();
    fData = data.Bytes();
    fProgramValidKnown = false;
    StartKernelFromMemory();
    // A program written into a controller that was built without one brings its variables; an erased
    // program has none.
    if (!ProgramValid() || fVariables.empty())
        ProgramChangedLocked();
    return true;
}

} // namespace torvi::sim
