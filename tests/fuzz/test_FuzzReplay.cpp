// Replays a fuzz target's seeds and every input kept in its crashes folder: each must run through the
// parser without a fault (the sanitizer builds run this too).

#include "FuzzTarget.h"

#include <gtest/gtest.h>

namespace torvi::fuzz {
namespace {

// The test takes the target's name (FuzzReplay.alc ...).
TEST(FuzzReplay, TORVI_FUZZ_TARGET_NAME) {
    SetUp();
    const std::vector<Bytes> seeds = Seeds();
    EXPECT_FALSE(seeds.empty()) << "the target has no seeds";
    int number = 0;
    for (const Bytes& seed : seeds) {
        SCOPED_TRACE("seed " + std::to_string(++number));
        EXPECT_EQ(LLVMFuzzerTestOneInput(seed.data(), seed.size()), 0);
    }
    for (const std::string& path : FilesIn(TORVI_FUZZ_CRASHES)) {
        SCOPED_TRACE(path);
        const Bytes input = ReadFileBytes(path);
        EXPECT_EQ(LLVMFuzzerTestOneInput(input.data(), input.size()), 0);
    }
}

} // namespace
} // namespace torvi::fuzz
