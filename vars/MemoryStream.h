#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace torvi {

// A seekable stream of bytes held in memory. Reads past the end yield zeros, so code that walks an
// image by the offsets the image claims can never read outside the buffer. Writes past the end grow
// the stream (the gap is filled with zeros).
class TMemoryStream {
public:
    TMemoryStream() = default;
    explicit TMemoryStream(std::vector<std::uint8_t> bytes) : fBytes(std::move(bytes)) {}

    std::size_t Size() const { return fBytes.size(); }
    // Shrinks or grows (with zeros); the position is kept, even when it now lies past the end.
    void SetSize(std::size_t size) { fBytes.resize(size, 0); }
    void Clear() {
        fBytes.clear();
        fPosition = 0;
    }

    std::size_t Position() const { return fPosition; }
    void Seek(std::size_t position) { fPosition = position; }

    // Copies `count` bytes from the position into `buffer` and moves the position on by `count`.
    // Bytes past the end read as zeros. Returns how many bytes came from the stream itself.
    std::size_t Read(void* buffer, std::size_t count);
    // Like Read, at `position`, leaving the stream's position alone.
    std::size_t ReadAt(std::size_t position, void* buffer, std::size_t count) const;

    // Writes `count` bytes at the position, growing the stream as needed, and moves the position on.
    void Write(const void* buffer, std::size_t count);
    void WriteAt(std::size_t position, const void* buffer, std::size_t count);

    // Little-endian helpers; reads past the end give zero.
    std::uint8_t ReadU8At(std::size_t position) const;
    std::uint16_t ReadU16At(std::size_t position) const;
    std::uint32_t ReadU32At(std::size_t position) const;
    void WriteU16At(std::size_t position, std::uint16_t value);
    void WriteU32At(std::size_t position, std::uint32_t value);

    const std::vector<std::uint8_t>& Bytes() const { return fBytes; }
    std::vector<std::uint8_t>& Bytes() { return fBytes; }
    const std::uint8_t* Data() const { return fBytes.data(); }

    // Replaces the content with the file's bytes and sets the position to 0. False (content unchanged)
    // when the file cannot be read.
    bool LoadFromFile(const std::string& fileName);
    // Writes the whole content to `fileName` through a temporary file in the same folder that is renamed
    // into place once complete, so an existing file is either kept whole or replaced whole.
    bool SaveToFile(const std::string& fileName) const;

    bool operator==(const TMemoryStream& other) const { return fBytes == other.fBytes; }

private:
    std::vector<std::uint8_t> fBytes;
    std::size_t fPosition = 0;
};

// A temporary name beside `base`: `base` + ".tmp-" + six random letters and digits.
std::string TemporaryNameBeside(const std::string& base);

// Creates a new file under a temporary name beside `base` (left in `name`), open for writing, with the
// mode any file the user saves gets (read and write for all, less the user's umask); -1 (errno set) when
// it cannot be made.
int CreateTemporaryBeside(const std::string& base, std::string& name);

// Writes `size` bytes to `fileName` through a temporary file in the same folder, flushed to disk and
// renamed into place when complete, with the mode any file the user saves gets (the user's umask). False
// (and no temporary left behind) on any failure.
bool WriteFileAtomically(const std::string& fileName, const void* data, std::size_t size);

} // namespace torvi
