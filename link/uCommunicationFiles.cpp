// The controller's file system: a table of named files behind the program in code memory, and the
// allocation list "alc.zip" among them.

#include "MemoryStream.h"
#include "TextUtils.h"
#include "hCodeMemory.h"
#include "uCodeImages.h"
#include "uCommunicationPrivate.h"
#include "uTorviVars.h"
#include "uZipFile.h"

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace torvi {

namespace {

// One entry of the file table: name (32 bytes, not terminated), name length (u16), address (i32),
// size (i32), reserved (4 bytes).
constexpr std::size_t kFileEntrySize = FileEntrySize;
constexpr std::size_t kFileNameField = 32;
constexpr std::size_t kNameLengthOffset = 32;
constexpr std::size_t kAddressOffset = 34;
constexpr std::size_t kSizeOffset = 38;

const std::string kAlcFileName = "alc.zip";

// Code memory is addressed in 16-bit page numbers of 256 bytes; nothing lies beyond that.
constexpr std::int64_t kCodeAddressSpace = std::int64_t{65536} * 256;
// The program with its file system never takes more than this from its header on, so neither the file
// table nor a file can be larger.
constexpr std::int64_t kMaxFileSystemBytes = 0xE0000;

struct TFileEntry {
    std::string Name; // UTF-8
    std::int32_t Address = 0;
    std::int32_t Size = 0;
};

// A region of code memory that a controller can hold: starts at 0 or above, within the page space, and
// no larger than a program with its file system. A file table or entry that claims more is damaged; it
// is never read (a claim of gigabytes would otherwise mean millions of exchanges and as many bytes).
bool IsPlausibleCodeRegion(std::int64_t Address, std::int64_t Size) {
    return Address >= 0 && Size >= 0 && Size <= kMaxFileSystemBytes && Address + Size <= kCodeAddressSpace;
}

// The valid entries of a file table read from the controller, in table order. An entry whose name length
// is 0 or above 32, or whose size is below 1, is left out.
std::vector<TFileEntry> ValidEntries(const TMemoryStream& Table, std::size_t EntryCount) {
    std::vector<TFileEntry> entries;
    for (std::size_t i = 0; i < EntryCount; ++i) {
        const std::size_t base = i * kFileEntrySize;
        const std::uint16_t nameLength = Table.ReadU16At(base + kNameLengthOffset);
        const auto address = static_cast<std::int32_t>(Table.ReadU32At(base + kAddressOffset));
        const auto size = static_cast<std::int32_t>(Table.ReadU32At(base + kSizeOffset));
        if (nameLength < 1 || nameLength > kFileNameField || size < 1)
            continue;
        std::string nameBytes(nameLength, '\0');
        Table.ReadAt(base, nameBytes.data(), nameLength);
        entries.push_back({Windows1252ToUtf8(nameBytes), address, size});
    }
    return entries;
}

// Decodes the allocation-list bytes into UTF-8 text: 8-bit text in the Windows-1252 code page, unless a byte
// order mark selects UTF-8 or UTF-16 (either byte order).
std::string DecodeText(std::string_view Bytes) {
    std::string text;
    text.reserve(Bytes.size()); // as long as the bytes for the usual text, longer only for unusual ones
    auto decodeUtf16 = [&](std::string_view units, bool bigEndian) {
        for (std::size_t i = 0; i + 1 < units.size(); i += 2) {
            auto unitAt = [&](std::size_t k) -> char32_t {
                const auto hi = static_cast<unsigned char>(units[bigEndian ? k : k + 1]);
                const auto lo = static_cast<unsigned char>(units[bigEndian ? k + 1 : k]);
                return static_cast<char32_t>((hi << 8) | lo);
            };
            char32_t unit = unitAt(i);
            if (unit >= 0xD800 && unit <= 0xDBFF && i + 3 < units.size()) {
                const char32_t low = unitAt(i + 2);
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    AppendUtf8(text, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                    i += 2;
                    continue;
                }
            }
            if (unit >= 0xD800 && unit <= 0xDFFF)
                unit = 0xFFFD; // a lone surrogate
            AppendUtf8(text, unit);
        }
    };
    if (Bytes.starts_with("\xEF\xBB\xBF")) {
        ForEachCodePoint(Bytes.substr(3), [&](char32_t c) { AppendUtf8(text, c); });
    } else if (Bytes.starts_with("\xFF\xFE")) {
        decodeUtf16(Bytes.substr(2), false);
    } else if (Bytes.starts_with("\xFE\xFF")) {
        decodeUtf16(Bytes.substr(2), true);
    } else {
        text = Windows1252ToUtf8(Bytes);
    }
    return text;
}

// Whether the allocation-list bytes start with a byte order mark (else they are Windows-1252 text).
bool HasByteOrderMark(std::string_view Bytes) {
    return Bytes.starts_with("\xEF\xBB\xBF") || Bytes.starts_with("\xFF\xFE") ||
           Bytes.starts_with("\xFE\xFF");
}

} // namespace

// Reads the code header. False with LastErrorCode set when it cannot be read, when there is no program
// (ecNoProgram) or when its file table is empty (NoFilesCode).
static bool ReadFileSystemHeader(TCommunicator& Comm, TErrorCode NoFilesCode,
                                 std::unique_ptr<TCodeHeader>& Header) {
    if (!Comm.ReadCodeHeader(Header))
        return false;
    if (!IsProgramLoaded(Header->empty, Header->magic)) {
        TCommPrivate::SetLastErrorCode(Comm, ecNoProgram);
        return false;
    }
    if (Header->file_count == 0) {
        TCommPrivate::SetLastErrorCode(Comm, NoFilesCode);
        return false;
    }
    return true;
}

// Reads the file table; False with LastErrorCode set when it cannot be read or lies outside code memory.
static bool ReadEntries(TCommunicator& Comm, const TCodeHeader& Header, std::vector<TFileEntry>& Entries) {
    const std::int64_t tableSize = std::int64_t{Header.file_count} * kFileEntrySize;
    if (!IsPlausibleCodeRegion(Header.file_adr, tableSize)) {
        TCommPrivate::SetLastErrorCode(Comm, ecInternal);
        return false;
    }
    TMemoryStream table;
    if (!Comm.ReadCodeToStream(Header.file_adr, static_cast<std::int32_t>(tableSize), &table))
        return false;
    Entries = ValidEntries(table, Header.file_count);
    return true;
}

bool TCommunicator::ReadFile(const std::string& FName, std::unique_ptr<TMemoryStream>& FileStream) {
    FileStream.reset();
    std::unique_ptr<TCodeHeader> header;
    if (!ReadFileSystemHeader(*this, ecFileNotFound, header))
        return false;
    SetTransferDate(header->transfer_date);
    std::vector<TFileEntry> entries;
    if (!ReadEntries(*this, *header, entries))
        return false;

    SetLastErrorCode(ecFileNotFound);
    for (const TFileEntry& entry : entries) {
        if (entry.Name != FName)
            continue;
        FileStream = std::make_unique<TMemoryStream>();
        if (!IsPlausibleCodeRegion(entry.Address, entry.Size)) {
            SetLastErrorCode(ecInternal);
            return false;
        }
        if (!ReadCodeToStream(entry.Address, entry.Size, FileStream.get()))
            return false;
        SetLastErrorCode(ecNone);
        return true;
    }
    return false;
}

// Reads the allocation list "alc.zip" and unpacks its one member into Bytes. False with LastErrorCode set
// when there is none (ecNoAlc) or it cannot be unpacked (ecInternal).
static bool ReadAlcBytes(TCommunicator& Comm, std::string& Bytes) {
    std::unique_ptr<TMemoryStream> fileStream;
    if (!Comm.ReadFile(kAlcFileName, fileStream)) {
        if (Comm.LastErrorCode() == ecFileNotFound)
            TCommPrivate::SetLastErrorCode(Comm, ecNoAlc);
        return false;
    }
    TCommPrivate::SetLastErrorCode(Comm, ecInternal);
    TZipFile zip;
    fileStream->Seek(0);
    zip.LoadFromStream(*fileStream);
    fileStream.reset();
    if (zip.Count() != 1)
        return false;
    try {
        Bytes = zip.GetUncompressed(0);
    } catch (const std::exception&) {
        // A CRC mismatch, a damaged deflate stream, a member too large to unpack.
        return false;
    }
    TCommPrivate::SetLastErrorCode(Comm, ecNone);
    return true;
}

bool TCommunicator::ReadAlc(std::unique_ptr<std::vector<std::string>>& AlcStrList) {
    AlcStrList.reset();
    std::string bytes;
    if (!ReadAlcBytes(*this, bytes))
        return false;
    AlcStrList = std::make_unique<std::vector<std::string>>(SplitLines(DecodeText(bytes)));
    return true;
}

bool TCommunicator::CheckAlc() {
    std::unique_ptr<TCodeHeader> header;
    if (!ReadFileSystemHeader(*this, ecNoAlc, header))
        return false;
    std::vector<TFileEntry> entries;
    if (!ReadEntries(*this, *header, entries))
        return false;
    SetLastErrorCode(ecNoAlc);
    for (const TFileEntry& entry : entries) {
        if (entry.Name == kAlcFileName) {
            SetLastErrorCode(ecNone);
            return true;
        }
    }
    return false;
}

static std::unique_ptr<TTorviVarList> AlcVarList(TCommunicator& Comm, bool ArraysAsSingleVar) {
    auto list = std::make_unique<TTorviVarList>();
    // The reader takes the text line by line: no list of its lines is built (a text of many short lines
    // would cost many times its own size).
    std::string bytes;
    if (ReadAlcBytes(Comm, bytes)) {
        if (HasByteOrderMark(bytes)) {
            const std::string text = DecodeText(bytes);
            bytes = std::string();
            list->LoadFromUtf8Text(text, Comm.TorviNAD(), ArraysAsSingleVar);
        } else {
            list->LoadFromText(bytes, Comm.TorviNAD(), ArraysAsSingleVar);
        }
    }
    if (list->Count() == 0)
        return nullptr;
    return list;
}

std::unique_ptr<TTorviVarList> TCommunicator::GetAlcVarList() {
    return AlcVarList(*this, false);
}

std::unique_ptr<TTorviVarList> TCommunicator::GetAlcVarListArraysAsSingleVar() {
    return AlcVarList(*this, true);
}

} // namespace torvi
