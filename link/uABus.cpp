#include "uABus.h"

#include <algorithm>

namespace torvi {

namespace {

constexpr char HexDigits[] = "0123456789ABCDEF";

// Value of one hex digit after upper-casing, -1 for anything else.
int HexDigitValue(char C) {
    if (C >= '0' && C <= '9')
        return C - '0';
    if (C >= 'A' && C <= 'F')
        return C - 'A' + 10;
    if (C >= 'a' && C <= 'f')
        return C - 'a' + 10;
    return -1;
}

// A digit pair as one byte: (16 * d1 + d2) mod 256, taken as the low 8 bits (so -1 digits wrap).
std::uint8_t HexPair(char High, char Low) {
    return static_cast<std::uint8_t>((16 * HexDigitValue(High) + HexDigitValue(Low)) & 0xFF);
}

// Little-endian field readers on hex text; Pos is the byte index. The caller has checked the length.
std::uint32_t HexLE(std::string_view Text, std::size_t Pos, std::size_t Bytes) {
    std::uint32_t V = 0;
    for (std::size_t k = Bytes; k-- > 0;)
        V = (V << 8) | HexPair(Text[2 * (Pos + k)], Text[2 * (Pos + k) + 1]);
    return V;
}

void PutLE(std::uint8_t* P, std::uint32_t Value, std::size_t Bytes) {
    for (std::size_t k = 0; k < Bytes; ++k)
        P[k] = static_cast<std::uint8_t>(Value >> (8 * k));
}

} // namespace

std::size_t HexToBytes(std::string_view Text, std::span<std::uint8_t> Buffer) {
    std::fill(Buffer.begin(), Buffer.end(), std::uint8_t{0});
    std::size_t Count = 0;
    char Pending = 0;
    bool HavePending = false;
    for (char C : Text) {
        if (C == ' ')
            continue;
        if (!HavePending) {
            Pending = C;
            HavePending = true;
            continue;
        }
        HavePending = false;
        if (Count >= Buffer.size())
            return Count;
        Buffer[Count++] = HexPair(Pending, C);
    }
    if (HavePending && Count < Buffer.size())
        Buffer[Count++] = HexPair(Pending, '\0');
    return Count;
}

std::vector<std::uint8_t> HexToBytes(std::string_view Text) {
    const std::size_t Chars =
        static_cast<std::size_t>(std::count_if(Text.begin(), Text.end(), [](char C) { return C != ' '; }));
    std::vector<std::uint8_t> Bytes((Chars + 1) / 2);
    Bytes.resize(HexToBytes(Text, Bytes));
    return Bytes;
}

std::string BytesToHex(std::span<const std::uint8_t> Bytes) {
    std::string Text(2 * Bytes.size(), '0');
    for (std::size_t i = 0; i < Bytes.size(); ++i) {
        Text[2 * i] = HexDigits[Bytes[i] >> 4];
        Text[2 * i + 1] = HexDigits[Bytes[i] & 0x0F];
    }
    return Text;
}

std::uint16_t ABusChecksum(std::span<const std::uint8_t> Buffer, std::uint16_t Start) {
    std::uint16_t Sum = Start;
    for (std::size_t i = 0; i < Buffer.size(); ++i)
        ABusChecksumStep(Buffer[i], Sum, i);
    return Sum;
}

std::uint16_t PasswordHash(std::string_view Text, std::uint16_t Start) {
    std::uint16_t Sum = Start;
    std::size_t Index = 0;
    auto Add = [&](std::uint32_t CodeUnit) {
        ABusChecksumStep(static_cast<std::uint8_t>(CodeUnit), Sum, Index++);
    };
    const auto* P = reinterpret_cast<const unsigned char*>(Text.data());
    const std::size_t N = Text.size();
    std::size_t i = 0;
    while (i < N) {
        const unsigned char B = P[i];
        std::size_t More = 0;
        std::uint32_t Cp = 0;
        std::uint32_t Min = 0;
        if (B < 0x80) {
            Add(B);
            ++i;
            continue;
        }
        if ((B & 0xE0) == 0xC0) {
            More = 1, Cp = B & 0x1Fu, Min = 0x80;
        } else if ((B & 0xF0) == 0xE0) {
            More = 2, Cp = B & 0x0Fu, Min = 0x800;
        } else if ((B & 0xF8) == 0xF0) {
            More = 3, Cp = B & 0x07u, Min = 0x10000;
        } else {
            Add(B); // not a lead byte: one character of that value
            ++i;
            continue;
        }
        bool Valid = i + More < N;
        for (std::size_t k = 1; Valid && k <= More; ++k) {
            if ((P[i + k] & 0xC0) != 0x80)
                Valid = false;
            else
                Cp = (Cp << 6) | (P[i + k] & 0x3Fu);
        }
        if (!Valid || Cp < Min || Cp > 0x10FFFF || (Cp >= 0xD800 && Cp <= 0xDFFF)) {
            Add(B);
            ++i;
            continue;
        }
        if (Cp >= 0x10000) {
            Cp -= 0x10000;
            Add(0xD800 + (Cp >> 10));
            Add(0xDC00 + (Cp & 0x3FF));
        } else {
            Add(Cp);
        }
        i += More + 1;
    }
    return Sum;
}

bool BuildABusFrame(std::uint32_t SenderNAD, std::uint32_t ReceiverNAD, std::uint8_t Command,
                    TMessageDirection Direction, TMessageType MsgType, TABusFrameBuffer& Buffer,
                    std::uint16_t& Len, std::uint16_t PasswordValue) {
    if (Len > ABusMaxRequestData)
        return false;
    TABusFrameBuffer Frame{};
    const std::uint16_t L = static_cast<std::uint16_t>(Len + 5);
    Frame[0] = 0xAA;
    Frame[1] = 0x55;
    PutLE(&Frame[2], L, 2);
    PutLE(&Frame[4], SenderNAD, 4);
    PutLE(&Frame[8], ReceiverNAD, 4);
    Frame[12] = Direction;
    Frame[13] = MsgType;
    Frame[14] = Command;
    std::copy_n(Buffer.begin(), Len, Frame.begin() + 15);
    PutLE(&Frame[15 + Len], PasswordValue, 2);
    const std::uint16_t Sum = ABusChecksum(std::span<const std::uint8_t>(Frame.data(), L + 12u));
    PutLE(&Frame[L + 12u], Sum, 2);
    Len = static_cast<std::uint16_t>(L + 14);
    std::copy_n(Frame.begin(), Len, Buffer.begin());
    return true;
}

bool ParseABusFrame(std::string& Buffer, std::string& FrameText, std::uint32_t& FromNAD, std::uint32_t& ToNAD,
                    TMessageDirection& MsgDir, TMessageType& MsgType, std::string& Data) {
    if (Buffer.size() < 28 || Buffer.compare(0, 4, "AA55") != 0)
        return false;
    const std::size_t L = HexLE(Buffer, 2, 2);
    if (L < ABusMinLength || L > ABusMaxLength)
        return false;
    const std::size_t FrameChars = (L + ABusFrameOverhead) * 2;
    if (Buffer.size() < FrameChars)
        return false;

    std::array<std::uint8_t, ABusMaxLength + 12> Bytes{};
    const std::size_t Counted = L + 12;
    HexToBytes(std::string_view(Buffer).substr(0, Counted * 2),
               std::span<std::uint8_t>(Bytes.data(), Counted));
    const auto Expected = static_cast<std::uint16_t>(HexLE(Buffer, Counted, 2));
    if (ABusChecksum(std::span<const std::uint8_t>(Bytes.data(), Counted)) != Expected)
        return false;

    FromNAD = HexLE(Buffer, 4, 4);
    ToNAD = HexLE(Buffer, 8, 4);
    MsgDir = static_cast<TMessageDirection>(HexLE(Buffer, 12, 1));
    MsgType = static_cast<TMessageType>(HexLE(Buffer, 13, 1));
    Data = Buffer.substr(28, 2 * L - 4);
    FrameText = Buffer.substr(0, FrameChars);
    Buffer.erase(0, FrameChars);
    return true;
}

} // namespace torvi
