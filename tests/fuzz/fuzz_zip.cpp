// The zip container: an archive read from a controller or a backup, and every member unpacked.

#include "FuzzTarget.h"
#include "uZipFile.h"

#include <exception>

namespace torvi::fuzz {

void SetUp() {
}

std::vector<Bytes> Seeds() {
    std::vector<Bytes> seeds;
    for (const char* folder : {"/vars", "/link"})
        for (const std::string& path : FilesIn(std::string(TORVI_TEST_DATA) + folder))
            if (path.ends_with(".zip"))
                seeds.push_back(ReadFileBytes(path));
    return seeds;
}

} // namespace torvi::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    torvi::TMemoryStream stream(torvi::fuzz::Bytes(Data, Data + Size));
    torvi::TZipFile zip;
    zip.LoadFromStream(stream);
    for (std::int32_t i = 0; i < zip.Count(); ++i) {
        try {
            (void)zip.GetUncompressed(i);
        } catch (const std::exception&) {
            // A CRC mismatch, a damaged deflate stream, a member too large to unpack.
        }
    }
    return 0;
}
