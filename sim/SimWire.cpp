/*
 * Reads A-bus request frames from UDP datagrams and builds reply and request frames. A frame is
 * two marker bytes, a little-endian length, the sender and receiver NADs, direction and type
 * bytes, the payload, and a 16-bit checksum over everything before it. The length counts
 * direction, type and payload. A request payload holds the command byte, the data and a trailing
 * password check value, while a reply carries only data. The view overload borrows the datagram's
 * bytes, and the frame overload copies them.
 */
#include "SimWire.h"

#include <algorithm>

namespace torvi::sim {

bool ParseRequestDatagram(std::span<const std::uint8_t> Datagram, SimRequestView& Request) {
    // The frame reader's rules, on the bytes: magic, length field in range, the whole frame present, the
    // checksum holding; then at least a command byte and a password check value.
    if (Datagram.size() < 14 || Datagram[0] != 0xAA || Datagram[1] != 0x55)
        return false;
    // Example: l = 5 means a 3-byte payload at offset 14 (command, no data, password value) and
    // the checksum at offset 17. Bytes after the frame are ignored.
    const std::size_t l = GetU16(Datagram, 2);
    if (l < ABusMinLength || l > ABusMaxLength || Datagram.size() < l + ABusFrameOverhead)
        return false;
    if (ABusChecksum(Datagram.first(l + 12)) != GetU16(Datagram, l + 12))
        return false;
    const std::span<const std::uint8_t> payload = Datagram.subspan(14, l - 2);
    if (payload.size() < 3)
        return false;
    Request.FromNAD = GetU32(Datagram, 4);
    Request.ToNAD = GetU32(Datagram, 8);
    Request.Direction = static_cast<TMessageDirection>(Datagram[12]);
    Request.Type = static_cast<TMessageType>(Datagram[13]);
    Request.Command = payload[0];
    Request.Data = payload.subspan(1, payload.size() - 3);
    Request.PasswordValue = GetU16(payload, payload.size() - 2);
    return true;
}

bool ParseRequestDatagram(std::span<const std::uint8_t> Datagram, SimRequestFrame& Request) {
    SimRequestView view;
    if (!ParseRequestDatagram(Datagram, view))
        return false;
    Request.FromNAD = view.FromNAD;
    Request.ToNAD = view.ToNAD;
    Request.Direction = view.Direction;
    Request.Type = view.Type;
    Request.Command = view.Command;
    Request.Data.assign(view.Data.begin(), view.Data.end());
    Request.PasswordValue = view.PasswordValue;
    return true;
}

std::vector<std::uint8_t> BuildReplyFrame(std::uint32_t FromNAD, std::uint32_t ToNAD,
                                          TMessageDirection Direction, TMessageType Type,
                                          std::span<const std::uint8_t> Data) {
    // Data beyond MaxReplyData is cut, and the length field is n + 2 to count the direction and
    // type bytes.
    const std::size_t n = std::min(Data.size(), MaxReplyData);
    std::vector<std::uint8_t> f;
    f.reserve(n + ABusFrameOverhead + 2);
    f.push_back(0xAA);
    f.push_back(0x55);
    PutU16(f, static_cast<std::uint16_t>(n + 2));
    PutU32(f, FromNAD);
    PutU32(f, ToNAD);
    f.push_back(Direction);
    f.push_back(Type);
    f.insert(f.end(), Data.begin(), Data.begin() + static_cast<std::ptrdiff_t>(n));
    PutU16(f, ABusChecksum(f));
    return f;
}

std::vector<std::uint8_t> BuildRequestFrame(std::uint32_t FromNAD, std::uint32_t ToNAD, std::uint8_t Command,
                                            std::span<const std::uint8_t> Data, std::uint16_t PasswordValue) {
    TABusFrameBuffer buffer{};
    // BuildABusFrame receives the data length in len. The frame returned is the first len bytes of
    // the buffer after that call.
    const std::size_t n = std::min(Data.size(), ABusMaxRequestData);
    std::copy_n(Data.begin(), n, buffer.begin());
    auto len = static_cast<std::uint16_t>(n);
    BuildABusFrame(FromNAD, ToNAD, Command, md_REQ, mt_COMMAND, buffer, len, PasswordValue);
    return {buffer.begin(), buffer.begin() + len};
}

} // namespace torvi::sim
