/*
 * Checks, checksums, stamps and compares kernel and program images held in memory streams, and
 * encodes or decodes DOS date-times. Headers are moved between a stream and their structs only
 * through raw byte arrays via HeaderFromBytes and HeaderToBytes. A kernel header sits at one of
 * two positions: the old position is chosen only when the header read there has the old magic and
 * model. Checksums are A-bus checksums over stream bytes, with positions past the stream's end
 * summed as zeros. The stamp and compare functions write into the streams they are given, so
 * callers see changed images afterwards.
 */
#include "uCodeImages.h"

#include "uABus.h"

#include <algorithm>
#include <cstdio>
#include <span>

namespace torvi {

namespace {

// Reads sizeof(THeader) raw bytes at Position and lets HeaderFromBytes map them to fields, so the
// struct's in-memory layout never decides the byte layout.
template <typename THeader>
void ReadHeaderAt(const TMemoryStream& Stream, std::size_t Position, THeader& Header) {
    std::uint8_t raw[sizeof(THeader)];
    Stream.ReadAt(Position, raw, sizeof(raw));
    HeaderFromBytes(Header, raw, sizeof(raw));
}

// Mirror of ReadHeaderAt: HeaderToBytes fills the raw bytes, which are then written at Position.
template <typename THeader>
void WriteHeaderAt(TMemoryStream& Stream, std::size_t Position, const THeader& Header) {
    std::uint8_t raw[sizeof(THeader)];
    HeaderToBytes(Header, raw);
    Stream.WriteAt(Position, raw, sizeof(raw));
}

// A-bus checksum of Count bytes of Stream from Position on, positions counted from 0 at Position; bytes
// past the end of the stream count as zeros.
std::uint16_t StreamChecksum(const TMemoryStream& Stream, std::size_t Position, std::size_t Count) {
    // Only the bytes actually inside the stream are summed from its data. Example: Size 100,
    // Position 90, Count 20 gives inside = 10, then positions 10..19 are stepped as zeros.
    std::size_t inside = Position < Stream.Size() ? std::min(Count, Stream.Size() - Position) : 0;
    std::uint16_t sum =
        inside > 0 ? ABusChecksum(std::span<const std::uint8_t>(Stream.Data() + Position, inside)) : 0;
    // Padding zeros are not neutral: each adds (0 xor 0x5A) times its weight. The index continues
    // from inside so the weights stay aligned with the positions.
    for (std::size_t i = inside; i < Count; ++i)
        ABusChecksumStep(0, sum, i);
    return sum;
}

// Both the magic and the model must match; a matching magic alone is read as a new-style header.
bool IsOldKernelHeader(const TKernelHeader& Header) {
    return Header.magic == KernelMagicOld && Header.model == KernelModelOld;
}

// The program length that a short header's magic selects from the bytes at 16 of an image.
std::int64_t ProgramSize(const TMemoryStream& Image, std::uint32_t Magic) {
    if (Magic == ProgramMagic16)
        return Image.ReadU16At(16);
    return static_cast<std::int32_t>(Image.ReadU32At(16));
}

// Makes the fields that differ between a stamped and an unstamped image equal, for both stamping
// and comparing.
void NeutraliseShortHeader(TCodeHeaderShort& Header) {
    Header.empty = CodeHeaderBlank;
    Header.magic = CodeHeaderBlank;
    Header.crc = CodeHeaderBlank;
    Header.transfer_date = -1;
}

} // namespace

// --- kernel images ---

std::size_t KernelHeaderPos(const TMemoryStream& Image) {
    // The new position is returned whenever the old one does not hold an old header; nothing is
    // checked there.
    TKernelHeader header;
    ReadHeaderAt(Image, KernelHeaderPosOld, header);
    return IsOldKernelHeader(header) ? KernelHeaderPosOld : KernelHeaderPosNew;
}

void ReadKernelHeaderFromStream(const TMemoryStream& Image, TKernelHeader& Header) {
    ReadHeaderAt(Image, KernelHeaderPos(Image), Header);
}

// An old header is valid when the low 16 bits of plc_head_adr are non-zero; KernelImageLength uses
// them as the image length.
bool IsKernelHeaderValid(const TKernelHeader& Header) {
    if (IsOldKernelHeader(Header))
        return (Header.plc_head_adr & 0xFFFF) != 0;
    return Header.magic == KernelMagicNew && Header.model >= KernelModelNewMin && Header.size != 0;
}

bool HasKernelHeader(const TMemoryStream& Image) {
    std::size_t position = KernelHeaderPos(Image);
    // The whole header must lie inside the image before it is judged.
    if (Image.Size() < position + sizeof(TKernelHeader))
        return false;
    TKernelHeader header;
    ReadHeaderAt(Image, position, header);
    return IsKernelHeaderValid(header);
}

// Two runs, each indexed from 0: bytes before the header position, and bytes from 16 past it on.
// The two sums are added modulo 2^16.
std::uint16_t KernelChecksum(const TMemoryStream& Image) {
    std::size_t position = KernelHeaderPos(Image);
    // The second run's length is taken on 16 bits, also when the image is shorter than the header.
    auto rest = static_cast<std::int64_t>(Image.Size()) - static_cast<std::int64_t>(position) - 16;
    // Only the low 16 bits count. A rest of 0x12345 sums 0x2345 bytes; a negative rest such as -5
    // becomes 0xFFFB positions, all summed as zeros.
    auto restCount = static_cast<std::size_t>(rest & 0xFFFF);
    return static_cast<std::uint16_t>(StreamChecksum(Image, 0, position) +
                                      StreamChecksum(Image, position + 16, restCount));
}

bool VerifyKernelImage(const TMemoryStream& Image) {
    TKernelHeader header;
    ReadHeaderAt(Image, KernelHeaderPosOld, header);
    std::size_t expected;
    // The expected length is the low 16 bits of the old plc_head_adr or of the new size field, and
    // the image size must equal it exactly.
    if (IsOldKernelHeader(header)) {
        expected = static_cast<std::uint32_t>(header.plc_head_adr) & 0xFFFF;
    } else {
        ReadHeaderAt(Image, KernelHeaderPosNew, header);
        expected = static_cast<std::uint32_t>(header.size) & 0xFFFF;
    }
    if (expected == 0 || Image.Size() != expected)
        return false;
    return KernelChecksum(Image) == header.crc;
}

// The header is written before the checksum so that the sum sees its new fields and any growth of
// a short image. Header is in and out: its crc is updated and written a second time.
void WriteKernelHeader(TMemoryStream& Image, TKernelHeader& Header) {
    WriteHeaderAt(Image, KernelHeaderPos(Image), Header);
    Header.crc = KernelChecksum(Image);
    WriteHeaderAt(Image, KernelHeaderPos(Image), Header);
}

void StampKernelImage(TMemoryStream& Image, std::uint32_t DosDateTime) {
    TKernelHeader header;
    ReadKernelHeaderFromStream(Image, header);
    // Images with neither magic are left untouched.
    if (header.magic != KernelMagicOld && header.magic != KernelMagicNew)
        return;
    header.size = static_cast<std::int32_t>(Image.Size());
    header.transfer = static_cast<std::int32_t>(DosDateTime);
    WriteKernelHeader(Image, header);
}

// Both images are changed: NAD_Alias and transfer are zeroed and the crc is recomputed, so images
// that differ only in those fields compare equal.
bool CompareKernelImages(TMemoryStream& ImageA, TMemoryStream& ImageB) {
    // Writing a header can grow a short image; images of different lengths must never come out equal.
    if (ImageA.Size() != ImageB.Size())
        return false;
    for (TMemoryStream* image : {&ImageA, &ImageB}) {
        TKernelHeader header;
        ReadKernelHeaderFromStream(*image, header);
        header.NAD_Alias = 0;
        header.transfer = 0;
        WriteKernelHeader(*image, header);
    }
    return CompareStreams(ImageA, ImageB);
}

// --- program images ---

void ReadCodeHeaderShortFromStream(const TMemoryStream& Image, TCodeHeaderShort& Header) {
    ReadHeaderAt(Image, 0, Header);
}

void ReadCodeHeaderFromStream(const TMemoryStream& Image, TCodeHeader& Header) {
    ReadHeaderAt(Image, 0, Header);
}

bool IsProgramLoaded(std::uint16_t Empty, std::uint32_t Magic) {
    return Empty == 0 && (Magic == ProgramMagic16 || Magic == ProgramMagic32);
}

bool IsCodeHeaderValid(const TCodeHeaderShort& Header) {
    // A blank header, with empty and magic both CodeHeaderBlank, counts as valid as well as a
    // loaded one.
    bool blank = Header.empty == CodeHeaderBlank && Header.magic == CodeHeaderBlank;
    return blank || IsProgramLoaded(Header.empty, Header.magic);
}

bool HasCodeHeader(const TMemoryStream& Image) {
    if (Image.Size() < sizeof(TCodeHeaderShort))
        return false;
    TCodeHeaderShort header;
    ReadCodeHeaderShortFromStream(Image, header);
    return IsCodeHeaderValid(header);
}

// Sums bytes 16 up to size - 1, indexed from 0 at byte 16, with at most ProgramChecksumMaxBytes of
// them. A size of 16 or less gives 0.
std::uint16_t ProgramChecksum(const TMemoryStream& Image, std::uint32_t Magic) {
    std::int64_t size = ProgramSize(Image, Magic);
    if (size <= 16)
        return 0;
    auto count = std::min(static_cast<std::size_t>(size - 16), ProgramChecksumMaxBytes);
    return StreamChecksum(Image, 16, count);
}

bool VerifyProgramImage(const TMemoryStream& Image) {
    if (!HasCodeHeader(Image))
        return false;
    TCodeHeaderShort header;
    ReadCodeHeaderShortFromStream(Image, header);
    // A blank crc means no checksum is kept, so the image passes unchecked.
    if (header.crc == CodeHeaderBlank)
        return true;
    // A size the checksum cannot cover is refused rather than summed in part.
    if (ProgramSize(Image, header.magic) - 16 > static_cast<std::int64_t>(ProgramChecksumMaxBytes))
        return false;
    return ProgramChecksum(Image, header.magic) == header.crc;
}

void WriteCodeHeaderShort(TMemoryStream& Stream, const TCodeHeaderShort& Header) {
    WriteHeaderAt(Stream, 0, Header);
}

// Does nothing unless the image verifies. Afterwards the image carries a neutralised header, and
// the real header goes into HeaderStream with empty = 0, the date and the checksum. The checksum
// is taken before the image's header is overwritten.
void StampProgramImage(TMemoryStream& Image, TMemoryStream& HeaderStream, std::uint32_t DosDateTime) {
    if (!VerifyProgramImage(Image))
        return;
    TCodeHeaderShort original;
    ReadCodeHeaderShortFromStream(Image, original);

    TCodeHeaderShort blank = original;
    NeutraliseShortHeader(blank);

    TCodeHeaderShort finalHeader = original;
    finalHeader.empty = 0;
    finalHeader.transfer_date = static_cast<std::int32_t>(DosDateTime);
    finalHeader.crc = ProgramChecksum(Image, original.magic);

    WriteCodeHeaderShort(Image, blank);
    WriteCodeHeaderShort(HeaderStream, finalHeader);
}

bool CompareProgramImages(TMemoryStream& ImageA, TMemoryStream& ImageB) {
    // Writing the header can grow an image shorter than 16 bytes; see CompareKernelImages.
    if (ImageA.Size() != ImageB.Size())
        return false;
    // Both images keep their neutralised headers after the call.
    for (TMemoryStream* image : {&ImageA, &ImageB}) {
        TCodeHeaderShort header;
        ReadCodeHeaderShortFromStream(*image, header);
        NeutraliseShortHeader(header);
        WriteCodeHeaderShort(*image, header);
    }
    return CompareStreams(ImageA, ImageB);
}

// --- what an image must pass before it is written into a controller ---

std::uint64_t KernelImageLength(const TKernelHeader& Header) {
    if (IsOldKernelHeader(Header))
        return static_cast<std::uint32_t>(Header.plc_head_adr) & 0xFFFF;
    return static_cast<std::uint32_t>(Header.size);
}

// Tests run in order: a valid header, length within KernelImageMaxSize, exact length, then
// checksum. The first failure is reported with its expected and found values.
TImageTest TestKernelImage(const TMemoryStream& Image) {
    TImageTest test;
    if (!HasKernelHeader(Image)) {
        test.Fault = TImageFault::Header;
        return test;
    }
    const std::size_t position = KernelHeaderPos(Image);
    TKernelHeader header;
    ReadHeaderAt(Image, position, header);
    const std::uint64_t length = KernelImageLength(header);
    if (length > KernelImageMaxSize) {
        test.Fault = TImageFault::Header;
        return test;
    }
    if (Image.Size() != length) {
        test.Fault = TImageFault::Length;
        test.Expected = length;
        test.Found = Image.Size();
        return test;
    }
    const std::uint16_t checksum = KernelChecksum(Image);
    if (checksum != header.crc) {
        test.Fault = TImageFault::Checksum;
        test.Expected = header.crc;
        test.Found = checksum;
        return test;
    }
    // Bytes past the 16-bit cut of KernelChecksum are reported as unchecked. Example: a rest of
    // 0x12345 gives Unchecked = 0x10000.
    const std::uint64_t rest = length - position - 16;
    test.Unchecked = rest - (rest & 0xFFFF);
    return test;
}

std::uint32_t ProgramHeaderAddressOf(const TKernelHeader& Header) {
    // Only a new header with a model of at least KernelModelNewMin supplies its own address; every
    // other header uses ProgramBaseAddressOld.
    const bool newer = Header.magic == KernelMagicNew && Header.model >= KernelModelNewMin;
    return newer ? static_cast<std::uint32_t>(Header.plc_head_adr) : ProgramBaseAddressOld;
}

// The sum is taken in 64 bits, so a large file_adr plus the table size cannot wrap.
std::uint64_t FileTableEnd(const TCodeHeader& Header) {
    return std::uint64_t{static_cast<std::uint32_t>(Header.file_adr)} +
           std::uint64_t{Header.file_count} * CodeFileEntrySize;
}

std::uint32_t ProgramLengthWithFiles(std::uint32_t HeaderAddress, std::uint32_t FilesEnd,
                                     std::uint64_t TableEnd) {
    // When FilesEnd is below HeaderAddress the unsigned difference wraps past the ceiling, which
    // then gives ProgramLengthCeiling. Example: HeaderAddress 0x1000, FilesEnd 0x3000 gives
    // 0x2000; a table ending at 0x3400 gives 0x2400 instead.
    const std::uint32_t size = FilesEnd - HeaderAddress;
    if (FilesEnd == 0 || size > ProgramLengthCeiling)
        return ProgramLengthCeiling;
    if (TableEnd <= FilesEnd)
        return size;
    return static_cast<std::uint32_t>(
        std::min<std::uint64_t>(TableEnd - HeaderAddress, ProgramLengthCeiling));
}

TImageTest TestProgramImage(const TMemoryStream& Image, std::uint32_t HeaderAddress) {
    TImageTest test;
    // The header is zero-initialised and read before the size check; a short image then fails on
    // that check.
    TCodeHeader header{};
    ReadCodeHeaderFromStream(Image, header);
    if (Image.Size() < sizeof(TCodeHeader) || !IsProgramLoaded(header.empty, header.magic)) {
        test.Fault = TImageFault::Header;
        return test;
    }
    const std::uint64_t length = Image.Size();
    const auto lengthFault = [&test, length](std::uint64_t Expected) {
        test.Fault = TImageFault::Length;
        test.Expected = Expected;
        test.Found = length;
        return test;
    };
    const std::int64_t codeSize = ProgramSize(Image, header.magic);
    // The code must cover at least the full header and must not reach past the image.
    if (codeSize < static_cast<std::int64_t>(sizeof(TCodeHeader)) ||
        static_cast<std::uint64_t>(codeSize) > length)
        return lengthFault(static_cast<std::uint64_t>(std::max<std::int64_t>(codeSize, 0)));
    if (header.crc != CodeHeaderBlank) {
        const std::uint16_t checksum = ProgramChecksum(Image, header.magic);
        if (checksum != header.crc) {
            test.Fault = TImageFault::Checksum;
            test.Expected = header.crc;
            test.Found = checksum;
            return test;
        }
    }

    // The length a program read gives: the code alone, or up to the furthest end of a file.
    std::uint64_t expected = static_cast<std::uint64_t>(codeSize);
    if (header.file_count != 0) {
        const std::uint64_t table = static_cast<std::uint32_t>(header.file_adr);
        const std::uint64_t tableSize = std::uint64_t{header.file_count} * CodeFileEntrySize;
        // The file table is located relative to HeaderAddress and must lie wholly inside the
        // image.
        if (table < HeaderAddress || table - HeaderAddress + tableSize > length) {
            test.Fault = TImageFault::FileTable;
            test.Expected = table;
            test.Found = HeaderAddress;
            return test;
        }
        const std::size_t at = static_cast<std::size_t>(table - HeaderAddress);
        std::uint32_t end = 0;
        for (std::size_t i = 0; i < header.file_count; ++i) {
            const std::size_t entry = at + i * CodeFileEntrySize;
            // Each entry's 32-bit values at offsets 34 and 38 are added. Sums with the top bit set
            // are skipped, and the largest remaining sum is taken as the end of the files.
            const std::uint32_t sum = Image.ReadU32At(entry + 34) + Image.ReadU32At(entry + 38);
            if ((sum & 0x80000000u) == 0 && sum > end)
                end = sum;
        }
        expected = ProgramLengthWithFiles(HeaderAddress, end, table + tableSize);
    }
    if (length != expected)
        return lengthFault(expected);
    // With a blank crc everything past the short header is unchecked; otherwise everything past
    // the code.
    test.Unchecked = header.crc == CodeHeaderBlank ? length - sizeof(TCodeHeaderShort)
                                                   : length - static_cast<std::uint64_t>(codeSize);
    return test;
}

// --- helpers of the transfers ---

bool CompareStreams(const TMemoryStream& A, const TMemoryStream& B) {
    return A.Bytes() == B.Bytes();
}

// One bit per 64 KB block touched, starting at bit 2. Example: Length 0x18000 gives 2 blocks and
// mask 0x0C; Length 0 gives 0x04. Negative lengths and lengths of six blocks or more give 0.
std::uint8_t FlashBlockMask(std::int32_t Length) {
    constexpr std::int32_t BlockSize = 0x10000;
    if (Length < 0 || Length >= 6 * BlockSize)
        return 0;
    int blocks = Length / BlockSize + 1;
    return static_cast<std::uint8_t>(((1u << blocks) - 1) << 2);
}

// --- DOS date-times ---

std::uint32_t EncodeDosDateTime(int Year, int Month, int Day, int Hour, int Minute, int Second) {
    // Only the year is range-checked; the other fields are masked, not validated, and seconds are
    // halved, so 59 is stored as 29.
    if (Year < 1980 || Year > 2107)
        return 0;
    return (static_cast<std::uint32_t>(Year - 1980) << 25) | (static_cast<std::uint32_t>(Month & 15) << 21) |
           (static_cast<std::uint32_t>(Day & 31) << 16) | (static_cast<std::uint32_t>(Hour & 31) << 11) |
           (static_cast<std::uint32_t>(Minute & 63) << 5) | static_cast<std::uint32_t>((Second / 2) & 31);
}

namespace {

struct TDosParts {
    int year, month, day, hour, minute, second;
};

TDosParts SplitDosDateTime(std::uint32_t Value) {
    // Seconds come back doubled, so an odd second is lost in a round trip.
    return {static_cast<int>(Value >> 25) + 1980, static_cast<int>((Value >> 21) & 15),
            static_cast<int>((Value >> 16) & 31), static_cast<int>((Value >> 11) & 31),
            static_cast<int>((Value >> 5) & 63),  static_cast<int>(Value & 31) * 2};
}

int DaysInMonth(int Year, int Month) {
    // Gregorian leap rule; Month must be 1..12, which IsValidDosDateTime checks before calling.
    static constexpr int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (Year % 4 == 0 && Year % 100 != 0) || Year % 400 == 0;
    return Month == 2 && leap ? 29 : days[Month - 1];
}

} // namespace

bool IsValidDosDateTime(std::uint32_t DosDateTime) {
    TDosParts p = SplitDosDateTime(DosDateTime);
    if (p.month < 1 || p.month > 12 || p.day < 1 || p.day > DaysInMonth(p.year, p.month))
        return false;
    // Stored seconds reach at most 31 times 2 = 62, so anything above 58 is out of range.
    return p.hour <= 23 && p.minute <= 59 && p.second <= 58;
}

std::string DosDateTimeToText(std::uint32_t DosDateTime) {
    // An invalid value gives InvalidDateText instead of formatted fields.
    if (!IsValidDosDateTime(DosDateTime))
        return std::string(InvalidDateText);
    TDosParts p = SplitDosDateTime(DosDateTime);
    char text[32];
    std::snprintf(text, sizeof(text), "%04d-%02d-%02d %02d:%02d:%02d", p.year, p.month, p.day, p.hour,
                  p.minute, p.second);
    return text;
}

} // namespace torvi
