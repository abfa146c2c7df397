#include "uABus.h"

#include <algorithm>
#include <cstring>

namespace torvi {

namespace {

// The two upper-case digits of every byte value, high digit first.
constexpr std::array<char, 512> HexPairs = [] {
    constexpr char Digits[] = "0123456789ABCDEF";
    std::array<char, 512> T{};
    for (std::size_t B = 0; B < 256; ++B) {
        T[2 * B] = Digits[B >> 4];
        T[2 * B + 1] = Digits[B & 0x0F];
    }
    return T;
}();

// Value of every character as a hex digit (either case), -1 for anything else.
constexpr std::array<std::int8_t, 256> HexValues = [] {
    std::array<std::int8_t, 256> T{};
    T.fill(-1);
    for (int C = 0; C < 10; ++C)
        T['0' + C] = static_cast<std::int8_t>(C);
    for (int C = 0; C < 6; ++C) {
        T['A' + C] = static_cast<std::int8_t>(10 + C);
        T['a' + C] = static_cast<std::int8_t>(10 + C);
    }
    return T;
}();

int HexDigitValue(char C) {
    return HexValues[static_cast<unsigned char>(C)];
}

// A digit pair as one byte: (16 * d1 + d2) mod 256, taken as the low 8 bits (so -1 digits wrap).
std::uint8_t HexPair(char High, char Low) {
    return static_cast<std::uint8_t>((16 * HexDigitValue(High) + HexDigitValue(Low)) & 0xFF);
}

// The byte of every pair of characters, indexed by first + 256 x second: one look-up a byte where
// frames are decoded (64 KB, of which hex text touches a few dozen cache lines). Filled once, at the
// first decode (a constant expression of 65,536 steps is beyond what some compilers evaluate).
const std::array<std::uint8_t, 65536>& PairValues() {
    static const std::array<std::uint8_t, 65536> table = [] {
        std::array<std::uint8_t, 65536> values{};
        for (std::size_t high = 0; high < 256; ++high)
            for (std::size_t low = 0; low < 256; ++low)
                values[high + 256 * low] =
                    static_cast<std::uint8_t>((16 * HexValues[high] + HexValues[low]) & 0xFF);
        return values;
    }();
    return table;
}

// Decodes Count digit pairs that contain no blank.
void DecodePairs(const char* Text, std::size_t Count, std::uint8_t* Out) {
    const auto* P = reinterpret_cast<const unsigned char*>(Text);
    const std::uint8_t* const values = PairValues().data();
    for (std::size_t i = 0; i < Count; ++i)
        Out[i] = values[P[2 * i] + 256u * P[2 * i + 1]];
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
    const char* P = Text.data();
    const char* const End = P + Text.size();
    const std::size_t Capacity = Buffer.size();
    // The pairs before the first blank (the usual text has none) in one go.
    const std::size_t Pairs = std::min(Text.size() / 2, Capacity);
    const void* Blank = Pairs == 0 ? nullptr : std::memchr(P, ' ', 2 * Pairs);
    std::size_t Count =
        Blank == nullptr ? Pairs : static_cast<std::size_t>(static_cast<const char*>(Blank) - P) / 2;
    DecodePairs(P, Count, Buffer.data());
    P += 2 * Count;
    // The rest digit by digit, leaving out blanks.
    char Pending = 0;
    bool HavePending = false;
    for (; P != End; ++P) {
        const char C = *P;
        if (C == ' ')
            continue;
        if (!HavePending) {
            Pending = C;
            HavePending = true;
            continue;
        }
        HavePending = false;
        if (Count >= Capacity)
            break;
        Buffer[Count++] = HexPair(Pending, C);
    }
    if (HavePending && Count < Capacity)
        Buffer[Count++] = HexPair(Pending, '\0');
    std::fill(Buffer.begin() + static_cast<std::ptrdiff_t>(Count), Buffer.end(), std::uint8_t{0});
    return Count;
}

std::vector<std::uint8_t> HexToBytes(std::string_view Text) {
    const std::size_t Chars =
        static_cast<std::size_t>(std::count_if(Text.begin(), Text.end(), [](char C) { return C != ' '; }));
    std::vector<std::uint8_t> Bytes((Chars + 1) / 2);
    Bytes.resize(HexToBytes(Text, Bytes));
    return Bytes;
}

void AppendHex(std::string& Text, std::span<const std::uint8_t> Bytes) {
    const std::size_t Start = Text.size();
    Text.resize(Start + 2 * Bytes.size());
    char* Out = Text.data() + Start;
    for (const std::uint8_t B : Bytes) {
        Out[0] = HexPairs[2u * B];
        Out[1] = HexPairs[2u * B + 1];
        Out += 2;
    }
}

std::string BytesToHex(std::span<const std::uint8_t> Bytes) {
    std::string Text;
    AppendHex(Text, Bytes);
    return Text;
}

std::uint16_t ABusChecksum(std::span<const std::uint8_t> Buffer, std::uint16_t Start) {
    std::uint16_t Sum = Start;
    std::size_t i = 0;
    // Whole runs of 16 bytes, each byte with its fixed weight (the sum is taken modulo 2^16 in the end,
    // which gives the same value as wrapping after every step).
    for (; i + 16 <= Buffer.size(); i += 16) {
        std::uint32_t Run = 0;
        for (std::size_t k = 0; k < 16; ++k)
            Run += (Buffer[i + k] ^ 0x5Au) * std::uint32_t{ABusChecksumWeights[k]};
        Sum = static_cast<std::uint16_t>(Sum + Run);
    }
    for (; i < Buffer.size(); ++i)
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

    const std::size_t Counted = L + 12;
    const auto Expected = static_cast<std::uint16_t>(HexLE(Buffer, Counted, 2));
    std::array<std::uint8_t, ABusMaxLength + 12> Bytes; // only the first Counted are read
    if (std::memchr(Buffer.data(), ' ', Counted * 2) == nullptr)
        DecodePairs(Buffer.data(), Counted, Bytes.data()); // the usual text, without blanks
    else
        HexToBytes(std::string_view(Buffer).substr(0, Counted * 2),
                   std::span<std::uint8_t>(Bytes.data(), Counted));
    const std::uint16_t Sum = ABusChecksum(std::span<const std::uint8_t>(Bytes.data(), Counted));
    if (Sum != Expected)
        return false;

    FromNAD = HexLE(Buffer, 4, 4);
    ToNAD = HexLE(Buffer, 8, 4);
    MsgDir = static_cast<TMessageDirection>(HexLE(Buffer, 12, 1));
    MsgType = static_cast<TMessageType>(HexLE(Buffer, 13, 1));
    Data.assign(Buffer, 28, 2 * L - 4);
    FrameText.assign(Buffer, 0, FrameChars);
    Buffer.erase(0, FrameChars);
    return true;
}

} // namespace torvi
