// The data backup file (XML): read, written back, and read once more.

#include "FuzzTarget.h"
#include "uTagVars.h"
#include "uTorviVars.h"

#include <cstdlib>
#include <string_view>
#include <vector>

namespace torvi::fuzz {

void SetUp() {
}

std::vector<Bytes> Seeds() {
    const Bytes alc = TestData("vars/alc.txt");
    TTorviVarList vars;
    vars.LoadFromText(std::string_view(reinterpret_cast<const char*>(alc.data()), alc.size()), 11);
    TTagVarList tags;
    tags.LoadFromTorviVars(vars, 11);
    const std::string xml = tags.XmlBytes(11);
    return {Bytes(xml.begin(), xml.end())};
}

} // namespace torvi::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    torvi::TTagVarList tags;
    tags.LoadFromXMLBytes(std::string_view(reinterpret_cast<const char*>(Data), Size));
    const std::string again = tags.XmlBytes(-1);
    torvi::TTagVarList reread;
    reread.LoadFromXMLBytes(again);
    // The reading that names what a restore cannot vouch for reads the same tags.
    torvi::TTagVarList tested;
    torvi::TDataFileFault fault;
    tested.LoadFromXMLBytes(std::string_view(reinterpret_cast<const char*>(Data), Size), fault);
    if (tested.Count() != tags.Count())
        std::abort();
    // The reading that names every such record reads the same tags, and names the same one first.
    torvi::TTagVarList all;
    std::vector<torvi::TDataFileFault> faults;
    all.LoadFromXMLBytes(std::string_view(reinterpret_cast<const char*>(Data), Size), faults);
    if (all.Count() != tags.Count() || faults.empty() != !fault ||
        (!faults.empty() && (faults.front().Kind != fault.Kind || faults.front().Record != fault.Record ||
                             faults.front().Tag != fault.Tag)))
        std::abort();
    for (const torvi::TDataFileFault& each : faults)
        if (each.Tag >= all.Count())
            std::abort();
    return 0;
}
