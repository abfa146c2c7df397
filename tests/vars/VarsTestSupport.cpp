/*
 * Helpers for the variable-list tests: a temporary folder made by mkdtemp and removed with its
 * contents at destruction, the path of a fixture in the test data folder, whole-file reading and
 * writing that throw on failure, and a raw deflate of a buffer.
 */
#include "VarsTestSupport.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <unistd.h>

#include <zlib.h>

namespace torvi::test {

TempDir::TempDir() {
    // mkdtemp replaces the trailing XXXXXX in place, so the pattern string itself becomes the
    // folder's path.
    std::string pattern = (std::filesystem::temp_directory_path() / "torvi-vars-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    fPath = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code form keeps a failure to remove from throwing out of the destructor.
    std::filesystem::remove_all(fPath, ec);
}

std::string DataFile(std::string_view name) {
    return std::string(TORVI_VARS_TEST_DATA) + "/" + std::string(name);
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const std::string& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

std::string DeflateRaw(std::string_view data) {
    z_stream z{};
    // A negative window size asks zlib for raw deflate, with no zlib header or checksum; 9 is the
    // strongest compression level.
    if (deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    std::string out(deflateBound(&z, static_cast<uLong>(data.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    int rc = deflate(&z, Z_FINISH);
    deflateEnd(&z);
    if (rc != Z_STREAM_END)
        throw std::runtime_error("deflate failed");
    out.resize(z.total_out);
    return out;
}

} // namespace torvi::test
