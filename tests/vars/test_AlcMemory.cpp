// What reading an allocation list costs in memory, for texts a controller could hand over: a few kilobytes
// declaring huge arrays of long-named variables, and texts of 16 MB. Every allocation of this test program
// is counted (MemoryMeasure), and a measured step that would take more than its limit
// gets std::bad_alloc instead of the memory, so a reader without bounds fails here quickly rather than
// exhausting the machine.
#include "MemoryMeasure.h"
#include "uTagVars.h"
#include "uTorviVars.h"

#include <cstdlib>
#include <iostream>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace torvi {
namespace {

using test::MemoryMeasure;

constexpr std::size_t kMB = 1 << 20;

const std::string kHeader = ";CPU Torvi-2 12\r\n";

std::string Repeat(std::string_view line, std::size_t bytes) {
    std::string text = kHeader;
    text.reserve(bytes + line.size());
    while (text.size() + line.size() <= bytes)
        text += line;
    return text;
}

struct MemoryCase {
    const char* Title;
    std::string (*Text)();
    std::string Error;         // the reader's message, empty when the text is accepted
    std::int32_t Count;        // variables in the list afterwards
    std::size_t MostMegabytes; // the peak the reading may take
};

// A 4 KB line: an array of a million elements named by 2000 characters and described by 2000 more.
std::string HugeArrayOfLongNames() {
    return kHeader + "0100 00002 1000000 0 2 global int " + std::string(2000, 'N') + " " +
           std::string(2000, 'd') + "\r\n";
}

// A short line whose elements, as many as a list may hold, carry exactly as many name bytes as a list may
// hold.
std::string ArrayAtTheByteBound() {
    constexpr std::int64_t nameLength = kMaxAlcTextBytes / kMaxAlcVariables;
    return kHeader + "0100 00002 " + std::to_string(kMaxAlcVariables) + " 0 2 global int " +
           std::string(nameLength, 'N') + "\r\n";
}

// One name byte more than that, on one element fewer than the count allows (with one variable before it).
std::string ArrayBeyondTheByteBound() {
    constexpr std::int64_t nameLength = kMaxAlcTextBytes / kMaxAlcVariables + 1;
    return kHeader + "0 0 1 0 2 global int Before\r\n0100 00002 " + std::to_string(kMaxAlcVariables - 1) +
           " 0 2 global int " + std::string(nameLength, 'N') + "\r\n";
}

// 16 MB of line breaks: sixteen million empty lines.
std::string SixteenMegabytesOfLineBreaks() {
    return kHeader + std::string(16 * kMB, '\r');
}

// 16 MB of lines, each declaring 100 elements named by 150 characters: the name bytes reach their bound
// long before the count or the end of the text.
constexpr std::int64_t kArrayLineBytes = 100 * 150;
std::string SixteenMegabytesOfArrays() {
    return Repeat("0100 00002 100 0 2 global int " + std::string(150, 'N') + "\r\n", 16 * kMB);
}

// 16 MB of scalar variables with names and descriptions of 40 characters, 111 bytes a line: all of them
// are read.
const std::string kScalarLine =
    "0100 00002 1 0 2 global int " + std::string(40, 'N') + " " + std::string(40, 'd') + "\r\n";
std::string SixteenMegabytesOfScalars() {
    return Repeat(kScalarLine, 16 * kMB);
}

class AlcMemoryTest : public ::testing::TestWithParam<MemoryCase> {};

TEST_P(AlcMemoryTest, ReadingTakesBoundedMemoryOrRefusesTheLine) {
    const MemoryCase& c = GetParam();
    const std::string text = c.Text();
    std::string error;
    std::size_t peak = 0;
    std::int32_t count = 0;
    {
        MemoryMeasure measure(1024 * kMB);
        try {
            TTorviVarList vars;
            try {
                vars.LoadFromText(text, 12);
            } catch (const EAlcParseError& e) {
                error = e.what();
            }
            count = vars.Count();
            peak = measure.Peak();
        } catch (const std::bad_alloc&) {
            FAIL() << "reading took more than 1024 MB";
        }
    }
    std::cout << c.Title << ": text " << text.size() / 1024 << " KB, " << count << " variables, peak "
              << peak / kMB << " MB" << (error.empty() ? "" : ", refused: ") << error << "\n";
    EXPECT_EQ(error, c.Error);
    EXPECT_EQ(count, c.Count);
    EXPECT_LE(peak, c.MostMegabytes * kMB);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, AlcMemoryTest,
    ::testing::Values(
        MemoryCase{"HugeArrayOfLongNames", HugeArrayOfLongNames, "Error parsing ALC data on line 1", 0, 1},
        MemoryCase{"ArrayAtTheByteBound", ArrayAtTheByteBound, "", kMaxAlcVariables, 100},
        MemoryCase{"ArrayBeyondTheByteBound", ArrayBeyondTheByteBound, "Error parsing ALC data on line 2", 1,
                   1},
        MemoryCase{"SixteenMegabytesOfLineBreaks", SixteenMegabytesOfLineBreaks, "", 0, 1},
        MemoryCase{"SixteenMegabytesOfArrays", SixteenMegabytesOfArrays,
                   "Error parsing ALC data on line " + std::to_string(kMaxAlcTextBytes / kArrayLineBytes + 1),
                   static_cast<std::int32_t>(kMaxAlcTextBytes / kArrayLineBytes * 100), 100},
        MemoryCase{"SixteenMegabytesOfScalars", SixteenMegabytesOfScalars, "",
                   static_cast<std::int32_t>((16 * kMB - kHeader.size()) / 111), 80}),
    [](const auto& c) { return std::string(c.param.Title); });

// The data backup of a list at both bounds (the tags made from it and the file's text) stays within a few
// hundred megabytes too.
TEST(AlcMemory, DataBackupOfAListAtTheBoundsIsBounded) {
    std::size_t peak = 0;
    std::size_t fileBytes = 0;
    {
        MemoryMeasure measure(1024 * kMB);
        try {
            TTorviVarList vars;
            vars.LoadFromText(ArrayAtTheByteBound(), 12);
            ASSERT_EQ(vars.Count(), kMaxAlcVariables);
            TTagVarList tags;
            tags.LoadFromTorviVars(vars, 12);
            fileBytes = tags.XmlBytes(12).size();
            peak = measure.Peak();
        } catch (const std::bad_alloc&) {
            FAIL() << "the data backup took more than 1024 MB";
        }
    }
    std::cout << "DataBackupAtTheBounds: " << kMaxAlcVariables << " variables, file " << fileBytes / kMB
              << " MB, peak " << peak / kMB << " MB\n";
    EXPECT_LE(peak, 300 * kMB);
}

// The same bound holds for text handed over as lines (the way the link's reading of the allocation list
// passes it), and the list keeps what earlier lines made.
TEST(AlcMemory, LinesHandedOverAsAListAreBoundedTheSameWay) {
    TStringList lines = {";CPU Torvi-2 12", "0 0 3 0 2 global int Before",
                         "0 0 1000000 0 2 global int " + std::string(2000, 'N') + " " +
                             std::string(2000, 'd')};
    TTorviVarList vars;
    std::string error;
    std::size_t peak = 0;
    {
        MemoryMeasure measure(1024 * kMB);
        try {
            vars.LoadFromStr(lines, 12, false);
        } catch (const EAlcParseError& e) {
            error = e.what();
        } catch (const std::bad_alloc&) {
            FAIL() << "reading took more than 1024 MB";
        }
        peak = measure.Peak();
    }
    EXPECT_EQ(error, "Error parsing ALC data on line 2");
    EXPECT_EQ(vars.Count(), 3);
    EXPECT_LE(peak, kMB);
}

} // namespace
} // namespace torvi
