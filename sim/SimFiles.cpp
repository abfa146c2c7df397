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

// Each file-table entry takes 46 bytes: the name at 0..31, its length at 32..33 (BuildFileSystem
// writes only byte 32), the address at 34..37 and the size at 38..41, both little-endian, with
// bytes 42..45 left zero. BuildFileSystem writes this layout and DeriveVariablesFromProgram reads
// it back.
constexpr std::uint32_t FileTableEntrySize = 46;

// Word for the ALC Scope column; any scope other than local or reg is written as global.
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

// Word for the ALC Type column; a type not listed here is written as "none".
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

// Bytes per element, used both as a variable's Size and as an array's Offset: 1 for the bit kinds,
// 2 for word, int and const, 8 for vtTimer and 4 for every other type.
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

// Makes a raw deflate stream (window bits -15 leave out the zlib header and trailer) at level 9,
// as zip members carry it.
std::string Deflate(const std::string& Text) {
    z_stream z{};
    if (deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflate cannot start");
    // deflateBound gives the largest possible output for this input, so one deflate call with
    // Z_FINISH can finish; the buffer is then cut to total_out.
    std::string out(deflateBound(&z, static_cast<uLong>(Text.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(Text.data()));
    z.avail_in = static_cast<uInt>(Text.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    // deflateEnd runs before this check, so the stream is freed even when deflate did not reach
    // Z_STREAM_END.
    if (rc != Z_STREAM_END)
        throw std::runtime_error("deflate failed");
    return out;
}

// Fills member i of a zip made by AddFile with Text, deflated, at a fixed date.
void FillMember(TZipFile& Zip, std::size_t i, const std::string& Text) {
    // The member must exist both in the file list and in the central directory, because both
    // copies of its header are written.
    if (i >= Zip.Files.size() || i >= Zip.CentralDirectory.size())
        throw std::runtime_error("the zip container did not add the member");
    TCommonFileHeader& c = Zip.Files[i].CommonFileHeader;
    Zip.Files[i].CompressedData = Deflate(Text);
    // A fixed time stamp keeps the member header independent of when the zip is built.
    c.LastModFileTimeDate = EncodeDosDateTime(2024, 9, 3, 16, 40, 0);
    c.Crc32 = ZipCRC32(Text);
    c.CompressedSize = static_cast<std::uint32_t>(Zip.Files[i].CompressedData.size());
    c.UncompressedSize = static_cast<std::uint32_t>(Text.size());
    // The central directory copy is taken from the finished local header, so the two agree on the
    // CRC and the sizes.
    Zip.CentralDirectory[i].CommonFileHeader = c;
}

// Name prefixes for generated variables; variable i takes Areas[i % 10].
const char* const Areas[] = {"Pump",   "Valve", "Tank",  "Motor", "Conveyor",
                             "Heater", "Fan",   "Mixer", "Press", "Door"};

// Suffix by type, chosen from N; the modulo keeps each index inside its list (N 7 for vtBit gives
// bits[2]), and timers, counters and constants use the default list.
const char* Thing(TTorviVarTyp T, int N) {
    static const char* const bits[] = {"On", "Fault", "Ready", "Open", "Alarm"};
    static const char* const words[] = {"Count", "Level", "Steps", "Mode"};
    static const char* const ints[] = {"Offset", "Trim", "Delta"};
    static const char* const longs[] = {"Total", "Hours", "Cycles"};
    static const char* const reals[] = {"Temp", "Speed", "Flow", "Pressure"};
    static const char* const others[] = {"Delay", "Timer", "Pulses", "Limit"};
    switch (T) {
    case vtBit:
        return bits[N % 5];
    case vtWord:
        return words[N % 4];
    case vtInt:
        return ints[N % 3];
    case vtLong:
        return longs[N % 3];
    case vtReal:
        return reals[N % 4];
    default:
        return others[N % 4];
    }
}

} // namespace

// Makes about VariableCount allocation-list lines of the configured mix, laid out one after the other in
// data memory from 0x100 on, with the two system variables of the EEPROM store first and the process
// values last.
void SimController::GenerateVariables() {
    // Configured variables replace generation entirely and keep their own addresses; no system
    // variables or process values are added to them.
    if (!fConfig.Variables.empty()) {
        fVariables = fConfig.Variables;
        return;
    }
    // The seed mixes in the NAD, so controllers that share a configured seed are seeded
    // differently, while the same seed and NAD give the same list on every run.
    SimRandom d(fConfig.Seed * 7 + fConfig.NAD);
    std::uint32_t next = 0x100;
    // place aligns to the element size clamped to 1..4, so an 8-byte timer aligns to 4. Constants
    // get address 0 and take no room. Others advance next by Offset + Size × max(ArrayCount, 1).
    // Example: next 0x105 with Size 4 aligns to 0x108; three words with Offset 2 then take 2 + 6 =
    // 8 bytes, leaving next at 0x110.
    auto place = [&](SimVariable V) {
        const std::uint32_t align = static_cast<std::uint32_t>(std::clamp(V.Size, 1, 4));
        next = (next + align - 1) / align * align;
        V.Address = V.Typ == vtConst ? 0 : next;
        if (V.Typ != vtConst)
            next += static_cast<std::uint32_t>(V.Offset + V.Size * std::max(V.ArrayCount, 1));
        // The top 0x100 bytes of data memory stay unused; crossing that limit throws before the
        // variable is added.
        if (next > DataMemorySize - 0x100)
            throw std::runtime_error("controller " + std::to_string(fConfig.NAD) +
                                     ": the variables do not fit into data memory");
        fVariables.push_back(std::move(V));
    };

    // The two EEPROM-store variables are placed first, so in a generated list the magic lies at
    // 0x100 and the request word at 0x104.
    SimVariable magic;
    magic.Name = EEWriteMagicName;
    magic.Description = "Magic value of an EEPROM store request";
    magic.Typ = vtLong;
    magic.Size = 4;
    magic.User = false;
    place(magic);
    SimVariable req;
    req.Name = EEWriteReqName;
    req.Description = "1 requests an EEPROM store";
    req.Typ = vtWord;
    req.Size = 2;
    req.User = false;
    place(req);

    const SimVariableMix& m = fConfig.Mix;
    // The order of the weights fixes the kind numbers used by the switch below: 0..4 are the
    // scalars (in the order of the scalars array), 5 arrays, 6 timers, 7 counters, 8 constants and
    // 9 local or reg scalars. Negative weights count as zero, and a total of zero makes no user
    // variables.
    const int weights[] = {m.Bit,   m.Word,  m.Int,     m.Long,  m.Real,
                           m.Array, m.Timer, m.Counter, m.Const, m.Local};
    int total = 0;
    for (int w : weights)
        total += std::max(w, 0);
    static const TTorviVarTyp scalars[] = {vtBit, vtWord, vtInt, vtLong, vtReal};
    for (int i = 0; i < fConfig.VariableCount && total > 0; ++i) {
        // Weighted choice: pick is walked down the weights until it falls inside one. With weights
        // 3, 1, … and pick 3, the first step leaves pick 0 and kind 1, where 0 < 1 stops, so a
        // word is made.
        int pick = d.Below(total), kind = 0;
        while (pick >= std::max(weights[kind], 0))
            pick -= std::max(weights[kind++], 0);
        SimVariable v;
        switch (kind) {
        case 5:
            v.Typ = scalars[d.Below(5)];
            // Arrays get 2 to 12 elements, and one in four also gets an Offset of one element.
            v.ArrayCount = 2 + d.Below(11);
            if (d.Below(4) == 0)
                v.Offset = ElementSize(v.Typ);
            break;
        case 6:
            // One timer in three is a vtTimerBit; the rest split about evenly between vtTimer and
            // vtTimerLong. Counters below split the same way.
            v.Typ = d.Below(3) == 0 ? vtTimerBit : (d.Below(2) ? vtTimer : vtTimerLong);
            break;
        case 7:
            v.Typ = d.Below(3) == 0 ? vtCounterBit : (d.Below(2) ? vtCounter : vtCounterInt);
            break;
        case 8:
            v.Typ = vtConst;
            break;
        case 9:
            v.Typ = scalars[d.Below(5)];
            v.Scope = d.Below(3) == 0 ? vsReg : vsLocal;
            break;
        default:
            v.Typ = scalars[kind];
            break;
        }
        // Size always follows the chosen type, whatever the kind.
        v.Size = ElementSize(v.Typ);
        // Example: i 12 takes the prefix "Tank" and gives a name such as "Tank12_Level"; the index
        // keeps generated names apart from each other.
        const char* area = Areas[i % 10];
        const char* what = Thing(v.Typ, d.Below(12));
        v.Name = std::string(area) + std::to_string(i) + "_" + what;
        // Real "Temp" variables always get a temperature description; otherwise four in five get
        // one, and the rest keep the struct's default.
        if (v.Typ == vtReal && std::string(what) == "Temp")
            v.Description = std::string(area) + " " + std::to_string(i) +
                            " temperature in \xB0"
                            "C";
        else if (d.Below(5) != 0)
            v.Description = std::string(area) + " " + std::to_string(i) + " " + what;
        // Only kinds 0..5 (plain scalars and arrays) can be retentive or permanent; timers,
        // counters, constants and local or reg scalars keep the defaults.
        if (kind <= 5) {
            v.Retentive = d.Percent(m.RetentivePercent);
            v.Permanent = d.Percent(m.EEPercent);
        }
        v.User = d.Percent(m.UserPercent);
        v.ReadOnly = d.Percent(m.ReadOnlyPercent);
        place(std::move(v));
    }

    // Process values are placed after all generated variables, each sized by its configured type.
    for (const SimProcessValue& p : fConfig.ProcessValues) {
        SimVariable v;
        v.Name = p.Name;
        v.Description = "Process value";
        v.Typ = p.Typ;
        v.Size = ElementSize(p.Typ);
        place(std::move(v));
    }
}

// The ALC text as the controller's programming tool writes it, and "alc.zip" holding it.
void SimController::BuildAlc() {
    // A CPU line and a column header come first; every line ends in CR LF.
    std::string text = ";CPU Torvi-2 " + std::to_string(fConfig.NAD) + "\r\n";
    text +=
        ";Addr Attr  Array Offset Size Scope  Type        Name                             Description\r\n";
    int line = 0;
    for (const SimVariable& v : fVariables) {
        // Attribute bits: 1 read-only, 2 user, 4 retentive, 8 permanent. A retentive user variable
        // gives 6, printed as 00006.
        const unsigned attr =
            (v.ReadOnly ? 1u : 0u) | (v.User ? 2u : 0u) | (v.Retentive ? 4u : 0u) | (v.Permanent ? 8u : 0u);
        char b[512];
        // The address is printed as four hex digits and the attributes as five, followed by
        // left-aligned columns; snprintf cuts any line longer than the buffer.
        std::snprintf(b, sizeof b, "%04X  %05X %-5d %-5d %-4d %-6s %-11s %-32s %s\r\n", v.Address, attr,
                      v.ArrayCount, v.Offset, v.Size, ScopeWord(v.Scope), TypeWord(v.Typ), v.Name.c_str(),
                      v.Description.c_str());
        text += b;
        // With AlcBadText, a line whose Array column reads "many" follows the fifth variable; a
        // list of fewer than five variables gets no such line.
        if (++line == 5 && fConfig.ContentFaults.AlcBadText)
            text += "01A0  00002 many  0     2    global word        Broken_Line                      bad "
                    "array\r\n";
    }
    fAlcText = text;

    // With AlcNotZip, fAlcZip holds at least 600 bytes of plain text instead of an archive, while
    // fAlcText is still set.
    if (fConfig.ContentFaults.AlcNotZip) {
        std::string junk;
        while (junk.size() < 600)
            junk += "This is not a zip archive. ";
        fAlcZip.assign(junk.begin(), junk.end());
        return;
    }
    TZipFile zip;
    zip.AddFile("torvi.alc", 0x20);
    FillMember(zip, 0, text);
    // A second member makes the archive unusable for DeriveVariablesFromProgram, which accepts
    // only a zip with exactly one member.
    if (fConfig.ContentFaults.AlcTwoMembers) {
        zip.AddFile("notes.txt", 0x20);
        FillMember(zip, 1, "A second member that no allocation list reader expects.\r\n");
    }
    // The same bit is flipped in both copies of the CRC, so the headers agree with each other but
    // not with the data.
    if (fConfig.ContentFaults.AlcBadCrc) {
        zip.Files[0].CommonFileHeader.Crc32 ^= 0x00010000u;
        zip.CentralDirectory[0].CommonFileHeader.Crc32 ^= 0x00010000u;
    }
    TMemoryStream s;
    zip.SaveToStream(s);
    fAlcZip = s.Bytes();
}

// The file table (46 bytes an entry) at TableAddress and the files' bytes behind it.
std::vector<std::uint8_t> SimController::BuildFileSystem(std::uint32_t StartAddress, std::size_t& EntryCount,
                                                         std::uint32_t& TableAddress) const {
    struct File {
        std::string Name;
        std::vector<std::uint8_t> Bytes;
    };
    // alc.zip comes first (unless NoAlc), followed by the configured files in their order.
    std::vector<File> files;
    if (!fConfig.ContentFaults.NoAlc)
        files.push_back({"alc.zip", fAlcZip});
    // A seed separate from the one for the variables, so each controller's binary file contents
    // repeat from run to run.
    SimRandom d(fConfig.Seed * 13 + fConfig.NAD);
    for (const SimFileSpec& spec : fConfig.Files) {
        File f{spec.Name, std::vector<std::uint8_t>(spec.Size)};
        // Names ending in ".txt" are filled by repeating the text line and cut at spec.Size; all
        // other files get random bytes.
        const bool text = spec.Name.size() > 4 && spec.Name.compare(spec.Name.size() - 4, 4, ".txt") == 0;
        const std::string line =
            "Line of " + spec.Name + " on controller " + std::to_string(fConfig.NAD) + "\r\n";
        for (std::size_t i = 0; i < spec.Size; ++i)
            f.Bytes[i] =
                text ? static_cast<std::uint8_t>(line[i % line.size()]) : static_cast<std::uint8_t>(d.Next());
        files.push_back(std::move(f));
    }
    const SimContentFaults& cf = fConfig.ContentFaults;
    // The count includes the fault entries, which get no bytes in out.
    EntryCount = files.size() + (cf.EntryOutsideCode ? 1 : 0) + (cf.EntryHugeSize ? 1 : 0);

    // The table in front of the files, or (TableBehindFiles) behind them on a 4-byte boundary.
    std::vector<std::uint8_t> table(EntryCount * FileTableEntrySize, 0);
    std::vector<std::uint8_t> out;
    // With the table in front, out starts as the zeroed table and entries are written into out
    // itself; otherwise they go into table, which is appended at the end.
    if (!fConfig.TableBehindFiles)
        out = table;
    auto entry = [&](std::size_t i, const std::string& Name, std::uint32_t Address, std::uint32_t Size) {
        std::uint8_t* e = (fConfig.TableBehindFiles ? table.data() : out.data()) + i * FileTableEntrySize;
        // Names are cut to 32 bytes; the rest of the field and the high byte of the length stay
        // zero.
        const std::size_t n = std::min<std::size_t>(Name.size(), 32);
        std::copy_n(Name.begin(), n, e);
        e[32] = static_cast<std::uint8_t>(n);
        for (int k = 0; k < 4; ++k) {
            e[34 + k] = static_cast<std::uint8_t>(Address >> (8 * k));
            e[38 + k] = static_cast<std::uint8_t>(Size >> (8 * k));
        }
    };
    for (std::size_t i = 0; i < files.size(); ++i) {
        // Each file starts on a 4-byte boundary counted from StartAddress. Example: two entries
        // take 92 bytes, so the first file sits at StartAddress + 92; if it is 10 bytes long, the
        // next file starts at 104, not 102.
        out.resize((out.size() + 3) & ~std::size_t{3}, 0);
        entry(i, files[i].Name, StartAddress + static_cast<std::uint32_t>(out.size()),
              static_cast<std::uint32_t>(files[i].Bytes.size()));
        out.insert(out.end(), files[i].Bytes.begin(), files[i].Bytes.end());
    }
    std::size_t i = files.size();
    if (cf.EntryOutsideCode)
        entry(i++, "trace.log", static_cast<std::uint32_t>(fConfig.CodeMemorySize + 0x1000), 4096);
    if (cf.EntryHugeSize)
        entry(i++, "huge.bin", StartAddress, 0x7FFF0000u);
    // With the table in front it lies at StartAddress; otherwise it follows the last file on a
    // 4-byte boundary.
    TableAddress = StartAddress;
    if (fConfig.TableBehindFiles) {
        out.resize((out.size() + 3) & ~std::size_t{3}, 0);
        TableAddress = StartAddress + static_cast<std::uint32_t>(out.size());
        out.insert(out.end(), table.begin(), table.end());
    }
    return out;
}

// For a program loaded from an image: its variables as its own allocation list gives them.
bool SimController::DeriveVariablesFromProgram() {
    // The list is cleared first, so every false return leaves the controller with no variables.
    fVariables.clear();
    try {
        const std::uint32_t at = ProgramHeaderLocked();
        if (at + sizeof(TCodeHeader) > fCode.size())
            return false;
        TCodeHeader h{};
        HeaderFromBytes(h, fCode.data() + at, sizeof(TCodeHeader));
        if (!IsProgramLoaded(h.empty, h.magic))
            return false;
        // file_adr is taken as the code address of the table; each entry is bounds-checked before
        // it is read.
        const std::uint32_t table = static_cast<std::uint32_t>(h.file_adr);
        for (std::uint32_t i = 0; i < h.file_count; ++i) {
            const std::uint32_t e = table + i * FileTableEntrySize;
            if (e + FileTableEntrySize > fCode.size())
                return false;
            // Only an entry named exactly "alc.zip" is used; other entries are skipped, and the
            // first match ends the search with either true or false.
            const std::size_t nameLength = fCode[e + 32] | (fCode[e + 33] << 8);
            const std::uint32_t address = ReadCodeU32(e + 34);
            const std::uint32_t size = ReadCodeU32(e + 38);
            if (nameLength != 7 || std::string(fCode.begin() + e, fCode.begin() + e + 7) != "alc.zip")
                continue;
            // An empty or out-of-range archive fails; the sum is taken in 64 bits so that a large
            // size cannot wrap past the check.
            if (size == 0 || std::uint64_t{address} + size > fCode.size())
                return false;
            TMemoryStream zip(
                std::vector<std::uint8_t>(fCode.begin() + address, fCode.begin() + address + size));
            TZipFile z;
            z.LoadFromStream(zip);
            // Exactly one member is required.
            if (z.Count() != 1)
                return false;
            fAlcText = z.GetUncompressed(0);
            fAlcZip = zip.Bytes();
            TTorviVarList list;
            list.LoadFromText(fAlcText, static_cast<std::int32_t>(fConfig.NAD), true);
            // Each parsed entry becomes a SimVariable; ReadOnly follows the access type and User
            // follows the visibility.
            for (const TTorviVar* t : list) {
                SimVariable v;
                v.Name = t->Name();
                v.Description = t->Description();
                v.Scope = t->Scope();
                v.Typ = t->Typ();
                v.Address = static_cast<std::uint32_t>(t->Address());
                v.Size = t->Size();
                v.ArrayCount = t->ArrayCount();
                v.Offset = t->Offset();
                v.ReadOnly = t->AccessType() == vaReadOnly;
                v.User = t->Visibility() == vvUser;
                v.Retentive = t->Retentive();
                v.Permanent = t->Permanent();
                fVariables.push_back(std::move(v));
            }
            return true;
        }
    } catch (const std::exception&) {
        // Any exception from reading the zip or parsing the text ends with no variables and a
        // return of false.
        fVariables.clear();
    }
    return false;
}

} // namespace torvi::sim
