#pragma once

// TCommunicator: the A-bus client. It owns one UDP socket on one Ethernet adapter, sends request frames to
// one controller (or broadcasts them), waits for the answer while the caller's message pump keeps running,
// retries, reports progress, lets the user cancel, and discovers the controllers on the adapter's segment.
//
// Threads. Every public operation runs on the caller's (GUI) thread. The socket's listener thread hands
// each datagram to DoUDPRead. The exchange record (state, receive buffer, last answer, discovery lists,
// host address) is guarded by fExchangeLock; the listener stores a whole answer and the state change under
// it and wakes the waiter through fAnswerReady. The log file has a lock of its own.
//
// An answer belongs to the request it completes. While the local port is free (Port 0, no direct
// connection) each request goes out, with all its repeats, from a port of its own and the previous port is
// given up, so late answers to earlier requests meet a closed port. A port given up is held back while an
// answer to its request may still come (HeldPortWaits times the reply time of all its request's attempts,
// SettledPortHold when the first attempt was answered), then it may be taken again; a request that finds no
// port it may take sends nothing and fails at once with ecNoFreePort. With a fixed local port
// the receive queue is emptied before each request. A datagram sent to an earlier port, or read before that
// emptying, is logged and dropped. Once an answer has completed a wait, later frames leave it alone until the
// next request is armed.
//
// With a fixed local port that is not enough: an attempt that timed out may still be answered, a
// controller may answer twice, and such an answer would complete whichever request waits when it comes.
// There the exchange keeps an answer ledger (uAnswerLedger.h) that judges every take, and the reads of the
// class accept what they take only when it is clean or confirmed: a suspect take is read again together
// with a request for part of the same bytes whose answer has another length, which no stale answer can
// satisfy; reads that cannot be matched so fail with ecUnmatchedAnswers. A read whose answer length is
// known (or that needs a least length) takes no frame of another length, unless the frame is known to be
// its own answer: then the read's rules judge it, as with a free port. A status or header read, which has
// no part to ask for, is confirmed only by a repeat whose answer never came for another request. Kernel and
// program images are checked against their own checksums as well. An acknowledgement carries nothing to
// confirm, so the kernel and program writers read back what they wrote (and the kernel writer the
// controller's state) and succeed only when the controller holds what was meant.
//
// The operations of the class live in several files: uCommunication.cpp (socket, exchange, discovery,
// start and stop, log), uCommunicationStatus.cpp (status and headers), uCommunicationTransfers.cpp
// (memory transfers), uCommunicationFiles.cpp (file system and allocation list), uCommunicationVars.cpp
// (variable access). What only those files share is in uCommunicationPrivate.h.

#include "UdpSocket.h"
#include "Variant.h"
#include "uABus.h"
#include "uAnswerLedger.h"
#include "uEthernetUtils.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace torvi {

class TMemoryStream;
class TTorviVar;
class TTorviVarList;
struct TLoaderHeader;
struct TKernelHeader;
struct TCodeHeader;
struct TCodeHeaderShort;
struct TExactRead;
class TCommPrivate;
namespace test {
class CommTestAccess;
}

// The exchange state. The communicator enters only csREADY, csWAITING and csRECEIVING.
enum TCommState : std::uint8_t { csNONE, csIDLE, csREADY, csSENDING, csWAITING, csRECEIVING, csNEWMESSAGE };

// What a controller runs.
enum TSysStatus : std::uint8_t { ssLoader = 0, ssKernel = 1, ssNone = 2 };

// The state of a controller's program.
enum TStateStatus : std::uint8_t {
    psStop = 0,
    psPause = 1,
    psRun = 2,
    psNoValidProgram = 3,
    psCongestionError = 4,
    psNone = 5,
};

// Progress and cancel, called on the caller's thread; the handler may set Cancel.
using TCommProgressEvent =
    std::function<void(std::uint32_t Progress, std::uint32_t ProgressMax, bool& Cancel)>;
// Called on the listener thread for every accepted frame addressed to network address 0 or 1.
using TABusReadEvent =
    std::function<void(const std::string& IP, int Port, int FromNAD, int ToNAD, TMessageDirection MsgDir,
                       TMessageType MsgType, const std::string& RecMessage, const std::string& Data)>;
using TComEvent = std::function<void()>;
// Processes the caller's pending messages (the GUI's event loop); called about once a millisecond while
// a request waits for its answer.
using TMessagePump = std::function<void()>;
// A millisecond counter that wraps at 2^32.
using TTickCounter = std::function<std::uint32_t()>;

// The error code that a reply's direction gives: md_ACK gives ecNone, md_REQ ecTimeout, md_INTERNAL ..
// md_BADPASS ecInternal .. ecBadPassword; a direction beyond md_BADPASS (only a faulty peer sends one)
// gives ecInternal.
TErrorCode ErrorCodeOfDirection(TMessageDirection Direction);

class TCommunicator {
public:
    static constexpr int DefaultWaitTime = 500;
    static constexpr int DefaultNoRetries = 3;
    // Added to the reply time of StartKernel and StartPLC.
    static constexpr int StartExtraTime = 3000;
    // Bytes of a datagram that the receive handler takes; the rest is cut off.
    static constexpr std::size_t MaxTakenDatagram = 2048;
    // Hex characters the receive buffer holds before it is emptied.
    static constexpr std::size_t MaxRecMessage = 2080;
    // With a fixed local port: reply times after an attempt during which its answer is still counted as
    // due (and makes the takes of later requests suspect); later it counts as lost.
    static constexpr int DueAnswerWaits = 8;
    // With a fixed local port: rounds of confirmation a suspect read gets before it fails.
    static constexpr int MaxConfirmRounds = 4;
    // With a free local port: the port of a request is held back after the request for this many times the
    // reply time of all its attempts, so that no late answer to it can reach a later request; for at most
    // SettledPortHold milliseconds when the first attempt was answered (only copies of that answer may
    // still come, close behind it), so that quick exchanges do not use up the system's ports.
    static constexpr int HeldPortWaits = 2;
    static constexpr std::uint32_t SettledPortHold = 100;
    // Milliseconds Connect listens on after the first answer to its broadcast, for further controllers that
    // answer to the same NAD (never longer than the reply time).
    static constexpr int MoreAnswersWait = 50;

    TCommunicator();
    ~TCommunicator();
    TCommunicator(const TCommunicator&) = delete;
    TCommunicator& operator=(const TCommunicator&) = delete;

    // -- properties --------------------------------------------------------------------------------------

    // Direction of the last accepted frame.
    TMessageDirection ResponseErrorCode() const;
    TErrorCode LastErrorCode() const { return fLastErrorCode; }

    int TorviNAD() const { return fTorviNAD; }
    // A different value is stored and forgets TorviIP; the current value changes nothing.
    void SetTorviNAD(int Value);
    const std::string& TorviStaticIP() const { return fTorviStaticIP; }
    // "address", "address:port" or a host name: sets TorviIP and TorviPort (8442 without a port).
    void SetTorviStaticIP(const std::string& Value);
    int TorviPort() const { return fTorviPort; }
    void SetTorviPort(int Value) { fTorviPort = Value; }
    const std::string& TorviIP() const { return fTorviIP; }
    void SetTorviIP(const std::string& Value) { fTorviIP = Value; }
    int NoRetires() const { return fNoRetries; }
    void SetNoRetires(int Value) { fNoRetries = Value; }
    // Reply time in milliseconds for each attempt.
    int WaitTime() const { return fWaitTime; }
    void SetWaitTime(int Value) { fWaitTime = Value; }
    // Callers change the adapter through its SetByID.
    TEthernetAdapterInfo& EthAdapter() { return *fEthAdapter; }
    const TEthernetAdapterInfo& EthAdapter() const { return *fEthAdapter; }
    const TEthernetAdapterInfoList& EthAdapterList() const { return *fEthAdapterList; }
    bool AutoChangeEthAdapter() const { return fAutoChangeEthAdapter; }
    void SetAutoChangeEthAdapter(bool Value) { fAutoChangeEthAdapter = Value; }
    // DOS date-time of the program last read from the controller.
    std::int32_t TransferDate() const { return fTransferDate; }
    std::uint16_t PasswordCRC() const { return fPasswordCRC; }
    void SetPasswordCRC(std::uint16_t Value) { fPasswordCRC = Value; }
    TCommState CommState() const;
    bool LogToFile() const { return fLogToFile.load(); }
    void SetLogToFile(bool Value) { fLogToFile = Value; }
    const TCommProgressEvent& OnProgress() const { return fOnProgress; }
    void SetOnProgress(TCommProgressEvent Value) { fOnProgress = std::move(Value); }
    // The two listener-thread events may be set at any time.
    void SetOnABusRead(TABusReadEvent Value);
    void SetOnRecieve(TComEvent Value);
    const TComEvent& OnSend() const { return fOnSend; }
    void SetOnSend(TComEvent Value) { fOnSend = std::move(Value); }
    // Local UDP port to bind, 0 = any free port; takes effect at the next bind.
    int Port() const { return fPort; }
    void SetPort(int Value) { fPort = Value; }
    bool DirectConnection() const { return fDirectConnection; }
    // Stores the value and binds the socket again (also when the value did not change).
    void SetDirectConnection(bool Value);
    // Local address and port of the socket as reported with the last received datagram.
    std::string HostIP() const;
    int HostPort() const;

    // The last accepted frame (hex text), its data (hex text), its sender's address and port, and its
    // sender and receiver network addresses; read under the exchange lock.
    std::string LastAnswer() const;
    std::string LastData() const;
    std::string LastIP() const;
    int LastPort() const;
    int SenderNAD() const;
    int ReceiverNAD() const;

    // -- public operations ----------------------------------------------------------------------------------

    // Selects the adapter (the default adapter for an empty ID), binds and opens the socket.
    bool Open(const std::string& EthAdapterID);
    // Closes the socket; the binding and every other field stay.
    void Close();
    // Ping; on success TorviIP := the answering address. When the ping is broadcast (no address known yet,
    // or direct connection), Connect listens on for MoreAnswersWait ms after the first answer: when more
    // than one address answers to TorviNAD, two controllers share that NAD and none of them is taken:
    // false, ecSharedNAD, TorviIP stays empty.
    bool Connect();
    // The addresses (dotted text, in arrival order, each once) that answered the last Connect.
    const std::vector<std::string>& AnsweringAddresses() const { return fAnsweringAddresses; }
    // Forgets the controller's address and the last answer, closes the socket and removes its binding.
    bool Disconnect();
    // (Re)binds the socket to the adapter's address and the local port; leaves it open or closed as it was.
    void BindEthernetAdapter();
    // Sends a request without data and waits for the answer.
    bool SendCommand(std::uint8_t Command);
    bool Ping();
    // Broadcasts a Ping to network address 0 and collects every controller that answers within Timeout
    // milliseconds: network addresses (decimal text) and IP addresses, in arrival order. False when a
    // list is missing.
    bool DetectTorvis(std::vector<std::string>* NADList, std::vector<std::string>* IPList,
                      std::int32_t Timeout);
    // Asks the controller for its password check value.
    bool GetTorviPasswordCRC(std::uint16_t& CRC);
    bool StartLoader();
    bool StartKernel();
    bool StartPLC();
    bool StopPLC();
    // Ends a running wait.
    void CancelAll();

    // -- status and headers (uCommunicationStatus.cpp) -----------------------------------------------------

    bool ReadStatus(TSysStatus& sys_status, TStateStatus& plc_status);
    bool CheckIfTorviIsRunning();
    bool ReadLoaderHeader(TLoaderHeader& loaderHeader);
    // On success kernelHead holds a new header that passed the kernel header rules.
    bool ReadKernelHeader(std::unique_ptr<TKernelHeader>& kernelHead);
    int GetPlcHeaderAddr();
    bool IsTorvi3();
    bool IsTorvi3(int nad);
    bool FlashInit(std::uint8_t sector_flags, std::uint8_t clear_plc_var);
    bool DataInit();
    // Sends length and the first length bytes of buffer; the reply's length and bytes come back in them.
    bool IEX_Messages(int& length, std::span<std::uint8_t> buffer);
    bool ReadCodeHeader(std::unique_ptr<TCodeHeader>& CodeHead);
    bool ReadCodeHeaderShort(std::unique_ptr<TCodeHeaderShort>& CodeHead);
    bool CheckCode();
    bool CheckDateNotChanged();

    // -- memory transfers (uCommunicationTransfers.cpp) ----------------------------------------------------

    bool ReadCode(std::uint16_t page, std::uint16_t count, TABusFrameBuffer& buffer);
    bool WriteCode(std::uint16_t page, std::uint16_t count, const std::uint8_t* bytes);
    bool ReadData(std::uint16_t address, std::uint16_t count, TABusFrameBuffer& buffer);
    bool WriteData(std::uint16_t address, std::uint16_t count, const std::uint8_t* bytes);
    bool SendCodeStream(std::uint32_t Address, const TMemoryStream& DataStream);
    bool ReadCodeToStream(std::int32_t Address, std::int32_t size, TMemoryStream* DataStream);
    bool SendDataStream(std::uint32_t Address, const TMemoryStream& DataStream);
    bool ReadDataToStream(std::int32_t Address, std::int32_t size, TMemoryStream* DataStream);
    bool ReadKernel(TMemoryStream& Stream);
    bool ReadProgram(TMemoryStream& Stream, bool IncludeFileSystem);
    std::uint32_t GetTotalProgSizeIncludingFileSystem(const TCodeHeader& CodeHeader);
    std::uint32_t GetTotalProgSizeIncludingFileSystem();
    bool WriteKernel(const TMemoryStream& Stream);
    // Blanks the header of the caller's stream when it passes the program image check.
    bool WriteProgram(TMemoryStream& Stream);

    // -- file system and allocation list (uCommunicationFiles.cpp) -----------------------------------------

    bool ReadFile(const std::string& FName, std::unique_ptr<TMemoryStream>& FileStream);
    bool ReadAlc(std::unique_ptr<std::vector<std::string>>& AlcStrList);
    bool CheckAlc();
    std::unique_ptr<TTorviVarList> GetAlcVarList();
    std::unique_ptr<TTorviVarList> GetAlcVarListArraysAsSingleVar();

    // -- variable access (uCommunicationVars.cpp) ----------------------------------------------------------

    bool ReadRandom(std::uint16_t bitCount, std::uint16_t wordCount, std::uint16_t longCount,
                    const std::uint16_t* addresses, TABusFrameBuffer& values);
    bool WriteRandom(std::uint16_t bitCount, std::uint16_t wordCount, std::uint16_t longCount,
                     const std::uint16_t* addresses, const std::uint8_t* values);
    bool ReadVars(TTorviVarList* VarList);
    bool WriteVars(TTorviVarList* VarList);
    // Writes one value to one variable's address with the data-memory write.
    bool WriteVar(TTorviVar* AVar, const Variant& Value);

    // -- a request of any kind ----------------------------------------------------------------------------

    // Builds a request from Count data bytes (sender 1, receiver TorviNAD, direction md_REQ, type
    // mt_COMMAND, PasswordCRC), sends it with repeats and waits for the answer; true only for an
    // acknowledged answer. Count is at most ABusMaxRequestData. The answer is in LastData.
    bool SendRequest(std::uint8_t Command, const std::uint8_t* Data, std::size_t Count);

    // -- platform seams ------------------------------------------------------------------------------------

    // The caller's message pump; none by default.
    void SetMessagePump(TMessagePump Pump) { fMessagePump = std::move(Pump); }
    // The millisecond counter of the reply wait and of the time a free local port is held back; the steady
    // clock by default.
    void SetTickCounter(TTickCounter Counter);
    // The A-bus log file; "a-bus.log" in the folder of the program's executable by default.
    std::string LogFileName() const;
    void SetLogFileName(const std::string& FileName);
    UdpSocket& Socket() { return *fUDPDriver; }

private:
    friend class TCommPrivate;
    friend class test::CommTestAccess;

    // -- the exchange, for the operations of this class ----------------------------------------------------

    // Sends a complete request frame with repeats and waits for the answer; true only for an acknowledged
    // answer. Leaves LastErrorCode, and on success the answer in LastData, LastAnswer, LastIP, LastPort.
    bool SendFrame(const std::uint8_t* Frame, int Length);
    bool SendRequestTo(int NAD, std::uint8_t Command, const std::uint8_t* Data, std::size_t Count);
    // Sends one attempt's datagram to its destination; false when the socket refused it.
    bool SendDatagram(const std::uint8_t* Frame, int Length, std::string& Destination);
    bool SendCommandWithExtraTime(std::uint8_t Command, int ExtraTime);
    // The data bytes of the last answer: Buffer is zeroed and receives them; returns their count.
    std::size_t ReplyBytes(TABusFrameBuffer& Buffer) const;
    // The same with fExchangeLock held.
    std::size_t CopyLastData(TABusFrameBuffer& Buffer) const;
    // The wait of one attempt.
    bool WaitForAnswer(int AWaitTime);
    // Every request goes out from the same local port (direct connection, or Port set).
    bool FixedLocalPort() const { return fDirectConnection || fPort != 0; }
    // A read whose answer must belong to it: with a fixed local port a suspect take is confirmed (see
    // above); with a free port one plain exchange. The reply's bytes and their count on success.
    bool ReadExact(const TExactRead& Read, TABusFrameBuffer& Reply, std::size_t& Count);
    // -- the receive handler (listener thread) --------------------------------------------------------------

    struct TReceivedFrame;
    struct TArrivalNotice;
    // The socket's read handler: reports the datagram (ReportDatagram), then, in one scope of the exchange
    // lock, admits it, parses a frame from it, judges whether the armed request may take that frame, and
    // takes it as the answer or collects it as a discovery answer; last it notifies (Notify).
    void DoUDPRead(const std::uint8_t* Data, std::size_t Size, const UdpDatagramInfo& Info);
    // The local address, OnRecieve and the Rx log line (only while OnRecieve is set or the log is on).
    void ReportDatagram(std::span<const std::uint8_t> Bytes, const UdpDatagramInfo& Info);
    // The steps under fExchangeLock. Admit: false for a datagram of an earlier request, one that comes after
    // the answer was taken, and one that neither starts nor continues a frame. Parse: false while no whole
    // frame is there. Judge: false for a frame the armed read cannot take. Collect: true for a discovery
    // answer, which keeps the wait going.
    bool AdmitLocked(std::span<const std::uint8_t> Bytes, std::size_t Start, const UdpDatagramInfo& Info);
    bool ParseLocked(std::span<const std::uint8_t> Bytes, std::size_t Start, TReceivedFrame& Frame);
    bool JudgeLocked(const TReceivedFrame& Frame);
    bool CollectLocked(const TReceivedFrame& Frame);
    void TakeLocked(const TReceivedFrame& Frame, const UdpDatagramInfo& Info, TArrivalNotice& Notice);
    // Wakes the waiter and raises OnABusRead, without the lock.
    void Notify(const TArrivalNotice& Notice, const UdpDatagramInfo& Info);
    // Fixed port: a datagram that the receive queue held when it was emptied.
    void NoteDropped(const std::uint8_t* Data, std::size_t Size);
    // While Connect finds its controller: a frame from the NAD it looks for to the host, from an address not
    // seen yet, is noted.
    void NoteAnswererLocked(std::uint32_t FromNAD, std::uint32_t ToNAD, TMessageDirection Direction,
                            TMessageType Type, const std::string& Address);
    // After the first answer to Connect's broadcast: listens on for Wait ms. Cancel as the progress handler
    // sets it.
    void WaitForMoreAnswers(int Wait, bool& Cancel);

    // -- progress, log and the fields the other operations set --------------------------------------------

    // Reports Step of Steps as a share of Total through OnProgress (when progress events are on).
    void DoProgress(std::uint32_t Step, std::uint32_t Steps, std::uint32_t Total, bool& Cancel);
    // Repeats the last progress report so that the handler can cancel.
    void CheckCancel(bool& Cancel);
    // One line into the A-bus log.
    void Log(const std::string& Line);
    void SetLastErrorCode(TErrorCode Value) { fLastErrorCode = Value; }
    void SetTransferDate(std::int32_t Value) { fTransferDate = Value; }
    bool EnableOnProgress() const { return fEnableOnProgres; }
    void SetEnableOnProgress(bool Value) { fEnableOnProgres = Value; }
    // Sets both progress values to 0 (the stream loops do so when they end).
    void ResetProgress() {
        fProgressCurrent = 0;
        fProgressTotal = 0;
    }
    // The program header address as GetPlcHeaderAddr gives it; false (LastErrorCode as the exchange left
    // it) when the kernel-header exchange failed, so that no caller takes the 0 of a failure for an address.
    bool QueryPlcHeaderAddr(std::uint32_t& Address);
    // Reads the first Count bytes of the code header from the program header address into Stream, without
    // progress events.
    bool ReadCodeHeaderBytes(std::int32_t Count, TMemoryStream& Stream);
    // The kernel header as the controller answers it, valid or not; false when the exchange failed.
    bool ReadKernelHeaderAnswer(TKernelHeader& Header);
    // The program header address of a newer-generation kernel, for a write: false when the exchange failed
    // or the answer is no newer-generation kernel header with an address (ecNoKernel), so that no write
    // goes to an address the controller did not name.
    bool QueryNewPlcHeaderAddr(std::uint32_t& Address);
    // With a fixed local port an acknowledgement may have answered another request, so a write whose every
    // request was acknowledged may still have missed the controller: the Meant bytes are read back from
    // Address (every read confirmed) and must be the same, else ecUnmatchedAnswers. True at once with a
    // free local port, where each answer belongs to its request.
    bool WrittenAsMeant(std::uint32_t Address, const TMemoryStream& Meant);

    std::unique_ptr<UdpSocket> fUDPDriver;
    std::unique_ptr<TEthernetAdapterInfo> fEthAdapter;
    int fPort = 0;
    TCommState fCommState = csREADY;
    std::string RecMessage;
    // The last answer taken, as bytes: the whole frame and its data. LastAnswer and LastData give their hex
    // text when asked.
    std::vector<std::uint8_t> fLastFrameBytes;
    std::vector<std::uint8_t> fLastDataBytes;
    std::string fLastIP;
    int fLastPort = 0;
    int fSenderNAD = 0;
    int fReceiverNAD = 0;
    std::string fTorviIP;
    int fTorviPort = ABusPort;
    int fTorviNAD = -1;
    std::int32_t fTransferDate = 0;
    std::uint16_t fPasswordCRC = 0;
    TMessageDirection fResponseErrorCode = md_REQ;
    TErrorCode fLastErrorCode = ecNone;
    std::string fTorviStaticIP;
    std::string fHostIp;
    int fHostPort = 0;
    TCommProgressEvent fOnProgress;
    TABusReadEvent fOnABusRead;
    TComEvent fOnRecieve;
    std::atomic<bool> fHasOnRecieve{false}; // the listener looks without the lock
    TComEvent fOnSend;
    std::unique_ptr<TEthernetAdapterInfoList> fEthAdapterList;
    int fWaitTime = DefaultWaitTime;
    int fNoRetries = DefaultNoRetries;
    bool fListTorvisReq = false;
    std::vector<std::string> fNADList;
    std::vector<std::string> fIPList;
    bool fDirectConnection = false;
    bool fAutoChangeEthAdapter = false;
    std::atomic<bool> fLogToFile{false}; // read by the listener for its log lines
    bool fEnableOnProgres = true;
    std::uint32_t fProgressCurrent = 0;
    std::uint32_t fProgressTotal = 0;

    // Exchange record lock and the waiter's wake-up.
    mutable std::mutex fExchangeLock;
    std::condition_variable fAnswerReady;
    // Datagrams of an older socket generation than this are dropped (guarded by fExchangeLock).
    std::uint64_t fArmedGeneration = 0;
    // An answer completed the armed wait; later frames leave it alone (guarded by fExchangeLock).
    bool fAnswerTaken = false;
    // Fixed local port (guarded by fExchangeLock): the answer ledger; whether it counts (a fixed port and
    // no discovery); the data length of the answer the armed read expects (0: any) and the least it can
    // use (0: any); whether the last take was suspect.
    TAnswerLedger fLedger;
    bool fCountAnswers = false;
    std::size_t fArmedReplyLength = 0;
    std::size_t fArmedMinReplyLength = 0;
    bool fTakeSuspect = false;
    // The data length the next request's answer must have, 0 for any, and the least it can use (sending
    // thread only; ReadExact sets them around its requests).
    std::size_t fReplyLength = 0;
    std::size_t fMinReplyLength = 0;
    // Shifts the lengths of confirming requests from one to the next (sending thread only).
    std::uint32_t fConfirmShift = 0;
    // Connect's search for its controller (guarded by fExchangeLock): on while it runs, the NAD it looks
    // for, and the addresses that answered to that NAD. The copy the caller reads (sending thread only).
    bool fFinding = false;
    std::uint32_t fFindNAD = 0;
    std::vector<std::string> fAnswerers;
    std::vector<std::string> fAnsweringAddresses;

    mutable std::mutex fLogLock;
    std::string fLogFileName; // guarded by fLogLock

    TMessagePump fMessagePump;
    TTickCounter fTickCount;
};

} // namespace torvi
