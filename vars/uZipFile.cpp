/*
 * Reads a ZIP archive from a memory stream into three parts: per-member local records (`Files`),
 * central-directory records (`CentralDirectory`, kept index-aligned with `Files`), and the end
 * record with its comment, all keeping the raw header fields. GetUncompressed unpacks one member,
 * either stored or raw deflate through zlib, and rejects it unless the CRC-32 of the result
 * matches the header. SaveToStream writes the records back in archive order: local entries, then
 * the directory, then a rebuilt end record, recomputing offsets and sizes of the directory as it
 * goes. AddFile appends a matching pair of header records without data. Members whose local header
 * defers sizes to a data descriptor get their sizes from the central directory, found by scanning
 * back from the end.
 */
#include "uZipFile.h"

#include "TextUtils.h"

#include <algorithm>
#include <ctime>
#include <map>

#include <zlib.h>

namespace torvi {

namespace {

std::uint32_t ReadWord(TMemoryStream& s) {
    // The buffer starts zeroed, so bytes the stream does not supply count as 0. Bytes are combined
    // little-endian, as ZIP stores them.
    std::uint8_t b[4] = {0, 0, 0, 0};
    s.Read(b, 4);
    return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
           (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}

std::uint16_t ReadHalf(TMemoryStream& s) {
    std::uint8_t b[2] = {0, 0};
    s.Read(b, 2);
    return static_cast<std::uint16_t>(b[0] | (b[1] << 8));
}

// Reads `count` bytes; bytes past the end of the stream read as zeros.
std::string ReadBytes(TMemoryStream& s, std::size_t count) {
    // Allocates `count` before reading. The callers pass 16-bit header lengths, so this is at most
    // 65535 bytes.
    std::string out(count, '\0');
    s.Read(out.data(), count);
    return out;
}

// Reads what the stream holds of `count` bytes and moves the position on by `count`: a size that claims
// more than the archive holds costs no memory.
std::string ReadAvailableBytes(TMemoryStream& s, std::size_t count) {
    // Example: position 100, size 150, count 1000 gives 50 bytes and leaves the position at 1100,
    // past the end; LoadFromStream reads that overshoot as an incomplete member.
    std::size_t available = s.Position() < s.Size() ? s.Size() - s.Position() : 0;
    std::string out(std::min(count, available), '\0');
    s.ReadAt(s.Position(), out.data(), out.size());
    s.Seek(s.Position() + count);
    return out;
}

TCommonFileHeader ReadCommonHeader(TMemoryStream& s) {
    // Reads the 26 bytes shared by local and central headers, in their on-disk order
    // (2+2+2+4+4+4+4+2+2).
    TCommonFileHeader h;
    h.VersionNeededToExtract = ReadHalf(s);
    h.GeneralPurposeBitFlag = ReadHalf(s);
    h.CompressionMethod = ReadHalf(s);
    h.LastModFileTimeDate = ReadWord(s);
    h.Crc32 = ReadWord(s);
    h.CompressedSize = ReadWord(s);
    h.UncompressedSize = ReadWord(s);
    h.FilenameLength = ReadHalf(s);
    h.ExtraFieldLength = ReadHalf(s);
    return h;
}

void WriteHalf(TMemoryStream& s, std::uint16_t v) {
    std::uint8_t b[2] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)};
    s.Write(b, 2);
}

void WriteWord(TMemoryStream& s, std::uint32_t v) {
    std::uint8_t b[4] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                         static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
    s.Write(b, 4);
}

void WriteCommonHeader(TMemoryStream& s, const TCommonFileHeader& h) {
    // Mirrors ReadCommonHeader field by field, so a record read and written back keeps its byte
    // layout.
    WriteHalf(s, h.VersionNeededToExtract);
    WriteHalf(s, h.GeneralPurposeBitFlag);
    WriteHalf(s, h.CompressionMethod);
    WriteWord(s, h.LastModFileTimeDate);
    WriteWord(s, h.Crc32);
    WriteWord(s, h.CompressedSize);
    WriteWord(s, h.UncompressedSize);
    WriteHalf(s, h.FilenameLength);
    WriteHalf(s, h.ExtraFieldLength);
}

// A byte string shorter than the length its header declares would make a broken archive: refused.
void RequireLength(const std::string& bytes, std::size_t length, const std::string& member) {
    // Only a shorter string is refused. A longer one is allowed, and just its first `length` bytes
    // are written.
    if (bytes.size() < length)
        throw std::runtime_error("Zip member \"" + member + "\" holds fewer bytes than its header declares.");
}

// The first `length` bytes of `bytes` (checked by RequireLength before).
void WriteBytes(TMemoryStream& s, const std::string& bytes, std::size_t length) {
    s.Write(bytes.data(), length);
}

// Bit 3 of the general-purpose flag: the CRC and sizes follow the data instead of standing in the
// local header.
constexpr std::uint16_t kFlagDataDescriptor = 1u << 3;

struct TCentralSizes {
    std::uint32_t Crc32;
    std::uint32_t CompressedSize;
    std::uint32_t UncompressedSize;
};

// The sizes the central directory gives for each local header offset (absolute in the stream). Members
// written with a data descriptor carry zero sizes in their local header; only the central directory,
// found through the end record, tells where their data ends.
std::map<std::size_t, TCentralSizes> CentralSizesByOffset(const TMemoryStream& s, std::size_t start) {
    std::map<std::size_t, TCentralSizes> result;
    std::size_t size = s.Size();
    // A stream with fewer than 22 bytes after `start` cannot hold an end record, so no sizes are
    // known.
    if (size < start + 22)
        return result;
    // The end record may be followed by a comment of at most 0xFFFF bytes, so the search reaches
    // back no further than that, and never before `start`.
    std::size_t lowest = size - 22 > start + 0xFFFF ? size - 22 - 0xFFFF : start;
    // Counts down from the last position where a 22-byte record fits to `lowest` inclusive, so the
    // last end record in the stream is found first.
    for (std::size_t p = size - 22 + 1; p-- > lowest;) {
        if (s.ReadU32At(p) != kZipEndOfCentralDirSignature)
            continue;
        // Offsets 12 and 16 of the end record hold the directory's size and its claimed offset.
        std::uint32_t cdSize = s.ReadU32At(p + 12);
        std::uint32_t cdOffset = s.ReadU32At(p + 16);
        // Archives may sit behind other data: the directory ends where the end record begins.
        if (static_cast<std::uint64_t>(cdSize) + cdOffset > p)
            continue;
        // How far the archive's own offset 0 lies into the stream. Example: 100 bytes of prefix,
        // cdOffset 500, cdSize 200, end record at 800 gives base 100, which is then added to each
        // local-header offset.
        std::size_t base = p - cdSize - cdOffset;
        std::size_t q = base + cdOffset;
        // Walks records only while their fixed 46-byte part ends before the end record and each
        // starts with the directory signature.
        while (q + 46 <= p && s.ReadU32At(q) == kZipCentralFileHeaderSignature) {
            // Offsets 16, 20 and 24 of a central record hold the CRC, compressed size and
            // uncompressed size; offset 42 holds the local header's offset.
            TCentralSizes sizes{s.ReadU32At(q + 16), s.ReadU32At(q + 20), s.ReadU32At(q + 24)};
            std::size_t local = base + s.ReadU32At(q + 42);
            // If two records name the same offset, emplace keeps the first.
            result.emplace(local, sizes);
            // Steps past the record's name, extra field and comment, whose lengths stand at
            // offsets 28, 30 and 32.
            q += 46 + static_cast<std::size_t>(s.ReadU16At(q + 28)) + s.ReadU16At(q + 30) +
                 s.ReadU16At(q + 32);
        }
        // Only the first end record that passes the check is used, even when it yields no
        // directory records.
        break;
    }
    return result;
}

std::string Inflate(const TLocalFile& entry) {
    const std::string& in = entry.CompressedData;
    std::uint32_t wanted = entry.CommonFileHeader.UncompressedSize;
    // A declared size of 0 returns empty without inflating; the caller's CRC check still applies.
    if (wanted == 0)
        return {};
    if (wanted > kZipMaxUncompressedSize)
        throw EZipFileInflateError("Member \"" + entry.filename + "\" is too large to unpack.");
    // Deflate cannot expand data more than 1032 times: a larger claimed size can never be met, and
    // must not be allocated.
    std::uint64_t reachable = static_cast<std::uint64_t>(in.size()) * 1032 + 64;
    // Example: 10 input bytes claiming 1000000 give a buffer of 10 × 1032 + 64 = 10384 bytes. The
    // size test at the end then returns empty, which the caller rejects by CRC unless the CRC is
    // 0.
    std::string out(static_cast<std::size_t>(std::min<std::uint64_t>(wanted, reachable)), '\0');

    // Zero-initialising leaves zalloc, zfree and opaque null, so zlib uses its own allocator.
    // Negative window bits select raw deflate with no zlib header, as ZIP members store it.
    z_stream z{};
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK)
        throw EZipFileInflateError("Cannot start the inflater.");
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    std::size_t inLeft = in.size();
    std::size_t outLeft = out.size();
    // Feed and drain in pieces zlib's 32-bit counters can take; stop once the requested bytes are out.
    while (outLeft > 0) {
        uInt inChunk = static_cast<uInt>(std::min<std::size_t>(inLeft, 1u << 30));
        uInt outChunk = static_cast<uInt>(std::min<std::size_t>(outLeft, 1u << 30));
        z.avail_in = inChunk;
        z.avail_out = outChunk;
        int rc = inflate(&z, Z_NO_FLUSH);
        // Only the bytes zlib actually consumed and produced are taken off the remaining counts;
        // the pointers were advanced by zlib itself.
        inLeft -= inChunk - z.avail_in;
        outLeft -= outChunk - z.avail_out;
        if (rc == Z_STREAM_END)
            break;
        // Z_BUF_ERROR means no progress was possible. Z_OK with input exhausted and output room
        // left means the stream stopped short. Both leave `outLeft` nonzero, so the function
        // returns empty.
        if (rc == Z_BUF_ERROR || (rc == Z_OK && inLeft == 0 && z.avail_out != 0))
            break; // the input ended early
        if (rc != Z_OK) {
            std::string message = z.msg ? z.msg : "data error";
            // The inflater's state is freed before throwing, with the message copied out first.
            inflateEnd(&z);
            throw EZipFileInflateError("Error inflating \"" + entry.filename + "\": " + message + ".");
        }
    }
    inflateEnd(&z);
    // A short output, or a buffer capped below the declared size, returns empty instead of partial
    // data.
    if (outLeft != 0 || out.size() != wanted)
        return {};
    return out;
}

} // namespace

void TZipFile::LoadFromStream(TMemoryStream& ZipFileStream) {
    TMemoryStream& s = ZipFileStream;
    // The stream may hold other bytes before the archive. This position bounds the backward search
    // for the end record and anchors no offsets.
    const std::size_t start = s.Position();
    std::uint32_t word = 0;
    do {
        // The search reads whole 4-byte words, so it stops only at a signature lying a multiple of
        // 4 bytes past `start`. Reaching the end first returns with the object untouched.
        word = ReadWord(s);
        if (s.Position() >= s.Size())
            return;
    } while (word != kZipLocalFileHeaderSignature);

    std::map<std::size_t, TCentralSizes> centralSizes;
    bool centralSizesRead = false;
    std::size_t n = 0;
    while (word == kZipLocalFileHeaderSignature) {
        const std::size_t headerPosition = s.Position() - 4;
        // Old content is dropped only once a first local header is found, so a stream without one
        // keeps what the object held.
        if (n == 0) {
            Files.clear();
            CentralDirectory.clear();
        }
        ++n;
        // Both vectors grow together, so a central record read later lands at the same index as
        // its member.
        Files.resize(n);
        CentralDirectory.resize(n);
        TLocalFile& f = Files[n - 1];
        f.LocalFileHeaderSignature = word;
        f.CommonFileHeader = ReadCommonHeader(s);
        f.filename = ReadBytes(s, f.CommonFileHeader.FilenameLength);
        f.extrafield = ReadBytes(s, f.CommonFileHeader.ExtraFieldLength);
        TCommonFileHeader& h = f.CommonFileHeader;
        bool descriptor = (h.GeneralPurposeBitFlag & kFlagDataDescriptor) != 0;
        // The central directory is scanned at most once per load, and only when a member defers
        // its sizes.
        if (descriptor && h.CompressedSize == 0) {
            if (!centralSizesRead) {
                centralSizes = CentralSizesByOffset(s, start);
                centralSizesRead = true;
            }
            // Keyed by the header's absolute stream position, which CentralSizesByOffset produces
            // by adding the archive's base. An offset with no record leaves the local header's
            // zero sizes.
            auto it = centralSizes.find(headerPosition);
            if (it != centralSizes.end()) {
                h.Crc32 = it->second.Crc32;
                h.CompressedSize = it->second.CompressedSize;
                h.UncompressedSize = it->second.UncompressedSize;
            }
        }
        // The position moves on by the claimed size even past the end, so the check below can tell
        // the data was cut short.
        f.CompressedData = ReadAvailableBytes(s, h.CompressedSize);
        f.Incomplete = s.Position() > s.Size();
        word = ReadWord(s);
        if (descriptor) {
            // Pass over the data descriptor: an optional signature, then CRC and both sizes.
            if (word == kZipDataDescriptorSignature) {
                s.Seek(s.Position() + 12);
                word = ReadWord(s);
            } else if (word == h.Crc32 && h.CompressedSize != 0) {
                s.Seek(s.Position() + 8);
                word = ReadWord(s);
            }
        }
    }

    if (word != kZipCentralFileHeaderSignature)
        word = ReadWord(s);
    std::size_t k = 0;
    while (word == kZipCentralFileHeaderSignature) {
        TFileHeader h;
        h.CentralFileHeaderSignature = word;
        h.VersionMadeBy = ReadHalf(s);
        h.CommonFileHeader = ReadCommonHeader(s);
        h.FileCommentLength = ReadHalf(s);
        h.DiskNumberStart = ReadHalf(s);
        h.InternalFileAttributes = ReadHalf(s);
        h.ExternalFileAttributes = ReadWord(s);
        h.RelativeOffsetOfLocalHeader = ReadWord(s);
        h.filename = ReadBytes(s, h.CommonFileHeader.FilenameLength);
        h.extrafield = ReadBytes(s, h.CommonFileHeader.ExtraFieldLength);
        h.fileComment = ReadBytes(s, h.FileCommentLength);
        // Records beyond the local entries read have no element to fill: they are dropped.
        if (k < CentralDirectory.size())
            CentralDirectory[k] = std::move(h);
        ++k;
        word = ReadWord(s);
    }

    // The end record is read only when it follows the directory directly. Otherwise
    // EndOfCentralDirectory and ZipFileComment keep their earlier values.
    if (word == kZipEndOfCentralDirSignature) {
        TEndOfCentralDir& e = EndOfCentralDirectory;
        e.EndOfCentralDirSignature = word;
        e.NumberOfThisDisk = ReadHalf(s);
        e.NumberOfTheDiskWithTheStart = ReadHalf(s);
        e.TotalNumberOfEntriesOnThisDisk = ReadHalf(s);
        e.TotalNumberOfEntries = ReadHalf(s);
        e.SizeOfTheCentralDirectory = ReadWord(s);
        e.OffsetOfStartOfCentralDirectory = ReadWord(s);
        e.ZipfileCommentLength = ReadHalf(s);
        ZipFileComment = ReadBytes(s, e.ZipfileCommentLength);
    }
}

void TZipFile::LoadFromFile(const std::string& filename) {
    std::string bytes = ReadFileBytes(filename);
    TMemoryStream s(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    LoadFromStream(s);
}

std::string TZipFile::GetUncompressed(std::int32_t i) const {
    if (i < 0 || i > Count() - 1)
        throw std::runtime_error("Index out of range.");
    const TLocalFile& entry = Files[static_cast<std::size_t>(i)];
    // A member whose data ran past the end of the stream is reported as a CRC error, not unpacked.
    if (entry.Incomplete)
        throw EZipFileCRCError("CRC Error in \"" + entry.filename + "\".");
    std::string result;
    if (entry.CommonFileHeader.CompressionMethod == 0) {
        // A stored member: its data is the content itself.
        if (entry.CompressedData.size() >= entry.CommonFileHeader.UncompressedSize)
            result = entry.CompressedData.substr(0, entry.CommonFileHeader.UncompressedSize);
    } else {
        // Any method other than 0 is treated as deflate.
        result = Inflate(entry);
    }
    // For members with a data descriptor, the CRC compared here is the one taken from the central
    // directory.
    if (ZipCRC32(result) != entry.CommonFileHeader.Crc32)
        throw EZipFileCRCError("CRC Error in \"" + entry.filename + "\".");
    return result;
}

void TZipFile::SaveToStream(TMemoryStream& ZipFileStream) {
    // Check every length first, so that a refused archive writes nothing.
    for (const TLocalFile& f : Files) {
        // Entries with another signature are passed over here, and below only their signature word
        // is written.
        if (f.LocalFileHeaderSignature != kZipLocalFileHeaderSignature)
            continue;
        RequireLength(f.filename, f.CommonFileHeader.FilenameLength, f.filename);
        RequireLength(f.extrafield, f.CommonFileHeader.ExtraFieldLength, f.filename);
        RequireLength(f.CompressedData, f.CommonFileHeader.CompressedSize, f.filename);
    }
    for (const TFileHeader& h : CentralDirectory) {
        RequireLength(h.filename, h.CommonFileHeader.FilenameLength, h.filename);
        RequireLength(h.extrafield, h.CommonFileHeader.ExtraFieldLength, h.filename);
        RequireLength(h.fileComment, h.FileCommentLength, h.filename);
    }

    TMemoryStream& s = ZipFileStream;
    // Padding keeps each member's index valid in the directory. Surplus directory records are
    // still written after the members.
    if (CentralDirectory.size() < Files.size())
        CentralDirectory.resize(Files.size());
    for (std::size_t i = 0; i < Files.size(); ++i) {
        const TLocalFile& f = Files[i];
        // The offset recorded is the stream's own position, so bytes already in the stream count
        // in it. This updates the object's directory records.
        CentralDirectory[i].RelativeOffsetOfLocalHeader = static_cast<std::uint32_t>(s.Position());
        WriteWord(s, f.LocalFileHeaderSignature);
        if (f.LocalFileHeaderSignature != kZipLocalFileHeaderSignature)
            continue;
        WriteCommonHeader(s, f.CommonFileHeader);
        WriteBytes(s, f.filename, f.CommonFileHeader.FilenameLength);
        WriteBytes(s, f.extrafield, f.CommonFileHeader.ExtraFieldLength);
        WriteBytes(s, f.CompressedData, f.CommonFileHeader.CompressedSize);
    }
    const std::size_t centralStart = s.Position();
    EndOfCentralDirectory.OffsetOfStartOfCentralDirectory = static_cast<std::uint32_t>(centralStart);
    // CRC, sizes and names in directory records are written as they stand; nothing here copies
    // them from the local headers.
    for (const TFileHeader& h : CentralDirectory) {
        WriteWord(s, h.CentralFileHeaderSignature);
        WriteHalf(s, h.VersionMadeBy);
        WriteCommonHeader(s, h.CommonFileHeader);
        WriteHalf(s, h.FileCommentLength);
        WriteHalf(s, h.DiskNumberStart);
        WriteHalf(s, h.InternalFileAttributes);
        WriteWord(s, h.ExternalFileAttributes);
        WriteWord(s, h.RelativeOffsetOfLocalHeader);
        WriteBytes(s, h.filename, h.CommonFileHeader.FilenameLength);
        WriteBytes(s, h.extrafield, h.CommonFileHeader.ExtraFieldLength);
        WriteBytes(s, h.fileComment, h.FileCommentLength);
    }
    TEndOfCentralDir& e = EndOfCentralDirectory;
    e.EndOfCentralDirSignature = kZipEndOfCentralDirSignature;
    e.NumberOfThisDisk = 0;
    e.NumberOfTheDiskWithTheStart = 0;
    e.TotalNumberOfEntriesOnThisDisk = static_cast<std::uint16_t>(Count());
    e.TotalNumberOfEntries = static_cast<std::uint16_t>(Count());
    e.SizeOfTheCentralDirectory = static_cast<std::uint32_t>(s.Position() - centralStart);
    e.ZipfileCommentLength = static_cast<std::uint16_t>(ZipFileComment.size());
    WriteWord(s, e.EndOfCentralDirSignature);
    WriteHalf(s, e.NumberOfThisDisk);
    WriteHalf(s, e.NumberOfTheDiskWithTheStart);
    WriteHalf(s, e.TotalNumberOfEntriesOnThisDisk);
    WriteHalf(s, e.TotalNumberOfEntries);
    WriteWord(s, e.SizeOfTheCentralDirectory);
    WriteWord(s, e.OffsetOfStartOfCentralDirectory);
    WriteHalf(s, e.ZipfileCommentLength);
    WriteBytes(s, ZipFileComment, e.ZipfileCommentLength);
}

void TZipFile::SaveToFile(const std::string& filename) {
    // The archive is built fully in memory, so a RequireLength refusal throws before any file is
    // created.
    TMemoryStream s;
    SaveToStream(s);
    if (!s.SaveToFile(filename))
        throw EFileError("Cannot create file \"" + filename + "\".");
}

// Makes a deflate member (method 8, version 20) with the current time. Its data, CRC and sizes are
// not set here.
void TZipFile::AddFile(const std::string& Name, std::uint32_t FAttribute) {
    TLocalFile f;
    f.LocalFileHeaderSignature = kZipLocalFileHeaderSignature;
    f.CommonFileHeader.VersionNeededToExtract = 20;
    f.CommonFileHeader.GeneralPurposeBitFlag = 0;
    f.CommonFileHeader.CompressionMethod = 8;
    f.CommonFileHeader.LastModFileTimeDate = DosDateTimeNow();
    f.CommonFileHeader.FilenameLength = static_cast<std::uint16_t>(Name.size());
    f.filename = Name;

    TFileHeader h;
    h.CentralFileHeaderSignature = kZipCentralFileHeaderSignature;
    h.VersionMadeBy = 20;
    h.CommonFileHeader = f.CommonFileHeader;
    h.ExternalFileAttributes = FAttribute;
    h.filename = Name;

    Files.push_back(std::move(f));
    // Resizing to the new member count keeps the directory index-aligned: missing records are
    // added and surplus ones dropped before the new record is placed last.
    CentralDirectory.resize(Files.size());
    CentralDirectory.back() = std::move(h);
}

std::uint32_t ZipCRC32(std::string_view data) {
    // Standard CRC-32 started from 0. crc32_z takes a size_t length, so no splitting into chunks
    // is needed.
    return static_cast<std::uint32_t>(
        crc32_z(0L, reinterpret_cast<const Bytef*>(data.data()), static_cast<z_size_t>(data.size())));
}

std::uint32_t DosDateTimeNow() {
    std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    // The year field holds 7 bits counted from 1980, so years are clamped to 1980–2107.
    int year = std::clamp(t.tm_year + 1900, 1980, 2107);
    std::uint32_t date = static_cast<std::uint32_t>(((year - 1980) << 9) | ((t.tm_mon + 1) << 5) | t.tm_mday);
    // The time field holds hours in 5 bits, minutes in 6 bits, and seconds halved into 5 bits, so
    // odd seconds round down: 45 seconds is stored as 22.
    std::uint32_t time = static_cast<std::uint32_t>((t.tm_hour << 11) | (t.tm_min << 5) | (t.tm_sec / 2));
    // The date goes in the high 16 bits and the time in the low 16, the order the local and
    // central headers store them in.
    return (date << 16) | time;
}

} // namespace torvi
