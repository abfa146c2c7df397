#include "SimWire.h"

#include <algorithm>

namespace torvi::sim {

bool ParseRequestDatagram(std::span<const std::uint8_t> Datagram, SimRequestView& Request) {
    // The frame reader's rules, on the bytes: magic, length field in range, the whole frame present, the
    // checksum holding; then at least a command byte and a password check value.
    if (Datagram.size() < 14 || Datagram[0] != 0xAA || Datagram[1] != 0x55)
        return false;
    const std::size_t L = GetU16(Datagram, 2);
    if (L < ABusMinLength || L > ABusMaxLength || Datagram.size() < L + ABusFrameOverhead)
        return false;
    if (ABusChecksum(Datagram.first(L + 12)) != GetU16(Datagram, L + 12))
        return false;
    const std::span<const std::uint8_t> Payload = Datagram.subspan(14, L - 2);
    if (Payload.size() < 3)
        return false;
    Request.FromNAD = GetU32(Datagram, 4);
    Request.ToNAD = GetU32(Datagram, 8);
    Request.Direction = static_cast<TMessageDirection>(Datagram[12]);
    Request.Type = static_cast<TMessageType>(Datagram[13]);
    Request.Command = Payload[0];
    Request.Data = Payload.subspan(1, Payload.size() - 3);
    Request.PasswordValue = GetU16(Payload, Payload.size() - 2);
    return true;
}

bool ParseRequestDatagram(std::span<const std::uint8_t> Datagram, SimRequestFrame& Request) {
    SimRequestView View;
    if (!ParseRequestDatagram(Datagram, View))
        return false;
    Request.FromNAD = View.FromNAD;
    Request.ToNAD = View.ToNAD;
    Request.Direction = View.Direction;
    Request.Type = View.Type;
    Request.Command = View.Command;
    Request.Data.assign(View.Data.begin(), View.Data.end());
    Request.PasswordValue = View.PasswordValue;
    return true;
}

std::vector<std::uint8_t> BuildReplyFrame(std::uint32_t FromNAD, std::uint32_t ToNAD,
                                          TMessageDirection Direction, TMessageType Type,
                                          std::span<const std::uint8_t> Data) {
    const std::size_t N = std::min(Data.size(), MaxReplyData);
    std::vector<std::uint8_t> F;
    F.reserve(N + ABusFrameOverhead + 2);
    F.push_back(0xAA);
    F.push_back(0x55);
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
