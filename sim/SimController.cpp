#include "SimController.h"

#include "MemoryStream.h"

#include <algorithm>
#include <stdexcept>

namespace torvi::sim {

namespace {

// Whether the transport faults change anything about an answer that would leave after Delay ms.
bool ChangesTransport(const SimFaults& F, int Delay) {
    return Delay > 0 || F.DelayMs != 0 || F.DropShare > 0 || F.LateShare > 0 || F.TwiceShare > 0 ||
           F.CorruptShare > 0 || F.SplitShare > 0;
}

} // namespace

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
    static const char* const Names[] = {
        "md_REQ",    "md_ACK",      "md_INTERNAL", "md_BADCMD", "md_BADPARA",  "md_NOTREADY", "md_NOPRG",
        "md_NOKERN", "md_NOSOCKET", "md_NOMASTER", "md_BADRAM", "md_BADFLASH", "md_BADPASS"};
    if (Direction <= md_BADPASS)
        return Names[Direction];
    return "direction " + std::to_string(static_cast<int>(Direction));
}

const std::array<SimController::Handler, 256>& SimController::Handlers() {
    static const std::array<Handler, 256> Table = [] {
        std::array<Handler, 256> T{};
        T[cmdStartLoader] = &SimController::OnStartLoader;
        T[cmdStartKernel] = &SimController::OnStartKernel;
        T[cmdPing] = &SimController::OnPing;
        T[cmdReadStatus] = &SimController::OnReadStatus;
        T[cmdReadLoaderHeader] = &SimController::OnReadLoaderHeader;
        T[cmdReadKernelHeader] = &SimController::OnReadKernelHeader;
        T[cmdFlashInit] = &SimController::OnFlashInit;
        T[cmdReadCode] = &SimController::OnReadCode;
        T[cmdWriteCode] = &SimController::OnWriteCode;
        T[cmdDataInit] = &SimController::OnDataInit;
        T[cmdReadData] = &SimController::OnReadData;
        T[cmdWriteData] = &SimController::OnWriteData;
        T[cmdReadRandom] = &SimController::OnReadRandom;
        T[cmdWriteRandom] = &SimController::OnWriteRandom;
        T[cmdStartPLC] = &SimController::OnStartPLC;
        T[cmdStopPLC] = &SimController::OnStopPLC;
        T[cmdIEX_Messages] = &SimController::OnIEXMessages;
        return T;
    }();
    return Table;
}

SimController::SimController(const SimControllerConfig& Config) : fConfig(Config) {
    if (fConfig.Address.rfind("127.", 0) != 0)
        throw std::runtime_error("controller " + std::to_string(fConfig.NAD) + ": address " +
                                 fConfig.Address + " is not a loopback address");
    if (fConfig.NAD == 0 || fConfig.NAD == ABusHostNAD)
        throw std::runtime_error("controller NAD " + std::to_string(fConfig.NAD) + " is reserved");
    fFaults = fConfig.Faults;
    fRefusalsLeft = fFaults.RefuseCount;
    BuildMemories();
}

std::vector<SimOutgoing> SimController::HandleDatagram(std::span<const std::uint8_t> Datagram,
                                                       const std::function<void(const std::string&)>& Log) {
    std::lock_guard Lock(fMutex);
    ++fCounters.Datagrams;
    SimRequestView F;
    if (!ParseRequestDatagram(Datagram, F) || F.Direction != md_REQ || F.Type != mt_COMMAND)
        return {};
    const bool Discovery = F.ToNAD == 0;
    if (Discovery) {
        if (F.Command != cmdPing)
            return {};
        ++fCounters.DiscoveryRequests;
    } else if (!AnswersTo(F.ToNAD)) {
        return {};
    }
    ++fCounters.Requests[F.Command];

    const std::uint32_t Me = Discovery ? CurrentNADLocked() : F.ToNAD;
    const bool Faulty = fFaults.AppliesTo(F.Command);
    const bool CheckPassword =
        !fConfig.Password.empty() && !Discovery && (F.Command != cmdPing || fConfig.PingChecksPassword);
    std::string Note;
    SimReply Reply;
    if (Faulty && fFaults.Silent) {
        Reply.NoAnswer = true;
        Note = " [silent]";
    } else if (Faulty && fFaults.RefuseWith && fRefusalsLeft != 0) {
        Reply = SimReply::Refuse(*fFaults.RefuseWith);
        if (fRefusalsLeft > 0)
            --fRefusalsLeft;
        Note = " [refused on purpose]";
    } else if (CheckPassword && F.PasswordValue != PasswordHash(fConfig.Password)) {
        Reply = SimReply::Refuse(md_BADPASS);
        ++fCounters.PasswordRefusals;
    } else {
        const Handler H = Handlers()[F.Command];
        Reply = H ? (this->*H)(SimRequest{F.Command, F.Data, F.ToNAD}) : SimReply::Refuse(md_BADCMD);
    }

    std::vector<SimOutgoing> Out;
    if (!Reply.NoAnswer) {
        std::vector<std::uint8_t> Frame =
            BuildReplyFrame(Me, F.FromNAD, Reply.Direction, mt_COMMAND, Reply.Data);
        const int Delay = Reply.ExtraDelayMs;
        if (Faulty && ChangesTransport(fFaults, Delay))
            Out = ApplyTransportFaults(F.Command, std::move(Frame), Delay, Note);
        else
            Out.push_back({std::move(Frame), Delay});
        fCounters.Answers += Out.size();
    }
    if (Log) {
        std::string Line = "NAD " + std::to_string(fConfig.NAD) + ": " + (Discovery ? "discovery " : "") +
                           CommandName(F.Command);
        if (!Discovery)
            Line += " to " + std::to_string(F.ToNAD) + " with " + std::to_string(F.Data.size()) + " bytes";
        if (Reply.NoAnswer)
            Line += " -> no answer";
        else
            Line += " -> " + DirectionName(Reply.Direction) + " with " + std::to_string(Reply.Data.size()) +
                    " bytes";
        Log(Line + Note);
    }
    return Out;
}

std::vector<SimOutgoing> SimController::ApplyTransportFaults(std::uint8_t, std::vector<std::uint8_t> Frame,
                                                             int DelayMs, std::string& Note) {
    if (fDropCounter.Next(fFaults.DropShare)) {
        ++fCounters.Dropped;
        Note += " [dropped]";
        return {};
    }
    int Delay = DelayMs + fFaults.DelayMs;
    if (fLateCounter.Next(fFaults.LateShare)) {
        Delay += fFaults.LateMs;
        Note += " [late " + std::to_string(fFaults.LateMs) + " ms]";
    }
    if (fCorruptCounter.Next(fFaults.CorruptShare)) {
        Frame[Frame.size() - 2] ^= 0x5A;
        Note += " [bad checksum]";
    }
    std::vector<SimOutgoing> Parts;
    if (fSplitCounter.Next(fFaults.SplitShare) && Frame.size() >= 2) {
        const std::size_t Half = Frame.size() / 2;
        Parts.push_back({{Frame.begin(), Frame.begin() + static_cast<std::ptrdiff_t>(Half)}, Delay});
        Parts.push_back({{Frame.begin() + static_cast<std::ptrdiff_t>(Half), Frame.end()}, Delay});
        Note += " [split]";
    } else {
        Parts.push_back({std::move(Frame), Delay});
    }
    if (fTwiceCounter.Next(fFaults.TwiceShare)) {
        const std::size_t N = Parts.size();
        for (std::size_t i = 0; i < N; ++i)
            Parts.push_back({Parts[i].Bytes, Parts[i].DelayMs + fFaults.TwiceGapMs});
        Note += " [twice]";
    }
    if (Delay > 0)
        Note += " [after " + std::to_string(Delay) + " ms]";
    return Parts;
}

bool SimController::AnswersTo(std::uint32_t NAD) const {
    if (NAD == static_cast<std::uint32_t>(fConfig.LoaderSerial()))
        return true;
    return !fLoaderRunning && NAD == CurrentNADLocked();
}

std::uint32_t SimController::CurrentNAD() const {
    std::lock_guard Lock(fMutex);
    return CurrentNADLocked();
}

std::uint32_t SimController::ProgramHeaderAddress() const {
    std::lock_guard Lock(fMutex);
    return ProgramHeaderLocked();
}

std::uint32_t SimController::CurrentNADLocked() const {
    if (fLoaderRunning)
        return static_cast<std::uint32_t>(fConfig.LoaderSerial());
    return fKernel.NAD_Alias != 0 ? fKernel.NAD_Alias : fConfig.NAD;
}

SimSysStatus SimController::SysStatus() const {
    std::lock_guard Lock(fMutex);
    return fLoaderRunning ? simLoader : simKernel;
}

SimPlcStatus SimController::PlcStatus() const {
    std::lock_guard Lock(fMutex);
    if (fLoaderRunning)
        return simNone;
    if (!ProgramValid())
        return simNoValidProgram;
    return fPlcRunning ? simRun : simStop;
}

std::uint32_t SimController::ProgramHeaderLocked() const {
    if (fKernel.magic == KernelMagicNew && fKernel.model >= KernelModelNewMin)
        return static_cast<std::uint32_t>(fKernel.plc_head_adr);
    return ProgramBaseAddressOld;
}

TKernelHeader SimController::RunningKernelHeader() const {
    std::lock_guard Lock(fMutex);
    return fKernel;
}

TLoaderHeader SimController::LoaderHeader() const {
    std::lock_guard Lock(fMutex);
    return fLoader;
}

SimFaults SimController::Faults() const {
    std::lock_guard Lock(fMutex);
    return fFaults;
}

void SimController::SetFaults(const SimFaults& Faults) {
    std::lock_guard Lock(fMutex);
    fFaults = Faults;
    fRefusalsLeft = Faults.RefuseCount;
    fDropCounter.Reset();
    fLateCounter.Reset();
    fTwiceCounter.Reset();
    fCorruptCounter.Reset();
    fSplitCounter.Reset();
}

std::vector<std::uint8_t> SimController::ReadCodeMemory(std::uint32_t Address, std::size_t Count) const {
    std::lock_guard Lock(fMutex);
    std::vector<std::uint8_t> Out(Count, Erased);
    for (std::size_t i = 0; i < Count && Address + i < fCode.size(); ++i)
        Out[i] = fCode[Address + i];
    return Out;
}

void SimController::WriteCodeMemory(std::uint32_t Address, std::span<const std::uint8_t> Bytes) {
    std::lock_guard Lock(fMutex);
    for (std::size_t i = 0; i < Bytes.size() && Address + i < fCode.size(); ++i)
        fCode[Address + i] = Bytes[i];
    fProgramValidKnown = false;
}

std::size_t SimController::CodeMemorySize() const {
    std::lock_guard Lock(fMutex);
    return fCode.size();
}

std::vector<std::uint8_t> SimController::ReadDataMemory(std::uint32_t Address, std::size_t Count) const {
    std::lock_guard Lock(fMutex);
    std::vector<std::uint8_t> Out(Count, 0);
    for (std::size_t i = 0; i < Count && Address + i < fData.size(); ++i)
        Out[i] = fData[Address + i];
    return Out;
}

void SimController::WriteDataMemory(std::uint32_t Address, std::span<const std::uint8_t> Bytes) {
    std::lock_guard Lock(fMutex);
    for (std::size_t i = 0; i < Bytes.size() && Address + i < fData.size(); ++i)
        fData[Address + i] = Bytes[i];
}

std::vector<std::uint8_t> SimController::EEPROMImage() const {
    std::lock_guard Lock(fMutex);
    return fEEPROM;
}

std::uint32_t SimController::ReadCodeU32(std::uint32_t Address) const {
    std::uint32_t V = 0;
    for (std::uint32_t k = 0; k < 4; ++k)
        if (Address + k < fCode.size())
            V |= static_cast<std::uint32_t>(fCode[Address + k]) << (8 * k);
    return V;
}

SimCounters SimController::Counters() const {
    std::lock_guard Lock(fMutex);
    return fCounters;
}

void SimController::ResetCounters() {
    std::lock_guard Lock(fMutex);
    fCounters = {};
}

void SimController::Tick(std::chrono::steady_clock::time_point Now) {
    std::lock_guard Lock(fMutex);
    if (fConfig.ChangeEveryMs <= 0 || fLoaderRunning || !fPlcRunning)
        return;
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
    std::lock_guard Lock(fMutex);
    const std::string Base = Folder + "/" + std::to_string(fConfig.NAD);
    return WriteFileAtomically(Base + " code.bin", fCode.data(), fCode.size()) &&
           WriteFileAtomically(Base + " data.bin", fData.data(), fData.size());
}

bool SimController::LoadState(const std::string& Folder) {
    const std::string Base = Folder + "/" + std::to_string(fConfig.NAD);
    TMemoryStream Code, Data;
    if (!Code.LoadFromFile(Base + " code.bin") || !Data.LoadFromFile(Base + " data.bin"))
        return false;
    if (Code.Size() < 0x20000 || Data.Size() != DataMemorySize)
        return false;
    std::lock_guard Lock(fMutex);
    fCode = Code.Bytes();
    fData = Data.Bytes();
    fProgramValidKnown = false;
    StartKernelFromMemory();
    // A program written into a controller that was built without one brings its variables; an erased
    // program has none.
    if (!ProgramValid() || fVariables.empty())
        ProgramChangedLocked();
    return true;
}

} // namespace torvi::sim
