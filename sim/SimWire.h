#pragma once

// The controller's side of the A-bus frame: reading requests from datagrams and writing replies.

#include "uABus.h"

#include <cstdint>
#include <span>
#include <vector>

namespace torvi::sim {

// A-bus replies carry at most this many data bytes (length field 1024).
inline constexpr std::size_t MaxReplyData = ABusMaxLength - 2;

// One request as it arrived.
struct SimRequestFrame {
    std::uint32_t FromNAD = 0;
    std::uint32_t ToNAD = 0;
    TMessageDirection Direction = md_REQ;
    TMessageType Type = mt_COMMAND;
    std::uint8_t Command = 0;
    std::vector<std::uint8_t> Data; // the command's data, without command byte and password check value
    std::uint16_t PasswordValue = 0;
};

// The same, its data left in the datagram it was read from (valid while that is).
struct SimRequestView {
    std::uint32_t FromNAD = 0;
    std::uint32_t ToNAD = 0;
    TMessageDirection Direction = md_REQ;
    TMessageType Type = mt_COMMAND;
    std::uint8_t Command = 0;
    std::span<const std::uint8_t> Data;
    std::uint16_t PasswordValue = 0;
};

// Reads the frame at the start of a datagram. False when the datagram does not begin with a complete
// frame whose checksum holds, or when the frame is too short to carry a command and a password check
// value.
bool ParseRequestDatagram(std::span<const std::uint8_t> Datagram, SimRequestFrame& Request);
bool ParseRequestDatagram(std::span<const std::uint8_t> Datagram, SimRequestView& Request);

// A reply frame: header, Data (at most MaxReplyData bytes; more are cut), checksum.
std::vector<std::uint8_t> BuildReplyFrame(std::uint32_t FromNAD, std::uint32_t ToNAD,
                                          TMessageDirection Direction, TMessageType Type,
                                          std::span<const std::uint8_t> Data);

// A request frame as the link sends it (for tools and tests that play the requester).
std::vector<std::uint8_t> BuildRequestFrame(std::uint32_t FromNAD, std::uint32_t ToNAD, std::uint8_t Command,
                                            std::span<const std::uint8_t> Data, std::uint16_t PasswordValue);

// Little-endian helpers for request and reply data.
inline std::uint16_t GetU16(std::span<const std::uint8_t> B, std::size_t Pos) {
    return static_cast<std::uint16_t>(B[Pos] | (B[Pos + 1] << 8));
}
inline std::uint32_t GetU32(std::span<const std::uint8_t> B, std::size_t Pos) {
    return static_cast<std::uint32_t>(B[Pos]) | (static_cast<std::uint32_t>(B[Pos + 1]) << 8) |
           (static_cast<std::uint32_t>(B[Pos + 2]) << 16) | (static_cast<std::uint32_t>(B[Pos + 3]) << 24);
}
inline void PutU16(std::vector<std::uint8_t>& B, std::uint16_t V) {
    B.push_back(static_cast<std::uint8_t>(V));
    B.push_back(static_cast<std::uint8_t>(V >> 8));
}
inline void PutU32(std::vector<std::uint8_t>& B, std::uint32_t V) {
    for (int k = 0; k < 4; ++k)
        B.push_back(static_cast<std::uint8_t>(V >> (8 * k)));
}

} // namespace torvi::sim
