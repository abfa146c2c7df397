// A simulated controller's file system and variables over UDP: the file table behind the program,
// "alc.zip" unpacked with the zip container and parsed with the variable list, the content faults for bad
// input tests, random-access reads and writes, the EEPROM store, and values that change.

#include "SimTestFixture.h"
#include "uCodeImages.h"
#include "uTorviVars.h"
#include "uZipFile.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <thread>

#include <gtest/gtest.h>

using namespace torvi;
using namespace torvi::sim;
using namespace torvi::sim::test;

namespace {

// Every request in this file goes to this loopback address and node number, and the controller is
// configured with the same pair in Config.
const std::string IP = "127.0.0.8";
constexpr std::uint32_t NAD = 8;

// The two extra files are listed in this order and with these sizes. The file table test expects
// them after alc.zip with exactly these sizes, so any change here must also change that test.
SimControllerConfig Config() {
    SimControllerConfig C;
    C.NAD = NAD;
    C.Address = IP;
    C.KernelSize = 64 * 1024;
    C.ProgramCodeSize = 12 * 1024;
    C.VariableCount = 150;
    C.Files = {{"readme.txt", 1800}, {"data.bin", 5000}};
    return C;
}

// One decoded entry of the controller's 46-byte file table: the name cut to its stored length,
// plus the file's start in code memory and its byte count.
struct FileEntry {
    std::string Name;
    std::uint32_t Address = 0;
    std::uint32_t Size = 0;
};

// Adds wire helpers to SimOverUdp, whose Client and Start are used throughout. Every helper here
// reads through the UDP client, never directly from the controller.
class FilesAndVars : public SimOverUdp {
protected:
    // Any run of code memory over the wire, in reads of at most 256 bytes from page starts.
    Bytes ReadCode(std::uint32_t Address, std::size_t Count) {
        Bytes Out;
        // Code is read in whole 256-byte pages, so the address is split into a page number and a
        // skip within the first page. For example, 0x20345 gives page 0x203 and skip 0x45. The
        // first reply then keeps 256 - 0x45 = 187 bytes.
        std::uint32_t Page = Address >> 8;
        std::size_t Skip = Address & 0xFF;
        while (Out.size() < Count) {
            // Each request asks for a full page from its start; the page number and length travel
            // as two 16-bit words built by U16.
            const Bytes P = Client.Ack(IP, NAD, cmdReadCode, U16({Page++, 256}));
            Out.insert(Out.end(), P.begin() + static_cast<std::ptrdiff_t>(Skip), P.end());
            // Only the first page is cut at the front; every later page is appended whole.
            Skip = 0;
        }
        // The loop stops once at least Count bytes are held, so the last page can overshoot; this
        // trims it back.
        Out.resize(Count);
        return Out;
    }
    // Reads exactly sizeof(TCodeHeader) bytes at the address the controller reports for its
    // program header, then decodes them with HeaderFromBytes.
    TCodeHeader CodeHeader(const SimController& Ctl) {
        TCodeHeader H{};
        const Bytes B = ReadCode(Ctl.ProgramHeaderAddress(), sizeof(TCodeHeader));
        HeaderFromBytes(H, B.data(), B.size());
        return H;
    }
    // The header supplies both the table's start (file_adr) and its entry count. The whole table
    // is then read in one run of file_count * 46 bytes, and entry i starts at i * 46.
    std::vector<FileEntry> FileTable(const SimController& Ctl) {
        const TCodeHeader H = CodeHeader(Ctl);
        const Bytes T = ReadCode(static_cast<std::uint32_t>(H.file_adr), H.file_count * 46u);
        std::vector<FileEntry> Out;
        for (std::size_t i = 0; i < H.file_count; ++i) {
            const std::span<const std::uint8_t> E(T.data() + i * 46, 46);
            FileEntry F;
            // Each entry's name field is 32 bytes at the front, and its length is a 16-bit word at
            // offset 32. Capping the length at 32 keeps a bad length word from reading into the
            // address at 34 and the size at 38.
            F.Name.assign(E.begin(), E.begin() + std::min<std::size_t>(GetU16(E, 32), 32));
            F.Address = GetU32(E, 34);
            F.Size = GetU32(E, 38);
            Out.push_back(F);
        }
        return Out;
    }
    // Returns the raw bytes of the first table entry named alc.zip, packed into a string. It
    // returns an empty string when no entry has that name.
    std::string AlcZip(const SimController& Ctl) {
        for (const FileEntry& F : FileTable(Ctl))
            if (F.Name == "alc.zip") {
                const Bytes B = ReadCode(F.Address, F.Size);
                return {B.begin(), B.end()};
            }
        return {};
    }
    // Builds a random-read request: three 16-bit counts (bits, words, longs), then every address
    // cast to 16 bits in the same group order. One address per group gives 6 + 6 = 12 request
    // bytes.
    Bytes RandomRead(const std::vector<std::uint32_t>& Bits, const std::vector<std::uint32_t>& Words,
                     const std::vector<std::uint32_t>& Longs) {
        Bytes Req = U16({static_cast<unsigned>(Bits.size()), static_cast<unsigned>(Words.size()),
                         static_cast<unsigned>(Longs.size())});
        // Addresses must follow the order of the counts at the front, so the groups are emitted
        // bit, word, long, whatever order the caller thinks of them in.
        for (const auto* Group : {&Bits, &Words, &Longs})
            for (std::uint32_t A : *Group)
                PutU16(Req, static_cast<std::uint16_t>(A));
        return Client.Ack(IP, NAD, cmdReadRandom, Req);
    }
};

TEST_F(FilesAndVars, FileTableHoldsTheAllocationListAndFurtherFiles) {
    SimController& Ctl = Start(Config());
    const std::vector<FileEntry> Files = FileTable(Ctl);
    // The allocation list alc.zip comes first, followed by the configured files in their
    // configured order.
    ASSERT_EQ(Files.size(), 3u);
    EXPECT_EQ(Files[0].Name, "alc.zip");
    EXPECT_EQ(Files[1].Name, "readme.txt");
    EXPECT_EQ(Files[1].Size, 1800u);
    EXPECT_EQ(Files[2].Name, "data.bin");
    EXPECT_EQ(Files[2].Size, 5000u);
    const TCodeHeader H = CodeHeader(Ctl);
    const std::uint32_t ProgramAt = Ctl.ProgramHeaderAddress();
    // Every file must lie after the program code (header total_size) and end within the program
    // image. The image read back therefore covers the whole file system.
    for (const FileEntry& F : Files) {
        EXPECT_GE(F.Address, ProgramAt + static_cast<std::uint32_t>(H.total_size)) << F.Name;
        EXPECT_LE(F.Address + F.Size, ProgramAt + Ctl.ProgramImage().size()) << F.Name;
    }
    const Bytes Readme = ReadCode(Files[1].Address, 24);
    // Only the first 24 bytes are compared, which is enough to show the address points at the
    // file's own contents.
    EXPECT_EQ(std::string(Readme.begin(), Readme.end()), "Line of readme.txt on co");

    // The zip bytes come over the wire through the file table, not from the controller object.
    // This checks the table, the reads and the zip container together.
    const std::string ZipBytes = AlcZip(Ctl);
    TMemoryStream ZipStream(std::vector<std::uint8_t>(ZipBytes.begin(), ZipBytes.end()));
    TZipFile Zip;
    Zip.LoadFromStream(ZipStream);
    ASSERT_EQ(Zip.Count(), 1);
    const std::string Text = Zip.GetUncompressed(0);
    EXPECT_EQ(Text.rfind(";CPU Torvi-2 8\r\n", 0), 0u);
    // The unpacked text must equal what the controller generated, so neither the wire nor the zip
    // round trip changes a byte.
    EXPECT_EQ(Text, Ctl.AlcText());

    // The list the link makes of it: every element of every global variable that is no constant, at the
    // controller's addresses.
    TTorviVarList List;
    List.LoadFromText(Text, NAD);
    // Expected holds every element of every global, non-constant variable at its address. An array
    // gets one key per element, so an array x of three gives x[0], x[1] and x[2]; a scalar keeps
    // its plain name.
    std::map<std::string, std::uint32_t> Expected;
    for (const SimVariable& V : Ctl.Variables())
        if (V.Scope == vsGlobal && V.Typ != vtConst)
            for (std::int32_t i = 0; i < V.ArrayCount; ++i)
                Expected[V.ArrayCount > 1 ? V.Name + "[" + std::to_string(i) + "]" : V.Name] =
                    V.ElementAddress(i);
    std::map<std::string, std::uint32_t> Parsed;
    std::map<TTorviVarTyp, int> Types;
    int Arrays = 0, Retentive = 0, EE = 0, ReadOnly = 0, System = 0, Degrees = 0;
    for (const TTorviVar* V : List) {
        Parsed[V->FullName()] = static_cast<std::uint32_t>(V->RealAddress());
        ++Types[V->Typ()];
        // An array is counted once, by its element 0, because the list holds an entry per element.
        Arrays += V->IsArray() && V->ArrayIndex() == 0;
        Retentive += V->Retentive();
        EE += V->Permanent();
        ReadOnly += V->AccessType() == vaReadOnly;
        System += V->Visibility() == vvSystem;
        // The literal is split into two so the hex escape ends before the letter C. Written as one
        // literal, the C would become part of the escape.
        Degrees += V->Description().find("\xC2\xB0"
                                         "C") != std::string::npos;
    }
    // Comparing whole maps checks names and addresses together, and also that the list holds
    // nothing extra, such as locals or constants.
    EXPECT_EQ(Parsed, Expected);
    // Array elements count separately, so the list holds more entries than the 150 configured
    // variables.
    EXPECT_GT(List.Count(), 150);
    for (TTorviVarTyp T : {vtBit, vtWord, vtInt, vtLong, vtReal})
        EXPECT_GT(Types[T], 3) << int{T};
    EXPECT_GT(Types[vtTimer] + Types[vtTimerBit] + Types[vtTimerLong], 0);
    EXPECT_GT(Types[vtCounter] + Types[vtCounterBit] + Types[vtCounterInt], 0);
    EXPECT_GT(Arrays, 3);
    EXPECT_GT(Retentive, 3);
    EXPECT_GT(EE, 3);
    EXPECT_GT(ReadOnly, 0);
    EXPECT_GT(System, 2);
    EXPECT_GT(Degrees, 0); // a description in the controller's code page
    // The two EEPROM handshake variables used by the random-write test must be present in the
    // parsed list.
    EXPECT_NE(List.FindByName("ee_write_magic"), nullptr);
    EXPECT_NE(List.FindByName("ee_write_req"), nullptr);
    // Local and constant lines do appear in the text. Since Expected leaves them out and equals
    // Parsed, the parser drops them.
    EXPECT_NE(Text.find(" local "), std::string::npos);
    EXPECT_NE(Text.find(" const "), std::string::npos);
}

TEST(SimContentFaults, BadInputForTheLink) {
    // Unpacks the controller's own alc.zip directly from the object, with no network, into a fresh
    // TZipFile.
    auto Zip = [](const SimController& Ctl) {
        TMemoryStream S(Ctl.AlcZip());
        auto Z = std::make_unique<TZipFile>();
        Z->LoadFromStream(S);
        return Z;
    };
    // Decodes the file table straight from code memory. Unlike FileTable, it takes the name length
    // from the single byte at offset 32 and applies no cap.
    auto Entries = [](const SimController& Ctl) {
        const Bytes P = Ctl.ProgramImage();
        TCodeHeader H{};
        HeaderFromBytes(H, P.data(), P.size());
        std::vector<FileEntry> Out;
        for (std::uint32_t i = 0; i < H.file_count; ++i) {
            const Bytes E = Ctl.ReadCodeMemory(static_cast<std::uint32_t>(H.file_adr) + i * 46, 46);
            Out.push_back({std::string(E.begin(), E.begin() + E[32]), GetU32(E, 34), GetU32(E, 38)});
        }
        return Out;
    };
    // Each case switches on one content fault in a fresh config through Set, then inspects the
    // built controller through Check.
    const struct Case {
        const char* Name;
        std::function<void(SimContentFaults&)> Set;
        std::function<void(const SimController&)> Check;
    } Cases[] = {
        {"no alc.zip", [](SimContentFaults& F) { F.NoAlc = true; },
         [&](const SimController& Ctl) {
             for (const FileEntry& E : Entries(Ctl))
                 EXPECT_NE(E.Name, "alc.zip");
         }},
        {"not a zip", [](SimContentFaults& F) { F.AlcNotZip = true; },
         [&](const SimController& Ctl) { EXPECT_EQ(Zip(Ctl)->Count(), 0); }},
        {"two members", [](SimContentFaults& F) { F.AlcTwoMembers = true; },
         [&](const SimController& Ctl) { EXPECT_EQ(Zip(Ctl)->Count(), 2); }},
        {"bad CRC", [](SimContentFaults& F) { F.AlcBadCrc = true; },
         [&](const SimController& Ctl) {
             const auto Z = Zip(Ctl);
             ASSERT_EQ(Z->Count(), 1);
             // The damaged member still loads and counts; the CRC mismatch only surfaces when it
             // is uncompressed.
             EXPECT_THROW(Z->GetUncompressed(0), EZipFileCRCError);
         }},
        {"text that does not parse", [](SimContentFaults& F) { F.AlcBadText = true; },
         [&](const SimController& Ctl) {
             TTorviVarList List;
             try {
                 List.LoadFromText(Zip(Ctl)->GetUncompressed(0), NAD);
                 ADD_FAILURE() << "parsed";
             } catch (const EAlcParseError& E) {
                 EXPECT_STREQ(E.what(), "Error parsing ALC data on line 7");
             }
         }},
        {"entry outside code memory", [](SimContentFaults& F) { F.EntryOutsideCode = true; },
         [&](const SimController& Ctl) {
             // The fault appends trace.log as the last entry, with an address past the end of code
             // memory.
             const FileEntry E = Entries(Ctl).back();
             EXPECT_EQ(E.Name, "trace.log");
             EXPECT_GT(E.Address, Ctl.CodeMemorySize());
             // Even with that entry, the image size comes out as this fixed value.
             EXPECT_EQ(Ctl.ProgramImage().size(), 0xE0000u); // as a backup reckons it
         }},
        {"entry of a huge size", [](SimContentFaults& F) { F.EntryHugeSize = true; },
         [&](const SimController& Ctl) {
             const std::vector<FileEntry> All = Entries(Ctl);
             // The fault appends huge.bin with this size as the last entry.
             EXPECT_EQ(All.back().Name, "huge.bin");
             EXPECT_EQ(All.back().Size, 0x7FFF0000u);
             // Its end lies beyond 2 GB: the program ends with the last real file.
             const FileEntry& Last = All[All.size() - 2];
             // The image length is taken from the second-to-last entry, the last real file. The
             // huge entry's end does not stretch it.
             EXPECT_EQ(Ctl.ProgramImage().size(), Last.Address + Last.Size - Ctl.ProgramHeaderAddress());
         }},
    };
    // Each case builds its own controller without UDP from the default config plus its one fault;
    // SCOPED_TRACE names the case in any failure.
    for (const Case& K : Cases) {
        SCOPED_TRACE(K.Name);
        SimControllerConfig C = Config();
        K.Set(C.ContentFaults);
        const SimController Ctl(C);
        EXPECT_EQ(Ctl.PlcStatus(), simRun); // the program itself stays valid
        K.Check(Ctl);
    }
}

TEST_F(FilesAndVars, RandomReadAnswersInGroupOrder) {
    SimController& Ctl = Start(Config());
    std::map<TTorviVarTyp, std::vector<const SimVariable*>> ByType;
    // Only accessible scalars are picked, so each address reads a single element of known width.
    for (const SimVariable& V : Ctl.Variables())
        if (V.IsAccessible() && V.ArrayCount == 1)
            ByType[V.Typ].push_back(&V);
    ASSERT_GE(ByType[vtBit].size(), 2u);
    // Asked in the order long, bit, int, bit, the link sends bit, bit, int, long.
    const SimVariable& L = *ByType[vtLong][0];
    const SimVariable& B1 = *ByType[vtBit][0];
    const SimVariable& I = *ByType[vtInt][0];
    const SimVariable& B2 = *ByType[vtBit][1];
    // Setting the int to 0xFFFF makes its two reply bytes recognisable regardless of the simulated
    // starting values.
    Ctl.SetVariableValue(I, 0, 0xFFFF);
    const Bytes Values = RandomRead({B1.Address, B2.Address}, {I.Address}, {L.Address});
    // The reply gives each bit as one byte, then each word as two bytes low first, then each long
    // as four bytes. Here that is 1 + 1 + 2 + 4 = 8 bytes in total.
    Bytes Expected = {static_cast<std::uint8_t>(Ctl.VariableValue(B1)),
                      static_cast<std::uint8_t>(Ctl.VariableValue(B2))};
    PutU16(Expected, 0xFFFF);
    PutU32(Expected, Ctl.VariableValue(L));
    EXPECT_EQ(Values, Expected);

    // All three counts zero is a valid request, and it is answered with no data.
    EXPECT_TRUE(RandomRead({}, {}, {}).empty());
    const std::vector<std::uint32_t> Many(255, 0x200);
    // 255 longs need 255 * 4 = 1020 reply bytes, which is still accepted.
    EXPECT_EQ(RandomRead({}, {}, Many).size(), 1020u);
    // The counts announce 256 longs, but no addresses follow, so the request is refused.
    EXPECT_EQ(Client.Request(IP, NAD, cmdReadRandom, U16({0, 0, 256}))->Dir, md_BADPARA); // addresses missing
    // With all 256 addresses present, the reply would need 1024 bytes, more than the 1020 accepted
    // above, so it is refused as too large.
    Bytes TooLarge = U16({0, 0, 256});
    for (int i = 0; i < 256; ++i)
        PutU16(TooLarge, 0x200);
    EXPECT_EQ(Client.Request(IP, NAD, cmdReadRandom, TooLarge)->Dir, md_BADPARA); // reply beyond a frame
    // One long at 0xFFFE is also refused; its four bytes would reach 0x10001.
    EXPECT_EQ(Client.Request(IP, NAD, cmdReadRandom, U16({0, 0, 1, 0xFFFE}))->Dir, md_BADPARA);
    // One entry is recorded per accepted request, holding its item count: 2 bits + 1 int + 1 long
    // = 4, then 0, then 255. The three refused requests add nothing.
    EXPECT_EQ(Ctl.Counters().RandomReadBatches, (std::vector<std::size_t>{4, 0, 255}));
}

TEST_F(FilesAndVars, RandomWriteAndTheEEPROMStore) {
    SimController& Ctl = Start(Config());
    const SimVariable& Magic = *Ctl.FindVariable(SimController::EEWriteMagicName);
    const SimVariable& Req = *Ctl.FindVariable(SimController::EEWriteReqName);
    const SimVariable* Word = nullptr;
    const SimVariable* Real = nullptr;
    for (const SimVariable& V : Ctl.Variables()) {
        // The word variable must not be the request variable, or writing 4321 to it would take
        // part in the EEPROM handshake.
        if (V.IsAccessible() && V.Typ == vtWord && !Word && &V != &Req)
            Word = &V;
        if (V.IsAccessible() && V.Typ == vtReal && !Real)
            Real = &V;
    }
    ASSERT_TRUE(Word && Real);
    // Sorts the items by wire width: 2-byte values go in the word group and all others in the long
    // group. The bit count is always 0. Word and long addresses come first, then the word values,
    // then the long values.
    auto Write = [&](const std::vector<std::pair<const SimVariable*, std::uint32_t>>& Items) {
        std::vector<std::pair<const SimVariable*, std::uint32_t>> Words, Longs;
        for (const auto& It : Items)
            (It.first->WireWidth() == 2 ? Words : Longs).push_back(It);
        Bytes R = U16({0, static_cast<unsigned>(Words.size()), static_cast<unsigned>(Longs.size())});
        for (const auto* G : {&Words, &Longs})
            for (const auto& It : *G)
                PutU16(R, static_cast<std::uint16_t>(It.first->Address));
        for (const auto& It : Words)
            PutU16(R, static_cast<std::uint16_t>(It.second));
        for (const auto& It : Longs)
            PutU32(R, It.second);
        Client.Ack(IP, NAD, cmdWriteRandom, R);
    };
    float F = 21.5f;
    std::uint32_t RealBits = 0;
    // The float's bit pattern is copied into an integer so it can travel as a 4-byte long.
    std::memcpy(&RealBits, &F, 4);
    Write({{Word, 4321}, {Real, RealBits}});
    // 4321 is 0x10E1, sent low byte first as E1 10. 21.5f has the bits 0x41AC0000, sent as 00 00
    // AC 41. Reading the values back in word-then-long order gives exactly these six bytes.
    EXPECT_EQ(RandomRead({}, {Word->Address}, {Real->Address}), (Bytes{0xE1, 0x10, 0x00, 0x00, 0xAC, 0x41}));

    // Magic and request in separate writes, or a wrong magic, store nothing.
    Write({{&Magic, 93353}});
    Write({{&Req, 1}});
    Write({{&Magic, 93352}, {&Req, 1}});
    EXPECT_EQ(Ctl.Counters().EEPROMStores, 0u);
    EXPECT_TRUE(Ctl.EEPROMImage().empty());
    // Both in one write: stored once, and the controller puts them back to 0.
    Write({{&Magic, 93353}, {&Req, 1}});
    EXPECT_EQ(Ctl.Counters().EEPROMStores, 1u);
    EXPECT_EQ(Ctl.VariableValue(Magic), 0u);
    EXPECT_EQ(Ctl.VariableValue(Req), 0u);
    const Bytes Stored = Ctl.EEPROMImage();
    // The store keeps the whole data memory, so Word's low byte E1, written earlier, sits at
    // Word's address in the image.
    ASSERT_EQ(Stored.size(), SimController::DataMemorySize);
    EXPECT_EQ(Stored[Word->Address], 0xE1);
    // Item counts of the five writes in order: the two-item write, the two single-item writes,
    // then two two-item writes.
    EXPECT_EQ(Ctl.Counters().RandomWriteBatches, (std::vector<std::size_t>{2, 1, 1, 2, 2}));
}

// While asked to, the controller records every value of its random-access writes in the order it took
// them: by the order of the addresses in each request, request by request.
TEST_F(FilesAndVars, RecordsTheWrittenValuesInTheOrderTaken) {
    SimController& Ctl = Start(Config());
    // Sends the three counts followed by a raw tail holding addresses and values, exactly as
    // given, to test the byte layout directly.
    const auto Write = [&](unsigned BitCount, unsigned WordCount, unsigned LongCount, const Bytes& Tail) {
        Bytes R = U16({BitCount, WordCount, LongCount});
        R.insert(R.end(), Tail.begin(), Tail.end());
        Client.Ack(IP, NAD, cmdWriteRandom, R);
    };
    // Addresses 0x300 (bit), 0x310 (word), 0x320 and 0x330 (longs), then the values in the same order.
    const Bytes Frame = {0x00, 0x03, 0x10, 0x03, 0x20, 0x03, 0x30, 0x03, 0x07, 0x34,
                         0x12, 0x78, 0x56, 0x34, 0x12, 0xA9, 0x6C, 0x01, 0x00};
    // This first write is not recorded, but it still counts as request 1. That is why the logged
    // requests below are numbered 2 and 3.
    Write(1, 1, 2, Frame);
    EXPECT_TRUE(Ctl.Counters().VariableWrites.empty()) << "not recorded unless asked";
    Ctl.RecordVariableWrites(true);
    Write(1, 1, 2, Frame);
    // A second recorded request writes 0xFFFF to the word at 0x310 (address bytes 10 03).
    Write(0, 1, 0, {0x10, 0x03, 0xFF, 0xFF});
    const std::vector<SimVariableWrite> Log = Ctl.Counters().VariableWrites;
    ASSERT_EQ(Log.size(), 5u);
    const struct {
        std::size_t Request;
        std::uint16_t Address;
        std::uint32_t Value;
        int Width;
    } Expected[] = {{2, 0x300, 0x07, 1},
                    {2, 0x310, 0x1234, 2},
                    {2, 0x320, 0x12345678, 4},
                    {2, 0x330, 93353, 4},
                    {3, 0x310, 0xFFFF, 2}};
    for (std::size_t I = 0; I < Log.size(); ++I) {
        SCOPED_TRACE(I);
        EXPECT_EQ(Log[I].Request, Expected[I].Request);
        EXPECT_EQ(Log[I].Address, Expected[I].Address);
        EXPECT_EQ(Log[I].Value, Expected[I].Value);
        EXPECT_EQ(Log[I].Width, Expected[I].Width);
    }
    // ResetCounters clears the log. After recording is switched off, a further write adds nothing.
    Ctl.ResetCounters();
    Ctl.RecordVariableWrites(false);
    Write(0, 1, 0, {0x10, 0x03, 0x01, 0x00});
    EXPECT_TRUE(Ctl.Counters().VariableWrites.empty());
}

TEST_F(FilesAndVars, ShortRandomReadFault) {
    SimController& Ctl = Start(Config());
    SimFaults F;
    // Shortening by three bytes cuts the 1 + 2 + 4 = 7 byte reply to 4. A lone bit's 1-byte reply
    // comes back empty rather than failing.
    F.ShortRandomReadBy = 3;
    Ctl.SetFaults(F);
    EXPECT_EQ(RandomRead({0x200}, {0x202}, {0x204}).size(), 4u);
    EXPECT_TRUE(RandomRead({0x200}, {}, {}).empty());
}

TEST_F(FilesAndVars, ValuesChange) {
    SimControllerConfig C = Config();
    // The first part builds the controller without UDP and changes its values by direct call.
    SimController Ctl(C);
    const Bytes Before = Ctl.ReadDataMemory(0, SimController::DataMemorySize);
    Ctl.ChangeSomeValues(4);
    const Bytes After = Ctl.ReadDataMemory(0, SimController::DataMemorySize);
    int Changed = 0;
    // Each element of each accessible variable is compared over its wire width. Exactly four
    // elements must differ after ChangeSomeValues(4).
    for (const SimVariable& V : Ctl.Variables())
        if (V.IsAccessible())
            for (std::int32_t i = 0; i < V.ArrayCount; ++i)
                Changed += !std::equal(Before.begin() + V.ElementAddress(i),
                                       Before.begin() + V.ElementAddress(i) + V.WireWidth(),
                                       After.begin() + V.ElementAddress(i));
    EXPECT_EQ(Changed, 4);

    // Over time, while the program runs.
    C.ChangeEveryMs = 1;
    SimController& Running = Start(C);
    const Bytes Initial = Running.ReadDataMemory(0, SimController::DataMemorySize);
    for (int Spin = 0; Running.ReadDataMemory(0, SimController::DataMemorySize) == Initial && Spin < 5000;
         ++Spin)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_NE(Running.ReadDataMemory(0, SimController::DataMemorySize), Initial);
}

// With process values only they change: a made-up program lists each as a plain read-write user variable
// of its type, and every other value keeps its bytes.
TEST_F(FilesAndVars, ProcessValuesAloneChange) {
    SimControllerConfig C = Config();
    // One process value of each of the five value types.
    C.ProcessValues = {{"Oven_On", vtBit},
                       {"Parts_Count", vtWord},
                       {"Belt_Trim", vtInt},
                       {"Hours_Total", vtLong},
                       {"Oven_Temp", vtReal}};
    SimController Ctl(C);

    TTorviVarList Alc;
    // The generated allocation text must list each process value as a global, scalar,
    // non-retentive, non-permanent, writable user variable of its own type.
    Alc.LoadFromText(Ctl.AlcText(), static_cast<std::int32_t>(NAD));
    std::map<std::string, const SimVariable*> Process;
    for (const SimProcessValue& P : C.ProcessValues) {
        SCOPED_TRACE(P.Name);
        const TTorviVar* Line = Alc.FindByName(P.Name);
        ASSERT_NE(Line, nullptr);
        EXPECT_EQ(Line->Typ(), P.Typ);
        EXPECT_EQ(Line->Scope(), vsGlobal);
        EXPECT_EQ(Line->ArrayCount(), 1);
        EXPECT_FALSE(Line->Retentive() || Line->Permanent());
        EXPECT_NE(Line->AccessType(), vaReadOnly);
        EXPECT_EQ(Line->Visibility(), vvUser);
        // The matching simulator variable gives the address and width used for the byte comparison
        // below.
        const auto It = std::find_if(Ctl.Variables().begin(), Ctl.Variables().end(),
                                     [&P](const SimVariable& V) { return V.Name == P.Name; });
        ASSERT_NE(It, Ctl.Variables().end());
        Process[P.Name] = &*It;
    }

    // One round changes each process value once (twice would toggle the bit back).
    const Bytes Before = Ctl.ReadDataMemory(0, SimController::DataMemorySize);
    // The count equals the number of process values, so each changes exactly once.
    Ctl.ChangeSomeValues(static_cast<int>(C.ProcessValues.size()));
    const Bytes After = Ctl.ReadDataMemory(0, SimController::DataMemorySize);
    for (const SimVariable& V : Ctl.Variables()) {
        if (!V.IsAccessible())
            continue;
        for (std::int32_t i = 0; i < V.ArrayCount; ++i) {
            const auto At = static_cast<std::ptrdiff_t>(V.ElementAddress(i));
            const bool Same =
                std::equal(Before.begin() + At, Before.begin() + At + V.WireWidth(), After.begin() + At);
            // Every element of an accessible variable must change exactly when its name is a
            // process value.
            EXPECT_EQ(Same, Process.count(V.Name) == 0) << V.Name;
        }
    }
}

} // namespace
