#pragma once

// The A-bus frame: the datagram format between this program and its controllers.
//
// Frame layout (all multi-byte fields little-endian; L is the length field, a frame is L + 14 bytes):
//   0   AA 55          magic
//   2   L              bytes from offset 12 up to the byte before the checksum
//   4   sender NAD     (this program always sends as NAD 1)
//   8   receiver NAD   (0 for the discovery broadcast)
//   12  direction      TMessageDirection
//   13  message type   TMessageType
//   14  ...            request: command byte, command data, password check value (2 bytes)
//                      reply:   reply data
//   L+12 checksum      A-bus checksum of bytes 0 .. L + 11
//
// Wherever frames are held as text (receive buffer, answer and data texts, the log), each byte is two
// upper-case hexadecimal digits, high digit first, without separators.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace torvi {

// Direction or refusal carried in frame byte 12. Every byte value is a valid TMessageDirection; values
// above md_BADPASS come only from faulty peers.
enum TMessageDirection : std::uint8_t {
    md_REQ = 0,       // request
    md_ACK = 1,       // positive reply
    md_INTERNAL = 2,  // refused: internal error
    md_BADCMD = 3,    // refused: unrecognized command
    md_BADPARA = 4,   // refused: parameter out of range
    md_NOTREADY = 5,  // refused: device not ready
    md_NOPRG = 6,     // refused: no valid program
    md_NOKERN = 7,    // refused: no valid kernel
    md_NOSOCKET = 8,  // refused: no socket
    md_NOMASTER = 9,  // refused: no master
    md_BADRAM = 10,   // refused: RAM failure
    md_BADFLASH = 11, // refused: flash failure
    md_BADPASS = 12,  // refused: the password check value was not accepted
};

// Message type carried in frame byte 13.
enum TMessageType : std::uint8_t {
    mt_COMMAND = 0,
    mt_SOCKET = 1,
};

// Command codes (frame byte 14 of a request), named after the communicator operation that sends them.
enum TABusCommand : std::uint8_t {
    cmdStartLoader = 0,
    cmdStartKernel = 1,
    cmdPing = 16,
    cmdReadStatus = 17,
    cmdReadLoaderHeader = 18,
    cmdReadKernelHeader = 19,
    cmdFlashInit = 32,
    cmdReadCode = 33,
    cmdWriteCode = 34,
    cmdDataInit = 48,
    cmdReadData = 49,
    cmdWriteData = 50,
    cmdReadRandom = 51,
    cmdWriteRandom = 52,
    cmdStartPLC = 64,
    cmdStopPLC = 65,
    cmdIEX_Messages = 128,
};

// Outcome of a communicator operation. A reply with direction d other than md_ACK gives the code with
// ordinal d + 1 (md_REQ gives ecTimeout, md_BADPASS gives ecBadPassword).
enum TErrorCode : std::uint8_t {
    ecNone = 0,
    ecTimeout = 1,
    ecCanceled = 2,
    ecInternal = 3,
    ecBadCommand = 4,
    ecBadParams = 5,
    ecNotReady = 6,
    ecNoProgram = 7,
    ecNoKernel = 8,
    ecNoSocket = 9,
    ecNoMaster = 10,
    ecBadRAM = 11,
    ecBadFlash = 12,
    ecBadPassword = 13,
    ecNoAlc = 14,
    ecFileNotFound = 15,
    // Answers could not be matched to their requests (a fixed local port, where an answer names no
    // request): the read could not be confirmed.
    ecUnmatchedAnswers = 16,
    // No request was sent: the local port range had no port to give that late answers to an earlier
    // request could not still reach (a free local port is held back for a while after each request).
    ecNoFreePort = 17,
    // More than one address answered the broadcast that finds a controller by its NAD: two controllers
    // answer to one NAD (see TCommunicator::AnsweringAddresses).
    ecSharedNAD = 18,
};

// Frames are built in a buffer of this size; every caller of BuildABusFrame passes one.
inline constexpr std::size_t ABusFrameBufferSize = 1040;
// Bytes a request frame adds to its command data: header 14, command 1, password check value 2, checksum 2.
inline constexpr std::size_t ABusRequestOverhead = 19;
// Most command data bytes a request frame can carry (1021 + 19 = 1040).
inline constexpr std::size_t ABusMaxRequestData = ABusFrameBufferSize - ABusRequestOverhead;
// Range of the length field that the frame reader accepts.
inline constexpr std::uint16_t ABusMinLength = 2;
inline constexpr std::uint16_t ABusMaxLength = 1024;
// Bytes of a frame outside its length field's count: header 12, checksum 2.
inline constexpr std::size_t ABusFrameOverhead = 14;
// Default controller UDP port.
inline constexpr std::uint16_t ABusPort = 8442;
// The network address this program sends as.
inline constexpr std::uint32_t ABusHostNAD = 1;

using TABusFrameBuffer = std::array<std::uint8_t, ABusFrameBufferSize>;

// The 16 weights of the A-bus checksum, a constant of the protocol.
inline constexpr std::array<std::uint16_t, 16> ABusChecksumWeights = {
    1181, 3079, 5521, 6863, 7499, 8237, 9479, 11083, 13477, 14533, 15679, 17477, 19727, 21391, 24499, 27583};

// Converts hex text into bytes. Blanks are removed, lower-case digits accepted; any other character counts
// as the digit value -1 and a final unpaired digit pairs with a missing one (also -1). Buffer is zeroed
// first; bytes that would not fit into Buffer are not written. Returns the number of bytes written.
std::size_t HexToBytes(std::string_view Text, std::span<std::uint8_t> Buffer);
// The same into a vector of the needed size.
std::vector<std::uint8_t> HexToBytes(std::string_view Text);
// Bytes as hex text: two upper-case digits a byte, nothing between them.
std::string BytesToHex(std::span<const std::uint8_t> Bytes);
// The same appended to Text.
void AppendHex(std::string& Text, std::span<const std::uint8_t> Bytes);

// One step of the A-bus checksum: Sum += (Value xor 0x5A) * W[Index mod 16], modulo 2^16.
inline void ABusChecksumStep(std::uint8_t Value, std::uint16_t& Sum, std::size_t Index) {
    Sum = static_cast<std::uint16_t>(Sum + (Value ^ 0x5Au) * ABusChecksumWeights[Index % 16]);
}

// A-bus checksum of Buffer, starting with the running sum Start; indexes count from Buffer's first byte.
std::uint16_t ABusChecksum(std::span<const std::uint8_t> Buffer, std::uint16_t Start = 0);

// The password check value of a password: the A-bus checksum over its characters (the low 8 bits of each
// UTF-16 code unit, index = position of the code unit from 0). Text is UTF-8; a byte that is not part of
// a valid UTF-8 sequence counts as one character of that value. The empty text yields Start.
std::uint16_t PasswordHash(std::string_view Text, std::uint16_t Start = 0);

// Builds a request frame in Buffer. On entry Buffer holds Len command data bytes; on return it holds the
// whole frame and Len its length. Data longer than ABusMaxRequestData is refused: false, and Buffer and
// Len stay as they were.
bool BuildABusFrame(std::uint32_t SenderNAD, std::uint32_t ReceiverNAD, std::uint8_t Command,
                    TMessageDirection Direction, TMessageType MsgType, TABusFrameBuffer& Buffer,
                    std::uint16_t& Len, std::uint16_t PasswordValue);

// Takes one frame from the front of Buffer (hex text). The frame must begin at Buffer's first character.
// On success the frame's text is removed from Buffer (text behind it stays) and the outputs are set:
// FrameText the frame's hex text, Data the hex text of bytes 14 .. L + 11. Returns false, leaving Buffer
// exactly as it was, for a text shorter than a frame header, one that does not begin with "AA55", a length
// field outside 2 .. 1024, an incomplete frame or a checksum mismatch.
bool ParseABusFrame(std::string& Buffer, std::string& FrameText, std::uint32_t& FromNAD, std::uint32_t& ToNAD,
                    TMessageDirection& MsgDir, TMessageType& MsgType, std::string& Data);

} // namespace torvi
