#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace torvi::test {

// A fresh folder under the system's temporary folder, removed with everything in it at destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& Path() const { return fPath; }
    std::string File(std::string_view name) const { return (fPath / name).string(); }

private:
    std::filesystem::path fPath;
};

// Path of a fixture in tests/data/vars.
std::string DataFile(std::string_view name);
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, std::string_view bytes);

// Raw deflate of `data` (what a zip member holds).
std::string DeflateRaw(std::string_view data);

} // namespace torvi::test
