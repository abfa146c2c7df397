#include "SimPlant.h"

#include "SimController.h"

#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <stdexcept>

namespace torvi::sim {

namespace {

std::string Trim(std::string_view S) {
    std::size_t B = 0, E = S.size();
    while (B < E && static_cast<unsigned char>(S[B]) <= ' ')
        ++B;
    while (E > B && static_cast<unsigned char>(S[E - 1]) <= ' ')
        --E;
    return std::string(S.substr(B, E - B));
}

std::string Lower(std::string S) {
    for (char& C : S)
        if (C >= 'A' && C <= 'Z')
            C = static_cast<char>(C - 'A' + 'a');
    return S;
}

// A whole number, decimal or 0x-hexadecimal, with an optional K or M (times 1024 or 1024 * 1024).
long long ParseNumber(const std::string& V) {
    std::string S = Trim(V);
    long long Factor = 1;
    if (!S.empty() && (S.back() == 'K' || S.back() == 'k'))
        Factor = 1024, S.pop_back();
    else if (!S.empty() && (S.back() == 'M' || S.back() == 'm'))
        Factor = 1024 * 1024, S.pop_back();
    std::size_t Used = 0;
    long long N = 0;
    try {
        N = std::stoll(S, &Used, 0);
    } catch (const std::exception&) {
        throw std::runtime_error("'" + V + "' is not a number");
    }
    if (Used != S.size())
        throw std::runtime_error("'" + V + "' is not a number");
    if (N > std::numeric_limits<long long>::max() / Factor ||
        N < std::numeric_limits<long long>::min() / Factor)
        throw std::runtime_error("'" + V + "' is too large");
    return N * Factor;
}

int ParseInt(const std::string& V) {
    const long long N = ParseNumber(V);
    if (N < std::numeric_limits<int>::min() || N > std::numeric_limits<int>::max())
        throw std::runtime_error("'" + V + "' is too large");
    return static_cast<int>(N);
}

// A size in bytes of a memory or file: never negative, and at most 256 MB, far beyond any controller.
std::size_t ParseSize(const std::string& V) {
    const long long N = ParseNumber(V);
    if (N < 0 || N > 256LL * 1024 * 1024)
        throw std::runtime_error("'" + V + "' is no size between 0 and 256M");
    return static_cast<std::size_t>(N);
}

double ParseShare(const std::string& V) {
    std::size_t Used = 0;
    double D = 0;
    try {
        D = std::stod(Trim(V), &Used);
    } catch (const std::exception&) {
        throw std::runtime_error("'" + V + "' is not a share");
    }
    if (Used != Trim(V).size() || D < 0 || D > 1)
        throw std::runtime_error("'" + V + "' is not a share between 0 and 1");
    return D;
}

bool ParseBool(const std::string& V) {
    const std::string S = Lower(Trim(V));
    if (S == "yes" || S == "true" || S == "1" || S == "on")
        return true;
    if (S == "no" || S == "false" || S == "0" || S == "off")
        return false;
    throw std::runtime_error("'" + V + "' is neither yes nor no");
}

std::string Bool(bool B) {
    return B ? "yes" : "no";
}

std::string Share(double D) {
    std::ostringstream S;
    S << D;
    return S.str();
}

TMessageDirection ParseDirection(const std::string& V) {
    const std::string S = Trim(V);
    for (int d = 0; d <= md_BADPASS; ++d)
        if (DirectionName(static_cast<TMessageDirection>(d)) == S)
            return static_cast<TMessageDirection>(d);
    const long long N = ParseNumber(S);
    if (N < 0 || N > 255)
        throw std::runtime_error("'" + V + "' is no direction");
    return static_cast<TMessageDirection>(N);
}

std::uint8_t ParseCommand(const std::string& V) {
    const std::string S = Trim(V);
    for (int c = 0; c < 256; ++c)
        if (CommandName(static_cast<std::uint8_t>(c)) == S)
            return static_cast<std::uint8_t>(c);
    const long long N = ParseNumber(S);
    if (N < 0 || N > 255)
        throw std::runtime_error("'" + V + "' is no command");
    return static_cast<std::uint8_t>(N);
}

std::vector<std::string> SplitList(const std::string& V) {
    std::vector<std::string> Out;
    std::string Item;
    std::istringstream S(V);
    while (std::getline(S, Item, ','))
        if (!Trim(Item).empty())
            Out.push_back(Trim(Item));
    return Out;
}

void ParseMix(const std::string& V, SimVariableMix& M) {
    const std::pair<const char*, int*> Keys[] = {{"bit", &M.Bit},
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
    for (const std::string& Item : SplitList(V)) {
        const auto Eq = Item.find('=');
        if (Eq == std::string::npos)
            throw std::runtime_error("mix item '" + Item + "' lacks '='");
        const std::string Key = Lower(Trim(Item.substr(0, Eq)));
        bool Known = false;
        for (const auto& [Name, Field] : Keys)
            if (Key == Name) {
                *Field = ParseInt(Item.substr(Eq + 1));
                Known = true;
            }
        if (!Known)
            throw std::runtime_error("unknown mix item '" + Key + "'");
    }
}

std::string MixText(const SimVariableMix& M) {
    std::ostringstream S;
    S << "bit=" << M.Bit << ", word=" << M.Word << ", int=" << M.Int << ", long=" << M.Long
      << ", real=" << M.Real << ", array=" << M.Array << ", timer=" << M.Timer << ", counter=" << M.Counter
      << ", const=" << M.Const << ", local=" << M.Local << ", retentive_percent=" << M.RetentivePercent
      << ", ee_percent=" << M.EEPercent << ", user_percent=" << M.UserPercent
      << ", read_only_percent=" << M.ReadOnlyPercent;
    return S.str();
}

// One key of a controller: how it is read into a configuration and written from one (one value per
// line; an empty list of values writes nothing).
struct Key {
    const char* Name;
    std::function<void(SimControllerConfig&, const std::string&)> Read;
    std::function<std::vector<std::string>(const SimControllerConfig&)> Write;
};

template <typename T>
std::vector<std::string> One(const T& V) {
    std::ostringstream S;
    S << V;
    return {S.str()};
}

const std::vector<Key>& Keys() {
    using C = SimControllerConfig;
    using S = const std::string&;
    static const std::vector<Key> Table = {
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
             const int G = ParseInt(v);
             if (G != 1 && G != 2)
                 throw std::runtime_error("generation is 1 or 2");
             c.Generation = G == 1 ? SimGeneration::First : SimGeneration::Second;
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
             const auto Colon = v.rfind(':');
             if (Colon == std::string::npos || Trim(v.substr(0, Colon)).empty())
                 throw std::runtime_error("a file is given as name:size");
             c.Files.push_back({Trim(v.substr(0, Colon)), ParseSize(v.substr(Colon + 1))});
         },
         [](const C& c) {
             std::vector<std::string> Out;
             for (const SimFileSpec& F : c.Files)
                 Out.push_back(F.Name + ":" + std::to_string(F.Size));
             return Out;
         }},
        {"kernel_file", [](C& c, S v) { c.KernelFile = Trim(v); },
         [](const C& c) { return One(c.KernelFile); }},
        {"program_file", [](C& c, S v) { c.ProgramFile = Trim(v); },
         [](const C& c) { return One(c.ProgramFile); }},
        {"change_every_ms", [](C& c, S v) { c.ChangeEveryMs = ParseInt(v); },
         [](const C& c) { return One(c.ChangeEveryMs); }},
        {"change_count", [](C& c, S v) { c.ChangeCount = ParseInt(v); },
         [](const C& c) { return One(c.ChangeCount); }},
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
             return c.Faults.RefuseWith ? One(DirectionName(*c.Faults.RefuseWith))
                                        : std::vector<std::string>{};
         }},
        {"refuse_count", [](C& c, S v) { c.Faults.RefuseCount = ParseInt(v); },
         [](const C& c) { return One(c.Faults.RefuseCount); }},
        {"short_random_read", [](C& c, S v) { c.Faults.ShortRandomReadBy = ParseInt(v); },
         [](const C& c) { return One(c.Faults.ShortRandomReadBy); }},
        {"fault_commands",
         [](C& c, S v) {
             for (const std::string& Item : SplitList(v))
                 c.Faults.Commands.insert(ParseCommand(Item));
         },
         [](const C& c) {
             std::string Text;
             for (std::uint8_t Cmd : c.Faults.Commands)
                 Text += (Text.empty() ? "" : ", ") + CommandName(Cmd);
             return Text.empty() ? std::vector<std::string>{} : One(Text);
         }},
    };
    return Table;
}

} // namespace

SimPlant DefaultPlant() {
    SimPlant P;
    for (std::uint32_t i = 0; i < 3; ++i) {
        SimControllerConfig C;
        C.NAD = 11 + i;
        C.Address = "127.0.0." + std::to_string(11 + i);
        C.Seed = 100 + i;
        C.VariableCount = 220 + 60 * static_cast<int>(i);
        C.ProgramCodeSize = (i == 1 ? 320 : 128) * 1024;
        C.StaticIP = i != 1;
        C.ChangeEveryMs = 500;
        C.ChangeCount = 2;
        C.Files = {{"readme.txt", 1800}, {"recipes.dat", 24 * 1024}};
        if (i == 1)
            C.Files.push_back({"trend.dat", 420 * 1024});
        P.Controllers.push_back(C);
    }
    return P;
}

SimPlant ParsePlant(std::string_view Text) {
    SimPlant P;
    std::istringstream In{std::string(Text)};
    std::string Line;
    int Number = 0;
    SimControllerConfig* Current = nullptr;
    while (std::getline(In, Line)) {
        ++Number;
        try {
            const auto Hash = Line.find('#');
            const std::string Body = Trim(Hash == std::string::npos ? Line : Line.substr(0, Hash));
            if (Body.empty())
                continue;
            if (Body.front() == '[') {
                if (Lower(Body) != "[controller]")
                    throw std::runtime_error("unknown section " + Body);
                P.Controllers.emplace_back();
                Current = &P.Controllers.back();
                Current->Address.clear();
                continue;
            }
            const auto Eq = Body.find('=');
            if (Eq == std::string::npos)
                throw std::runtime_error("expected key = value");
            const std::string K = Lower(Trim(Body.substr(0, Eq)));
            const std::string V = Trim(Body.substr(Eq + 1));
            if (!Current) {
                if (K != "port")
                    throw std::runtime_error("unknown plant key '" + K + "'");
                const long long Port = ParseNumber(V);
                if (Port < 1 || Port > 65535)
                    throw std::runtime_error("port out of range");
                P.Port = static_cast<std::uint16_t>(Port);
                continue;
            }
            bool Known = false;
            for (const Key& Entry : Keys())
                if (K == Entry.Name) {
                    Entry.Read(*Current, V);
                    Known = true;
                }
            if (!Known)
                throw std::runtime_error("unknown controller key '" + K + "'");
        } catch (const std::runtime_error& E) {
            throw std::runtime_error("plant line " + std::to_string(Number) + ": " + E.what());
        }
    }
    for (std::size_t i = 0; i < P.Controllers.size(); ++i) {
        SimControllerConfig& C = P.Controllers[i];
        if (!C.Address.empty())
            continue;
        if (C.NAD < 2 || C.NAD > 254)
            throw std::runtime_error("controller " + std::to_string(i + 1) + " (NAD " +
                                     std::to_string(C.NAD) + ") needs an address");
        C.Address = "127.0.0." + std::to_string(C.NAD);
    }
    return P;
}

SimPlant LoadPlant(const std::string& FileName) {
    std::ifstream F(FileName, std::ios::binary);
    if (!F)
        throw std::runtime_error("cannot read plant file " + FileName);
    std::ostringstream S;
    S << F.rdbuf();
    return ParsePlant(S.str());
}

std::string PlantText(const SimPlant& Plant) {
    std::string Out = "# torvi-sim plant\nport = " + std::to_string(Plant.Port) + "\n";
    const SimControllerConfig Default;
    for (const SimControllerConfig& C : Plant.Controllers) {
        Out += "\n[controller]\n";
        for (const Key& K : Keys()) {
            const std::vector<std::string> Values = K.Write(C);
            const bool Always = std::string(K.Name) == "nad" || std::string(K.Name) == "address";
            if (!Always && Values == K.Write(Default))
                continue;
            for (const std::string& V : Values)
                Out += std::string(K.Name) + " = " + V + "\n";
        }
    }
    return Out;
}

} // namespace torvi::sim
