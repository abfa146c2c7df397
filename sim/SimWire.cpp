#include "SimWire.h"

#include <algorithm>
#include <string>

namespace torvi::sim {

bool ParseRequestDatagram(std::span<const std::uint8_t> Datagram, SimRequestFrame& Request) {
    std::string Text = BytesToHex(Datagram);
    std::string FrameText, DataText;
    std::uint32_t From = 0, To = 0;
    TMessageDirection Dir = md_REQ;
    TMessageType Type = mt_COMMAND;
    if (!ParseABusFrame(Text, FrameText, From, To, Dir, Type, DataText))
        return false;
    const std::vector<std::uint8_t> Payload = HexToBytes(DataText);
    if (Payload.size() < 3)
        return false;
    Request.FromNAD = From;
    Request.ToNAD = To;
    Request.Direction = Dir;
    Request.Type = Type;
    Request.Command = Payload[0];
    Request.Data.assign(Payload.begin() + 1, Payload.end() - 2);
    Request.PasswordValue = GetU16(Payload, Payload.size() - 2);
    return true;
}

std::vector<std::uint8_t> BuildReplyFrame(std::uint32_t FromNAD, std::uint32_t ToNAD,
                                          TMessageDirection Direction, TMessageType Type,
                                          std::span<const std::uint8_t> Data) {
    const std::size_t N = std::min(Data.size(), MaxReplyData);
    std::vector<std::uint8_t> F = {0xAA, 0x55};
    F.reserve(N + ABusFrameOverhead + 2);
    PutU16(F, static_cast<std::uint16_t>(N + 2));
    PutU32(F, FromNAD);
    PutU32(F, ToNAD);
    F.push_back(Direction);
    F.push_back(Type);
    F.insert(F.end(), Data.begin(), Data.begin() + static_cast<std::ptrdiff_t>(N));
    PutU16(F, ABusChecksum(F));
    return F;
}

std::vector<std::uint8_t> BuildRequestFrame(std::uint32_t FromNAD, std::uint32_t ToNAD, std::uint8_t Command,
                                            std::span<const std::uint8_t> Data, std::uint16_t PasswordValue) {
    TABusFrameBuffer Buffer{};
    const std::size_t N = std::min(Data.size(), ABusMaxRequestData);
    std::copy_n(Data.begin(), N, Buffer.begin());
    auto Len = static_cast<std::uint16_t>(N);
    BuildABusFrame(FromNAD, ToNAD, Command, md_REQ, mt_COMMAND, Buffer, Len, PasswordValue);
    return {Buffer.begin(), Buffer.begin() + Len};
}

} // namespace torvi::sim
