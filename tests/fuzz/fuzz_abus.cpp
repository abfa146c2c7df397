// The A-bus receive path: datagrams as the communicator's socket hands them over (frame search, the
// receive buffer across datagrams, the frame check), and the frame reader on hex text.
//
// Input: a series of datagrams, each a length byte n followed by up to 8 x n bytes.

#include "CommTestAccess.h"
#include "FuzzTarget.h"
#include "UdpSocket.h"
#include "uABus.h"
#include "uCommunication.h"

#include <algorithm>
#include <string>

namespace torvi::fuzz {

void SetUp() {
}

namespace {

Bytes Frame(std::uint32_t From, std::uint32_t To, std::uint8_t Direction, const Bytes& Data) {
    const std::size_t length = Data.size() + 2;
    Bytes frame = {0xAA, 0x55, static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8)};
    for (const std::uint32_t nad : {From, To})
        for (int shift = 0; shift < 32; shift += 8)
            frame.push_back(static_cast<std::uint8_t>(nad >> shift));
    frame.push_back(Direction);
    frame.push_back(0);
    frame.insert(frame.end(), Data.begin(), Data.end());
    const std::uint16_t sum = ABusChecksum(frame);
    frame.push_back(static_cast<std::uint8_t>(sum));
    frame.push_back(static_cast<std::uint8_t>(sum >> 8));
    return frame;
}

// Datagrams in the input's form.
Bytes Datagrams(const std::vector<Bytes>& Parts) {
    Bytes input;
    for (const Bytes& part : Parts) {
        input.push_back(static_cast<std::uint8_t>((part.size() + 7) / 8));
        input.insert(input.end(), part.begin(), part.end());
    }
    return input;
}

} // namespace

std::vector<Bytes> Seeds() {
    const Bytes status = Frame(2, 1, md_ACK, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06});
    const Bytes page = Frame(2, 1, md_ACK, Bytes(256, 0x5A));
    const Bytes refused = Frame(2, 1, md_BADPASS, {});
    Bytes noise = {0x00, 0x13, 0x37};
    noise.insert(noise.end(), status.begin(), status.end());
    const Bytes firstHalf(page.begin(), page.begin() + 100);
    const Bytes secondHalf(page.begin() + 100, page.end());
    return {Datagrams({status}),
            Datagrams({page}),
            Datagrams({refused, status}),
            Datagrams({noise}),
            Datagrams({firstHalf, secondHalf}),
            Datagrams({status, status})};
}

} // namespace torvi::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    // The frame reader on the hex text of the whole input and on the input taken as text.
    for (std::string buffer :
         {torvi::BytesToHex({Data, Size}), std::string(reinterpret_cast<const char*>(Data), Size)}) {
        std::string frameText, data;
        std::uint32_t from = 0, to = 0;
        torvi::TMessageDirection direction = torvi::md_REQ;
        torvi::TMessageType type = torvi::mt_COMMAND;
        while (torvi::ParseABusFrame(buffer, frameText, from, to, direction, type, data))
            (void)torvi::HexToBytes(data);
    }

    // The communicator's receive handler, datagram by datagram, as its listener thread calls it.
    torvi::TCommunicator comm;
    torvi::UdpDatagramInfo info;
    info.LocalIP = "127.0.0.1";
    info.LocalPort = 50000;
    info.PeerIP = "127.0.0.2";
    info.PeerPort = torvi::ABusPort;
    std::size_t pos = 0;
    while (pos < Size) {
        const std::size_t length = std::min<std::size_t>(8u * Data[pos], Size - pos - 1);
        torvi::test::CommTestAccess::DoUDPRead(comm, Data + pos + 1, length, info);
        pos += 1 + length;
    }
    return 0;
}
