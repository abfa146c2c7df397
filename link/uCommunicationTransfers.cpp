// TCommunicator: memory transfers. Code memory goes in 256-byte pages, data memory in 500-byte blocks; on
// top of them the kernel and program reads and writes.

#include "MemoryStream.h"
#include "hCodeMemory.h"
#include "uCodeImages.h"
#include "uCommunicationPrivate.h"
#include "uZipFile.h"

#include <algorithm>
#include <cstring>
#include <functional>

namespace torvi {

namespace {

constexpr std::int64_t CodePageSize = 256;
constexpr std::int64_t DataBlockSize = 500;
// 16-bit page numbers reach 16 MB of code memory and 16-bit data addresses 64 KB of data memory; a read
// of more would only read the same memory again, so a size beyond that (from a damaged header or file
// table) is refused instead of filling memory.
constexpr std::int64_t MaxCodeRead = 65536 * CodePageSize;
constexpr std::int64_t MaxDataRead = 65536;
// Confirming requests shorten a whole page or block by 1 to this many bytes, so that the answers of
// confirmations close to each other differ in length.
constexpr std::uint32_t ConfirmLengths = 64;

// Saves WaitTime and NoRetires, sets the values of a flash erase, and restores them at its end.
class TFlashTiming {
public:
    TFlashTiming(TCommunicator& Comm, int Retries)
        : fComm(Comm), fWaitTime(Comm.WaitTime()), fNoRetries(Comm.NoRetires()) {
        fComm.SetWaitTime(1000);
        fComm.SetNoRetires(Retries);
    }
    ~TFlashTiming() {
        fComm.SetWaitTime(fWaitTime);
        fComm.SetNoRetires(fNoRetries);
    }
    TFlashTiming(const TFlashTiming&) = delete;
    TFlashTiming& operator=(const TFlashTiming&) = delete;

private:
    TCommunicator& fComm;
    int fWaitTime;
    int fNoRetries;
};

// The raw memory commands: request data 16-bit page or address, 16-bit count, then (writes) the bytes.
void PutWhereAndCount(std::uint8_t* Data, std::uint16_t Where, std::uint16_t Count) {
    Data[0] = static_cast<std::uint8_t>(Where);
    Data[1] = static_cast<std::uint8_t>(Where >> 8);
    Data[2] = static_cast<std::uint8_t>(Count);
    Data[3] = static_cast<std::uint8_t>(Count >> 8);
}

std::vector<std::uint8_t> WhereAndCount(std::uint16_t Where, std::uint16_t Count) {
    std::vector<std::uint8_t> data(4);
    PutWhereAndCount(data.data(), Where, Count);
    return data;
}

// The reply bytes go into Buffer; true when they are at least Count. Unit is the bytes one step of Where
// addresses (256 for code pages, 1 for data bytes). A read that must be confirmed (see ReadExact) is
// confirmed with a read of another length from the same place: a longer one within the same page covers
// all the bytes of a code read shorter than a page; otherwise a shorter one covers all but the last few,
// and the repeat of the read must agree with it.
bool ReadMemory(TCommunicator& Comm, std::uint8_t Command, std::uint16_t Where, std::uint16_t Count,
                TABusFrameBuffer& Buffer, std::uint32_t Unit) {
    TExactRead read;
    read.Main = {Command, WhereAndCount(Where, Count), Count};
    read.Variant = [=](std::uint32_t Shift, TReadRequest& Variant, std::size_t& Overlap) {
        std::uint32_t length = 0;
        if (Unit > 1 && Count + 1u < Unit) // never a whole page: the length of most answers
            length = Count + 1u + Shift % (Unit - 1u - Count);
        else if (Count >= 2)
            length = Count - 1u - Shift % std::min<std::uint32_t>(Count - 1u, ConfirmLengths);
        else if (Unit == 1 && Where < 0xFFFF)
            length = 2;
        if (length == 0 || length == Count)
            return false;
        Variant = {Command, WhereAndCount(Where, static_cast<std::uint16_t>(length)), length};
        Overlap = std::min<std::size_t>(length, Count);
        return true;
    };
    std::size_t n = 0;
    if (!TCommPrivate::ReadExact(Comm, read, Buffer, n))
        return false;
    return Count <= n;
}

bool WriteMemory(TCommunicator& Comm, std::uint8_t Command, std::uint16_t Where, std::uint16_t Count,
                 const std::uint8_t* Bytes) {
    if (Count > ABusMaxRequestData - 4) {
        TCommPrivate::SetLastErrorCode(Comm, ecBadParams);
        return false;
    }
    std::uint8_t data[ABusMaxRequestData];
    PutWhereAndCount(data, Where, Count);
    if (Count > 0)
        std::memcpy(data + 4, Bytes, Count);
    return Comm.SendRequest(Command, data, 4u + Count);
}

// One piece of a read: its length and the first of its bytes that belongs to the stream.
struct TPiece {
    std::int64_t length;
    std::int64_t keepFrom;
};

// Sends the whole stream (from its first byte, whatever its position) in pieces of PieceSize bytes, the
// last one shorter, through Write(piece index, length, bytes). A progress step (pieces done, piece count,
// stream size) follows every attempt, a failed one included; a failed write or a cancel ends the loop.
bool SendInPieces(TCommunicator& Comm, const TMemoryStream& Stream, std::int64_t PieceSize,
                  const std::function<bool(std::int64_t, std::uint16_t, const std::uint8_t*)>& Write) {
    const auto size = static_cast<std::int64_t>(Stream.Size());
    const std::int64_t pieces = (size + PieceSize - 1) / PieceSize;
    bool ok = true;
    bool cancel = false;
    std::int64_t i = 0;
    while (ok && i < pieces && !cancel) {
        const std::int64_t length = i == pieces - 1 ? size - (pieces - 1) * PieceSize : PieceSize;
        ok = Write(i, static_cast<std::uint16_t>(length), Stream.Data() + i * PieceSize);
        if (ok)
            ++i;
        TCommPrivate::DoProgress(Comm, static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(pieces),
                                 static_cast<std::uint32_t>(size), cancel);
    }
    TCommPrivate::ResetProgress(Comm);
    return ok && !cancel;
}

// Reads Pieces pieces into Stream: piece i has the length PieceOf(i) gives and is read into a cleared
// buffer by Read (a piece of length 0 needs no request); its bytes from keepFrom on are appended. A failed
// read ends the loop at once; every piece read is followed by a progress step (pieces done, piece count,
// Total). On success the stream's position is 0.
bool ReadInPieces(TCommunicator& Comm, TMemoryStream& Stream, std::int64_t Pieces, std::int32_t Total,
                  const std::function<TPiece(std::int64_t)>& PieceOf,
                  const std::function<bool(std::int64_t, std::uint16_t, TABusFrameBuffer&)>& Read) {
    bool ok = true;
    bool cancel = false;
    std::int64_t i = 0;
    TABusFrameBuffer buffer;
    if (Total > 0)
        Stream.Bytes().reserve(Stream.Bytes().size() + static_cast<std::size_t>(Total));
    while (ok && i < Pieces && !cancel) {
        const TPiece piece = PieceOf(i);
        buffer.fill(0);
        if (piece.length > 0)
            ok = Read(i, static_cast<std::uint16_t>(piece.length), buffer);
        if (!ok)
            break;
        if (piece.length > piece.keepFrom)
            Stream.Write(buffer.data() + piece.keepFrom,
                         static_cast<std::size_t>(piece.length - piece.keepFrom));
        ++i;
        TCommPrivate::DoProgress(Comm, static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(Pieces),
                                 static_cast<std::uint32_t>(Total), cancel);
    }
    TCommPrivate::ResetProgress(Comm);
    if (!ok || cancel)
        return false;
    Stream.Seek(0);
    return true;
}

// The length of the code alone from a code header; false for a header without a loaded program.
bool CodeSize(const TCodeHeader& Header, std::uint32_t& Size) {
    if (Header.empty != 0)
        return false;
    if (Header.magic == ProgramMagic32) {
        Size = static_cast<std::uint32_t>(Header.total_size);
        return true;
    }
    if (IsProgramLoaded(Header.empty, Header.magic)) { // the 16-bit size variant
        Size = static_cast<std::uint32_t>(Header.total_size) & 0xFFFF;
        return true;
    }
    return false;
}

// The greatest end address (address + size) over all entries of the file table; sums of 2^31 or more
// are ignored.
std::uint32_t FileSystemEnd(const TMemoryStream& Table, std::size_t Count) {
    std::uint32_t end = 0;
    for (std::size_t i = 0; i < Count; ++i) {
        const std::size_t entry = i * FileEntrySize;
        const std::uint32_t sum = Table.ReadU32At(entry + 34) + Table.ReadU32At(entry + 38);
        if ((sum & 0x80000000u) == 0 && sum > end)
            end = sum;
    }
    return end;
}

// The program length with the file system. Fails (instead of answering the code size) when the file
// table or the program header address cannot be read, so that a program read never silently lacks its
// file system.
bool SizeIncludingFileSystem(TCommunicator& Comm, const TCodeHeader& Header, std::uint32_t& Size) {
    std::uint32_t codeSize = 0;
    if (!CodeSize(Header, codeSize)) {
        Size = 0;
        return true;
    }
    if (Header.file_count == 0) {
        Size = codeSize;
        return true;
    }
    TMemoryStream table;
    if (!Comm.ReadCodeToStream(Header.file_adr, static_cast<std::int32_t>(Header.file_count * FileEntrySize),
                               &table))
        return false;
    const std::uint32_t end = FileSystemEnd(table, Header.file_count);
    std::uint32_t plcHeaderAddr = 0;
    if (!TCommPrivate::QueryPlcHeaderAddr(Comm, plcHeaderAddr))
        return false;
    Size = ProgramLengthWithFiles(plcHeaderAddr, end, FileTableEnd(Header));
    return true;
}

// The longest kernel image whose length its header can hold.
constexpr std::size_t KernelCheckableSize = 0xFFFF;

// Runs Read into Stream. With a fixed local port every answer Read takes is clean or confirmed already;
// the image is also checked against its own checksum (Verify). An image that fails it is read once more
// with every answer confirmed: that image is taken when it passes, or when it equals the first one (the
// controller's image itself fails its checksum); otherwise the read fails with ecUnmatchedAnswers.
bool ReadChecked(TCommunicator& Comm, TMemoryStream& Stream, const std::function<bool(TMemoryStream&)>& Read,
                 const std::function<bool(const TMemoryStream&)>& Verify) {
    if (!Read(Stream))
        return false;
    if (!TCommPrivate::FixedLocalPort(Comm) || Verify(Stream))
        return true;
    TMemoryStream again;
    bool read = false;
    {
        TConfirmAll confirmAll(Comm);
        read = Read(again);
    }
    if (!read) {
        Stream.Clear();
        return false;
    }
    if (Verify(again) || CompareStreams(again, Stream)) {
        Stream = std::move(again);
        Stream.Seek(0);
        return true;
    }
    Stream.Clear();
    TCommPrivate::SetLastErrorCode(Comm, ecUnmatchedAnswers);
    return false;
}

} // namespace

bool TCommunicator::ReadCodeHeaderBytes(std::int32_t Count, TMemoryStream& Stream) {
    TProgressOff progressOff(*this);
    std::uint32_t address = 0;
    if (!QueryPlcHeaderAddr(address))
        return false;
    return ReadCodeToStream(static_cast<std::int32_t>(address), Count, &Stream);
}

// -- raw commands ---------------------------------------------------------------------------------------

bool TCommunicator::ReadCode(std::uint16_t page, std::uint16_t count, TABusFrameBuffer& buffer) {
    return ReadMemory(*this, cmdReadCode, page, count, buffer, static_cast<std::uint32_t>(CodePageSize));
}

bool TCommunicator::WriteCode(std::uint16_t page, std::uint16_t count, const std::uint8_t* bytes) {
    return WriteMemory(*this, cmdWriteCode, page, count, bytes);
}

bool TCommunicator::ReadData(std::uint16_t address, std::uint16_t count, TABusFrameBuffer& buffer) {
    return ReadMemory(*this, cmdReadData, address, count, buffer, 1);
}

bool TCommunicator::WriteData(std::uint16_t address, std::uint16_t count, const std::uint8_t* bytes) {
    return WriteMemory(*this, cmdWriteData, address, count, bytes);
}

// -- stream loops ---------------------------------------------------------------------------------------

bool TCommunicator::SendCodeStream(std::uint32_t Address, const TMemoryStream& DataStream) {
    const std::uint32_t first = Address >> 8;
    return SendInPieces(*this, DataStream, CodePageSize,
                        [this, first](std::int64_t i, std::uint16_t length, const std::uint8_t* bytes) {
                            return WriteCode(static_cast<std::uint16_t>(first + i), length, bytes);
                        });
}

bool TCommunicator::ReadCodeToStream(std::int32_t Address, std::int32_t size, TMemoryStream* DataStream) {
    if (DataStream == nullptr)
        return false;
    DataStream->Clear();
    if (Address < 0 || size < 0 || size > MaxCodeRead) {
        SetLastErrorCode(ecBadParams);
        return false;
    }
    // Whole pages are asked for; of the first page the bytes before Address are dropped. When the end is
    // page-aligned the last page has length 0 and needs no request.
    const std::int64_t end = static_cast<std::int64_t>(Address) + size;
    const std::int64_t first = Address / CodePageSize;
    const std::int64_t pages = end / CodePageSize - first + 1;
    const std::int64_t skip = Address % CodePageSize;
    return ReadInPieces(
        *this, *DataStream, pages, size,
        [=](std::int64_t i) {
            const std::int64_t length =
                i == pages - 1 ? end - first * CodePageSize - (pages - 1) * CodePageSize : CodePageSize;
            return TPiece{length, i == 0 ? skip : 0};
        },
        [this, first](std::int64_t i, std::uint16_t length, TABusFrameBuffer& buffer) {
            return ReadCode(static_cast<std::uint16_t>(first + i), length, buffer);
        });
}

bool TCommunicator::SendDataStream(std::uint32_t Address, const TMemoryStream& DataStream) {
    return SendInPieces(*this, DataStream, DataBlockSize,
                        [this, Address](std::int64_t i, std::uint16_t length, const std::uint8_t* bytes) {
                            return WriteData(static_cast<std::uint16_t>(Address + i * DataBlockSize), length,
                                             bytes);
                        });
}

bool TCommunicator::ReadDataToStream(std::int32_t Address, std::int32_t size, TMemoryStream* DataStream) {
    if (DataStream == nullptr)
        return false;
    DataStream->Clear();
    if (size < 0 || size > MaxDataRead) {
        SetLastErrorCode(ecBadParams);
        return false;
    }
    const std::int64_t blocks = (size + DataBlockSize - 1) / DataBlockSize;
    return ReadInPieces(
        *this, *DataStream, blocks, size,
        [=](std::int64_t i) {
            return TPiece{i == blocks - 1 ? size - (blocks - 1) * DataBlockSize : DataBlockSize, 0};
        },
        [this, Address](std::int64_t i, std::uint16_t length, TABusFrameBuffer& buffer) {
            return ReadData(static_cast<std::uint16_t>(Address + i * DataBlockSize), length, buffer);
        });
}

// -- kernel and program ---------------------------------------------------------------------------------

bool TCommunicator::ReadKernel(TMemoryStream& Stream) {
    const auto read = [this](TMemoryStream& Image) {
        Image.Clear();
        std::unique_ptr<TKernelHeader> header;
        if (!ReadKernelHeader(header)) {
            // An acknowledged answer that is no valid kernel header.
            if (LastErrorCode() == ecNone)
                SetLastErrorCode(ecNoKernel);
            return false;
        }
        // A kernel longer than the code memory the page numbers reach from its start cannot be; its read
        // would wrap round to the loader.
        const std::uint64_t size = KernelImageLength(*header);
        if (size > KernelImageMaxSize) {
            SetLastErrorCode(ecNoKernel);
            return false;
        }
        return ReadCodeToStream(static_cast<std::int32_t>(KernelBaseAddress), static_cast<std::int32_t>(size),
                                &Image);
    };
    // The kernel header keeps the image's length in 16 bits: a longer image has no checksum test to pass,
    // and its answers were each confirmed already where they were in doubt.
    return ReadChecked(*this, Stream, read, [](const TMemoryStream& Image) {
        return Image.Size() > KernelCheckableSize || VerifyKernelImage(Image);
    });
}

bool TCommunicator::ReadProgram(TMemoryStream& Stream, bool IncludeFileSystem) {
    const auto read = [this, IncludeFileSystem](TMemoryStream& Image) {
        Image.Clear();
        std::unique_ptr<TCodeHeader> header;
        if (!ReadCodeHeader(header))
            return false;
        std::uint32_t size = 0;
        if (!CodeSize(*header, size)) {
            SetLastErrorCode(ecNoProgram);
            return false;
        }
        if (IncludeFileSystem) {
            TProgressOff progressOff(*this);
            if (!SizeIncludingFileSystem(*this, *header, size))
                return false;
        }
        std::uint32_t address = 0;
        if (!QueryPlcHeaderAddr(address))
            return false;
        return ReadCodeToStream(static_cast<std::int32_t>(address), static_cast<std::int32_t>(size), &Image);
    };
    return ReadChecked(*this, Stream, read,
                       [](const TMemoryStream& Image) { return VerifyProgramImage(Image); });
}

std::uint32_t TCommunicator::GetTotalProgSizeIncludingFileSystem(const TCodeHeader& CodeHeader) {
    TProgressOff progressOff(*this);
    std::uint32_t size = 0;
    if (SizeIncludingFileSystem(*this, CodeHeader, size))
        return size;
    // The file system could not be measured: the code alone.
    CodeSize(CodeHeader, size);
    return size;
}

std::uint32_t TCommunicator::GetTotalProgSizeIncludingFileSystem() {
    std::unique_ptr<TCodeHeader> header;
    if (!ReadCodeHeader(header))
        return 0;
    return GetTotalProgSizeIncludingFileSystem(*header);
}

bool TCommunicator::WrittenAsMeant(std::uint32_t Address, const TMemoryStream& Meant) {
    if (!FixedLocalPort())
        return true;
    // The sends wrote from the start of Address's page on.
    TMemoryStream back;
    if (!ReadCodeToStream(static_cast<std::int32_t>(Address & ~0xFFu),
                          static_cast<std::int32_t>(Meant.Size()), &back))
        return false;
    if (CompareStreams(back, Meant))
        return true;
    SetLastErrorCode(ecUnmatchedAnswers);
    return false;
}

bool TCommunicator::WriteKernel(const TMemoryStream& Stream) {
    TLoaderHeader loader;
    if (!ReadLoaderHeader(loader))
        return false;
    // While the loader runs the controller answers to its serial number; its IP address stays known.
    const int savedNAD = TorviNAD();
    const std::string savedIP = TorviIP();
    SetTorviNAD(loader.serial);
    SetTorviIP(savedIP);

    IsTorvi3();
    StartLoader();
    bool ok;
    {
        TFlashTiming timing(*this, 10);
        ok = FlashInit(2, 1);
    }
    if (ok)
        ok = SendCodeStream(KernelBaseAddress, Stream);
    if (ok)
        ok = StartKernel();
    if (ok && FixedLocalPort()) {
        // The acknowledgements may have answered other requests: the controller must run its kernel, and
        // that kernel must be the one meant. The started kernel answers to the alias its header names, or
        // else to the address the controller had before.
        TKernelHeader header;
        ReadKernelHeaderFromStream(Stream, header);
        SetTorviNAD(header.NAD_Alias != 0 ? static_cast<int>(header.NAD_Alias) : savedNAD);
        SetTorviIP(savedIP);
        TSysStatus sysStatus = ssNone;
        TStateStatus plcStatus = psNone;
        ok = ReadStatus(sysStatus, plcStatus);
        if (ok && sysStatus != ssKernel) {
            SetLastErrorCode(ecUnmatchedAnswers);
            ok = false;
        }
        if (ok)
            ok = WrittenAsMeant(KernelBaseAddress, Stream);
    }

    SetTorviNAD(savedNAD);
    SetTorviIP(savedIP);
    return ok;
}

bool TCommunicator::WriteProgram(TMemoryStream& Stream) {
    if (!StartKernel())
        return false;
    // The image goes out with a blank header; its final header follows in a send of its own, so the
    // controller holds a valid program header only once everything else is written.
    TMemoryStream finalHeader;
    StampProgramImage(Stream, finalHeader, DosDateTimeNow());
    // What the controller is to hold afterwards, for the check of a fixed local port.
    TMemoryStream meant;
    if (FixedLocalPort()) {
        meant = Stream;
        const std::size_t count = std::min(finalHeader.Size(), meant.Size());
        std::copy_n(finalHeader.Data(), count, meant.Bytes().begin());
    }

    // A failed generation query must not be taken for the older generation: that would erase and write
    // flash blocks at the older generation's program address. With a fixed local port the answer was
    // confirmed, and one that is no valid kernel header tells no generation.
    TKernelHeader kernel;
    if (!ReadKernelHeaderAnswer(kernel))
        return false;
    if (FixedLocalPort() && !IsKernelHeaderValid(kernel)) {
        SetLastErrorCode(ecNoKernel);
        return false;
    }

    if (IsNewKernelHeader(kernel)) {
        {
            TFlashTiming timing(*this, 10);
            FlashInit(4, 1);
        }
        // The program header address is asked before each send; an answer that names none stops the
        // upload instead of writing anywhere else, and with a fixed local port the second answer must
        // name the address of the first.
        std::uint32_t address = 0;
        if (!QueryNewPlcHeaderAddr(address) || !SendCodeStream(address, Stream))
            return false;
        std::uint32_t headerAddress = 0;
        if (!QueryNewPlcHeaderAddr(headerAddress))
            return false;
        if (FixedLocalPort() && headerAddress != address) {
            SetLastErrorCode(ecUnmatchedAnswers);
            return false;
        }
        return SendCodeStream(headerAddress, finalHeader) && WrittenAsMeant(address, meant);
    }

    bool ok;
    {
        TFlashTiming timing(*this, 3);
        ok = FlashInit(FlashBlockMask(static_cast<std::int32_t>(Stream.Size())), 1);
    }
    if (ok)
        ok = SendCodeStream(ProgramBaseAddressOld, Stream);
    if (ok)
        ok = SendCodeStream(ProgramBaseAddressOld, finalHeader);
    return ok && WrittenAsMeant(ProgramBaseAddressOld, meant);
}

} // namespace torvi
