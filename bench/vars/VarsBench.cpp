// Throughput of the data formats for a controller with many variables (mixed types and arrays):
//
//   bench_vars [--vars N] [--repetitions R]      (defaults: 100000 variables, 7 repetitions)
//
// Steps: the allocation-list (ALC) parse, LoadFromTorviVars, SaveToXML and LoadFromXML, each in MB/s of
// the text it reads or writes and in variables per second. Baselines measured in the same run, in turns
// with the steps: for LoadFromXML, pugixml's load_file of the same file plus a walk reading the four child
// texts of every record; for SaveToXML, the same lines written with one buffered stream. Every figure is
// the median of the repetitions with their spread ((max - min) / median).

#include "uTagVars.h"
#include "uTorviVars.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

#include <pugixml.hpp>

using namespace torvi;

namespace {

struct Stats {
    double median = 0, min = 0, max = 0;
    double Spread() const { return median > 0 ? (max - min) / median : 0; }
};

Stats Summarize(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    Stats s;
    s.min = v.front();
    s.max = v.back();
    s.median = v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    return s;
}

double Seconds(const std::function<void()>& f) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

int IntOption(int argc, char** argv, const char* name, int fallback) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], name) == 0)
            return std::atoi(argv[i + 1]);
    return fallback;
}

// An allocation list of exactly `count` variables: scalars of every readable type, and arrays.
std::string MakeAlc(int count) {
    static const char* const kTypes[] = {"bit", "word", "int", "long", "real", "timer", "counter"};
    std::string alc = ";CPU Torvi-2 12\r\n;Addr Attr  Array Offset Size Scope  Type  Name\r\n";
    char line[256];
    int made = 0;
    std::uint32_t address = 0x1000;
    for (int i = 0; made < count; ++i) {
        int elements = (i % 10 == 0) ? std::min(1 + i % 40, count - made) : 1;
        int attr =
            (i % 3 == 0 ? 2 : 0) | (i % 7 == 0 ? 4 : 0) | (i % 11 == 0 ? 8 : 0) | (i % 13 == 0 ? 1 : 0);
        const char* type = kTypes[i % 7];
        std::snprintf(line, sizeof line,
                      "%04X  %05X %-5d %-5d %-4d global %-5s Variable_%d description of %d\r\n", address,
                      attr, elements, 0, 4, type, i, i);
        alc += line;
        address += 4u * static_cast<unsigned>(elements);
        made += elements;
    }
    return alc;
}

// The bare parse and walk: pugixml's load_file and the four child texts of every record.
std::size_t BareParseAndWalk(const std::string& file) {
    pugi::xml_document doc;
    if (!doc.load_file(file.c_str(), pugi::parse_default, pugi::encoding_latin1))
        std::abort();
    std::size_t total = 0;
    for (pugi::xml_node var = doc.document_element().first_child(); var; var = var.next_sibling()) {
        total += std::strlen(var.child_value("name"));
        total += std::strlen(var.child_value("value"));
        total += std::strlen(var.child_value("description"));
        total += std::strlen(var.child_value("ignore"));
    }
    return total;
}

// The same lines as the data backup file, written with one buffered stream.
void PlainWrite(const TTagVarList& tags, const std::string& file) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n<data>\r\n";
    for (const TTagVar* t : tags) {
        out << "  <var>\r\n    <name>c" << t->NAD() << '.' << t->Name();
        if (t->IsArray())
            out << '[' << t->ArrayIndex() << ']';
        out << "</name>\r\n    <value>" << t->WriteValue() << "</value>\r\n";
        if (!t->Description().empty())
            out << "    <description>" << t->Description() << "</description>\r\n";
        if (t->Retentive())
            out << "    <retentive>1</retentive>\r\n";
        if (t->Permanent())
            out << "    <ee>1</ee>\r\n";
        out << "  </var>\r\n";
    }
    out << "</data>\r\n";
}

void Line(const char* name, const Stats& seconds, double bytes, int vars) {
    std::printf("%-22s %8.1f MB/s %12.0f vars/s   median %8.2f ms  spread %5.1f%%\n", name,
                bytes / seconds.median / 1e6, vars / seconds.median, seconds.median * 1e3,
                seconds.Spread() * 100);
}

void Ratio(const char* name, const Stats& measured, const Stats& baseline) {
    std::printf("%-22s ratio %.2f (measured median / baseline median; 1.0 = as fast as the baseline)\n", name,
                measured.median / baseline.median);
}

} // namespace

int main(int argc, char** argv) {
    const int count = IntOption(argc, argv, "--vars", 100000);
    const int repetitions = std::max(1, IntOption(argc, argv, "--repetitions", 7));

    char dirTemplate[] = "/tmp/torvi-bench-vars-XXXXXX";
    if (mkdtemp(dirTemplate) == nullptr)
        return 1;
    const std::string dir = dirTemplate;
    const std::string dataFile = dir + "/12 data.xml";
    const std::string plainFile = dir + "/plain.xml";

    const std::string alc = MakeAlc(count);
    std::vector<double> tParse, tTags, tSave, tPlain, tLoad, tBare;
    std::uintmax_t xmlBytes = 0;
    int loaded = 0;
    for (int r = 0; r < repetitions; ++r) {
        TTorviVarList vars;
        tParse.push_back(Seconds([&] { vars.LoadFromText(alc, 12); }));
        if (vars.Count() != count) {
            std::fprintf(stderr, "parsed %d variables, expected %d\n", vars.Count(), count);
            return 1;
        }
        std::int32_t k = 0;
        for (TTorviVar* v : vars)
            v->SetValue(k++ * 0.37 - 1000);

        TTagVarList tags;
        tTags.push_back(Seconds([&] { tags.LoadFromTorviVars(vars, 12); }));
        tSave.push_back(Seconds([&] { tags.SaveToXML(dataFile, 12); }));
        tPlain.push_back(Seconds([&] { PlainWrite(tags, plainFile); }));
        xmlBytes = std::filesystem::file_size(dataFile);

        // Reading: the bare parse and ours in turns, so that the machine's drift hits both alike.
        std::size_t walked = 0;
        tBare.push_back(Seconds([&] { walked = BareParseAndWalk(dataFile); }));
        TTagVarList back;
        tLoad.push_back(Seconds([&] { back.LoadFromXML(dataFile); }));
        loaded = back.Count();
        if (loaded != count || walked == 0) {
            std::fprintf(stderr, "read %d tags, expected %d\n", loaded, count);
            return 1;
        }
    }
    std::filesystem::remove_all(dir);

    std::printf("%d variables, ALC text %zu bytes, data backup file %ju bytes, %d repetitions\n", count,
                alc.size(), xmlBytes, repetitions);
    Stats parse = Summarize(tParse), tags = Summarize(tTags), save = Summarize(tSave),
          plain = Summarize(tPlain), load = Summarize(tLoad), bare = Summarize(tBare);
    Line("ALC parse", parse, static_cast<double>(alc.size()), count);
    Line("LoadFromTorviVars", tags, static_cast<double>(xmlBytes), count);
    Line("SaveToXML", save, static_cast<double>(xmlBytes), count);
    Line("  baseline write", plain, static_cast<double>(xmlBytes), count);
    Ratio("SaveToXML", save, plain);
    Line("LoadFromXML", load, static_cast<double>(xmlBytes), count);
    Line("  baseline pugixml", bare, static_cast<double>(xmlBytes), count);
    Ratio("LoadFromXML", load, bare);
    return 0;
}
