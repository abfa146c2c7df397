// Allocation-list text, as a controller's "alc.zip" carries it: parsed in both array modes.

#include "FuzzTarget.h"
#include "uTorviVars.h"
#include "uZipFile.h"

#include <string_view>

namespace torvi::fuzz {

void SetUp() {
}

// Starts from the plain allocation-list text and adds the unpacked text of each zipped variant in
// the link test data.
std::vector<Bytes> Seeds() {
    std::vector<Bytes> seeds = {TestData("vars/alc.txt")};
    for (const char* name :
         {"alc-cp1252-crlf.zip", "alc-utf8-bom.zip", "alc-utf16le-bom.zip", "alc-no-variables.zip"}) {
        TMemoryStream stream(TestData(std::string("link/") + name));
        TZipFile zip;
        zip.LoadFromStream(stream);
        // Only an archive holding exactly one member gives a seed, and that member's uncompressed
        // text is the seed.
        if (zip.Count() == 1) {
            const std::string text = zip.GetUncompressed(0);
            seeds.emplace_back(text.begin(), text.end());
        }
    }
    return seeds;
}

} // namespace torvi::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    const std::string_view text(reinterpret_cast<const char*>(Data), Size);
    // Every input is parsed once per array mode, so both paths of LoadFromText see it.
    for (const bool arraysAsSingleVar : {false, true}) {
        torvi::TTorviVarList list;
        // A parse error is expected on bad text; it is caught so that AlcText still runs on
        // whatever the list holds afterwards.
        try {
            list.LoadFromText(text, 2, arraysAsSingleVar);
        } catch (const torvi::EAlcParseError&) {
        }
        (void)list.AlcText(2);
    }
    return 0;
}
