#pragma once

// The communicator's private side: what only the uCommunication*.cpp files share. Nothing outside them
// includes this header.

#include "hCodeMemory.h"
#include "uCommunication.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace torvi {

// Bytes of one entry of the controller's file table.
inline constexpr std::size_t FileEntrySize = 46;

// A kernel header of the newer controller generation (the one whose header names the program header
// address).
inline bool IsNewKernelHeader(const TKernelHeader& Header) {
    return Header.magic == KernelMagicNew && Header.model >= KernelModelNewMin;
}

// One read request: command, data, the data length of its answer when it is known (0: any length), and
// the least data length an answer that can pass the read's rules has (0: none).
struct TReadRequest {
    std::uint8_t Command = 0;
    std::vector<std::uint8_t> Data;
    std::size_t ReplyLength = 0;
    std::size_t MinReplyLength = 0;
};

// A read that ReadExact can confirm. Variant, when set, makes a request for part of the same bytes whose
// answer has another length than Main's (Shift changes that length from one call to the next): its answer's
// first Overlap bytes must equal the first Overlap bytes of Main's answer. False when there is none.
// OwnAnswerOnly, for a read without a variant whose answer carries data that only such a request gives: a
// frame that came before for another request (the copy of a repeated answer) does not confirm it.
struct TExactRead {
    TReadRequest Main;
    std::function<bool(std::uint32_t Shift, TReadRequest& Variant, std::size_t& Overlap)> Variant;
    bool OwnAnswerOnly = false;
};

// The private operations of the communicator, for the helpers of its files.
class TCommPrivate {
public:
    static void SetLastErrorCode(TCommunicator& Comm, TErrorCode Value) { Comm.SetLastErrorCode(Value); }
    static bool FixedLocalPort(const TCommunicator& Comm) { return Comm.FixedLocalPort(); }
    static bool ReadExact(TCommunicator& Comm, const TExactRead& Read, TABusFrameBuffer& Reply,
                          std::size_t& Count) {
        return Comm.ReadExact(Read, Reply, Count);
    }
    static void DoProgress(TCommunicator& Comm, std::uint32_t Step, std::uint32_t Steps, std::uint32_t Total,
                           bool& Cancel) {
        Comm.DoProgress(Step, Steps, Total, Cancel);
    }
    static void ResetProgress(TCommunicator& Comm) { Comm.ResetProgress(); }
    static void SetEnableOnProgress(TCommunicator& Comm, bool Value) { Comm.SetEnableOnProgress(Value); }
    static bool QueryPlcHeaderAddr(TCommunicator& Comm, std::uint32_t& Address) {
        return Comm.QueryPlcHeaderAddr(Address);
    }
    static bool ReadCodeHeaderBytes(TCommunicator& Comm, std::int32_t Count, TMemoryStream& Stream) {
        return Comm.ReadCodeHeaderBytes(Count, Stream);
    }
    // Every take of the exchange is suspect while on: the reads confirm every answer.
    static void SetConfirmAll(TCommunicator& Comm, bool Value) {
        std::lock_guard lock(Comm.fExchangeLock);
        Comm.fLedger.SetConfirmAll(Value);
    }
};

// Every answer confirmed (see TCommPrivate::SetConfirmAll) for the lifetime of the object.
class TConfirmAll {
public:
    explicit TConfirmAll(TCommunicator& Comm) : fComm(Comm) { TCommPrivate::SetConfirmAll(fComm, true); }
    ~TConfirmAll() { TCommPrivate::SetConfirmAll(fComm, false); }
    TConfirmAll(const TConfirmAll&) = delete;
    TConfirmAll& operator=(const TConfirmAll&) = delete;

private:
    TCommunicator& fComm;
};

// Progress events off for the lifetime of the object.
class TProgressOff {
public:
    explicit TProgressOff(TCommunicator& Comm) : fComm(Comm) {
        TCommPrivate::SetEnableOnProgress(fComm, false);
    }
    ~TProgressOff() { TCommPrivate::SetEnableOnProgress(fComm, true); }
    TProgressOff(const TProgressOff&) = delete;
    TProgressOff& operator=(const TProgressOff&) = delete;

private:
    TCommunicator& fComm;
};

} // namespace torvi
