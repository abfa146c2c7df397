#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace torvi {

// A list of texts, as the variable and tag lists hand out names.
using TStringList = std::vector<std::string>;

// Raised by the writers and file readers of the data formats when a file cannot be opened, created or
// written. The message names the file.
class EFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Decodes single-byte text in the Windows-1252 code page (as controllers and the allocation list carry
// it) into UTF-8. The five bytes that code page leaves undefined map to the control characters of the same
// code.
std::string Windows1252ToUtf8(std::string_view bytes);
// The same, appended to `out`.
void AppendWindows1252AsUtf8(std::string& out, std::string_view bytes);
// Encodes UTF-8 text as Windows-1252 bytes; a character the code page cannot hold (and a byte that is no
// valid UTF-8) becomes "?".
std::string Utf8ToWindows1252(std::string_view text);

// Encodes UTF-8 text as ISO-8859-1 bytes for an XML file that declares that encoding: a character above
// U+00FF becomes a numeric character reference ("&#8364;"), so that it reads back unchanged.
std::string Utf8ToLatin1Xml(std::string_view text);

// Calls `sink(codePoint)` for each character of UTF-8 text; an invalid byte is passed as 0xFFFD.
template <typename Sink>
void ForEachCodePoint(std::string_view text, Sink&& sink);
// Appends the UTF-8 form of one character.
void AppendUtf8(std::string& out, char32_t codePoint);
// Number of characters in UTF-8 text (an invalid byte counts as one).
std::size_t Utf8Length(std::string_view text);

// Splits text into lines at CR LF, LF or a lone CR. A line break at the very end does not start another
// line; an empty text has no lines.
TStringList SplitLines(std::string_view text);
// The same lines, handed one by one to `sink(line)` as views into the text, without a list of copies.
template <typename Sink>
void ForEachLine(std::string_view text, Sink&& sink);

// Removes the characters U+0000 to U+0020 at both ends.
std::string_view TrimControl(std::string_view text);
// Removes them at the start only.
std::string_view TrimControlLeft(std::string_view text);

// Splits "name[index]", the index written as std::to_string writes it, into the name and the index;
// false for any other text.
bool SplitIndexedName(std::string_view text, std::string_view& name, std::int32_t& index);

// The position of the first item named by Text in a list whose positions by name are in ByName (each
// name's positions ascending): a plain item (IsPlain(position)) matches its name, an array element
// (IsElement(position, index)) its name followed by "[index]". -1 when none matches.
template <class NameMap, class PlainTest, class ElementTest>
std::int32_t FirstByIndexedName(const NameMap& ByName, const std::string& Text, PlainTest IsPlain,
                                ElementTest IsElement) {
    std::int32_t best = -1;
    auto consider = [&](std::string_view name, auto&& matches) {
        auto it = ByName.find(name);
        if (it == ByName.end())
            return;
        for (std::int32_t position : it->second) {
            if (best >= 0 && position > best)
                return;
            if (matches(position)) {
                best = position;
                return;
            }
        }
    };
    consider(Text, IsPlain);
    std::string_view name;
    std::int32_t index = 0;
    if (SplitIndexedName(Text, name, index))
        consider(name, [&](std::int32_t position) { return IsElement(position, index); });
    return best;
}

// Reads a whole file. Raises EFileError when it cannot be read.
std::string ReadFileBytes(const std::string& fileName);
// Writes bytes to a file through a temporary file in the same folder renamed into place, so an existing
// file is either kept or replaced whole. Raises EFileError on failure.
void WriteFileBytes(const std::string& fileName, std::string_view bytes);

// ---- implementation of the template ----

namespace detail {
// Decodes one UTF-8 character at `i`, moving `i` past it; an invalid byte gives 0xFFFD and moves by one.
char32_t DecodeUtf8(std::string_view text, std::size_t& i);
} // namespace detail

template <typename Sink>
void ForEachLine(std::string_view text, Sink&& sink) {
    std::size_t start = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        if (c == '\r' || c == '\n') {
            sink(text.substr(start, i - start));
            i += (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
            start = i;
        } else {
            ++i;
        }
    }
    if (start < text.size())
        sink(text.substr(start));
}

template <typename Sink>
void ForEachCodePoint(std::string_view text, Sink&& sink) {
    std::size_t i = 0;
    while (i < text.size())
        sink(detail::DecodeUtf8(text, i));
}

} // namespace torvi
