/*
 * Reads and writes plant descriptions: an optional port line, then one [controller] section per
 * controller, each line being key = value, with '#' starting a comment. One table of keys pairs
 * every controller key with a reader that parses its value into a SimControllerConfig and a writer
 * that turns the config back into lines, so ParsePlant and PlantText share that single list.
 * Errors from the number, size, share and flag readers come up as runtime_error, and ParsePlant
 * prefixes them with the line number. PlantText writes nad and address, plus only those keys whose
 * value differs from a default config. DefaultPlant gives a ready plant of three controllers.
 */
#include "SimPlant.h"

#include "SimController.h"

#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace torvi::sim {

namespace {

// Every byte up to and including the space counts as blank, tabs and carriage returns too, so
// Windows line ends left by getline vanish here.
std::string Trim(std::string_view S) {
    std::size_t b = 0, e = S.size();
    while (b < e && static_cast<unsigned char>(S[b]) <= ' ')
        ++b;
    while (e > b && static_cast<unsigned char>(S[e - 1]) <= ' ')
        --e;
    return std::string(S.substr(b, e - b));
}

// Only ASCII letters change; every other byte passes through unchanged.
std::string Lower(std::string S) {
    for (char& c : S)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return S;
}

// A whole number, decimal or 0x-hexadecimal, with an optional K or M (times 1024 or 1024 * 1024).
long long ParseNumber(const std::string& V) {
    std::string s = Trim(V);
    long long factor = 1;
    // The suffix is removed before parsing: "64K" becomes 64 times 1024, which is 65536.
    if (!s.empty() && (s.back() == 'K' || s.back() == 'k'))
        factor = 1024, s.pop_back();
    else if (!s.empty() && (s.back() == 'M' || s.back() == 'm'))
        factor = 1024 * 1024, s.pop_back();
    std::size_t used = 0;
    long long n = 0;
    try {
        // Base 0 lets stoll read 0x as hexadecimal and a leading 0 as octal, so "010" reads as 8.
        // Failures such as empty text or overflow are rethrown with the plant's own error text.
        n = std::stoll(s, &used, 0);
    } catch (const std::exception&) {
        throw std::runtime_error("'" + V + "' is not a number");
    }
    // Trailing text such as "12x" leaves characters unused, so it is refused.
    if (used != s.size())
        throw std::runtime_error("'" + V + "' is not a number");
    // The bounds are divided by the factor before the multiply, so an oversize value with K or M
    // is reported instead of overflowing.
    if (n > std::numeric_limits<long long>::max() / factor ||
        n < std::numeric_limits<long long>::min() / factor)
        throw std::runtime_error("'" + V + "' is too large");
    return n * factor;
}

int ParseInt(const std::string& V) {
    // Narrows to int, refusing values outside its range rather than cutting them.
    const long long n = ParseNumber(V);
    if (n < std::numeric_limits<int>::min() || n > std::numeric_limits<int>::max())
        throw std::runtime_error("'" + V + "' is too large");
    return static_cast<int>(n);
}

// A size in bytes of a memory or file: never negative, and at most 256 MB, far beyond any controller.
std::size_t ParseSize(const std::string& V) {
    const long long n = ParseNumber(V);
    // The upper bound is inclusive, so "256M" itself passes.
    if (n < 0 || n > 256LL * 1024 * 1024)
        throw std::runtime_error("'" + V + "' is no size between 0 and 256M");
    return static_cast<std::size_t>(n);
}

double ParseShare(const std::string& V) {
    std::size_t used = 0;
    double d = 0;
    try {
        // Shares take plain decimals, 0 and 1 included. "0.25" passes, while "25%" leaves a
        // character unused and fails.
        d = std::stod(Trim(V), &used);
    } catch (const std::exception&) {
        throw std::runtime_error("'" + V + "' is not a share");
    }
    if (used != Trim(V).size() || d < 0 || d > 1)
        throw std::runtime_error("'" + V + "' is not a share between 0 and 1");
    return d;
}

bool ParseBool(const std::string& V) {
    // Case and surrounding blanks are ignored, so " Yes " reads as true.
    const std::string s = Lower(Trim(V));
    if (s == "yes" || s == "true" || s == "1" || s == "on")
        return true;
    if (s == "no" || s == "false" || s == "0" || s == "off")
        return false;
    throw std::runtime_error("'" + V + "' is neither yes nor no");
}

// Writes the words that ParseBool reads back.
std::string Bool(bool B) {
    return B ? "yes" : "no";
}

std::string Share(double D) {
    std::ostringstream s;
    // Uses the default stream precision of six significant digits, so 0.1234567 is written as
    // 0.123457.
    s << D;
    return s.str();
}

TMessageDirection ParseDirection(const std::string& V) {
    const std::string s = Trim(V);
    // Names are tried first, for the directions up to md_BADPASS. Any other text must be a number
    // from 0 to 255.
    for (int d = 0; d <= md_BADPASS; ++d)
        if (DirectionName(static_cast<TMessageDirection>(d)) == s)
            return static_cast<TMessageDirection>(d);
    const long long n = ParseNumber(s);
    if (n < 0 || n > 255)
        throw std::runtime_error("'" + V + "' is no direction");
    return static_cast<TMessageDirection>(n);
}

std::uint8_t ParseCommand(const std::string& V) {
    const std::string s = Trim(V);
    // All 256 command names are compared before the text is read as a number.
    for (int c = 0; c < 256; ++c)
        if (CommandName(static_cast<std::uint8_t>(c)) == s)
            return static_cast<std::uint8_t>(c);
    const long long n = ParseNumber(s);
    if (n < 0 || n > 255)
        throw std::runtime_error("'" + V + "' is no command");
    return static_cast<std::uint8_t>(n);
}

// A direction or command as a plant file gives it: its name, or its number where it has no name.
std::string DirectionText(TMessageDirection Direction) {
    return Direction <= md_BADPASS ? DirectionName(Direction) : std::to_string(static_cast<int>(Direction));
}

std::string CommandText(std::uint8_t Command) {
    const std::string name = CommandName(Command);
    // A name beginning "command " is taken as no real name, so the number is written instead, and
    // ParseCommand reads it back through its number path.
    return name.rfind("command ", 0) == 0 ? std::to_string(Command) : name;
}

std::vector<std::string> SplitList(const std::string& V) {
    std::vector<std::string> out;
    std::string item;
    std::istringstream s(V);
    // Items are trimmed and empty ones are dropped: "a, ,b" gives a and b.
    while (std::getline(s, item, ','))
        if (!Trim(item).empty())
            out.push_back(Trim(item));
    return out;
}

void ParseMix(const std::string& V, SimVariableMix& M) {
    // Each word of a mix names the field it sets.
    const std::pair<const char*, int*> keys[] = {{"bit", &M.Bit},
                                                 {"word", &M.Word},
                                                 {"int", &M.Int},
                                                 {"long", &M.Long},
                                                 {"real", &M.Real},
                                                 {"array", &M.Array},
                                                 {"timer", &M.Timer},
                                                 {"counter", &M.Counter},
                                                 {"const", &M.Const},
                                                 {"local", &M.Local},
                                                 {"retentive_percent", &M.RetentivePercent},
                                                 {"ee_percent", &M.EEPercent},
                                                 {"user_percent", &M.UserPercent},
                                                 {"read_only_percent", &M.ReadOnlyPercent}};
    for (const std::string& item : SplitList(V)) {
        const auto eq = item.find('=');
        if (eq == std::string::npos)
            throw std::runtime_error("mix item '" + item + "' lacks '='");
        // Keys ignore case. Fields not named keep their values, and a key given twice keeps the
        // last value.
        const std::string key = Lower(Trim(item.substr(0, eq)));
        bool known = false;
        for (const auto& [name, field] : keys)
            if (key == name) {
                *field = ParseInt(item.substr(eq + 1));
                known = true;
            }
        if (!known)
            throw std::runtime_error("unknown mix item '" + key + "'");
    }
}

// Writes every field as key=value items on one line, in the form ParseMix accepts.
std::string MixText(const SimVariableMix& M) {
    std::ostringstream s;
    s << "bit=" << M.Bit << ", word=" << M.Word << ", int=" << M.Int << ", long=" << M.Long
      << ", real=" << M.Real << ", array=" << M.Array << ", timer=" << M.Timer << ", counter=" << M.Counter
      << ", const=" << M.Const << ", local=" << M.Local << ", retentive_percent=" << M.RetentivePercent
      << ", ee_percent=" << M.EEPercent << ", user_percent=" << M.UserPercent
      << ", read_only_percent=" << M.ReadOnlyPercent;
    return s.str();
}

// The types a process value may have, by the words of a plant file.
const std::pair<const char*, TTorviVarTyp> ProcessValueTypes[] = {
    {"bit", vtBit}, {"word", vtWord}, {"int", vtInt}, {"long", vtLong}, {"real", vtReal}};

SimProcessValue ParseProcessValue(const std::string& V) {
    // The last colon splits, so a name may contain colons itself: "a:b:real" is a real named
    // "a:b".
    const auto colon = V.rfind(':');
    if (colon == std::string::npos || Trim(V.substr(0, colon)).empty())
        throw std::runtime_error("a process value is given as name:type");
    const std::string type = Lower(Trim(V.substr(colon + 1)));
    for (const auto& [word, typ] : ProcessValueTypes)
        if (type == word)
            return {Trim(V.substr(0, colon)), typ};
    throw std::runtime_error("'" + type + "' is no type of a process value (bit, word, int, long or real)");
}

std::string ProcessValueText(const SimProcessValue& P) {
    for (const auto& [word, typ] : ProcessValueTypes)
        if (P.Typ == typ)
            return P.Name + ":" + word;
    // A type outside the table is written as real.
    return P.Name + ":real";
}

// One key of a controller: how it is read into a configuration and written from one (one value per
// line; an empty list of values writes nothing).
struct Key {
    // Compared with the lowered key from the file, so only a lower-case name can ever match.
    const char* Name;
    std::function<void(SimControllerConfig&, const std::string&)> Read;
    // Returns one string per line to write; an empty list leaves the key out.
    std::function<std::vector<std::string>(const SimControllerConfig&)> Write;
};

// Streams any value into a list of one line.
template <typename T>
std::vector<std::string> One(const T& V) {
    std::ostringstream s;
    s << V;
    return {s.str()};
}

// Built once, on first use. Its order is the order in which PlantText writes the keys.
const std::vector<Key>& Keys() {
    using C = SimControllerConfig;
    using S = const std::string&;
    static const std::vector<Key> table = {
        {"nad", [](C& c, S v) { c.NAD = static_cast<std::uint32_t>(ParseNumber(v)); },
         [](const C& c) { return One(c.NAD); }},
        {"address", [](C& c, S v) { c.Address = Trim(v); }, [](const C& c) { return One(c.Address); }},
        {"serial", [](C& c, S v) { c.Serial = static_cast<std::int32_t>(ParseNumber(v)); },
         [](const C& c) { return One(c.Serial); }},
        {"password", [](C& c, S v) { c.Password = Trim(v); }, [](const C& c) { return One(c.Password); }},
        {"ping_carries_password", [](C& c, S v) { c.PingCarriesPassword = ParseBool(v); },
         [](const C& c) { return One(Bool(c.PingCarriesPassword)); }},
        {"ping_checks_password", [](C& c, S v) { c.PingChecksPassword = ParseBool(v); },
         [](const C& c) { return One(Bool(c.PingChecksPassword)); }},
        {"generation",
         [](C& c, S v) {
             // Only 1 and 2 are generations; anything else stops the parse.
             const int g = ParseInt(v);
             if (g != 1 && g != 2)
                 throw std::runtime_error("generation is 1 or 2");
             c.Generation = g == 1 ? SimGeneration::First : SimGeneration::Second;
         },
         [](const C& c) { return One(static_cast<int>(c.Generation)); }},
        {"kernel", [](C& c, S v) { c.HasKernel = ParseBool(v); },
         [](const C& c) { return One(Bool(c.HasKernel)); }},
        {"program", [](C& c, S v) { c.HasProgram = ParseBool(v); },
         [](const C& c) { return One(Bool(c.HasProgram)); }},
        {"kernel_size", [](C& c, S v) { c.KernelSize = ParseSize(v); },
         [](const C& c) { return One(c.KernelSize); }},
        {"program_header_address",
         [](C& c, S v) { c.ProgramHeaderAddress = static_cast<std::uint32_t>(ParseNumber(v)); },
         [](const C& c) { return One(c.ProgramHeaderAddress); }},
        {"program_size", [](C& c, S v) { c.ProgramCodeSize = ParseSize(v); },
         [](const C& c) { return One(c.ProgramCodeSize); }},
        {"static_ip", [](C& c, S v) { c.StaticIP = ParseBool(v); },
         [](const C& c) { return One(Bool(c.StaticIP)); }},
        {"nad_alias", [](C& c, S v) { c.NADAlias = static_cast<std::uint32_t>(ParseNumber(v)); },
         [](const C& c) { return One(c.NADAlias); }},
        {"code_memory", [](C& c, S v) { c.CodeMemorySize = ParseSize(v); },
         [](const C& c) { return One(c.CodeMemorySize); }},
        {"seed", [](C& c, S v) { c.Seed = static_cast<std::uint32_t>(ParseNumber(v)); },
         [](const C& c) { return One(c.Seed); }},
        {"variables", [](C& c, S v) { c.VariableCount = ParseInt(v); },
         [](const C& c) { return One(c.VariableCount); }},
        {"mix", [](C& c, S v) { ParseMix(v, c.Mix); }, [](const C& c) { return One(MixText(c.Mix)); }},
        {"file",
         [](C& c, S v) {
             // As with process values, the last colon splits the name from the size. Each file
             // line adds one more file, and the writer gives one line per file.
             const auto colon = v.rfind(':');
             if (colon == std::string::npos || Trim(v.substr(0, colon)).empty())
                 throw std::runtime_error("a file is given as name:size");
             c.Files.push_back({Trim(v.substr(0, colon)), ParseSize(v.substr(colon + 1))});
         },
         [](const C& c) {
             std::vector<std::string> out;
             for (const SimFileSpec& f : c.Files)
                 out.push_back(f.Name + ":" + std::to_string(f.Size));
             return out;
         }},
        {"table_behind_files", [](C& c, S v) { c.TableBehindFiles = ParseBool(v); },
         [](const C& c) { return One(Bool(c.TableBehindFiles)); }},
        {"kernel_file", [](C& c, S v) { c.KernelFile = Trim(v); },
         [](const C& c) { return One(c.KernelFile); }},
        {"program_file", [](C& c, S v) { c.ProgramFile = Trim(v); },
         [](const C& c) { return One(c.ProgramFile); }},
        {"change_every_ms", [](C& c, S v) { c.ChangeEveryMs = ParseInt(v); },
         [](const C& c) { return One(c.ChangeEveryMs); }},
        {"change_count", [](C& c, S v) { c.ChangeCount = ParseInt(v); },
         [](const C& c) { return One(c.ChangeCount); }},
        {"process_value", [](C& c, S v) { c.ProcessValues.push_back(ParseProcessValue(v)); },
         [](const C& c) {
             std::vector<std::string> out;
             for (const SimProcessValue& p : c.ProcessValues)
                 out.push_back(ProcessValueText(p));
             return out;
         }},
        {"start_delay_ms", [](C& c, S v) { c.StartDelayMs = ParseInt(v); },
         [](const C& c) { return One(c.StartDelayMs); }},
        {"entry_outside_code", [](C& c, S v) { c.ContentFaults.EntryOutsideCode = ParseBool(v); },
         [](const C& c) { return One(Bool(c.ContentFaults.EntryOutsideCode)); }},
        {"entry_huge_size", [](C& c, S v) { c.ContentFaults.EntryHugeSize = ParseBool(v); },
         [](const C& c) { return One(Bool(c.ContentFaults.EntryHugeSize)); }},
        {"alc_not_zip", [](C& c, S v) { c.ContentFaults.AlcNotZip = ParseBool(v); },
         [](const C& c) { return One(Bool(c.ContentFaults.AlcNotZip)); }},
        {"alc_two_members", [](C& c, S v) { c.ContentFaults.AlcTwoMembers = ParseBool(v); },
         [](const C& c) { return One(Bool(c.ContentFaults.AlcTwoMembers)); }},
        {"alc_bad_crc", [](C& c, S v) { c.ContentFaults.AlcBadCrc = ParseBool(v); },
         [](const C& c) { return One(Bool(c.ContentFaults.AlcBadCrc)); }},
        {"alc_bad_text", [](C& c, S v) { c.ContentFaults.AlcBadText = ParseBool(v); },
         [](const C& c) { return One(Bool(c.ContentFaults.AlcBadText)); }},
        {"no_alc", [](C& c, S v) { c.ContentFaults.NoAlc = ParseBool(v); },
         [](const C& c) { return One(Bool(c.ContentFaults.NoAlc)); }},
        {"silent", [](C& c, S v) { c.Faults.Silent = ParseBool(v); },
         [](const C& c) { return One(Bool(c.Faults.Silent)); }},
        {"drop", [](C& c, S v) { c.Faults.DropShare = ParseShare(v); },
         [](const C& c) { return One(Share(c.Faults.DropShare)); }},
        {"delay_ms", [](C& c, S v) { c.Faults.DelayMs = ParseInt(v); },
         [](const C& c) { return One(c.Faults.DelayMs); }},
        {"late", [](C& c, S v) { c.Faults.LateShare = ParseShare(v); },
         [](const C& c) { return One(Share(c.Faults.LateShare)); }},
        {"late_ms", [](C& c, S v) { c.Faults.LateMs = ParseInt(v); },
         [](const C& c) { return One(c.Faults.LateMs); }},
        {"twice", [](C& c, S v) { c.Faults.TwiceShare = ParseShare(v); },
         [](const C& c) { return One(Share(c.Faults.TwiceShare)); }},
        {"twice_gap_ms", [](C& c, S v) { c.Faults.TwiceGapMs = ParseInt(v); },
         [](const C& c) { return One(c.Faults.TwiceGapMs); }},
        {"corrupt", [](C& c, S v) { c.Faults.CorruptShare = ParseShare(v); },
         [](const C& c) { return One(Share(c.Faults.CorruptShare)); }},
        {"split", [](C& c, S v) { c.Faults.SplitShare = ParseShare(v); },
         [](const C& c) { return One(Share(c.Faults.SplitShare)); }},
        {"refuse", [](C& c, S v) { c.Faults.RefuseWith = ParseDirection(v); },
         [](const C& c) {
             // An unset refusal writes nothing, so reading the text back leaves it unset.
             return c.Faults.RefuseWith ? One(DirectionText(*c.Faults.RefuseWith))
                                        : std::vector<std::string>{};
         }},
        {"refuse_count", [](C& c, S v) { c.Faults.RefuseCount = ParseInt(v); },
         [](const C& c) { return One(c.Faults.RefuseCount); }},
        {"short_random_read", [](C& c, S v) { c.Faults.ShortRandomReadBy = ParseInt(v); },
         [](const C& c) { return One(c.Faults.ShortRandomReadBy); }},
        {"fault_commands",
         [](C& c, S v) {
             // Each comma-separated item is a command name or number, and repeated lines add to
             // the same collection.
             for (const std::string& item : SplitList(v))
                 c.Faults.Commands.insert(ParseCommand(item));
         },
         [](const C& c) {
             std::string text;
             // Commands are joined with commas on one line, in the collection's order.
             for (std::uint8_t cmd : c.Faults.Commands)
                 text += (text.empty() ? "" : ", ") + CommandText(cmd);
             return text.empty() ? std::vector<std::string>{} : One(text);
         }},
    };
    return table;
}

} // namespace

// Controller i gets NAD 11 + i, address 127.0.0.(11 + i), seed 100 + i and 220 + 60i variables,
// giving 220, 280 and 340. The middle controller has 320 KB of code, no static IP and an extra 420
// KB file; the other two have 128 KB of code.
SimPlant DefaultPlant() {
    SimPlant p;
    for (std::uint32_t i = 0; i < 3; ++i) {
        SimControllerConfig c;
        c.NAD = 11 + i;
        c.Address = "127.0.0." + std::to_string(11 + i);
        c.Seed = 100 + i;
        c.VariableCount = 220 + 60 * static_cast<int>(i);
        c.ProgramCodeSize = (i == 1 ? 320 : 128) * 1024;
        c.StaticIP = i != 1;
        // Three process values move while the program runs; every other value stays as it is, so that a
        // verify right after a backup finds the controller as it was saved.
        c.ProcessValues = {{"Process_Temp", vtReal}, {"Process_Flow", vtReal}, {"Process_Count", vtWord}};
        c.ChangeEveryMs = 500;
        c.ChangeCount = 3;
        c.Files = {{"readme.txt", 1800}, {"recipes.dat", 24 * 1024}};
        if (i == 1)
            c.Files.push_back({"trend.dat", 420 * 1024});
        p.Controllers.push_back(c);
    }
    return p;
}

SimPlant ParsePlant(std::string_view Text) {
    SimPlant p;
    std::istringstream in{std::string(Text)};
    std::string line;
    int number = 0;
    SimControllerConfig* current = nullptr;
    while (std::getline(in, line)) {
        ++number;
        try {
            // Everything from the first '#' is a comment, so no value can contain '#'.
            const auto hash = line.find('#');
            const std::string body = Trim(hash == std::string::npos ? line : line.substr(0, hash));
            if (body.empty())
                continue;
            if (body.front() == '[') {
                // Section names ignore case, and [controller] is the only one accepted.
                if (Lower(body) != "[controller]")
                    throw std::runtime_error("unknown section " + body);
                // current always points at the last controller. It is set again after each
                // emplace_back, because that call may move the earlier controllers.
                p.Controllers.emplace_back();
                current = &p.Controllers.back();
                // Cleared so that the pass after the loop can tell which controllers set no
                // address.
                current->Address.clear();
                continue;
            }
            const auto eq = body.find('=');
            if (eq == std::string::npos)
                throw std::runtime_error("expected key = value");
            const std::string k = Lower(Trim(body.substr(0, eq)));
            const std::string v = Trim(body.substr(eq + 1));
            // Before the first section only port is accepted, with a value from 1 to 65535.
            if (!current) {
                if (k != "port")
                    throw std::runtime_error("unknown plant key '" + k + "'");
                const long long port = ParseNumber(v);
                if (port < 1 || port > 65535)
                    throw std::runtime_error("port out of range");
                p.Port = static_cast<std::uint16_t>(port);
                continue;
            }
            bool known = false;
            for (const Key& entry : Keys())
                if (k == entry.Name) {
                    entry.Read(*current, v);
                    known = true;
                }
            if (!known)
                throw std::runtime_error("unknown controller key '" + k + "'");
        } catch (const std::runtime_error& e) {
            throw std::runtime_error("plant line " + std::to_string(number) + ": " + e.what());
        }
    }
    // A controller without an address gets 127.0.0.NAD, so NAD 40 gives 127.0.0.40. A NAD outside
    // 2 to 254 stops the load, naming the controller by its position counted from 1.
    for (std::size_t i = 0; i < p.Controllers.size(); ++i) {
        SimControllerConfig& c = p.Controllers[i];
        if (!c.Address.empty())
            continue;
        if (c.NAD < 2 || c.NAD > 254)
            throw std::runtime_error("controller " + std::to_string(i + 1) + " (NAD " +
                                     std::to_string(c.NAD) + ") needs an address");
        c.Address = "127.0.0." + std::to_string(c.NAD);
    }
    return p;
}

SimPlant LoadPlant(const std::string& FileName) {
    // The file is read whole in binary mode. Carriage returns left on the lines are removed later
    // by Trim.
    std::ifstream f(FileName, std::ios::binary);
    if (!f)
        throw std::runtime_error("cannot read plant file " + FileName);
    std::ostringstream s;
    s << f.rdbuf();
    return ParsePlant(s.str());
}

std::string PlantText(const SimPlant& Plant) {
    std::string out = "# torvi-sim plant\nport = " + std::to_string(Plant.Port) + "\n";
    // Each key's lines are compared with those of this default config, and a key that matches is
    // left out.
    const SimControllerConfig defaults;
    for (const SimControllerConfig& c : Plant.Controllers) {
        out += "\n[controller]\n";
        for (const Key& k : Keys()) {
            const std::vector<std::string> values = k.Write(c);
            // nad and address are always written, since ParsePlant clears the address and
            // otherwise derives one from the NAD.
            const bool always = std::string(k.Name) == "nad" || std::string(k.Name) == "address";
            if (!always && values == k.Write(defaults))
                continue;
            for (const std::string& v : values)
                out += std::string(k.Name) + " = " + v + "\n";
        }
    }
    return out;
}

} // namespace torvi::sim
