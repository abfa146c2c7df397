// The simulator's request reader against the link's frame reader: both must take the same datagrams.

#include "SimWire.h"

#include <gtest/gtest.h>

namespace torvi::sim {
namespace {

using Bytes = std::vector<std::uint8_t>;

// What the link's frame reader makes of the datagram, as a request: false when it takes no frame or the
// frame is too short for a command and a password check value.
bool ReadWithFrameReader(const Bytes& Datagram, SimRequestFrame& Request) {
    std::string Text = BytesToHex(Datagram);
    std::string FrameText, DataText;
    if (!ParseABusFrame(Text, FrameText, Request.FromNAD, Request.ToNAD, Request.Direction, Request.Type,
                        DataText))
        return false;
    const Bytes Payload = HexToBytes(DataText);
    if (Payload.size() < 3)
        return false;
    Request.Command = Payload.front();
    Request.Data.assign(Payload.begin() + 1, Payload.end() - 2);
    Request.PasswordValue = static_cast<std::uint16_t>(Payload[Payload.size() - 2] | Payload.back() << 8);
    return true;
}

// A frame with the given length field and as many payload bytes as the field asks for, checksum right.
Bytes FrameWithLength(std::uint16_t L) {
    Bytes F = {0xAA,
               0x55,
               static_cast<std::uint8_t>(L),
               static_cast<std::uint8_t>(L >> 8),
               1,
               0,
               0,
               0,
               7,
               0,
               0,
               0,
               md_REQ,
               mt_COMMAND};
    for (std::size_t i = 0; i + 2 < L; ++i)
        F.push_back(static_cast<std::uint8_t>(0x30 + i));
    PutU16(F, ABusChecksum(F));
    return F;
}

TEST(RequestReader, TakesExactlyTheDatagramsTheFrameReaderTakes) {
    const Bytes Valid = BuildRequestFrame(1, 7, cmdReadCode, Bytes{0x00, 0x01, 0x00, 0x01}, 0x1234);
    struct Case {
        const char* Name;
        Bytes Datagram;
    };
    std::vector<Case> Cases = {
        {"request with data", Valid},
        {"request without data", BuildRequestFrame(1, 0, cmdPing, {}, 0)},
        {"longest request", BuildRequestFrame(1, 9, cmdWriteCode, Bytes(ABusMaxRequestData, 0xC3), 0xFFFF)},
        {"empty", {}},
        {"header only", Bytes(Valid.begin(), Valid.begin() + 14)},
        {"one byte short", Bytes(Valid.begin(), Valid.end() - 1)},
        {"bytes behind the frame", Valid},
        {"payload of two bytes", FrameWithLength(4)},
        {"payload of three bytes", FrameWithLength(5)},
        {"length field 1", FrameWithLength(1)},
        {"length field 1025", FrameWithLength(1025)},
        {"longest frame", FrameWithLength(ABusMaxLength)},
        {"junk before the frame", Valid},
        {"bad magic", Valid},
        {"bad checksum", Valid},
        {"reply direction", BuildReplyFrame(7, 1, md_ACK, mt_COMMAND, Bytes{1, 2, 3})},
    };
    Cases[6].Datagram.insert(Cases[6].Datagram.end(), {0xAA, 0x55, 0x00});
    Cases[12].Datagram.insert(Cases[12].Datagram.begin(), 0x00);
    Cases[13].Datagram[1] = 0x56;
    Cases[14].Datagram[Valid.size() - 1] ^= 0x01;

    for (const Case& C : Cases) {
        SimRequestFrame Expected, Got;
        const bool Taken = ReadWithFrameReader(C.Datagram, Expected);
        ASSERT_EQ(ParseRequestDatagram(C.Datagram, Got), Taken) << C.Name;
        if (!Taken)
            continue;
        EXPECT_EQ(Got.FromNAD, Expected.FromNAD) << C.Name;
        EXPECT_EQ(Got.ToNAD, Expected.ToNAD) << C.Name;
        EXPECT_EQ(Got.Direction, Expected.Direction) << C.Name;
        EXPECT_EQ(Got.Type, Expected.Type) << C.Name;
        EXPECT_EQ(Got.Command, Expected.Command) << C.Name;
        EXPECT_EQ(Got.Data, Expected.Data) << C.Name;
        EXPECT_EQ(Got.PasswordValue, Expected.PasswordValue) << C.Name;
    }
    // The cases reach both outcomes.
    SimRequestFrame Request;
    EXPECT_TRUE(ParseRequestDatagram(Valid, Request));
    EXPECT_EQ(Request.Command, cmdReadCode);
    EXPECT_EQ(Request.Data, (Bytes{0x00, 0x01, 0x00, 0x01}));
    EXPECT_EQ(Request.PasswordValue, 0x1234);
    EXPECT_FALSE(ParseRequestDatagram(Cases[14].Datagram, Request));
}

} // namespace
} // namespace torvi::sim
