#include "uZipFile.h"

namespace torvi {
void TZipFile::LoadFromStream(TMemoryStream&) {
}
void TZipFile::LoadFromFile(const std::string&) {
}
std::string TZipFile::GetUncompressed(std::int32_t) const {
    return {};
}
void TZipFile::SaveToStream(TMemoryStream&) {
}
void TZipFile::SaveToFile(const std::string&) {
}
void TZipFile::AddFile(const std::string&, std::uint32_t) {
}
std::uint32_t ZipCRC32(std::string_view) {
    return 0;
}
std::uint32_t DosDateTimeNow() {
    return 0;
}
} // namespace torvi
