// What reading the allocation list from a controller costs in memory, for a list of a few variables padded
// with nearly 16 MB of line breaks (the most "alc.zip" may unpack to), as Windows-1252 text and behind a
// UTF-8 byte order mark. Every allocation of this test program is counted (MemoryMeasure),
// and a measured step that would take more than its limit gets std::bad_alloc instead of the memory.

#include "MemoryMeasure.h"
#include "MemoryStream.h"
#include "VarsAccessSim.h"
#include "uTorviVars.h"
#include "uZipFile.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

namespace torvi::test {
namespace {

constexpr std::size_t kMB = 1 << 20;
// Behind the simulated program, inside code memory.
constexpr std::uint32_t kTableAddress = 0x180000;
constexpr std::uint32_t kZipAddress = 0x181000;

// The text packed by the zip tool into an archive of one member; empty when the tool failed.
std::vector<std::uint8_t> ZipWithTool(const std::string& text) {
    const auto folder =
        std::filesystem::temp_directory_path() / ("torvi-alcmem-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    {
        std::ofstream file(folder / "torvi.alc", std::ios::binary);
        file.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    const std::string command = "cd '" + folder.string() + "' && zip -q -9 alc.zip torvi.alc";
    std::vector<std::uint8_t> bytes;
    TMemoryStream zip;
    if (std::system(command.c_str()) == 0 && zip.LoadFromFile((folder / "alc.zip").string()))
        bytes = zip.Bytes();
    std::filesystem::remove_all(folder);
    return bytes;
}

// Puts the archive into code memory as the controller's only file, "alc.zip".
void InstallAlc(sim::SimController& controller, const std::vector<std::uint8_t>& zip) {
    std::vector<std::uint8_t> entry(46, 0);
    const std::string name = "alc.zip";
    std::copy(name.begin(), name.end(), entry.begin());
    const auto put = [&](std::size_t at, std::uint32_t value, int bytes) {
        for (int k = 0; k < bytes; ++k)
            entry[at + k] = static_cast<std::uint8_t>(value >> (8 * k));
    };
    put(32, static_cast<std::uint32_t>(name.size()), 2);
    put(34, kZipAddress, 4);
    put(38, static_cast<std::uint32_t>(zip.size()), 4);
    controller.WriteCodeMemory(kTableAddress, entry);
    controller.WriteCodeMemory(kZipAddress, zip);
    TCodeHeader header = ProgramHeader(controller);
    header.file_adr = kTableAddress;
    header.file_count = 1;
    SetProgramHeader(controller, header);
}

class AlcMemoryTest : public SimPlantTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(AlcMemoryTest, AListPaddedWithSixteenMegabytesOfLineBreaksTakesFewTimesItsSize) {
    sim::SimController& controller = Add(SmallController());
    // The controller's own list, then line breaks up to just below what a member may unpack to.
    const std::string list = GetParam() + controller.AlcText();
    std::string text = list;
    text.append(kZipMaxUncompressedSize - 64 - text.size(), '\n');
    const std::vector<std::uint8_t> zip = ZipWithTool(text);
    ASSERT_FALSE(zip.empty()) << "the zip tool failed";
    text = std::string();
    InstallAlc(controller, zip);
    Start();
    auto comm = CommFor(controller);

    TTorviVarList expected;
    expected.LoadFromUtf8Text(Windows1252ToUtf8(controller.AlcText()), 2);
    ASSERT_GT(expected.Count(), 0);
    std::unique_ptr<TTorviVarList> vars;
    std::size_t peak = 0;
    {
        // A list of its lines would take 32 bytes a line, about 512 MB.
        MemoryMeasure measure(64 * kMB);
        ASSERT_NO_THROW(vars = comm->GetAlcVarList());
        peak = measure.Peak();
    }
    ASSERT_NE(vars, nullptr) << "error code " << comm->LastErrorCode();
    EXPECT_EQ(vars->Count(), expected.Count());
    EXPECT_LT(peak, 48 * kMB);
    std::cout << "peak while reading the list: " << peak / kMB << " MB\n";
}

INSTANTIATE_TEST_SUITE_P(Encodings, AlcMemoryTest, ::testing::Values("", "\xEF\xBB\xBF"),
                         [](const ::testing::TestParamInfo<const char*>& param) {
                             return std::string(param.param[0] == '\0' ? "Windows1252" : "Utf8WithMark");
                         });

} // namespace
} // namespace torvi::test
