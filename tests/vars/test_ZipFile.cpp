/*
 * Checks TZipFile. Loading fills the local entries in Files, their central records in
 * CentralDirectory, and the end record. GetUncompressed then inflates one member and checks its
 * CRC-32, and AddFile, SaveToStream and SaveToFile write the same three records back. Real-tool
 * archives, flipped bytes, lying sizes, truncations and a round trip through Python's zipfile show
 * that a bad archive raises a CRC, inflate or range error rather than returning wrong data.
 */
#include "TextUtils.h"
#include "VarsTestSupport.h"
#include "uZipFile.h"

#include <cstdlib>

#include <gtest/gtest.h>

namespace torvi {
namespace {

// These helpers move archives between strings and memory streams, so that tests can alter single
// bytes.
TZipFile LoadBytes(const std::string& bytes) {
    TMemoryStream s(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    TZipFile zip;
    zip.LoadFromStream(s);
    return zip;
}

std::string SaveBytes(TZipFile& zip) {
    TMemoryStream s;
    zip.SaveToStream(s);
    return {s.Bytes().begin(), s.Bytes().end()};
}

// A one-member archive made by our own writer: the deflated `content` under `name`.
TZipFile MakeArchive(const std::string& name, const std::string& content) {
    // AddFile creates a member with no data. The local header and the central record each hold a
    // common header, so both get the CRC and the sizes; otherwise the two would disagree.
    TZipFile zip;
    zip.AddFile(name, 0x20);
    std::string deflated = test::DeflateRaw(content);
    for (TCommonFileHeader* h : {&zip.Files[0].CommonFileHeader, &zip.CentralDirectory[0].CommonFileHeader}) {
        h->Crc32 = ZipCRC32(content);
        h->CompressedSize = static_cast<std::uint32_t>(deflated.size());
        h->UncompressedSize = static_cast<std::uint32_t>(content.size());
    }
    zip.Files[0].CompressedData = deflated;
    return zip;
}

// Returns the text of a CRC error, or a marker when extraction succeeds; any other exception
// passes through and fails the test.
std::string CrcMessage(const TZipFile& zip, int index) {
    try {
        zip.GetUncompressed(index);
    } catch (const EZipFileCRCError& e) {
        return e.what();
    }
    return "no CRC error";
}

// 0xCBF43926 is the standard CRC-32 check value for "123456789", and no bytes at all give 0.
TEST(ZipCrc, KnownValues) {
    EXPECT_EQ(ZipCRC32("abc"), 0x352441C2u);
    EXPECT_EQ(ZipCRC32(""), 0u);
    EXPECT_EQ(ZipCRC32("123456789"), 0xCBF43926u);
}

// Archives made by Info-ZIP zip and python3's zipfile (tests/data/vars/make_zip_fixtures.sh).
TEST(ZipReader, ExtractsArchivesOfRealZipTools) {
    const std::string alc = test::ReadFile(test::DataFile("alc.txt"));
    struct Case {
        const char* file;
        int count;
    };
    const Case cases[] = {
        {"infozip-deflated.zip", 1},
        {"python-deflated.zip", 1},
        {"infozip-two-members.zip", 2},
        // Stored members: their data is the content itself.
        {"infozip-stored.zip", 1},
        {"python-stored.zip", 1},
        // Written with data descriptors: the local headers carry no sizes, the central directory does.
        {"infozip-descriptor.zip", 1},
        {"python-descriptor-deflated.zip", 2},
        {"python-descriptor-stored.zip", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        TZipFile zip;
        zip.LoadFromFile(test::DataFile(c.file));
        ASSERT_EQ(zip.Count(), c.count);
        ASSERT_EQ(zip.CentralDirectory.size(), static_cast<std::size_t>(c.count));
        EXPECT_EQ(zip.Files[0].filename, "alc.txt");
        EXPECT_EQ(zip.CentralDirectory[0].filename, "alc.txt");
        // The first member's local header starts the archive, so its central record points at
        // offset 0.
        EXPECT_EQ(zip.CentralDirectory[0].RelativeOffsetOfLocalHeader, 0u);
        EXPECT_EQ(zip.EndOfCentralDirectory.EndOfCentralDirSignature, kZipEndOfCentralDirSignature);
        EXPECT_EQ(zip.EndOfCentralDirectory.TotalNumberOfEntries, c.count);
        EXPECT_EQ(zip.GetUncompressed(0), alc);
        if (c.count == 2) {
            EXPECT_EQ(zip.GetUncompressed(1), "second member\n");
        }
    }
}

TEST(ZipReader, ReadsTheArchiveComment) {
    TZipFile zip;
    zip.LoadFromFile(test::DataFile("infozip-two-members.zip"));
    EXPECT_EQ(zip.ZipFileComment, "archive comment");
    EXPECT_EQ(zip.EndOfCentralDirectory.ZipfileCommentLength, 15);
}

// With only one entry, both -1 and 1 fall outside the range; the plain runtime_error message is
// checked word for word.
TEST(ZipReader, IndexOutsideTheEntriesIsAnError) {
    TZipFile zip;
    zip.LoadFromFile(test::DataFile("infozip-deflated.zip"));
    for (int index : {-1, 1}) {
        try {
            zip.GetUncompressed(index);
            ADD_FAILURE() << "no error for index " << index;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Index out of range.");
        }
    }
}

// A flipped CRC bit, a run of 0xFF bytes inside the deflate data and a cut-short stream each raise
// an error instead of returning wrong text.
TEST(ZipReader, DamagedMembersRaiseTheirErrors) {
    std::string good = test::ReadFile(test::DataFile("infozip-deflated.zip"));

    std::string wrongCrc = good;
    wrongCrc[14] = static_cast<char>(wrongCrc[14] ^ 1); // local header CRC-32
    EXPECT_EQ(CrcMessage(LoadBytes(wrongCrc), 0), "CRC Error in \"alc.txt\".");

    std::string garbage = good;
    std::fill(garbage.begin() + 37, garbage.begin() + 60, '\xFF'); // the deflate stream itself
    TZipFile bad = LoadBytes(garbage);
    ASSERT_EQ(bad.Count(), 1);
    EXPECT_ANY_THROW(bad.GetUncompressed(0));

    // The deflate stream ends early: fewer bytes than the member's size give an empty result.
    TZipFile shortStream = LoadBytes(good);
    shortStream.Files[0].CompressedData.resize(100);
    EXPECT_EQ(CrcMessage(shortStream, 0), "CRC Error in \"alc.txt\".");
    shortStream.Files[0].CommonFileHeader.Crc32 = 0;
    // The CRC-32 of no bytes is 0, so a stored 0 accepts the empty output that the short stream
    // yields.
    EXPECT_EQ(shortStream.GetUncompressed(0), "") << "with a stored CRC of 0 the empty result passes";
}

// A member added without data extracts to nothing, both before a save and after a reload.
TEST(ZipReader, EmptyMemberExtractsToNothing) {
    TZipFile zip;
    zip.AddFile("empty.txt", 0);
    EXPECT_EQ(zip.GetUncompressed(0), "");
    TZipFile loaded = LoadBytes(SaveBytes(zip));
    ASSERT_EQ(loaded.Count(), 1);
    EXPECT_EQ(loaded.GetUncompressed(0), "");
}

// Setting a size field to 0xFFFFFFFF must not allocate that much. The compressed data is cut to
// the bytes the archive holds, and a huge uncompressed size raises an inflate error.
TEST(ZipReader, LyingSizesCostNoMemory) {
    std::string good = test::ReadFile(test::DataFile("infozip-deflated.zip"));
    for (int field : {18, 22}) { // compressed size, uncompressed size
        std::string lying = good;
        for (int i = 0; i < 4; ++i)
            lying[static_cast<std::size_t>(field + i)] = '\xFF';
        TZipFile zip = LoadBytes(lying);
        ASSERT_EQ(zip.Count(), 1) << field;
        EXPECT_LE(zip.Files[0].CompressedData.size(), good.size());
        if (field == 22) {
            EXPECT_THROW(zip.GetUncompressed(0), EZipFileInflateError);
        } else { // data claimed beyond the archive's end: the member is damaged
            EXPECT_THROW(zip.GetUncompressed(0), EZipFileCRCError);
        }
    }
}

// A member of exactly kZipMaxUncompressedSize bytes extracts, while one byte more raises
// EZipFileInflateError.
TEST(ZipReader, MembersBeyondTheLargestSizeAreNotUnpacked) {
    // Line breaks, the text that costs most once split into lines, deflated about a thousand times.
    const std::string largest(kZipMaxUncompressedSize, '\r');
    EXPECT_EQ(MakeArchive("alc.txt", largest).GetUncompressed(0).size(), largest.size());
    EXPECT_THROW(MakeArchive("alc.txt", largest + '\r').GetUncompressed(0), EZipFileInflateError);
}

// Every prefix of a good archive either extracts the right text or raises a CRC or inflate error;
// any other exception fails the test.
TEST(ZipReader, TruncatedArchivesNeverExtractWrongData) {
    std::string good = test::ReadFile(test::DataFile("infozip-deflated.zip"));
    std::string alc = test::ReadFile(test::DataFile("alc.txt"));
    for (std::size_t length = 0; length < good.size(); ++length) {
        TZipFile zip = LoadBytes(good.substr(0, length));
        for (int i = 0; i < zip.Count(); ++i) {
            try {
                EXPECT_TRUE(zip.GetUncompressed(i) == alc) << "length " << length;
            } catch (const EZipFileCRCError&) {
            } catch (const EZipFileInflateError&) {
            }
        }
    }
}

// A stream without a local header signature loads no entry, and so does an empty stream.
TEST(ZipReader, StreamWithoutLocalHeaderLoadsNothing) {
    TZipFile zip = LoadBytes("this is no zip archive at all");
    EXPECT_EQ(zip.Count(), 0);
    TZipFile empty = LoadBytes("");
    EXPECT_EQ(empty.Count(), 0);
}

// The signature search steps four bytes at a time from offset 0. A four-byte prefix keeps the
// header aligned, while a two-byte prefix hides it.
TEST(ZipReader, LocalHeaderIsFoundOnlyAtMultiplesOfFourFromTheStart) {
    std::string good = test::ReadFile(test::DataFile("infozip-deflated.zip"));
    EXPECT_EQ(LoadBytes("1234" + good).Count(), 1);
    EXPECT_EQ(LoadBytes("12" + good).Count(), 0);
}

// Loading clears the previous entries and central records instead of appending to them.
TEST(ZipReader, ANewLoadReplacesTheEntries) {
    TZipFile zip;
    zip.LoadFromFile(test::DataFile("infozip-two-members.zip"));
    ASSERT_EQ(zip.Count(), 2);
    zip.LoadFromFile(test::DataFile("python-deflated.zip"));
    EXPECT_EQ(zip.Count(), 1);
    EXPECT_EQ(zip.CentralDirectory.size(), 1u);
    EXPECT_EQ(zip.GetUncompressed(0), test::ReadFile(test::DataFile("alc.txt")));
}

// Searching from offset 4 skips the first member's signature. Zeroing a byte of the second
// signature breaks that header, and the central records are cut down to the one local entry left.
TEST(ZipReader, CentralRecordsBeyondTheLocalEntriesAreDropped) {
    // Two members, but the second local header is damaged: one entry, one central record.
    std::string two = test::ReadFile(test::DataFile("infozip-two-members.zip"));
    TZipFile zip = LoadBytes(two);
    ASSERT_EQ(zip.Count(), 2);
    std::size_t second = two.find("PK\x03\x04", 4);
    ASSERT_NE(second, std::string::npos);
    two[second + 3] = 0;
    TZipFile damaged = LoadBytes(two);
    EXPECT_EQ(damaged.Count(), 1);
    EXPECT_EQ(damaged.CentralDirectory.size(), 1u);
}

TEST(ZipReader, MissingFileIsAFileError) {
    TZipFile zip;
    EXPECT_THROW(zip.LoadFromFile("/nonexistent/alc.zip"), EFileError);
}

// AddFile sets version 20, method 8 (deflate), the name's length and a nonzero time stamp. It
// copies the common header into the central record along with the given external attributes.
TEST(ZipWriter, AddFileAndSaveWriteTheThreeRecords) {
    TZipFile zip;
    zip.AddFile("alc.txt", 0x20);
    ASSERT_EQ(zip.Count(), 1);
    const TLocalFile& f = zip.Files[0];
    EXPECT_EQ(f.LocalFileHeaderSignature, kZipLocalFileHeaderSignature);
    EXPECT_EQ(f.CommonFileHeader.VersionNeededToExtract, 20);
    EXPECT_EQ(f.CommonFileHeader.CompressionMethod, 8);
    EXPECT_EQ(f.CommonFileHeader.FilenameLength, 7);
    EXPECT_NE(f.CommonFileHeader.LastModFileTimeDate, 0u);
    EXPECT_EQ(zip.CentralDirectory[0].ExternalFileAttributes, 0x20u);
    EXPECT_EQ(zip.CentralDirectory[0].CommonFileHeader, f.CommonFileHeader);

    // The saved archive has a 30-byte local header plus the 7-byte name, a 46-byte central record
    // plus the name, and a 22-byte end record: 112 bytes in all. The central directory starts at
    // 37 and the end record at 37 + 53 = 90.
    std::string bytes = SaveBytes(zip);
    ASSERT_EQ(bytes.size(), 30u + 7 + 46 + 7 + 22);
    EXPECT_EQ(bytes.substr(0, 4), "PK\x03\x04");
    EXPECT_EQ(bytes.substr(30, 7), "alc.txt");
    EXPECT_EQ(bytes.substr(37, 4), "PK\x01\x02");
    EXPECT_EQ(bytes.substr(90, 4), "PK\x05\x06");
    EXPECT_EQ(bytes[98], 1);  // entries on this disk
    EXPECT_EQ(bytes[100], 1); // entries
    EXPECT_EQ(zip.EndOfCentralDirectory.OffsetOfStartOfCentralDirectory, 37u);
    EXPECT_EQ(zip.EndOfCentralDirectory.SizeOfTheCentralDirectory, 53u);
}

// The archive read back must equal the written one field by field. Python's zipfile then reads it
// independently, and testzip returns None only if every member's CRC matches.
TEST(ZipWriter, WrittenArchiveReadsBackHereAndInAnIndependentReader) {
    const std::string content = test::ReadFile(test::DataFile("alc.txt"));
    TZipFile zip = MakeArchive("alc.txt", content);
    zip.ZipFileComment = "made here";
    test::TempDir dir;
    zip.SaveToFile(dir.File("alc.zip"));

    TZipFile back;
    back.LoadFromFile(dir.File("alc.zip"));
    EXPECT_EQ(back.Files, zip.Files);
    EXPECT_EQ(back.CentralDirectory, zip.CentralDirectory);
    EXPECT_EQ(back.EndOfCentralDirectory, zip.EndOfCentralDirectory);
    EXPECT_EQ(back.ZipFileComment, "made here");
    EXPECT_EQ(back.GetUncompressed(0), content);

    // Without python3, only the internal round trip is checked.
    if (std::system("python3 -c 'import zipfile' >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "python3 is not installed";
    std::string check = "python3 -c \"import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); "
                        "assert z.testzip() is None; assert z.comment == b'made here'; "
                        "sys.stdout.buffer.write(z.read('alc.txt'))\" " +
                        dir.File("alc.zip") + " > " + dir.File("out.txt");
    ASSERT_EQ(std::system(check.c_str()), 0);
    EXPECT_EQ(test::ReadFile(dir.File("out.txt")), content);
}

// Saving writes exactly CompressedSize bytes of data. Too few bytes throws, and extra bytes are
// dropped, giving 30 + 1 + 10 + 46 + 1 + 22 = 110 bytes.
TEST(ZipWriter, RefusesByteStringsShorterThanTheirHeadersDeclare) {
    TZipFile zip;
    zip.AddFile("n", 0);
    zip.Files[0].CommonFileHeader.CompressedSize = 10; // no data given
    TMemoryStream s;
    EXPECT_THROW(zip.SaveToStream(s), std::runtime_error);
    zip.Files[0].CompressedData = "0123456789abc";
    zip.SaveToStream(s);
    EXPECT_EQ(s.Size(), 30u + 1 + 10 + 46 + 1 + 22);
}

// A path inside a missing directory raises EFileError, just as loading does.
TEST(ZipWriter, SaveToFileReportsErrors) {
    TZipFile zip;
    EXPECT_THROW(zip.SaveToFile("/nonexistent/alc.zip"), EFileError);
}

} // namespace
} // namespace torvi
