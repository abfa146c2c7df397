#include "TextUtils.h"

namespace torvi {
std::string Windows1252ToUtf8(std::string_view b) {
    return std::string(b);
}
std::string Latin1ToUtf8(std::string_view b) {
    return std::string(b);
}
std::string Utf8ToWindows1252(std::string_view t) {
    return std::string(t);
}
void AppendUtf8(std::string&, char32_t) {
}
std::size_t Utf8Length(std::string_view t) {
    return t.size();
}
TStringList SplitLines(std::string_view) {
    return {};
}
std::string_view TrimControl(std::string_view t) {
    return t;
}
std::string_view TrimControlLeft(std::string_view t) {
    return t;
}
std::string ReadFileBytes(const std::string&) {
    return {};
}
void WriteFileBytes(const std::string&, std::string_view) {
}
namespace detail {
char32_t DecodeUtf8(std::string_view t, std::size_t& i) {
    return static_cast<unsigned char>(t[i++]);
}
} // namespace detail
} // namespace torvi
