/*
 * Converts text between UTF-8 and Windows-1252 or ISO-8859-1, splits and trims text, parses
 * "name[index]" suffixes, and reads and writes whole files. Decoding goes through
 * detail::DecodeUtf8, which the header's ForEachCodePoint calls in a loop, and AppendUtf8 does the
 * reverse. File writing goes through WriteFileAtomically, and failures become EFileError.
 */
#include "TextUtils.h"

#include "MemoryStream.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>

namespace torvi {

namespace {

// Windows-1252 characters of the bytes 0x80 to 0x9F; the five undefined bytes keep their own code.
constexpr char16_t kCp1252High[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                      0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

} // namespace

namespace detail {

// The lead byte picks the length (2, 3 or 4) and the bits it contributes. Any malformed form,
// including a bare continuation byte, yields 0xFFFD and advances one byte, so the next byte is
// examined afresh.
char32_t DecodeUtf8(std::string_view text, std::size_t& i) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char b0 = byte(i);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    int length = 0;
    char32_t cp = 0;
    char32_t minimum = 0;
    if ((b0 & 0xE0) == 0xC0) {
        length = 2;
        cp = b0 & 0x1F;
        minimum = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        length = 3;
        cp = b0 & 0x0F;
        minimum = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        length = 4;
        cp = b0 & 0x07;
        minimum = 0x10000;
    } else {
        ++i;
        return 0xFFFD;
    }
    // A sequence cut off at the end fails here; its trailing continuation bytes then each become
    // 0xFFFD on later calls.
    if (i + static_cast<std::size_t>(length) > text.size()) {
        ++i;
        return 0xFFFD;
    }
    for (int k = 1; k < length; ++k) {
        unsigned char b = byte(i + static_cast<std::size_t>(k));
        if ((b & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    // Overlong forms, values past U+10FFFF and surrogates are rejected: C0 80 builds 0, below the
    // minimum 0x80, and ED A0 80 builds 0xD800.
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return 0xFFFD;
    }
    i += static_cast<std::size_t>(length);
    return cp;
}

} // namespace detail

// U+00E9 takes the two-byte form: 0xC0 | (0xE9 >> 6) gives C3 and 0x80 | (0xE9 & 0x3F) gives A9.
void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::string Windows1252ToUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    AppendWindows1252AsUtf8(out, bytes);
    return out;
}

// ASCII is copied, bytes 0x80 to 0x9F go through the table, and bytes 0xA0 to 0xFF equal their
// code point, so 0xE9 becomes C3 A9.
void AppendWindows1252AsUtf8(std::string& out, std::string_view bytes) {
    for (char c : bytes) {
        auto b = static_cast<unsigned char>(c);
        if (b < 0x80)
            out += c;
        else if (b < 0xA0)
            AppendUtf8(out, kCp1252High[b - 0x80]);
        else
            AppendUtf8(out, b);
    }
}

std::string Utf8ToWindows1252(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    ForEachCodePoint(text, [&](char32_t cp) {
        if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) {
            out += static_cast<char>(cp);
            return;
        }
        // Characters outside ASCII and U+00A0 to U+00FF are looked up in the table; a match at
        // index k is written as byte 0x80 + k.
        for (int k = 0; k < 32; ++k) {
            if (kCp1252High[k] == cp) {
                out += static_cast<char>(0x80 + k);
                return;
            }
        }
        out += '?';
    });
    return out;
}

std::string Utf8ToLatin1Xml(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        // The common case: a run of ASCII bytes, copied whole.
        std::size_t run = i;
        while (run < text.size() && static_cast<unsigned char>(text[run]) < 0x80)
            ++run;
        if (run > i) {
            out.append(text, i, run - i);
            i = run;
            continue;
        }
        // Invalid bytes decode to 0xFFFD, which is above 0xFF, so each one is written as
        // "&#65533;".
        char32_t cp = detail::DecodeUtf8(text, i);
        if (cp <= 0xFF) {
            out += static_cast<char>(cp);
        } else {
            out += "&#";
            out += std::to_string(static_cast<std::uint32_t>(cp));
            out += ';';
        }
    }
    return out;
}

std::size_t Utf8Length(std::string_view text) {
    std::size_t n = 0;
    ForEachCodePoint(text, [&](char32_t) { ++n; });
    return n;
}

TStringList SplitLines(std::string_view text) {
    // Counted first, so that a text of many short lines takes one exact list, not twice its size.
    std::size_t count = 0;
    ForEachLine(text, [&](std::string_view) { ++count; });
    TStringList lines;
    lines.reserve(count);
    ForEachLine(text, [&](std::string_view line) { lines.emplace_back(line); });
    return lines;
}

std::string_view TrimControlLeft(std::string_view text) {
    std::size_t b = 0;
    // Every byte up to 32 counts as control, including space; bytes above 127, such as UTF-8 lead
    // bytes, are kept.
    while (b < text.size() && static_cast<unsigned char>(text[b]) <= 32)
        ++b;
    return text.substr(b);
}

std::string_view TrimControl(std::string_view text) {
    text = TrimControlLeft(text);
    std::size_t e = text.size();
    while (e > 0 && static_cast<unsigned char>(text[e - 1]) <= 32)
        --e;
    return text.substr(0, e);
}

bool SplitIndexedName(std::string_view text, std::string_view& name, std::int32_t& index) {
    if (text.size() < 3 || text.back() != ']')
        return false;
    // The last '[' is used, so "a[b][3]" splits into the name "a[b]" and the index 3.
    std::size_t open = text.rfind('[');
    if (open == std::string_view::npos)
        return false;
    std::string_view digits = text.substr(open + 1, text.size() - open - 2);
    bool negative = !digits.empty() && digits.front() == '-';
    if (negative)
        digits.remove_prefix(1);
    // Rejecting leading zeros and "-0" keeps only the form std::to_string writes. At most ten
    // digits fit the 64-bit accumulator, and the range check then refuses "2147483648" while
    // accepting "-2147483648".
    if (digits.empty() || digits.size() > 10 || (digits.size() > 1 && digits.front() == '0') ||
        (negative && digits == "0"))
        return false;
    std::int64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    value = negative ? -value : value;
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
        return false;
    name = text.substr(0, open);
    index = static_cast<std::int32_t>(value);
    return true;
}

std::string ReadFileBytes(const std::string& fileName) {
    std::error_code ec;
    if (std::filesystem::is_directory(fileName, ec))
        throw EFileError("Cannot open file \"" + fileName + "\". It is a folder.");
    // Opening at the end makes tellg give the size; gcount trims the buffer if the file shrank
    // before the read.
    std::ifstream in(fileName, std::ios::binary | std::ios::ate);
    if (!in)
        throw EFileError("Cannot open file \"" + fileName + "\". " + std::strerror(errno));
    std::streamoff size = in.tellg();
    std::string bytes;
    if (size > 0) {
        bytes.resize(static_cast<std::size_t>(size));
        in.seekg(0);
        in.read(bytes.data(), size);
        bytes.resize(static_cast<std::size_t>(in.gcount()));
    }
    if (in.bad())
        throw EFileError("Cannot read file \"" + fileName + "\".");
    return bytes;
}

void WriteFileBytes(const std::string& fileName, std::string_view bytes) {
    // The system error text is appended to a message that names the file.
    if (!WriteFileAtomically(fileName, bytes.data(), bytes.size()))
        throw EFileError("Cannot create file \"" + fileName + "\". " + std::strerror(errno));
}

} // namespace torvi
