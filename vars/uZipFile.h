#pragma once

#include "MemoryStream.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace torvi {

inline constexpr std::uint32_t kZipLocalFileHeaderSignature = 0x04034B50;
inline constexpr std::uint32_t kZipCentralFileHeaderSignature = 0x02014B50;
inline constexpr std::uint32_t kZipEndOfCentralDirSignature = 0x06054B50;
inline constexpr std::uint32_t kZipDataDescriptorSignature = 0x08074B50;

// The 26 bytes that local and central records share (little-endian in the archive).
struct TCommonFileHeader {
    std::uint16_t VersionNeededToExtract = 0;
    std::uint16_t GeneralPurposeBitFlag = 0;
    std::uint16_t CompressionMethod = 0;
    std::uint32_t LastModFileTimeDate = 0; // DOS time in the low 16 bits, DOS date in the high 16 bits
    std::uint32_t Crc32 = 0;
    std::uint32_t CompressedSize = 0;
    std::uint32_t UncompressedSize = 0;
    std::uint16_t FilenameLength = 0;
    std::uint16_t ExtraFieldLength = 0;

    bool operator==(const TCommonFileHeader&) const = default;
};
inline constexpr std::size_t kZipCommonFileHeaderSize = 26;

// One member: local header and its compressed data. Byte strings are held in std::string.
struct TLocalFile {
    std::uint32_t LocalFileHeaderSignature = 0;
    TCommonFileHeader CommonFileHeader;
    std::string filename;
    std::string extrafield;
    std::string CompressedData;
    // The archive ended inside this entry (its header, name, extra field or data): extraction reports
    // the member as damaged, whatever the header's missing fields read as.
    bool Incomplete = false;

    bool operator==(const TLocalFile&) const = default;
};

// One central directory record.
struct TFileHeader {
    std::uint32_t CentralFileHeaderSignature = 0;
    std::uint16_t VersionMadeBy = 0;
    TCommonFileHeader CommonFileHeader;
    std::uint16_t FileCommentLength = 0;
    std::uint16_t DiskNumberStart = 0;
    std::uint16_t InternalFileAttributes = 0;
    std::uint32_t ExternalFileAttributes = 0;
    std::uint32_t RelativeOffsetOfLocalHeader = 0;
    std::string filename;
    std::string extrafield;
    std::string fileComment;

    bool operator==(const TFileHeader&) const = default;
};

// The end-of-central-directory record (22 bytes in the archive, followed by the archive comment).
struct TEndOfCentralDir {
    std::uint32_t EndOfCentralDirSignature = 0;
    std::uint16_t NumberOfThisDisk = 0;
    std::uint16_t NumberOfTheDiskWithTheStart = 0;
    std::uint16_t TotalNumberOfEntriesOnThisDisk = 0;
    std::uint16_t TotalNumberOfEntries = 0;
    std::uint32_t SizeOfTheCentralDirectory = 0;
    std::uint32_t OffsetOfStartOfCentralDirectory = 0;
    std::uint16_t ZipfileCommentLength = 0;

    bool operator==(const TEndOfCentralDir&) const = default;
};

// A member failed its CRC-32 test; the message is "CRC Error in "name".".
class EZipFileCRCError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A member's compressed data is not a valid deflate stream, or it is too large to unpack.
class EZipFileInflateError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Largest member GetUncompressed unpacks. The one archive a controller hands over holds its allocation
// list, a text far smaller than this; every line of it costs memory again when the text is split into
// lines, so a larger member is refused rather than unpacked.
inline constexpr std::uint32_t kZipMaxUncompressedSize = 16u << 20;

// A zip archive held in memory as its records.
class TZipFile {
public:
    std::vector<TLocalFile> Files;
    std::vector<TFileHeader> CentralDirectory;
    TEndOfCentralDir EndOfCentralDirectory;
    std::string ZipFileComment;

    std::int32_t Count() const { return static_cast<std::int32_t>(Files.size()); }

    // Reads an archive from the stream's current position, walking the local headers. Never reads
    // outside the stream: an archive that ends early leaves the missing bytes out.
    void LoadFromStream(TMemoryStream& ZipFileStream);
    // Raises EFileError when the file cannot be read.
    void LoadFromFile(const std::string& filename);
    // The uncompressed bytes of member i. Raises std::runtime_error "Index out of range.", EZipFileCRCError
    // or EZipFileInflateError.
    std::string GetUncompressed(std::int32_t i) const;

    // Writes the records; the central directory's offsets and the end record are filled in on the way.
    // Raises std::runtime_error when a byte string is shorter than the length its header declares.
    void SaveToStream(TMemoryStream& ZipFileStream);
    // Raises EFileError when the file cannot be written; an existing file is replaced whole or kept.
    void SaveToFile(const std::string& filename);

    // Appends an empty deflated member named Name with the current local time; the caller fills in its
    // CompressedData, Crc32 and sizes (in Files and CentralDirectory).
    void AddFile(const std::string& Name, std::uint32_t FAttribute);
};

// CRC-32 as zip, gzip and IEEE 802.3 compute it.
std::uint32_t ZipCRC32(std::string_view data);

// The current local date and time in DOS form (time in the low 16 bits, date in the high 16 bits).
std::uint32_t DosDateTimeNow();

} // namespace torvi
