/*
 * Tests the ABus frame code: the writer that wraps command data in a frame, the weighted checksum,
 * the password hash, hex-text-to-bytes conversion, and the reader that takes one frame off the
 * front of a hex text buffer. RawFrame lays out a frame by hand, so the reader is checked against
 * bytes the writer did not make. Build runs the writer and returns its frame as hex, and Parse
 * runs the reader and keeps all of its outputs. The frame tests pin down the layout: magic AA 55,
 * a little-endian length, little-endian From and To, a direction byte, a type byte, the payload,
 * and a little-endian checksum over every byte before it.
 */
#include "uABus.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace torvi;

namespace {

// A frame put together field by field, independent of BuildABusFrame, with a correct checksum unless told
// otherwise. Payload is everything between the message type and the checksum.
std::string RawFrame(std::uint32_t From, std::uint32_t To, std::uint8_t Dir, std::uint8_t Type,
                     const std::vector<std::uint8_t>& Payload, int LengthField = -1, int ChecksumDelta = 0) {
    // The length field counts every byte after the type byte, checksum included, so an empty
    // payload gives 2. The writer's 5 for empty data is the command byte, two password bytes and
    // two checksum bytes.
    const std::size_t L = Payload.size() + 2;
    // A non-negative LengthField overrides the true length, to make frames the reader must refuse;
    // the value is cut to 16 bits.
    const auto Lf = static_cast<std::uint16_t>(LengthField >= 0 ? static_cast<std::size_t>(LengthField) : L);
    std::vector<std::uint8_t> F = {0xAA,
                                   0x55,
                                   static_cast<std::uint8_t>(Lf),
                                   static_cast<std::uint8_t>(Lf >> 8),
                                   static_cast<std::uint8_t>(From),
                                   static_cast<std::uint8_t>(From >> 8),
                                   static_cast<std::uint8_t>(From >> 16),
                                   static_cast<std::uint8_t>(From >> 24),
                                   static_cast<std::uint8_t>(To),
                                   static_cast<std::uint8_t>(To >> 8),
                                   static_cast<std::uint8_t>(To >> 16),
                                   static_cast<std::uint8_t>(To >> 24),
                                   Dir,
                                   Type};
    F.insert(F.end(), Payload.begin(), Payload.end());
    // ChecksumDelta is added before the cut to 16 bits, so a delta of 1 gives a checksum one above
    // the correct one, and 0xFFFF wraps to 0.
    const auto Sum = static_cast<std::uint16_t>(ABusChecksum(F) + ChecksumDelta);
    F.push_back(static_cast<std::uint8_t>(Sum));
    F.push_back(static_cast<std::uint8_t>(Sum >> 8));
    return BytesToHex(F);
}

// Holds every output of one ParseABusFrame call; Ok stays false unless the reader accepts a frame.
struct Parsed {
    bool Ok = false;
    std::string FrameText, Data;
    std::uint32_t From = 0, To = 0;
    TMessageDirection Dir = md_REQ;
    TMessageType Type = mt_SOCKET;
};

// Buffer is taken by reference because the reader removes an accepted frame from its front, and
// the tests check what is left.
Parsed Parse(std::string& Buffer) {
    Parsed P;
    P.Ok = ParseABusFrame(Buffer, P.FrameText, P.From, P.To, P.Dir, P.Type, P.Data);
    return P;
}

std::string Build(std::uint32_t From, std::uint32_t To, std::uint8_t Command,
                  const std::vector<std::uint8_t>& Data, std::uint16_t Password) {
    // Len goes in as the data count and comes back as the whole frame length, so only the first
    // Len bytes are turned into hex.
    TABusFrameBuffer Buffer{};
    std::copy(Data.begin(), Data.end(), Buffer.begin());
    auto Len = static_cast<std::uint16_t>(Data.size());
    // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions that
    // return void.
    EXPECT_TRUE(BuildABusFrame(From, To, Command, md_REQ, mt_COMMAND, Buffer, Len, Password));
    return BytesToHex(std::span<const std::uint8_t>(Buffer.data(), Len));
}

} // namespace

TEST(ABusFrameWriter, BuildsTheKnownPingFrames) {
    const struct Case {
        std::uint32_t To;
        const char* Expected;
    } Cases[] = {
        {5, "AA55"
            "0500"
            "01000000"
            "05000000"
            "00"
            "00"
            "10"
            "0000"
            "0414"},
        {0, "AA55"
            "0500"
            "01000000"
            "00000000"
            "00"
            "00"
            "10"
            "0000"
            "CB0C"},
    };
    // The two frames differ only in To and the checksum; the command byte is 10, and md_REQ and
    // mt_COMMAND are written as 00.
    for (const Case& C : Cases)
        EXPECT_EQ(Build(1, C.To, cmdPing, {}, 0), C.Expected) << C.To;
}

TEST(ABusFrameWriter, LaysOutHeaderCommandDataAndPassword) {
    TABusFrameBuffer Buffer{};
    Buffer[0] = 0x11;
    Buffer[1] = 0x22;
    Buffer[2] = 0x33;
    std::uint16_t Len = 3;
    // Three data bytes give a length field of 8 (command, data, password, checksum) and a 22-byte
    // frame: 14 header bytes, the command, 3 data bytes, 2 password bytes and 2 checksum bytes.
    ASSERT_TRUE(BuildABusFrame(0x01020304, 0xA0B0C0D0, cmdReadCode, md_ACK, mt_SOCKET, Buffer, Len, 0xBEEF));
    ASSERT_EQ(Len, 22);
    const std::vector<std::uint8_t> Expected = {0xAA, 0x55, 8, 0, 0x04, 0x03, 0x02, 0x01, 0xD0, 0xC0,
                                                0xB0, 0xA0, 1, 1, 33,   0x11, 0x22, 0x33, 0xEF, 0xBE};
    for (std::size_t i = 0; i < Expected.size(); ++i)
        EXPECT_EQ(Buffer[i], Expected[i]) << "byte " << i;
    // The checksum covers the first 20 bytes, which is everything before it.
    const std::uint16_t Sum = ABusChecksum(std::span<const std::uint8_t>(Buffer.data(), 20));
    EXPECT_EQ(Buffer[20], Sum & 0xFF);
    EXPECT_EQ(Buffer[21], Sum >> 8);
}

TEST(ABusFrameWriter, EmptyDataGivesNineteenBytes) {
    TABusFrameBuffer Buffer{};
    std::uint16_t Len = 0;
    ASSERT_TRUE(BuildABusFrame(1, 7, cmdReadStatus, md_REQ, mt_COMMAND, Buffer, Len, 0));
    // 19 is the 14 header bytes plus the command, the password and the checksum, with no data.
    EXPECT_EQ(Len, 19);
    EXPECT_EQ(Buffer[2], 5);
    EXPECT_EQ(Buffer[3], 0);
}

TEST(ABusFrameWriter, LargestFrameFillsTheBuffer) {
    TABusFrameBuffer Buffer{};
    // 1021 data bytes make a frame of 19 + 1021 = 1040 bytes, the largest this test builds; the
    // i*7 fill lets the test see where the last data byte landed.
    for (std::size_t i = 0; i < 1021; ++i)
        Buffer[i] = static_cast<std::uint8_t>(i * 7);
    std::uint16_t Len = 1021;
    ASSERT_TRUE(BuildABusFrame(1, 9, cmdWriteCode, md_REQ, mt_COMMAND, Buffer, Len, 0x1234));
    EXPECT_EQ(Len, 1040);
    EXPECT_EQ(Buffer[2] | (Buffer[3] << 8), 1026);
    // Data starts at offset 15, after the 14 header bytes and the command. So the last of the 1021
    // data bytes sits at 1035, and the password sits at 1036 and 1037, low byte first.
    EXPECT_EQ(Buffer[15 + 1020], static_cast<std::uint8_t>(1020 * 7));
    EXPECT_EQ(Buffer[1036], 0x34);
    EXPECT_EQ(Buffer[1037], 0x12);
}

TEST(ABusFrameWriter, RefusesDataThatDoesNotFitAndChangesNothing) {
    // 1022 is one past the data count the previous test accepted; 1040 and 65535 are far beyond
    // it.
    for (std::uint16_t Size : {std::uint16_t{1022}, std::uint16_t{1040}, std::uint16_t{65535}}) {
        TABusFrameBuffer Buffer{};
        // Each byte is set to its index, so any write by a refused call would show.
        for (std::size_t i = 0; i < Buffer.size(); ++i)
            Buffer[i] = static_cast<std::uint8_t>(i);
        const TABusFrameBuffer Before = Buffer;
        std::uint16_t Len = Size;
        EXPECT_FALSE(BuildABusFrame(1, 9, cmdWriteCode, md_REQ, mt_COMMAND, Buffer, Len, 0)) << Size;
        // On refusal, Len keeps the data count it was given.
        EXPECT_EQ(Len, Size);
        EXPECT_EQ(Buffer, Before);
    }
}

TEST(ABusChecksum, WeightsRepeatEverySixteenBytes) {
    // A byte of value 0x5B contributes exactly its weight; at index 16 that is W[0] again.
    for (std::size_t Index : {std::size_t{0}, std::size_t{5}, std::size_t{15}, std::size_t{16},
                              std::size_t{31}, std::size_t{33}}) {
        std::vector<std::uint8_t> Run(Index + 1, 0x5A); // 0x5A contributes nothing
        Run[Index] = 0x5B;
        // The expected value is the weight alone, which fits a byte adding (byte XOR 0x5A) times
        // the weight at its index mod 16.
        EXPECT_EQ(ABusChecksum(Run), ABusChecksumWeights[Index % 16]) << Index;
    }
    // Start value is carried, sum wraps modulo 2^16.
    EXPECT_EQ(ABusChecksum(std::vector<std::uint8_t>{0xFF}, 0xFFFF),
              static_cast<std::uint16_t>(0xFFFF + (0xFF ^ 0x5A) * 1181));
}

TEST(ABusChecksum, EqualsTheSumOfItsStepsForEveryLength) {
    std::vector<std::uint8_t> Bytes;
    std::uint32_t Seed = 12345;
    // Checks every length from 0 to 70 against a step-by-step sum started at 0xBEEF, so the
    // whole-buffer form must agree with the step form at each point of the 16-byte weight cycle.
    for (std::size_t N = 0; N <= 70; ++N) {
        std::uint16_t Expected = 0xBEEF;
        // Each prefix is checked before a byte is added, so the first pass checks empty input,
        // which must return the start value unchanged.
        for (std::size_t i = 0; i < Bytes.size(); ++i)
            ABusChecksumStep(Bytes[i], Expected, i);
        EXPECT_EQ(ABusChecksum(Bytes, 0xBEEF), Expected) << N << " bytes";
        // A linear congruential step gives repeatable pseudo-random bytes; bits 16 to 23 of the
        // seed form each new byte.
        Seed = Seed * 1103515245u + 12345u;
        Bytes.push_back(static_cast<std::uint8_t>(Seed >> 16));
    }
    // Every byte at its highest value: the largest sums, which wrap many times.
    const std::vector<std::uint8_t> Ones(1036, 0xFF);
    std::uint16_t Expected = 0;
    for (std::size_t i = 0; i < Ones.size(); ++i)
        ABusChecksumStep(Ones[i], Expected, i);
    EXPECT_EQ(ABusChecksum(Ones), Expected);
}

TEST(PasswordHash, ReducesCharactersToTheirLowByte) {
    EXPECT_EQ(PasswordHash(""), 0);
    // One character gives 0x61 XOR 0x5A times the index-0 weight, from a start of 0.
    EXPECT_EQ(PasswordHash("a"), static_cast<std::uint16_t>((0x61 ^ 0x5A) * 1181));
    const std::vector<std::uint8_t> Bytes = {'s', 'e', 'c', 'r', 'e', 't', '1', '2', '3',
                                             '4', '5', '6', '7', '8', '9', '0', 'x', 'y'};
    // An ASCII password hashes the same as the checksum of its bytes; 18 characters run past 16,
    // so the weights repeat.
    EXPECT_EQ(PasswordHash("secret1234567890xy"), ABusChecksum(Bytes));
    // A non-ASCII character counts once, with the low 8 bits of its code: U+00E4 is 0xE4, U+0164 is 0x64.
    EXPECT_EQ(PasswordHash("p\xC3\xA4w"), ABusChecksum(std::vector<std::uint8_t>{'p', 0xE4, 'w'}));
    EXPECT_EQ(PasswordHash("\xC5\xA4!"), ABusChecksum(std::vector<std::uint8_t>{0x64, '!'}));
    // A byte that is no valid UTF-8 counts as a character of its own value.
    EXPECT_EQ(PasswordHash("\xE4x"), ABusChecksum(std::vector<std::uint8_t>{0xE4, 'x'}));
}

TEST(HexToBytes, ConvertsPairsAndZeroesTheRest) {
    std::array<std::uint8_t, 8> Buffer;
    Buffer.fill(0x77);
    // The span form returns the count of bytes written and zeroes the rest of the buffer, so the
    // 0x77 fill is gone past the two bytes.
    EXPECT_EQ(HexToBytes("aa 55", Buffer), 2u);
    EXPECT_EQ(Buffer, (std::array<std::uint8_t, 8>{0xAA, 0x55, 0, 0, 0, 0, 0, 0}));

    struct Case {
        const char* Text;
        std::vector<std::uint8_t> Bytes;
    };
    const Case Cases[] = {
        {"", {}},
        {"0123456789abcdefABCDEF", {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0xAB, 0xCD, 0xEF}},
        {"A", {static_cast<std::uint8_t>(16 * 10 - 1)}}, // final digit pairs with a missing one (-1)
        {"G1", {static_cast<std::uint8_t>(-16 + 1)}},    // non-digits count as -1
        {"1 2 3 4", {0x12, 0x34}},
        {"123 456", {0x12, 0x34, 0x56}}, // a blank after whole pairs, then inside one
        {"1234 5", {0x12, 0x34, 16 * 5 - 1}},
    };
    for (const Case& C : Cases)
        EXPECT_EQ(HexToBytes(C.Text), C.Bytes) << C.Text;
}

TEST(HexToBytes, EveryPairOfCharactersFollowsTheDigitRule) {
    // Digit values: 0 to 15 for hex digits of either case, -1 for anything else; a pair gives
    // (16 x first + second) mod 256. Every pair of characters but blanks, alone and inside a longer text.
    auto Value = [](int C) {
        if (C >= '0' && C <= '9')
            return C - '0';
        if (C >= 'A' && C <= 'F')
            return C - 'A' + 10;
        if (C >= 'a' && C <= 'f')
            return C - 'a' + 10;
        return -1;
    };
    std::array<std::uint8_t, 3> Out{};
    for (int High = 0; High < 256; ++High) {
        for (int Low = 0; Low < 256; ++Low) {
            // A blank would be skipped and shift the pairing, so blanks are left out of this
            // sweep.
            if (High == ' ' || Low == ' ')
                continue;
            // The pair under test sits between "42" and "0F", so a wrong byte count or a shifted
            // pairing would also show in Out[0] or Out[2].
            const char Text[] = {'4', '2', static_cast<char>(High), static_cast<char>(Low), '0', 'F'};
            ASSERT_EQ(HexToBytes(std::string_view(Text, 6), Out), 3u);
            ASSERT_EQ(Out[1], static_cast<std::uint8_t>((16 * Value(High) + Value(Low)) & 0xFF))
                << High << " " << Low;
            ASSERT_EQ(Out[0], 0x42);
            ASSERT_EQ(Out[2], 0x0F);
        }
    }
}

TEST(HexToBytes, NeverWritesPastTheBuffer) {
    std::array<std::uint8_t, 4> Guarded{};
    Guarded.fill(0x99);
    std::span<std::uint8_t> Two(Guarded.data(), 2);
    // Five pairs go into a two-byte span: only two bytes are written and the count returned is 2,
    // leaving the guard bytes at 0x99.
    EXPECT_EQ(HexToBytes("0102030405", Two), 2u);
    EXPECT_EQ(Guarded, (std::array<std::uint8_t, 4>{1, 2, 0x99, 0x99}));
}

TEST(ABusFrameReader, ReadsWhatTheWriterWrote) {
    std::string Buffer = Build(1, 77, cmdReadData, {0x10, 0x00, 0x20, 0x00}, 0xA1B2);
    const std::string Whole = Buffer;
    const Parsed P = Parse(Buffer);
    ASSERT_TRUE(P.Ok);
    EXPECT_EQ(P.FrameText, Whole);
    EXPECT_EQ(P.From, 1u);
    EXPECT_EQ(P.To, 77u);
    EXPECT_EQ(P.Dir, md_REQ);
    EXPECT_EQ(P.Type, mt_COMMAND);
    EXPECT_EQ(P.Data, "3110002000B2A1"); // command, data, password check value
    // Accepting a frame removes it from the buffer, which here leaves nothing.
    EXPECT_TRUE(Buffer.empty());
}

TEST(ABusFrameReader, AcceptsReplyFramesOfEveryLength) {
    // A payload of 1022 gives a length field of 1024, the largest here; 1023, giving 1025, is
    // refused in a later test.
    for (std::size_t N :
         {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{255}, std::size_t{1022}}) {
        std::vector<std::uint8_t> Payload(N);
        for (std::size_t i = 0; i < N; ++i)
            Payload[i] = static_cast<std::uint8_t>(i ^ 0xA5);
        std::string Buffer = RawFrame(0xFFFFFFFF, 1, md_BADPASS, mt_SOCKET, Payload);
        const Parsed P = Parse(Buffer);
        ASSERT_TRUE(P.Ok) << "L = " << N + 2;
        EXPECT_EQ(P.Data, BytesToHex(Payload));
        EXPECT_EQ(P.From, 0xFFFFFFFFu);
        EXPECT_EQ(P.Dir, md_BADPASS);
        EXPECT_EQ(P.Type, mt_SOCKET);
    }
}

TEST(ABusFrameReader, TakesOnlyTheFirstOfTwoFrames) {
    const std::string First = RawFrame(5, 1, md_ACK, mt_COMMAND, {1, 2, 3});
    const std::string Second = RawFrame(6, 1, md_ACK, mt_COMMAND, {4, 5, 6, 7});
    // The first 20 hex characters of the second frame are only 10 bytes, less than its 14-byte
    // header.
    std::string Buffer = First + Second.substr(0, 20);
    Parsed P = Parse(Buffer);
    ASSERT_TRUE(P.Ok);
    EXPECT_EQ(P.FrameText, First);
    // Only the first frame's characters are removed; the partial second frame stays for the next
    // call.
    EXPECT_EQ(Buffer, Second.substr(0, 20));
    EXPECT_FALSE(Parse(Buffer).Ok); // the second is not complete yet
    Buffer += Second.substr(20);
    P = Parse(Buffer);
    ASSERT_TRUE(P.Ok);
    EXPECT_EQ(P.Data, "04050607");
    EXPECT_TRUE(Buffer.empty());
}

TEST(ABusFrameReader, RefusesAndLeavesTheBufferAsItWas) {
    const std::string Good = RawFrame(5, 1, md_ACK, mt_COMMAND, {1, 2, 3, 4});
    std::string OneByteChanged = Good;
    // Character 30 is the high digit of byte 15, the first payload byte, so after the change the
    // checksum no longer matches.
    OneByteChanged[30] = OneByteChanged[30] == '0' ? '1' : '0';
    std::vector<std::uint8_t> Max(1022, 0x42);
    const std::string LengthTooLong =
        RawFrame(5, 1, md_ACK, mt_COMMAND, std::vector<std::uint8_t>(1023, 0x42));
    const struct Case {
        const char* Name;
        std::string Buffer;
    } Cases[] = {
        {"27 characters", Good.substr(0, 27)},
        {"empty", ""},
        {"not at the start", "00" + Good},
        {"wrong magic", "AA56" + Good.substr(4)},
        {"lower-case magic", "aa55" + Good.substr(4)},
        {"incomplete", Good.substr(0, Good.size() - 2)},
        {"changed data byte", OneByteChanged},
        {"checksum off by one", RawFrame(5, 1, md_ACK, mt_COMMAND, {1, 2, 3, 4}, 0, 1)},
        {"length 1", RawFrame(5, 1, md_ACK, mt_COMMAND, {}, 1) + "0000"},
        {"length 0", RawFrame(5, 1, md_ACK, mt_COMMAND, {}, 0) + "0000"},
        {"length 1025", LengthTooLong},
        {"length 65535", RawFrame(5, 1, md_ACK, mt_COMMAND, Max, 0xFFFF)},
    };
    // Each refusal must leave the buffer exactly as given, which the incomplete-frame case relies
    // on when more text comes; "27 characters" is one short of the 14-byte header.
    for (const Case& C : Cases) {
        std::string Buffer = C.Buffer;
        EXPECT_FALSE(Parse(Buffer).Ok) << C.Name;
        EXPECT_EQ(Buffer, C.Buffer) << C.Name;
    }
}

TEST(ABusFrameReader, SurvivesTextThatIsNotHex) {
    // Such text never reaches the reader in use; it must still neither crash nor accept it.
    const std::string Good = RawFrame(5, 1, md_ACK, mt_COMMAND, {1, 2, 3, 4});
    // The positions fall in the length field, the From address, the first payload byte and the
    // last digit of the checksum.
    for (std::size_t Pos : {std::size_t{4}, std::size_t{9}, std::size_t{30}, Good.size() - 1}) {
        std::string Buffer = Good;
        Buffer[Pos] = 'Z';
        const std::string Before = Buffer;
        EXPECT_FALSE(Parse(Buffer).Ok) << Pos;
        EXPECT_EQ(Buffer, Before);
    }
}
