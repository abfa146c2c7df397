/*
 * Reads the fuzz targets' seed files: a whole file as bytes, the sorted regular files of a folder,
 * and a file under the test data folder.
 */
#include "FuzzTarget.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

namespace torvi::fuzz {

Bytes ReadFileBytes(const std::string& Path) {
    std::ifstream in(Path, std::ios::binary);
    // A file that cannot be opened leaves the stream failed, so the iterators meet at once and the
    // bytes are empty.
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> FilesIn(const std::string& Folder) {
    std::vector<std::string> files;
    std::error_code error;
    // A missing or unreadable folder sets the error instead of throwing, so the list stays empty.
    for (const auto& entry : std::filesystem::directory_iterator(Folder, error))
        if (entry.is_regular_file())
            files.push_back(entry.path().string());
    // Sorted for a steady order.
    std::sort(files.begin(), files.end());
    return files;
}

Bytes TestData(const std::string& Path) {
    return ReadFileBytes(std::string(TORVI_TEST_DATA) + "/" + Path);
}

} // namespace torvi::fuzz
