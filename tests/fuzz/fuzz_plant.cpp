// The simulator's plant file: read, written back as a plant file, and read once more (what the simulator
// writes it must read).

#include "FuzzTarget.h"
#include "SimPlant.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

namespace torvi::fuzz {

void SetUp() {
}

std::vector<Bytes> Seeds() {
    // The first seed is the default plant written as text.
    const std::string text = sim::PlantText(sim::DefaultPlant());
    // The second seed sets the port, generation, file, mix, twice, refuse and fault_commands keys,
    // so the fuzzer starts inside those parsers as well.
    const std::string faults =
        "port = 8442\n[controller]\nnad = 5\ngeneration = 1\nfile = notes.txt:300\n"
        "mix = bit=10, word=5, array=3, ee_percent=20\ntwice = 0.5\nrefuse = md_BADRAM\n"
        "fault_commands = cmdReadCode, 51\n";
    return {Bytes(text.begin(), text.end()), Bytes(faults.begin(), faults.end())};
}

} // namespace torvi::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    torvi::sim::SimPlant plant;
    // Text that ParsePlant rejects with runtime_error ends the input without fault.
    try {
        plant = torvi::sim::ParsePlant(std::string_view(reinterpret_cast<const char*>(Data), Size));
    } catch (const std::runtime_error&) {
        return 0;
    }
    const std::string text = torvi::sim::PlantText(plant);
    // Text that PlantText wrote from a parsed plant must parse again; an error here aborts, so the
    // fuzzer keeps the input.
    try {
        (void)torvi::sim::ParsePlant(text);
    } catch (const std::runtime_error& error) {
        // The written-back text is printed with the error so the failing case can be read.
        std::fprintf(stderr, "the plant file written back does not read: %s\n%s\n", error.what(),
                     text.c_str());
        std::abort();
    }
    return 0;
}
