/*
 * Keeps bytes in a vector with a cursor: reads past the end give zeros and writes past the end
 * grow the vector. Read and Write hand the work to ReadAt and WriteAt and then advance the cursor,
 * and the little-endian helpers are built from single-byte reads and writes. Saving goes through
 * WriteFileAtomically, which creates a fresh file beside the target with CreateTemporaryBeside,
 * fills and flushes it, then renames it over the target.
 */
#include "MemoryStream.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace torvi {

// The position moves by the full count: with size 10, position 8 and count 4, two bytes are
// copied, two are zeroed, and the position becomes 12.
std::size_t TMemoryStream::Read(void* buffer, std::size_t count) {
    std::size_t got = ReadAt(fPosition, buffer, count);
    fPosition += count;
    return got;
}

std::size_t TMemoryStream::ReadAt(std::size_t position, void* buffer, std::size_t count) const {
    auto* out = static_cast<std::uint8_t*>(buffer);
    std::size_t available = position < fBytes.size() ? fBytes.size() - position : 0;
    std::size_t got = std::min(count, available);
    if (got > 0)
        std::memcpy(out, fBytes.data() + position, got);
    if (count > got)
        std::memset(out + got, 0, count - got);
    return got;
}

void TMemoryStream::Write(const void* buffer, std::size_t count) {
    WriteAt(fPosition, buffer, count);
    fPosition += count;
}

// A zero count returns before any growth; otherwise, with size 4, WriteAt(10, buf, 2) resizes to
// 12 and bytes 4 to 9 become zero.
void TMemoryStream::WriteAt(std::size_t position, const void* buffer, std::size_t count) {
    if (count == 0)
        return;
    if (position + count > fBytes.size())
        fBytes.resize(position + count, 0);
    std::memcpy(fBytes.data() + position, buffer, count);
}

std::uint8_t TMemoryStream::ReadU8At(std::size_t position) const {
    return position < fBytes.size() ? fBytes[position] : 0;
}

std::uint16_t TMemoryStream::ReadU16At(std::size_t position) const {
    // Low byte first: bytes 0x34 0x12 give 0x1234.
    return static_cast<std::uint16_t>(ReadU8At(position) | (ReadU8At(position + 1) << 8));
}

std::uint32_t TMemoryStream::ReadU32At(std::size_t position) const {
    return static_cast<std::uint32_t>(ReadU16At(position)) |
           (static_cast<std::uint32_t>(ReadU16At(position + 2)) << 16);
}

void TMemoryStream::WriteU16At(std::size_t position, std::uint16_t value) {
    std::uint8_t b[2] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8)};
    WriteAt(position, b, 2);
}

void TMemoryStream::WriteU32At(std::size_t position, std::uint32_t value) {
    WriteU16At(position, static_cast<std::uint16_t>(value));
    WriteU16At(position + 2, static_cast<std::uint16_t>(value >> 16));
}

bool TMemoryStream::LoadFromFile(const std::string& fileName) {
    const int file = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return false;
    // Read in large blocks, the first one the size of the file as it is now (a file may still grow or
    // shrink while it is read; what the reads give counts).
    struct stat status {};
    std::size_t block = 64 * 1024;
    // Only a regular file of known nonzero size sets the first block. Later blocks are 64 KiB, and
    // the loop ends only when read returns 0, so bytes added while the file is being read are
    // still taken in.
    if (::fstat(file, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0)
        block = static_cast<std::size_t>(status.st_size) + 1;
    std::vector<std::uint8_t> bytes;
    std::size_t used = 0;
    bool ok = true;
    for (;;) {
        if (bytes.size() < used + block)
            bytes.resize(used + block);
        const ssize_t got = ::read(file, bytes.data() + used, bytes.size() - used);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            ok = false;
            break;
        }
        if (got == 0)
            break;
        used += static_cast<std::size_t>(got);
        block = 64 * 1024;
    }
    ::close(file);
    // On a read error the stream keeps its old bytes and position.
    if (!ok)
        return false;
    bytes.resize(used);
    fBytes = std::move(bytes);
    fPosition = 0;
    return true;
}

bool TMemoryStream::SaveToFile(const std::string& fileName) const {
    return WriteFileAtomically(fileName, fBytes.data(), fBytes.size());
}

std::string TemporaryNameBeside(const std::string& base) {
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937 generator{std::random_device{}()};
    // sizeof counts the terminating null, so subtracting 2 gives the last index of the 62 letters
    // and digits.
    std::uniform_int_distribution<int> pick(0, static_cast<int>(sizeof(letters)) - 2);
    std::string name = base + ".tmp-";
    for (int i = 0; i < 6; ++i)
        name += letters[pick(generator)];
    return name;
}

int CreateTemporaryBeside(const std::string& base, std::string& name) {
    int fd = -1;
    do {
        name = TemporaryNameBeside(base);
        // O_EXCL refuses an existing name, so nothing is overwritten; only EEXIST leads to a new
        // name, and any other error returns -1.
        fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EEXIST);
    return fd;
}

bool WriteFileAtomically(const std::string& fileName, const void* data, std::size_t size) {
    std::string temp;
    const int fd = CreateTemporaryBeside(fileName, temp);
    if (fd < 0)
        return false;
    const auto* p = static_cast<const std::uint8_t*>(data);
    std::size_t left = size;
    bool ok = true;
    while (ok && left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0)
            ok = false;
        else {
            p += n;
            left -= static_cast<std::size_t>(n);
        }
    }
    ok = ok && fsync(fd) == 0;
    // close runs even after a failed write or fsync, and fsync comes before rename so the name
    // never points at data that was not flushed.
    ok = (::close(fd) == 0) && ok;
    if (ok)
        ok = std::rename(temp.c_str(), fileName.c_str()) == 0;
    if (!ok)
        std::remove(temp.c_str());
    return ok;
}

} // namespace torvi
