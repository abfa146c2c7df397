// The program's variables and its file system: the allocation list (ALC text in "alc.zip") and the file
// table behind the program's code.

#include "SimController.h"
#include "SimRandom.h"
#include "uCodeImages.h"
#include "uZipFile.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include <zlib.h>

namespace torvi::sim {

namespace {

constexpr std::uint32_t FileTableEntrySize = 46;

const char* ScopeWord(TTorviVarScope S) {
    switch (S) {
    case vsLocal:
        return "local";
    case vsReg:
        return "reg";
    default:
        return "global";
    }
}

const char* TypeWord(TTorviVarTyp T) {
    switch (T) {
    case vtBit:
        return "bit";
    case vtWord:
        return "word";
    case vtInt:
        return "int";
    case vtLong:
        return "long";
    case vtReal:
        return "real";
    case vtTimer:
        return "timer";
    case vtCounter:
        return "counter";
    case vtConst:
        return "const";
    case vtVoid:
        return "void";
    case vtTimerBit:
        return "timerbit";
    case vtTimerLong:
        return "timerlong";
    case vtCounterBit:
        return "counterbit";
    case vtCounterInt:
        return "counterlong";
    default:
        return "none";
    }
}

int ElementSize(TTorviVarTyp T) {
    switch (T) {
    case vtBit:
    case vtTimerBit:
    case vtCounterBit:
        return 1;
    case vtWord:
    case vtInt:
    case vtConst:
        return 2;
    case vtTimer:
        return 8;
    default:
        return 4;
    }
}

std::string Deflate(const std::string& Text) {
    z_stream Z{};
    if (deflateInit2(&Z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflate cannot start");
    std::string Out(deflateBound(&Z, static_cast<uLong>(Text.size())), '\0');
    Z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(Text.data()));
    Z.avail_in = static_cast<uInt>(Text.size());
    Z.next_out = reinterpret_cast<Bytef*>(Out.data());
    Z.avail_out = static_cast<uInt>(Out.size());
    const int Rc = deflate(&Z, Z_FINISH);
    Out.resize(Z.total_out);
    deflateEnd(&Z);
    if (Rc != Z_STREAM_END)
        throw std::runtime_error("deflate failed");
    return Out;
}

// Fills member i of a zip made by AddFile with Text, deflated, at a fixed date.
void FillMember(TZipFile& Zip, std::size_t i, const std::string& Text) {
    if (i >= Zip.Files.size() || i >= Zip.CentralDirectory.size())
        throw std::runtime_error("the zip container did not add the member");
    TCommonFileHeader& C = Zip.Files[i].CommonFileHeader;
    Zip.Files[i].CompressedData = Deflate(Text);
    C.LastModFileTimeDate = EncodeDosDateTime(2024, 9, 3, 16, 40, 0);
    C.Crc32 = ZipCRC32(Text);
    C.CompressedSize = static_cast<std::uint32_t>(Zip.Files[i].CompressedData.size());
    C.UncompressedSize = static_cast<std::uint32_t>(Text.size());
    Zip.CentralDirectory[i].CommonFileHeader = C;
}

const char* const Areas[] = {"Pump",   "Valve", "Tank",  "Motor", "Conveyor",
                             "Heater", "Fan",   "Mixer", "Press", "Door"};

const char* Thing(TTorviVarTyp T, int N) {
    static const char* const Bits[] = {"On", "Fault", "Ready", "Open", "Alarm"};
    static const char* const Words[] = {"Count", "Level", "Steps", "Mode"};
    static const char* const Ints[] = {"Offset", "Trim", "Delta"};
    static const char* const Longs[] = {"Total", "Hours", "Cycles"};
    static const char* const Reals[] = {"Temp", "Speed", "Flow", "Pressure"};
    static const char* const Others[] = {"Delay", "Timer", "Pulses", "Limit"};
    switch (T) {
    case vtBit:
        return Bits[N % 5];
    case vtWord:
        return Words[N % 4];
    case vtInt:
        return Ints[N % 3];
    case vtLong:
        return Longs[N % 3];
    case vtReal:
        return Reals[N % 4];
    default:
        return Others[N % 4];
    }
}

} // namespace

// Makes about VariableCount allocation-list lines of the configured mix, laid out one after the other in
// data memory from 0x100 on, with the two system variables of the EEPROM store first.
void SimController::GenerateVariables() {
    if (!fConfig.Variables.empty()) {
        fVariables = fConfig.Variables;
        return;
    }
    SimRandom D(fConfig.Seed * 7 + fConfig.NAD);
    std::uint32_t Next = 0x100;
    auto Place = [&](SimVariable V) {
        const std::uint32_t Align = static_cast<std::uint32_t>(std::clamp(V.Size, 1, 4));
        Next = (Next + Align - 1) / Align * Align;
        V.Address = V.Typ == vtConst ? 0 : Next;
        if (V.Typ != vtConst)
            Next += static_cast<std::uint32_t>(V.Offset + V.Size * std::max(V.ArrayCount, 1));
        if (Next > DataMemorySize - 0x100)
            throw std::runtime_error("controller " + std::to_string(fConfig.NAD) +
                                     ": the variables do not fit into data memory");
        fVariables.push_back(std::move(V));
    };

    SimVariable Magic;
    Magic.Name = EEWriteMagicName;
    Magic.Description = "Magic value of an EEPROM store request";
    Magic.Typ = vtLong;
    Magic.Size = 4;
    Magic.User = false;
    Place(Magic);
    SimVariable Req;
    Req.Name = EEWriteReqName;
    Req.Description = "1 requests an EEPROM store";
    Req.Typ = vtWord;
    Req.Size = 2;
    Req.User = false;
    Place(Req);

    const SimVariableMix& M = fConfig.Mix;
    const int Weights[] = {M.Bit,   M.Word,  M.Int,     M.Long,  M.Real,
                           M.Array, M.Timer, M.Counter, M.Const, M.Local};
    int Total = 0;
    for (int W : Weights)
        Total += std::max(W, 0);
    static const TTorviVarTyp Scalars[] = {vtBit, vtWord, vtInt, vtLong, vtReal};
    for (int i = 0; i < fConfig.VariableCount && Total > 0; ++i) {
        int Pick = D.Below(Total), Kind = 0;
        while (Pick >= std::max(Weights[Kind], 0))
            Pick -= std::max(Weights[Kind++], 0);
        SimVariable V;
        switch (Kind) {
        case 5:
            V.Typ = Scalars[D.Below(5)];
            V.ArrayCount = 2 + D.Below(11);
            if (D.Below(4) == 0)
                V.Offset = ElementSize(V.Typ);
            break;
        case 6:
            V.Typ = D.Below(3) == 0 ? vtTimerBit : (D.Below(2) ? vtTimer : vtTimerLong);
            break;
        case 7:
            V.Typ = D.Below(3) == 0 ? vtCounterBit : (D.Below(2) ? vtCounter : vtCounterInt);
            break;
        case 8:
            V.Typ = vtConst;
            break;
        case 9:
            V.Typ = Scalars[D.Below(5)];
            V.Scope = D.Below(3) == 0 ? vsReg : vsLocal;
            break;
        default:
            V.Typ = Scalars[Kind];
            break;
        }
        V.Size = ElementSize(V.Typ);
        const char* Area = Areas[i % 10];
        const char* What = Thing(V.Typ, D.Below(12));
        V.Name = std::string(Area) + std::to_string(i) + "_" + What;
        if (V.Typ == vtReal && std::string(What) == "Temp")
            V.Description = std::string(Area) + " " + std::to_string(i) +
                            " temperature in \xB0"
                            "C";
        else if (D.Below(5) != 0)
            V.Description = std::string(Area) + " " + std::to_string(i) + " " + What;
        if (Kind <= 5) {
            V.Retentive = D.Percent(M.RetentivePercent);
            V.Permanent = D.Percent(M.EEPercent);
        }
        V.User = D.Percent(M.UserPercent);
        V.ReadOnly = D.Percent(M.ReadOnlyPercent);
        Place(std::move(V));
    }
}

// The ALC text as the controller's programming tool writes it, and "alc.zip" holding it.
void SimController::BuildAlc() {
    std::string Text = ";CPU Torvi-2 " + std::to_string(fConfig.NAD) + "\r\n";
    Text +=
        ";Addr Attr  Array Offset Size Scope  Type        Name                             Description\r\n";
    int Line = 0;
    for (const SimVariable& V : fVariables) {
        const unsigned Attr =
            (V.ReadOnly ? 1u : 0u) | (V.User ? 2u : 0u) | (V.Retentive ? 4u : 0u) | (V.Permanent ? 8u : 0u);
        char B[512];
        std::snprintf(B, sizeof B, "%04X  %05X %-5d %-5d %-4d %-6s %-11s %-32s %s\r\n", V.Address, Attr,
                      V.ArrayCount, V.Offset, V.Size, ScopeWord(V.Scope), TypeWord(V.Typ), V.Name.c_str(),
                      V.Description.c_str());
        Text += B;
        if (++Line == 5 && fConfig.ContentFaults.AlcBadText)
            Text += "01A0  00002 many  0     2    global word        Broken_Line                      bad "
                    "array\r\n";
    }
    fAlcText = Text;

    if (fConfig.ContentFaults.AlcNotZip) {
        std::string Junk;
        while (Junk.size() < 600)
            Junk += "This is not a zip archive. ";
        fAlcZip.assign(Junk.begin(), Junk.end());
        return;
    }
    TZipFile Zip;
    Zip.AddFile("torvi.alc", 0x20);
    FillMember(Zip, 0, Text);
    if (fConfig.ContentFaults.AlcTwoMembers) {
        Zip.AddFile("notes.txt", 0x20);
        FillMember(Zip, 1, "A second member that no allocation list reader expects.\r\n");
    }
    if (fConfig.ContentFaults.AlcBadCrc) {
        Zip.Files[0].CommonFileHeader.Crc32 ^= 0x00010000u;
        Zip.CentralDirectory[0].CommonFileHeader.Crc32 ^= 0x00010000u;
    }
    TMemoryStream S;
    Zip.SaveToStream(S);
    fAlcZip = S.Bytes();
}

// The file table (46 bytes an entry) at TableAddress and the files' bytes behind it.
std::vector<std::uint8_t> SimController::BuildFileSystem(std::uint32_t TableAddress,
                                                         std::size_t& EntryCount) const {
    struct File {
        std::string Name;
        std::vector<std::uint8_t> Bytes;
    };
    std::vector<File> Files;
    if (!fConfig.ContentFaults.NoAlc)
        Files.push_back({"alc.zip", fAlcZip});
    SimRandom D(fConfig.Seed * 13 + fConfig.NAD);
    for (const SimFileSpec& Spec : fConfig.Files) {
        File F{Spec.Name, std::vector<std::uint8_t>(Spec.Size)};
        const bool Text = Spec.Name.size() > 4 && Spec.Name.compare(Spec.Name.size() - 4, 4, ".txt") == 0;
        const std::string Line =
            "Line of " + Spec.Name + " on controller " + std::to_string(fConfig.NAD) + "\r\n";
        for (std::size_t i = 0; i < Spec.Size; ++i)
            F.Bytes[i] =
                Text ? static_cast<std::uint8_t>(Line[i % Line.size()]) : static_cast<std::uint8_t>(D.Next());
        Files.push_back(std::move(F));
    }
    const SimContentFaults& CF = fConfig.ContentFaults;
    EntryCount = Files.size() + (CF.EntryOutsideCode ? 1 : 0) + (CF.EntryHugeSize ? 1 : 0);

    std::vector<std::uint8_t> Out(EntryCount * FileTableEntrySize, 0);
    auto Entry = [&](std::size_t i, const std::string& Name, std::uint32_t Address, std::uint32_t Size) {
        std::uint8_t* E = Out.data() + i * FileTableEntrySize;
        const std::size_t N = std::min<std::size_t>(Name.size(), 32);
        std::copy_n(Name.begin(), N, E);
        E[32] = static_cast<std::uint8_t>(N);
        for (int k = 0; k < 4; ++k) {
            E[34 + k] = static_cast<std::uint8_t>(Address >> (8 * k));
            E[38 + k] = static_cast<std::uint8_t>(Size >> (8 * k));
        }
    };
    for (std::size_t i = 0; i < Files.size(); ++i) {
        Out.resize((Out.size() + 3) & ~std::size_t{3}, 0);
        Entry(i, Files[i].Name, TableAddress + static_cast<std::uint32_t>(Out.size()),
              static_cast<std::uint32_t>(Files[i].Bytes.size()));
        Out.insert(Out.end(), Files[i].Bytes.begin(), Files[i].Bytes.end());
    }
    std::size_t i = Files.size();
    if (CF.EntryOutsideCode)
        Entry(i++, "trace.log", static_cast<std::uint32_t>(fConfig.CodeMemorySize + 0x1000), 4096);
    if (CF.EntryHugeSize)
        Entry(i++, "huge.bin", TableAddress, 0x7FFF0000u);
    return Out;
}

// For a program loaded from an image: its variables as its own allocation list gives them.
bool SimController::DeriveVariablesFromProgram() {
    fVariables.clear();
    try {
        const std::uint32_t At = ProgramHeaderLocked();
        if (At + sizeof(TCodeHeader) > fCode.size())
            return false;
        TCodeHeader H{};
        HeaderFromBytes(H, fCode.data() + At, sizeof(TCodeHeader));
        if (!IsProgramLoaded(H.empty, H.magic))
            return false;
        const std::uint32_t Table = static_cast<std::uint32_t>(H.file_adr);
        for (std::uint32_t i = 0; i < H.file_count; ++i) {
            const std::uint32_t E = Table + i * FileTableEntrySize;
            if (E + FileTableEntrySize > fCode.size())
                return false;
            const std::size_t NameLength = fCode[E + 32] | (fCode[E + 33] << 8);
            const std::uint32_t Address = ReadCodeU32(E + 34);
            const std::uint32_t Size = ReadCodeU32(E + 38);
            if (NameLength != 7 || std::string(fCode.begin() + E, fCode.begin() + E + 7) != "alc.zip")
                continue;
            if (Size == 0 || std::uint64_t{Address} + Size > fCode.size())
                return false;
            TMemoryStream Zip(
                std::vector<std::uint8_t>(fCode.begin() + Address, fCode.begin() + Address + Size));
            TZipFile Z;
            Z.LoadFromStream(Zip);
            if (Z.Count() != 1)
                return false;
            fAlcText = Z.GetUncompressed(0);
            fAlcZip = Zip.Bytes();
            TTorviVarList List;
            List.LoadFromText(fAlcText, static_cast<std::int32_t>(fConfig.NAD), true);
            for (const TTorviVar* T : List) {
                SimVariable V;
                V.Name = T->Name();
                V.Description = T->Description();
                V.Scope = T->Scope();
                V.Typ = T->Typ();
                V.Address = static_cast<std::uint32_t>(T->Address());
                V.Size = T->Size();
                V.ArrayCount = T->ArrayCount();
                V.Offset = T->Offset();
                V.ReadOnly = T->AccessType() == vaReadOnly;
                V.User = T->Visibility() == vvUser;
                V.Retentive = T->Retentive();
                V.Permanent = T->Permanent();
                fVariables.push_back(std::move(V));
            }
            return true;
        }
    } catch (const std::exception&) {
        fVariables.clear();
    }
    return false;
}

} // namespace torvi::sim
