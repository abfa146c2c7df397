#pragma once

// The communicator's private operations that its tests and fuzz targets call directly; the communicator
// befriends this class.

#include "UdpSocket.h"
#include "uCommunication.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace torvi::test {

// The communicator's private operations that its tests call directly.
class CommTestAccess {
public:
    static void DoProgress(TCommunicator& Comm, std::uint32_t Step, std::uint32_t Steps, std::uint32_t Total,
                           bool& Cancel) {
        Comm.DoProgress(Step, Steps, Total, Cancel);
    }
    static void CheckCancel(TCommunicator& Comm, bool& Cancel) { Comm.CheckCancel(Cancel); }
    static void Log(TCommunicator& Comm, const std::string& Line) { Comm.Log(Line); }
    static void SetEnableOnProgress(TCommunicator& Comm, bool Value) { Comm.SetEnableOnProgress(Value); }
    // The listener's delivery of one datagram, as the socket hands it over.
    static void DoUDPRead(TCommunicator& Comm, const std::uint8_t* Data, std::size_t Length,
                          const UdpDatagramInfo& Info) {
        Comm.DoUDPRead(Data, Length, Info);
    }
};

} // namespace torvi::test
