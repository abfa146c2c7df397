// The allocation-list (ALC) text: reader and the two writers of the variable list.
#include "ValueText.h"
#include "uTorviVars.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace torvi {

namespace {

constexpr std::string_view kAlcHeaderMark = ";CPU Torvi-2 ";

// Compares bytes after folding only ASCII A–Z to lower case; every other byte, including each byte
// of a multi-byte UTF-8 character, must match exactly, and views of different lengths never match.
bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        char y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

// Up to eight hexadecimal digits, two's complement; -1 for anything else.
std::int32_t ReadAlcHex(std::string_view text) {
    // More than eight digits is refused rather than truncated, so the shift below never loses
    // bits; eight digits may set the top bit, so "80000000" comes back as a negative value.
    if (text.empty() || text.size() > 8)
        return -1;
    std::uint32_t v = 0;
    for (char c : text) {
        std::uint32_t d;
        if (c >= '0' && c <= '9')
            d = static_cast<std::uint32_t>(c - '0');
        else if (c >= 'A' && c <= 'F')
            d = static_cast<std::uint32_t>(c - 'A' + 10);
        else if (c >= 'a' && c <= 'f')
            d = static_cast<std::uint32_t>(c - 'a' + 10);
        else
            return -1;
        v = (v << 4) | d;
    }
    return static_cast<std::int32_t>(v);
}

// Optional sign and decimal digits within the signed 32-bit range; -1 for anything else.
std::int32_t ReadAlcDecimal(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty())
        return -1;
    std::int64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return -1;
        v = v * 10 + (c - '0');
        // The bound is 2^31, not 2^31-1, so that "-2147483648" still fits before negation;
        // "+2147483648" passes here and is refused after the sign is applied.
        if (v > (std::int64_t{1} << 31))
            return -1;
    }
    if (negative)
        v = -v;
    if (v > 2147483647)
        return -1;
    return static_cast<std::int32_t>(v);
}

// Only these three words are accepted, case-insensitively. On a miss `scope` is left as the caller
// set it, so vsNone can never come from the text.
bool ReadScopeWord(std::string_view word, TTorviVarScope& scope) {
    static constexpr std::pair<std::string_view, TTorviVarScope> kWords[] = {
        {"global", vsGlobal}, {"local", vsLocal}, {"reg", vsReg}};
    for (const auto& [w, s] : kWords)
        if (EqualsIgnoreCase(word, w)) {
            scope = s;
            return true;
        }
    return false;
}

// Matches the whole word case-insensitively against the table. On a miss `typ` stays untouched and
// the caller refuses the line.
bool ReadTypeWord(std::string_view word, TTorviVarTyp& typ) {
    static constexpr std::pair<std::string_view, TTorviVarTyp> kWords[] = {{"bit", vtBit},
                                                                           {"word", vtWord},
                                                                           {"int", vtInt},
                                                                           {"long", vtLong},
                                                                           {"real", vtReal},
                                                                           {"timer", vtTimer},
                                                                           {"counter", vtCounter},
                                                                           {"const", vtConst},
                                                                           {"void", vtVoid},
                                                                           {"timerbit", vtTimerBit},
                                                                           {"timerlong", vtTimerLong},
                                                                           {"counterbit", vtCounterBit},
                                                                           {"counterlong", vtCounterInt}};
    for (const auto& [w, t] : kWords)
        if (EqualsIgnoreCase(word, w)) {
            typ = t;
            return true;
        }
    return false;
}

// Splits a line into its nine columns (views into the line).
std::array<std::string_view, 9> SplitAlcColumns(std::string_view line) {
    std::array<std::string_view, 9> cols{};
    std::string_view r = line;
    for (std::size_t k = 0; k < 9; ++k) {
        r = TrimControlLeft(r);
        if (k == 8) {
            cols[k] = TrimControl(r);
            break;
        }
        std::size_t blank = r.find(' ');
        std::string_view col;
        if (blank != std::string_view::npos)
            col = TrimControl(r.substr(0, blank));
        else if (k == 7)
            col = TrimControl(r);
        cols[k] = col;
        // The column was cut from the start of `r` after the left trim, so dropping its length
        // leaves `r` at the separator; the next round trims that separator off.
        r.remove_prefix(col.size());
    }
    return cols;
}

// Reads the lines of one allocation-list text into a list, one line at a time, keeping count of what the
// variables made so far take.
class TAlcReader {
public:
    // The reader keeps a reference to `List`, so the list must outlive it. Nothing here clears the
    // list: each load appends to what it already holds.
    TAlcReader(TTorviVarList& List, std::int32_t TorviNAD, bool ArraysAsSingleVar)
        : fList(List), fNAD(TorviNAD), fArraysAsSingleVar(ArraysAsSingleVar) {}

    // The line at `index` (counted from 0 over the whole text); raises EAlcParseError when it is refused.
    void Line(std::string_view line, std::size_t index);

private:
    TTorviVarList& fList;
    // -1 makes reading start at the first line. Any other value waits for a line containing the
    // header mark. The number written after the mark is not compared with this value.
    std::int32_t fNAD;
    bool fArraysAsSingleVar;
    // Once set, this stays set for the rest of the text, so only the first header mark matters.
    bool fStarted = false;
    // Counts only what this reader added, not what the list held before, and is checked against
    // kMaxAlcVariables.
    std::int64_t fMade = 0;
    // Sum of name plus description bytes times the element count, over all lines accepted so far;
    // it is checked against kMaxAlcTextBytes.
    std::int64_t fTextBytes = 0;
};

void TAlcReader::Line(std::string_view line, std::size_t index) {
    // The header line itself falls through to parsing, and its first column ";CPU" is then skipped
    // below.
    if (!fStarted && (fNAD == -1 || line.find(kAlcHeaderMark) != std::string_view::npos))
        fStarted = true;
    if (!fStarted)
        return;

    auto refuse = [&] { throw EAlcParseError("Error parsing ALC data on line " + std::to_string(index)); };
    auto cols = SplitAlcColumns(line);
    // Skips blank lines, the header line, and the column heading that AlcText writes. Any other
    // line beginning with ';' fails the hex read and is refused.
    if (cols[0].empty() || cols[0] == ";CPU" || cols[0] == ";Addr")
        return;
    std::int32_t addr = ReadAlcHex(cols[0]);
    std::int32_t attr = ReadAlcHex(cols[1]);
    std::int32_t array = ReadAlcDecimal(cols[2]);
    std::int32_t offset = ReadAlcDecimal(cols[3]);
    std::int32_t size = ReadAlcDecimal(cols[4]);
    TTorviVarScope scope = vsNone;
    TTorviVarTyp typ = vtNone;
    // Every line is fully parsed before the scope filter, so a malformed local or const line still
    // throws. The description in column 8 may be empty; the name may not.
    if (addr == -1 || attr == -1 || array == -1 || offset == -1 || size == -1 ||
        !ReadScopeWord(cols[5], scope) || !ReadTypeWord(cols[6], typ) || cols[7].empty())
        refuse();
    if (scope != vsGlobal || typ == vtConst)
        return;

    // With ArraysAsSingleVar one variable is made even for an array count of 0, while the array
    // count itself is still passed on. Otherwise an array count of 4 makes four variables with
    // element indexes 0 to 3.
    std::int32_t elements = fArraysAsSingleVar ? 1 : array;
    if (elements <= 0)
        return;
    // Checked before anything is made: a corrupt array count or a huge array of long names must not
    // exhaust the memory.
    const std::int64_t textBytes =
        std::int64_t{elements} * static_cast<std::int64_t>(cols[7].size() + cols[8].size());
    // A refusal here throws after earlier lines' variables were already added, so the list keeps
    // what the text yielded up to this line.
    if (fMade + elements > kMaxAlcVariables || fTextBytes + textBytes > kMaxAlcTextBytes)
        refuse();
    fMade += elements;
    fTextBytes += textBytes;

    // Attribute bits: 1 means read-only, 2 user-visible, 4 retentive, 8 permanent, the same
    // weights AlcText writes. For example, attr 5 gives read-only, system, retentive, not
    // permanent.
    auto access = (attr & 1) ? vaReadOnly : vaReadWrite;
    auto visibility = (attr & 2) ? vvUser : vvSystem;
    bool retentive = (attr & 4) != 0;
    bool permanent = (attr & 8) != 0;
    // Copied once per line. The reader keeps no view into `line`, which is why LoadFromText can
    // reuse its buffer for the next line.
    std::string name(cols[7]);
    std::string description(cols[8]);
    // Each element gets its index `i` and the same name, address, size and offset; every value
    // starts as an 8-bit zero.
    for (std::int32_t i = 0; i < elements; ++i)
        fList.Add(std::make_unique<TTorviVar>(name, addr, size, array, i, offset, scope, typ, visibility,
                                              access, retentive, permanent, description,
                                              Variant{std::uint8_t{0}}));
}

} // namespace

// The strings are taken as already-decoded text, and each line's index is its position in
// `AlcStr`.
void TTorviVarList::LoadFromStr(const TStringList& AlcStr, std::int32_t TorviNAD, bool ArraysAsSingleVar) {
    TAlcReader reader(*this, TorviNAD, ArraysAsSingleVar);
    for (std::size_t i = 0; i < AlcStr.size(); ++i)
        reader.Line(AlcStr[i], i);
}

void TTorviVarList::LoadFromText(std::string_view AlcBytes, std::int32_t TorviNAD, bool ArraysAsSingleVar) {
    // CR and LF are the same single bytes in Windows-1252 and in UTF-8, so the lines of the bytes are the
    // lines of the text; each is decoded on its own, into one buffer.
    TAlcReader reader(*this, TorviNAD, ArraysAsSingleVar);
    std::string line;
    std::size_t index = 0;
    // How lines are split is left to ForEachLine; the reader only sees each line's bytes and its
    // running index from 0.
    ForEachLine(AlcBytes, [&](std::string_view bytes) {
        line.clear();
        AppendWindows1252AsUtf8(line, bytes);
        reader.Line(line, index++);
    });
}

// Unlike LoadFromText, the bytes are passed through undecoded, as views straight into `AlcText`.
void TTorviVarList::LoadFromUtf8Text(std::string_view AlcText, std::int32_t TorviNAD,
                                     bool ArraysAsSingleVar) {
    TAlcReader reader(*this, TorviNAD, ArraysAsSingleVar);
    std::size_t index = 0;
    ForEachLine(AlcText, [&](std::string_view line) { reader.Line(line, index++); });
}

void TTorviVarList::LoadFromFile(const std::string& FName, std::int32_t TorviNAD) {
    // File bytes are decoded as Windows-1252, and array variables are always expanded into one
    // variable per element.
    LoadFromText(ReadFileBytes(FName), TorviNAD, false);
}

void TTorviVarList::LoadFromStream(TMemoryStream& AlcStream, std::int32_t TorviNAD) {
    std::string_view bytes;
    // Takes the bytes from the current position to the end. A position at or past the end gives an
    // empty text, which adds nothing.
    if (AlcStream.Position() < AlcStream.Size())
        bytes = std::string_view(reinterpret_cast<const char*>(AlcStream.Data()) + AlcStream.Position(),
                                 AlcStream.Size() - AlcStream.Position());
    // Moving the position leaves the stream's bytes where they are.
    AlcStream.Seek(std::max(AlcStream.Position(), AlcStream.Size()));
    LoadFromText(bytes, TorviNAD, false);
}

namespace {

// Indexed by the enum's numeric value, so the order must follow the enum. Each word is padded to
// six characters so the type column lines up.
constexpr std::string_view kScopeWords[] = {"none  ", "global", "local ", "reg   "};
// Padded to five characters and indexed by the type enum's numeric value, like the scope words.
constexpr std::string_view kTypeWords[] = {"none ", "bit  ", "word ", "int  ", "long ", "real ", "timer",
                                           "cnt  ", "const", "void ", "tbit ", "tlong", "cbit ", "clong"};

std::string HexUpper(std::int32_t value, int minDigits) {
    char buffer[16];
    // Zero-padded to at least `minDigits` and wider when needed. For example, 0x1A with 4 gives
    // "001A", and -1 gives "FFFFFFFF"; 16 bytes hold any 8 digits.
    std::snprintf(buffer, sizeof buffer, "%0*X", minDigits, static_cast<unsigned>(value));
    return buffer;
}

void AppendLeftAligned(std::string& out, std::string_view text, std::size_t width) {
    out += text;
    // Padding counts what Utf8Length measures rather than bytes, so multi-byte names pad like
    // ASCII ones. Longer text is not cut, so later columns shift right.
    std::size_t length = Utf8Length(text);
    if (length < width)
        out.append(width - length, ' ');
}

template <typename Enum, std::size_t N>
std::string_view WordOf(const std::string_view (&words)[N], Enum value) {
    auto index = static_cast<std::size_t>(value);
    // An enum value past the table's end falls back to words[0].
    return index < N ? words[index] : words[0];
}

} // namespace

std::string TTorviVarList::AlcText(std::int32_t TorviNAD) const {
    std::string out;
    // The header carries `TorviNAD`, so loading this text with a NAD other than -1 finds its
    // start.
    out += std::string(kAlcHeaderMark) + std::to_string(TorviNAD) + "\r\n";
    out += ";Addr Attr  Array Offset Size Scope  Type  Name\r\n";
    auto compact = CompactArrays();
    // When CompactArrays gives nothing, the text is just the two header lines.
    if (!compact)
        return out;
    for (const TTorviVar* v : *compact) {
        // The inverse of the reader's attribute decoding. For example, a read-only retentive
        // system variable gives 1 + 4 = 5, written "00005".
        int attr = (v->AccessType() == vaReadOnly ? 1 : 0) + (v->Visibility() == vvUser ? 2 : 0) +
                   (v->Retentive() ? 4 : 0) + (v->Permanent() ? 8 : 0);
        out += HexUpper(v->Address(), 4);
        out += "  ";
        out += HexUpper(attr, 5);
        out += ' ';
        AppendLeftAligned(out, std::to_string(v->ArrayCount()), 5);
        out += ' ';
        AppendLeftAligned(out, std::to_string(v->Offset()), 5);
        out += ' ';
        AppendLeftAligned(out, std::to_string(v->Size()), 4);
        out += WordOf(kScopeWords, v->Scope());
        out += ' ';
        out += WordOf(kTypeWords, v->Typ());
        // The name is padded to 32 and then followed by one space. The reader splits the name off
        // at the first space and takes everything after it as the description.
        AppendLeftAligned(out, v->Name(), 32);
        out += ' ';
        out += v->Description();
        out += "\r\n";
    }
    return out;
}

void TTorviVarList::SaveToALC(const std::string& FileName, std::int32_t TorviNAD) const {
    // Encoded as Windows-1252, the encoding LoadFromFile decodes.
    WriteFileBytes(FileName, Utf8ToWindows1252(AlcText(TorviNAD)));
}

std::string TTorviVarList::XmlText(std::int32_t TorviNAD) const {
    std::string out;
    out += "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n";
    out += "<data>\r\n";
    // For example, NAD 3 gives names of the form "c3." followed by each variable's FullName.
    const std::string prefix = "    <name>c" + std::to_string(TorviNAD) + ".";
    // Walks the list itself, not CompactArrays, so each list entry gets its own <var>, array
    // elements included.
    for (const TTorviVar* v : *this) {
        out += "  <var>\r\n";
        out += prefix;
        out += v->FullName();
        out += "</name>\r\n";
        // A description that is empty after TrimControl gets no <description> element at all.
        if (!TrimControl(v->Description()).empty()) {
            out += "    <description>";
            out += v->Description();
            out += "</description>\r\n";
        }
        out += "    <value>";
        out += FloatToValueText(v->ValueFloat());
        out += "</value>\r\n";
        // <retentive> and <ee> are written only when set, never as 0.
        if (v->Retentive())
            out += "    <retentive>1</retentive>\r\n";
        if (v->Permanent())
            out += "    <ee>1</ee>\r\n";
        out += "  </var>\r\n";
    }
    out += "</data>\r\n";
    return out;
}

void TTorviVarList::SaveToXML(const std::string& FileName, std::int32_t TorviNAD) const {
    // The header declares ISO-8859-1, so the UTF-8 text is converted through Utf8ToLatin1Xml
    // before writing.
    WriteFileBytes(FileName, Utf8ToLatin1Xml(XmlText(TorviNAD)));
}

} // namespace torvi
