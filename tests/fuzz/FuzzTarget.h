#pragma once

// A fuzz target: one parser of outside input, driven by libFuzzer in the fuzz build (clang, ASan, UBSan)
// and, in every other build, by a regular test that replays the target's seeds and every input that ever
// made it fail (tests/fuzz/crashes/<target>/).
//
// Each fuzz_<target>.cpp defines LLVMFuzzerTestOneInput and the two functions below.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size);

namespace torvi::fuzz {

using Bytes = std::vector<std::uint8_t>;

// Prepares what every input needs (called once, before the first input, while the process has no other
// thread yet).
void SetUp();

// The inputs the fuzzer starts from: the test data of the parser, and inputs made from it.
std::vector<Bytes> Seeds();

// The bytes of a file (empty when it cannot be read), and the regular files of a folder in name order.
Bytes ReadFileBytes(const std::string& Path);
std::vector<std::string> FilesIn(const std::string& Folder);

// A file of the test data (tests/data/<Path>).
Bytes TestData(const std::string& Path);

} // namespace torvi::fuzz
