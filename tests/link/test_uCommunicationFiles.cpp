// The controller's file system and allocation list, read from simulated controllers over loopback.

#include "TextUtils.h"
#include "VarsAccessSim.h"
#include "uTorviVars.h"

#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace torvi::test {
namespace {

// Tests how a communication object finds and reads files in a simulated controller's code memory,
// where the program header points at a table of 46-byte entries. Helpers write tables and archives
// straight into code memory and patch the header before Start(), so the first request already sees
// them. A found "alc.zip" is unpacked into text lines and parsed into variable lists.
// Parameterised suites cover which entry a name lookup takes, the result and error code each
// reader leaves on failure, table claims too large to read, and the encodings and line ends of the
// allocation list; FixturePath resolves archive names under the test data directory.
std::string FixturePath(const std::string& name) {
    return std::string(TORVI_LINK_TEST_DATA) + "/" + name;
}

// Bytes wrap modulo 256: first 1 gives 1, 8, 15, 22, and so on. Fills started at 1 and at 2 differ
// in every byte, so the bytes a read returns show which of the two files was taken.
std::vector<std::uint8_t> Fill(std::size_t size, std::uint8_t first) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(first + i * 7);
    return bytes;
}

// One file table entry as it lies in code memory.
struct TableEntry {
    // Only the first 32 bytes are copied into the entry; a shorter name leaves the rest of the
    // field zero, because the table starts zero-filled.
    std::string NameField; // up to 32 bytes
    // Written independently of NameField, so a case can give a length that disagrees with the name
    // actually stored.
    std::uint16_t NameLength = 0;
    // Signed so that cases can store negative addresses and sizes; they are written as their
    // two's-complement bytes.
    std::int32_t Address = 0;
    std::int32_t Size = 0;
};

// Far behind the simulated program, inside code memory.
constexpr std::uint32_t kTableAddress = 0x180000;
// Two files' places behind the table.
constexpr std::int32_t kFileA = 0x181000, kFileB = 0x182000, kSizeA = 300, kSizeB = 517;

// Puts a file table of the given entries at kTableAddress and points the program header at it.
void InstallFileTable(sim::SimController& controller, const std::vector<TableEntry>& entries,
                      std::int32_t tableAddress = kTableAddress) {
    // Entry layout: name at 0–31, name length at 32–33, address at 34–37, size at 38–41, reserved
    // at 42–45, with every number little-endian. Two entries make 92 bytes.
    std::vector<std::uint8_t> table(entries.size() * 46, 0);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        std::uint8_t* e = table.data() + i * 46;
        std::memcpy(e, entries[i].NameField.data(), std::min<std::size_t>(entries[i].NameField.size(), 32));
        // Writes the low byte first: kFileA (0x181000) over 4 bytes becomes 00 10 18 00.
        const auto put = [&](std::size_t at, std::uint32_t value, int bytes) {
            for (int k = 0; k < bytes; ++k)
                e[at + k] = static_cast<std::uint8_t>(value >> (8 * k));
        };
        put(32, entries[i].NameLength, 2);
        put(34, static_cast<std::uint32_t>(entries[i].Address), 4);
        put(38, static_cast<std::uint32_t>(entries[i].Size), 4);
        put(42, 0xDEADBEEF, 4); // reserved, never read
    }
    // The bytes are written only when the whole table fits inside code memory, but the header is
    // pointed at tableAddress either way. Failure rows use this to aim the header past the end of
    // memory or at a negative address where nothing was written.
    if (tableAddress >= 0 &&
        static_cast<std::size_t>(tableAddress) + table.size() <= controller.CodeMemorySize())
        controller.WriteCodeMemory(static_cast<std::uint32_t>(tableAddress), table);
    TCodeHeader header = ProgramHeader(controller);
    header.file_adr = tableAddress;
    // Truncated to 16 bits. ImplausibleTableTest overwrites this count afterwards to claim more
    // entries than were written.
    header.file_count = static_cast<std::uint16_t>(entries.size());
    SetProgramHeader(controller, header);
}

// Puts an archive of the test data into code memory as the controller's only file, "alc.zip".
void InstallAlcFixture(sim::SimController& controller, const std::string& fixture) {
    TMemoryStream zip;
    // Inside a void helper, a failing ASSERT_TRUE returns only from this helper, so the calling
    // test goes on without the archive.
    ASSERT_TRUE(zip.LoadFromFile(FixturePath(fixture))) << fixture;
    controller.WriteCodeMemory(kFileA, zip.Bytes());
    // Replaces the simulated controller's own table, leaving "alc.zip" (name length 7) as the only
    // entry, pointing at the archive just written.
    InstallFileTable(controller, {{"alc.zip", 7, kFileA, static_cast<std::int32_t>(zip.Size())}});
}

class FileSystemTest : public SimPlantTest {};

TEST_F(FileSystemTest, ReadsAlcZipByteExactAndParsesItsVariables) {
    auto config = SmallController();
    config.Files = {{"notes.txt", 700}};
    sim::SimController& controller = Add(config);
    Start();
    auto comm = CommFor(controller);
    std::set<std::uint32_t> totals;
    // A set keeps each distinct progress maximum once, however many callbacks report it.
    comm->SetOnProgress([&](std::uint32_t, std::uint32_t max, bool&) { totals.insert(max); });

    std::unique_ptr<TMemoryStream> file;
    ASSERT_TRUE(comm->ReadFile("alc.zip", file));
    EXPECT_EQ(comm->LastErrorCode(), ecNone);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->Bytes(), controller.AlcZip());
    EXPECT_EQ(comm->TransferDate(), ProgramHeader(controller).transfer_date);
    // Progress counts bytes: the table read and the file read each report their own size.
    EXPECT_TRUE(totals.contains(2 * 46));
    // The table here holds the two entries alc.zip and notes.txt, so the table read reports 2 × 46
    // = 92 and the file read reports the archive's length.
    EXPECT_TRUE(totals.contains(static_cast<std::uint32_t>(controller.AlcZip().size())));

    ASSERT_TRUE(comm->ReadFile("notes.txt", file));
    // notes.txt was configured with 700 bytes above.
    EXPECT_EQ(file->Size(), 700u);

    std::unique_ptr<std::vector<std::string>> lines;
    ASSERT_TRUE(comm->ReadAlc(lines));
    ASSERT_NE(lines, nullptr);
    // The expected lines are the controller's text converted from Windows-1252 to UTF-8 and then
    // split.
    EXPECT_EQ(*lines, SplitLines(Windows1252ToUtf8(controller.AlcText())));

    TTorviVarList expected;
    // The expected lists come from parsing the same text locally. They differ only in the third
    // argument: false here and true for the single-variable list, which must come out shorter.
    expected.LoadFromText(controller.AlcText(), 2, false);
    ASSERT_GT(expected.Count(), 0);
    auto vars = comm->GetAlcVarList();
    ASSERT_NE(vars, nullptr);
    ASSERT_EQ(vars->Count(), expected.Count());
    for (std::int32_t i = 0; i < expected.Count(); ++i) {
        EXPECT_EQ(vars->GetItem(i)->FullName(), expected.GetItem(i)->FullName());
        EXPECT_EQ(vars->GetItem(i)->RealAddress(), expected.GetItem(i)->RealAddress());
        EXPECT_EQ(vars->GetItem(i)->Typ(), expected.GetItem(i)->Typ());
        EXPECT_EQ(vars->GetItem(i)->Description(), expected.GetItem(i)->Description());
    }

    TTorviVarList single;
    single.LoadFromText(controller.AlcText(), 2, true);
    auto singles = comm->GetAlcVarListArraysAsSingleVar();
    ASSERT_NE(singles, nullptr);
    EXPECT_EQ(singles->Count(), single.Count());
    EXPECT_LT(singles->Count(), vars->Count()); // the generated program has arrays

    // Checked last, after the reads above have succeeded on the same object.
    EXPECT_TRUE(comm->CheckAlc());
    EXPECT_EQ(comm->LastErrorCode(), ecNone);
}

// Which entry a lookup of "data.bin" takes, entry by entry. Files A and B lie at distinct addresses.
struct LookupCase {
    const char* Title;
    std::vector<TableEntry> Entries;
    int Expected; // 0 file A, 1 file B, -1 not found
};

class FileLookupTest : public SimPlantTest, public ::testing::WithParamInterface<LookupCase> {};

// Files A and B hold different fills, so comparing the returned bytes shows which entry the lookup
// took.
TEST_P(FileLookupTest, TakesTheFirstValidEntryWhoseNameMatchesExactly) {
    sim::SimController& controller = Add(SmallController());
    controller.WriteCodeMemory(kFileA, Fill(kSizeA, 1));
    controller.WriteCodeMemory(kFileB, Fill(kSizeB, 2));
    InstallFileTable(controller, GetParam().Entries);
    Start();
    auto comm = CommFor(controller);

    std::unique_ptr<TMemoryStream> file;
    const bool found = comm->ReadFile("data.bin", file);
    if (GetParam().Expected < 0) {
        EXPECT_FALSE(found);
        EXPECT_EQ(comm->LastErrorCode(), ecFileNotFound);
        EXPECT_EQ(file, nullptr);
        return;
    }
    ASSERT_TRUE(found);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->Bytes(), GetParam().Expected == 0 ? Fill(kSizeA, 1) : Fill(kSizeB, 2));
}

// The expected outcomes show an entry is skipped when its name length is 0 or over 32 or its size
// is 0 or negative. The name comparison is case-sensitive and uses exactly NameLength bytes:
// "data.binXYZ" with length 8 matches, "data.bin" with length 7 does not. The last argument names
// each instance by its Title.
INSTANTIATE_TEST_SUITE_P(
    Entries, FileLookupTest,
    ::testing::Values(
        LookupCase{"Plain", {{"data.bin", 8, kFileA, kSizeA}}, 0},
        LookupCase{
            "NameLength0Skipped", {{"data.bin", 0, kFileA, kSizeA}, {"data.bin", 8, kFileB, kSizeB}}, 1},
        LookupCase{
            "NameLength33Skipped", {{"data.bin", 33, kFileA, kSizeA}, {"data.bin", 8, kFileB, kSizeB}}, 1},
        LookupCase{"Size0Skipped", {{"data.bin", 8, kFileA, 0}, {"data.bin", 8, kFileB, kSizeB}}, 1},
        LookupCase{"NegativeSizeSkipped", {{"data.bin", 8, kFileA, -5}, {"data.bin", 8, kFileB, kSizeB}}, 1},
        LookupCase{"FirstOfTwoValid", {{"data.bin", 8, kFileA, kSizeA}, {"data.bin", 8, kFileB, kSizeB}}, 0},
        LookupCase{"OtherNameFirst", {{"code.bin", 8, kFileA, kSizeA}, {"data.bin", 8, kFileB, kSizeB}}, 1},
        LookupCase{"CapitalsDoNotMatch", {{"DATA.BIN", 8, kFileA, kSizeA}}, -1},
        LookupCase{"BytesBehindTheNameLengthIgnored", {{"data.binXYZ", 8, kFileA, kSizeA}}, 0},
        LookupCase{"LongerNameDoesNotMatch", {{"data.bin2", 9, kFileA, kSizeA}}, -1},
        LookupCase{"ShorterNameDoesNotMatch", {{"data.bin", 7, kFileA, kSizeA}}, -1},
        LookupCase{"OnlyInvalidEntries", {{"data.bin", 0, kFileA, kSizeA}, {"data.bin", 8, kFileB, 0}}, -1}),
    [](const auto& c) { return std::string(c.param.Title); });

// Outcome of the three readers on one controller, row by row of the failure table.
struct FailureCase {
    const char* Title;
    std::function<void(sim::SimControllerConfig&)> Configure;
    // Runs after Add but before Start, so whatever it writes into code memory is in place before
    // the first request.
    std::function<void(sim::SimController&)> Prepare; // after the controller is built
    bool ReadFileOk;
    TErrorCode ReadFileCode;
    TErrorCode ReadAlcCode;
    bool CheckAlcOk;
    TErrorCode CheckAlcCode;
};

class FileFailureTest : public SimPlantTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FileFailureTest, EndsWithTheResultAndCodeOfItsRow) {
    const FailureCase& row = GetParam();
    auto config = SmallController();
    if (row.Configure)
        row.Configure(config);
    sim::SimController& controller = Add(config);
    if (row.Prepare)
        row.Prepare(controller);
    Start();
    auto comm = CommFor(controller, 100, 0);

    std::unique_ptr<TMemoryStream> file;
    EXPECT_EQ(comm->ReadFile("alc.zip", file), row.ReadFileOk);
    EXPECT_EQ(comm->LastErrorCode(), row.ReadFileCode);
    // Rows that fail with ecBadParams leave the file pointer unchecked; every other failing row
    // must leave it null.
    if (!row.ReadFileOk && row.ReadFileCode != ecBadParams) {
        EXPECT_EQ(file, nullptr);
    }

    // Starts non-null with three lines, so the check below proves that a failing ReadAlc resets
    // the pointer.
    std::unique_ptr<std::vector<std::string>> lines = std::make_unique<std::vector<std::string>>(3);
    // Every row expects ReadAlc to fail, including the broken-archive rows where ReadFile
    // succeeds; those fail with ecInternal.
    EXPECT_FALSE(comm->ReadAlc(lines));
    EXPECT_EQ(comm->LastErrorCode(), row.ReadAlcCode);
    EXPECT_EQ(lines, nullptr);

    // In the FileBeyondCodeMemory, NotAZip, TwoMembers and CrcMismatch rows CheckAlc succeeds
    // while ReadAlc fails. In these rows it fails only when no alc.zip entry is found or the
    // header cannot be read.
    EXPECT_EQ(comm->CheckAlc(), row.CheckAlcOk);
    EXPECT_EQ(comm->LastErrorCode(), row.CheckAlcCode);

    // After any of these failures neither variable list is available.
    EXPECT_EQ(comm->GetAlcVarList(), nullptr);
    EXPECT_EQ(comm->GetAlcVarListArraysAsSingleVar(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, FileFailureTest,
    ::testing::Values(FailureCase{"NoAnswer",
                                  [](auto& c) { c.Faults.Silent = true; },
                                  {},
                                  false,
                                  ecTimeout,
                                  ecTimeout,
                                  false,
                                  ecTimeout},
                      FailureCase{"HeaderRefused",
                                  [](auto& c) {
                                      // Refuses only code reads, with md_BADPASS, so all three
                                      // readers report ecBadPassword.
                                      c.Faults.RefuseWith = md_BADPASS;
                                      c.Faults.Commands = {cmdReadCode};
                                  },
                                  {},
                                  false,
                                  ecBadPassword,
                                  ecBadPassword,
                                  false,
                                  ecBadPassword},
                      FailureCase{"NoProgram",
                                  [](auto& c) { c.HasProgram = false; },
                                  {},
                                  false,
                                  ecNoProgram,
                                  ecNoProgram,
                                  false,
                                  ecNoProgram},
                      FailureCase{"EmptyFileTable",
                                  {},
                                  [](auto& c) { InstallFileTable(c, {}); },
                                  false,
                                  ecFileNotFound,
                                  ecNoAlc,
                                  false,
                                  ecNoAlc},
                      FailureCase{"NameNotInTable",
                                  [](auto& c) {
                                      // The table keeps a notes.txt entry but has no alc.zip, and
                                      // this gives the same codes as an empty table:
                                      // ecFileNotFound from ReadFile and ecNoAlc from the
                                      // allocation-list readers.
                                      c.ContentFaults.NoAlc = true;
                                      c.Files = {{"notes.txt", 100}};
                                  },
                                  {},
                                  false,
                                  ecFileNotFound,
                                  ecNoAlc,
                                  false,
                                  ecNoAlc},
                      FailureCase{"TableBeyondCodeMemory",
                                  {},
                                  [](auto& c) {
                                      // Points the header 0x100 past the end of code memory, so
                                      // InstallFileTable writes no bytes. Only 0x100 past the end
                                      // gives ecBadParams, while a negative table address in
                                      // ImplausibleTableTest gives ecInternal.
                                      InstallFileTable(c, {{"alc.zip", 7, kFileA, 100}},
                                                       static_cast<std::int32_t>(c.CodeMemorySize() + 0x100));
                                  },
                                  false,
                                  ecBadParams,
                                  ecBadParams,
                                  false,
                                  ecBadParams},
                      FailureCase{"FileBeyondCodeMemory",
                                  {},
                                  [](auto& c) {
                                      // The entry is found, which is why CheckAlc succeeds, but
                                      // its 4096 bytes start 0x1000 past the end of code memory,
                                      // so the read fails with ecBadParams.
                                      InstallFileTable(
                                          c,
                                          {{"alc.zip", 7,
                                            static_cast<std::int32_t>(c.CodeMemorySize() + 0x1000), 4096}});
                                  },
                                  false,
                                  ecBadParams,
                                  ecBadParams,
                                  true,
                                  ecNone},
                      FailureCase{"NotAZip",
                                  [](auto& c) { c.ContentFaults.AlcNotZip = true; },
                                  {},
                                  true,
                                  ecNone,
                                  ecInternal,
                                  true,
                                  ecNone},
                      FailureCase{"TwoMembers",
                                  [](auto& c) { c.ContentFaults.AlcTwoMembers = true; },
                                  {},
                                  true,
                                  ecNone,
                                  ecInternal,
                                  true,
                                  ecNone},
                      FailureCase{"CrcMismatch",
                                  [](auto& c) { c.ContentFaults.AlcBadCrc = true; },
                                  {},
                                  true,
                                  ecNone,
                                  ecInternal,
                                  true,
                                  ecNone}),
    [](const auto& c) { return std::string(c.param.Title); });

// Tables and entries whose claims no controller memory can hold are refused before any of their bytes
// are asked for: never millions of exchanges, never gigabytes of memory.
struct ImplausibleCase {
    const char* Title;
    std::int32_t TableAddress;
    std::vector<TableEntry> Entries;
    // Overrides the header's file count after the table is installed.
    std::uint16_t ClaimedCount; // 0: the number of entries
};

class ImplausibleTableTest : public SimPlantTest, public ::testing::WithParamInterface<ImplausibleCase> {};

TEST_P(ImplausibleTableTest, FailsWithInternalErrorAfterFewExchanges) {
    sim::SimController& controller = Add(SmallController());
    InstallFileTable(controller, GetParam().Entries, GetParam().TableAddress);
    if (GetParam().ClaimedCount != 0) {
        TCodeHeader header = ProgramHeader(controller);
        header.file_count = GetParam().ClaimedCount;
        SetProgramHeader(controller, header);
    }
    Start();
    auto comm = CommFor(controller);
    // Clearing the counters after CommFor means only requests made by the readers below are
    // counted.
    controller.ResetCounters();

    std::unique_ptr<TMemoryStream> file;
    EXPECT_FALSE(comm->ReadFile("alc.zip", file));
    EXPECT_EQ(comm->LastErrorCode(), ecInternal);
    // A bound of four code reads shows the claims were refused from the header and table alone,
    // without reading the claimed bytes.
    EXPECT_LE(controller.Counters().RequestsOf(cmdReadCode), 4u);
    std::unique_ptr<std::vector<std::string>> lines;
    EXPECT_FALSE(comm->ReadAlc(lines));
    EXPECT_EQ(comm->LastErrorCode(), ecInternal);
}

// The claims are a size of 0x7FFF0000 bytes, a negative file address, a file at 0x01000000, a
// negative table address, and 65535 entries (65535 × 46 = 3,014,610 table bytes) where only one
// was written. Each ends in ecInternal.
INSTANTIATE_TEST_SUITE_P(
    Claims, ImplausibleTableTest,
    ::testing::Values(
        ImplausibleCase{"HugeFile", kTableAddress, {{"alc.zip", 7, kFileA, 0x7FFF0000}}, 0},
        ImplausibleCase{"FileAtNegativeAddress", kTableAddress, {{"alc.zip", 7, -256, 1000}}, 0},
        ImplausibleCase{"FileBeyondThePageSpace", kTableAddress, {{"alc.zip", 7, 0x01000000, 16}}, 0},
        ImplausibleCase{"TableAtNegativeAddress", -4096, {{"alc.zip", 7, kFileA, 100}}, 0},
        ImplausibleCase{"HugeTable", kTableAddress, {{"alc.zip", 7, kFileA, 100}}, 65535}),
    [](const auto& c) { return std::string(c.param.Title); });

// The simulator is configured with an entry outside code memory and one with a huge size. The test
// expects huge.bin to fail with ecInternal and trace.log with ecBadParams, while the allocation
// list still parses.
TEST_F(FileSystemTest, SimulatedDamagedEntriesLeaveTheAllocationListReadable) {
    auto config = SmallController();
    config.ContentFaults.EntryOutsideCode = true;
    config.ContentFaults.EntryHugeSize = true;
    sim::SimController& controller = Add(config);
    Start();
    auto comm = CommFor(controller);

    std::unique_ptr<TMemoryStream> file;
    EXPECT_FALSE(comm->ReadFile("huge.bin", file));
    EXPECT_EQ(comm->LastErrorCode(), ecInternal);

    // A found file whose read fails still records the program's transfer date.
    ASSERT_EQ(comm->TransferDate(), ProgramHeader(controller).transfer_date);
    TCodeHeader header = ProgramHeader(controller);
    // The header's date is advanced by 2, so the check below shows that the failed read of
    // trace.log took the new date from the header.
    header.transfer_date = header.transfer_date + 2;
    SetProgramHeader(controller, header);
    EXPECT_FALSE(comm->ReadFile("trace.log", file));
    EXPECT_EQ(comm->LastErrorCode(), ecBadParams);
    EXPECT_EQ(comm->TransferDate(), header.transfer_date);

    auto vars = comm->GetAlcVarList();
    ASSERT_NE(vars, nullptr);
    EXPECT_GT(vars->Count(), 0);
}

// The damaged text still reads as lines; the error is raised only when GetAlcVarList parses it.
TEST_F(FileSystemTest, AllocationListThatFailsToParseRaisesTheParseError) {
    auto config = SmallController();
    config.ContentFaults.AlcBadText = true;
    sim::SimController& controller = Add(config);
    Start();
    auto comm = CommFor(controller);

    std::unique_ptr<std::vector<std::string>> lines;
    EXPECT_TRUE(comm->ReadAlc(lines)); // the text itself is read
    try {
        comm->GetAlcVarList();
        // Only EAlcParseError is caught, so any other exception escapes and fails the test.
        FAIL() << "no parse error";
    } catch (const EAlcParseError& error) {
        // Header, column header and five variable lines come before the broken one.
        EXPECT_STREQ(error.what(), "Error parsing ALC data on line 7");
    }
}

TEST_F(FileSystemTest, AllocationListWithoutVariablesGivesNoList) {
    sim::SimController& controller = Add(SmallController());
    // An archive whose text holds the two header lines only.
    InstallAlcFixture(controller, "alc-no-variables.zip");
    Start();
    auto comm = CommFor(controller);

    std::unique_ptr<std::vector<std::string>> lines;
    ASSERT_TRUE(comm->ReadAlc(lines));
    // With only the two header lines there are no variables, and both list getters return null
    // rather than an empty list.
    EXPECT_EQ(lines->size(), 2u);
    EXPECT_EQ(comm->GetAlcVarList(), nullptr);
    EXPECT_EQ(comm->GetAlcVarListArraysAsSingleVar(), nullptr);
}

// The same allocation list in every encoding and line end a controller may carry.
class AlcEncodingTest : public SimPlantTest, public ::testing::WithParamInterface<const char*> {};

// All six archives must decode to the same five lines and the same variables. The expected
// descriptions hold "°" and "ü", so each encoding has to be converted to UTF-8.
TEST_P(AlcEncodingTest, ReadsTheSameVariablesAndTexts) {
    sim::SimController& controller = Add(SmallController());
    InstallAlcFixture(controller, GetParam());
    Start();
    auto comm = CommFor(controller);

    std::unique_ptr<std::vector<std::string>> lines;
    ASSERT_TRUE(comm->ReadAlc(lines));
    ASSERT_EQ(lines->size(), 5u);
    // The first line must match exactly, so a UTF-8 or UTF-16 byte order mark must not be left at
    // its start.
    EXPECT_EQ((*lines)[0], ";CPU Torvi-2 5");

    auto vars = comm->GetAlcVarList();
    ASSERT_NE(vars, nullptr);
    ASSERT_EQ(vars->Count(), 5);
    EXPECT_EQ(vars->GetItem(0)->Name(), "Oven_Temp");
    EXPECT_EQ(vars->GetItem(0)->Description(), "Ofen \u00b0C");
    EXPECT_EQ(vars->GetItem(0)->Typ(), vtReal);
    EXPECT_EQ(vars->GetItem(3)->FullName(), "Level[2]");
    EXPECT_EQ(vars->GetItem(3)->RealAddress(), 0x108);
    EXPECT_EQ(vars->GetItem(3)->Description(), "F\u00fcllstand");
    EXPECT_EQ(vars->GetItem(4)->Name(), "Run");
    EXPECT_EQ(vars->GetItem(4)->Description(), "");
}

INSTANTIATE_TEST_SUITE_P(Fixtures, AlcEncodingTest,
                         ::testing::Values("alc-cp1252-crlf.zip", "alc-cp1252-cr.zip", "alc-cp1252-lf.zip",
                                           "alc-utf8-bom.zip", "alc-utf16le-bom.zip", "alc-utf16be-bom.zip"),
                         [](const auto& c) {
                             // Turns a fixture file name into a test name. substr(4, size − 8)
                             // drops "alc-" and ".zip", and the hyphens are removed because gtest
                             // names allow only letters, digits and underscores. For example,
                             // "alc-cp1252-crlf.zip" (19 characters) gives substr(4, 11) =
                             // "cp1252-crlf" and then "cp1252crlf".
                             std::string name = c.param;
                             name = name.substr(4, name.size() - 8);
                             std::erase(name, '-');
                             return name;
                         });

} // namespace
} // namespace torvi::test
