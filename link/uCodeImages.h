#pragma once

// Kernel and program images: byte-exact copies of a controller's kernel and code memory, held in memory
// streams and saved as backup files. These free functions find and check the headers inside them, compute
// the kernel and program checksums, stamp images before an upload and compare images with the fields that
// change on every upload neutralised. Reads past the end of an image read zeros; nothing reads or writes
// outside a stream's buffer whatever an image or header claims (writing a header into an image shorter
// than the header's place grows the image).

#include "MemoryStream.h"
#include "hCodeMemory.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace torvi {

// Largest run of program bytes the program checksum covers (total_size - 16): 0xE0000.
inline constexpr std::size_t ProgramChecksumMaxBytes = 0xE0000;
// Code memory that 16-bit page numbers of 256 bytes reach: 16 MB. Beyond it the page numbers wrap to the
// start of code memory.
inline constexpr std::size_t CodeMemoryReach = 0x10000 * 256;
// The longest kernel image: the code memory the page numbers reach from the kernel's start address on
// (16,711,680 bytes). The newer generation's header can name any length in size; a longer kernel could be
// neither read nor written without the page numbers wrapping round onto the loader.
inline constexpr std::size_t KernelImageMaxSize = CodeMemoryReach - KernelBaseAddress;

// --- kernel images ---

// 288 when the 122 bytes at 288 carry the older generation's magic and model, else 1024.
std::size_t KernelHeaderPos(const TMemoryStream& Image);
// The 122 bytes at KernelHeaderPos into Header.
void ReadKernelHeaderFromStream(const TMemoryStream& Image, TKernelHeader& Header);
// Older generation (magic 27182, model 4) with a non-zero image length in plc_head_adr's low 16 bits,
// or newer generation (magic 27183, model >= 10) with a non-zero size.
bool IsKernelHeaderValid(const TKernelHeader& Header);
// The image holds a whole header at its header position and that header is valid.
bool HasKernelHeader(const TMemoryStream& Image);
// Sum of bytes 0 .. p - 1 plus the sum of (length - p - 16) mod 65536 bytes from p + 16, p being the
// header position; the first 16 header bytes (crc among them) stay outside.
std::uint16_t KernelChecksum(const TMemoryStream& Image);
// The image's length equals the length its header gives (taken on 16 bits, 0 fails) and its checksum
// equals the header's crc.
bool VerifyKernelImage(const TMemoryStream& Image);
// Writes Header at the image's header position, computes the checksum of the image as it now is, stores
// it in Header.crc and writes the header once more.
void WriteKernelHeader(TMemoryStream& Image, TKernelHeader& Header);
// For a kernel of either generation: size := the image length, transfer := DosDateTime, new crc. An
// image whose header has neither kernel magic stays as it is.
void StampKernelImage(TMemoryStream& Image, std::uint32_t DosDateTime);
// True when the two images are identical once NAD_Alias and transfer are 0 in both (and crc renewed).
// Both images are changed when their lengths are equal; images of different lengths are never identical.
bool CompareKernelImages(TMemoryStream& ImageA, TMemoryStream& ImageB);

// --- program images ---

// The first 16 bytes of the image.
void ReadCodeHeaderShortFromStream(const TMemoryStream& Image, TCodeHeaderShort& Header);
// The first 114 bytes of the image.
void ReadCodeHeaderFromStream(const TMemoryStream& Image, TCodeHeader& Header);
// Blank (empty = magic = 0xFFFF), or empty 0 with magic 93353 or 31416.
bool IsCodeHeaderValid(const TCodeHeaderShort& Header);
// A program header describing a loaded program: empty 0 with magic 93353 or 31416.
bool IsProgramLoaded(std::uint16_t Empty, std::uint32_t Magic);
// At least 16 bytes with an acceptable short header.
bool HasCodeHeader(const TMemoryStream& Image);
// Sum over bytes 16 .. size - 1, size being the u16 at byte 16 when Magic is 93353, else the i32 there;
// 0 for a size of 16 or less. At most ProgramChecksumMaxBytes bytes are summed.
std::uint16_t ProgramChecksum(const TMemoryStream& Image, std::uint32_t Magic);
// HasCodeHeader, and crc 0xFFFF or crc = ProgramChecksum with the header's magic. A checksummed header
// whose size exceeds what the checksum can cover fails.
bool VerifyProgramImage(const TMemoryStream& Image);
// Writes the 16 bytes of Header at position 0.
void WriteCodeHeaderShort(TMemoryStream& Stream, const TCodeHeaderShort& Header);
// For an image that passes VerifyProgramImage: its short header is blanked (empty, magic, crc 0xFFFF,
// transfer_date all ones) and the final header (empty 0, transfer_date := DosDateTime, crc := the
// checksum) is written at position 0 of HeaderStream. Otherwise neither stream changes.
void StampProgramImage(TMemoryStream& Image, TMemoryStream& HeaderStream, std::uint32_t DosDateTime);
// True when the two images are identical once empty, magic, crc and transfer_date are neutralised.
// Both images are changed when their lengths are equal; images of different lengths are never identical.
bool CompareProgramImages(TMemoryStream& ImageA, TMemoryStream& ImageB);

// --- what an image must pass before it is written into a controller ---

// Longest program with its file system that a program read takes (a longer one is cut there).
inline constexpr std::uint32_t ProgramLengthCeiling = 0xE0000;
// Bytes of one entry of a program's file table.
inline constexpr std::size_t CodeFileEntrySize = 46;

// The code address just behind a program's file table.
std::uint64_t FileTableEnd(const TCodeHeader& Header);
// The length of a program read together with its file system, from the program header at HeaderAddress:
// up to FilesEnd, the furthest end of a file (ends of 2 GB and more left out, 0 when none is left), or
// ProgramLengthCeiling when FilesEnd is 0 or lies before the header or more than the ceiling beyond it.
// A file table that ends behind the files (TableEnd) belongs to the file system as much as the files do:
// the length then reaches to the table's end, at most to the ceiling.
std::uint32_t ProgramLengthWithFiles(std::uint32_t HeaderAddress, std::uint32_t FilesEnd,
                                     std::uint64_t TableEnd);

// What the image rules found wrong with an image.
enum class TImageFault : std::uint8_t {
    None,
    Header,    // kernel: no whole, valid header; program: its header describes no loaded program
    Length,    // the image is not as long as its header (and a program's file table) says
    Checksum,  // the image's checksum is not its header's crc
    FileTable, // program: the file table does not lie within the image
};

struct TImageTest {
    TImageFault Fault = TImageFault::None;
    // Length: the length the header gives, and the image's. Checksum: the header's crc, and the image's
    // checksum. FileTable: the table's code address, and the code addresses the image covers from.
    std::uint64_t Expected = 0;
    std::uint64_t Found = 0;
    // Bytes of an image that passed which no checksum covers: what the rules cannot test (the header
    // fields outside the kernel checksum not counted).
    std::uint64_t Unchecked = 0;

    bool Passed() const { return Fault == TImageFault::None; }
};

// The length of the kernel image that a valid kernel header describes: the low 16 bits of plc_head_adr
// for the older generation, size (as an unsigned 32-bit number) for every other kernel.
std::uint64_t KernelImageLength(const TKernelHeader& Header);
// The tests the image rules make of a kernel image: a whole, valid header that describes a kernel code
// memory can hold (at most KernelImageMaxSize bytes); the image as long as the header gives (the older
// generation: the low 16 bits of plc_head_adr, so never 64 KB or more; the newer generation: size, all 32
// bits of it); the kernel checksum equal to crc. The checksum's second run is taken on 16 bits, so of a
// newer-generation image of 64 KB or more the checksum leaves the last
// ((length - p - 16) div 65536) * 65536 bytes uncovered (Unchecked), p being the header's position. The
// 16 header bytes from the position on (versions, magic, crc, size, transfer) are outside the checksum
// in every image.
TImageTest TestKernelImage(const TMemoryStream& Image);
// The code address of the program header that the kernel with this header names: plc_head_adr for the
// newer generation, 0x20000 for every other kernel.
std::uint32_t ProgramHeaderAddressOf(const TKernelHeader& Header);
// The tests the image rules make of a program image that is to lie at code address HeaderAddress: a
// header that describes a loaded program (a blank one, which no program read gives, fails); the code
// (total_size, with magic 93353 its low 16 bits) at least a whole header long and within the image; crc
// 0xFFFF or the program checksum; the file table within the image; and the image exactly as long as a
// program read of it gives (ProgramLengthWithFiles; the code alone without a file table). Unchecked: the file
// system behind the code, and with crc 0xFFFF the code too.
TImageTest TestProgramImage(const TMemoryStream& Image, std::uint32_t HeaderAddress);

// --- helpers of the transfers ---

// Equal lengths and equal bytes.
bool CompareStreams(const TMemoryStream& A, const TMemoryStream& B);
// Flash blocks of 64 KB that a program image of Length bytes occupies, from block 2 on (bit k = block
// k); 0 for 393216 bytes or more and for a negative length.
std::uint8_t FlashBlockMask(std::int32_t Length);

// --- DOS date-times (seconds / 2, minutes, hours in the low word; day, month, year - 1980 above) ---
// (The current local date-time as a DOS date-time is DosDateTimeNow of the zip container.)

inline constexpr std::string_view InvalidDateText = "invalid date";

// Packs a date and time (year 1980 .. 2107); seconds are halved.
std::uint32_t EncodeDosDateTime(int Year, int Month, int Day, int Hour, int Minute, int Second);
// A real calendar date (day within its month) with hours 0-23, minutes 0-59, seconds 0-58.
bool IsValidDosDateTime(std::uint32_t DosDateTime);
// "yyyy-mm-dd hh:nn:ss", or InvalidDateText for a value that is no valid DOS date-time (an erased field,
// 0, a day 31 of a 30-day month ...). Never throws.
std::string DosDateTimeToText(std::uint32_t DosDateTime);

} // namespace torvi
