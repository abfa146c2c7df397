// libFuzzer's start-up for every fuzz target: prepares the target and, when TORVI_FUZZ_SEED_DIR names a
// folder, writes the target's seeds into it before the fuzzer reads its corpus.

#include "FuzzTarget.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    torvi::fuzz::SetUp();
    if (const char* folder = std::getenv("TORVI_FUZZ_SEED_DIR")) {
        int number = 0;
        for (const auto& seed : torvi::fuzz::Seeds()) {
            const std::string path = std::string(folder) + "/seed-" + std::to_string(++number);
            std::ofstream out(path, std::ios::binary);
            out.write(reinterpret_cast<const char*>(seed.data()), static_cast<std::streamsize>(seed.size()));
            if (!out)
                std::fprintf(stderr, "fuzz: cannot write %s\n", path.c_str());
        }
    }
    return 0;
}
