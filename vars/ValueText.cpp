/*
 * Converts between doubles or 32-bit integers and value texts that do not depend on the locale.
 * Formatting lets std::to_chars round to 15 significant digits in scientific form, then lays those
 * digits out again by hand. Reading checks a text's whole form by hand before it hands the digits
 * to std::from_chars. ReadDecimal serves both the double and the single reader. It also sorts an
 * out-of-range result into an overflow, which fails, or an underflow, which reads as a signed
 * zero.
 */
#include "ValueText.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

namespace torvi {

std::string FloatToValueText(double value) {
    if (std::isnan(value))
        return std::string(NaNValueText);
    if (std::isinf(value))
        return std::string(value < 0 ? NegInfValueText : InfValueText);
    // This also catches negative zero, so no "-0" is written, and the code below always sees a
    // leading nonzero digit.
    if (value == 0)
        return "0";

    // Round to 15 significant digits: "d.dddddddddddddde[+-]x".
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific, 14);
    if (ec != std::errc())
        return std::string(NaNValueText); // cannot happen with this buffer size
    std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
    bool negative = text.front() == '-';
    if (negative)
        text.remove_prefix(1);
    std::size_t ePos = text.find('e');
    std::string digits;
    for (char c : text.substr(0, ePos))
        if (c != '.')
            digits += c;
    int exponent = 0;
    std::string_view expText = text.substr(ePos + 1);
    // std::from_chars for integers takes no "+", so a positive exponent's sign is dropped first;
    // "e-03" reads as -3.
    if (!expText.empty() && expText.front() == '+')
        expText.remove_prefix(1);
    std::from_chars(expText.data(), expText.data() + expText.size(), exponent);
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();

    std::string out;
    if (negative)
        out += '-';
    // Exponents from -5 to 14 are written positionally. std::to_string writes the exponent with no
    // "+" and no leading zeros.
    if (exponent < -5 || exponent >= 15) {
        out += digits[0];
        if (digits.size() > 1) {
            out += '.';
            out.append(digits, 1);
        }
        out += 'E';
        out += std::to_string(exponent);
    } else if (exponent < 0) {
        out += "0.";
        // An exponent e below zero needs -e-1 zeros after the point, so exponent -3 gives "0.00".
        out.append(static_cast<std::size_t>(-exponent - 1), '0');
        out += digits;
    } else {
        auto intDigits = static_cast<std::size_t>(exponent) + 1;
        if (digits.size() <= intDigits) {
            out += digits;
            out.append(intDigits - digits.size(), '0');
        } else {
            out.append(digits, 0, intDigits);
            out += '.';
            out.append(digits, intDigits);
        }
    }
    return out;
}

namespace {

std::string_view SkipBlanks(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    return text.substr(i);
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

} // namespace

// The sign is read before the "$" or "0x" prefix, so "-$1" is allowed. result is written only on
// success.
bool TryReadInteger(std::string_view text, std::int32_t& result) {
    text = SkipBlanks(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    bool hex = false;
    if (!text.empty() && text.front() == '$') {
        hex = true;
        text.remove_prefix(1);
    } else if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        hex = true;
        text.remove_prefix(2);
    }
    if (text.empty())
        return false;
    if (hex) {
        // Eight digits fill 32 bits exactly, so no shift loses a set bit. The bits are taken as
        // two's complement, so "$FFFFFFFF" gives -1 and a sign negates modulo 2^32.
        if (text.size() > 8)
            return false;
        std::uint32_t v = 0;
        for (char c : text) {
            int d = HexDigit(c);
            if (d < 0)
                return false;
            v = (v << 4) | static_cast<std::uint32_t>(d);
        }
        if (negative)
            v = 0u - v;
        result = static_cast<std::int32_t>(v);
        return true;
    }
    // Leading zeros are unlimited. The value is held in 64 bits, and the loop stops once it passes
    // 2^31, the magnitude of the smallest int32. So "-2147483648" reads, while "2147483648" gets
    // through the loop and is refused by the check after the sign.
    std::int64_t v = 0;
    for (char c : text) {
        if (!IsDigit(c))
            return false;
        v = v * 10 + (c - '0');
        if (v > std::int64_t{1} << 31)
            return false;
    }
    if (negative)
        v = -v;
    if (v > std::numeric_limits<std::int32_t>::max())
        return false;
    result = static_cast<std::int32_t>(v);
    return true;
}

namespace {

// Reads a whole decimal number into a double or a single, rounded to the nearest value of that type
// (round-to-nearest whatever the floating-point environment says). A magnitude that rounds beyond the
// type's largest finite value does not read; one that rounds to zero reads as zero with its sign.
template <typename Float>
bool ReadDecimal(std::string_view text, Float& result) {
    text = SkipBlanks(text);
    // Check the form first: from_chars alone would also take "inf", "nan" and hexadecimal forms.
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    std::size_t mantissaStart = i;
    std::size_t digits = 0;
    while (i < text.size() && IsDigit(text[i])) {
        ++i;
        ++digits;
    }
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && IsDigit(text[i])) {
            ++i;
            ++digits;
        }
    }
    // A lone "." or sign has no digit and does not read; "5." and ".5" do.
    if (digits == 0)
        return false;
    if (i < text.size() && (text[i] == 'E' || text[i] == 'e')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-'))
            ++i;
        std::size_t expDigits = 0;
        while (i < text.size() && IsDigit(text[i])) {
            ++i;
            ++expDigits;
        }
        if (expDigits == 0)
            return false;
    }
    if (i != text.size())
        return false;

    // from_chars takes no "+"; parse the unsigned part and apply the sign.
    std::string_view body = text.substr(mantissaStart);
    Float v = 0;
    auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), v, std::chars_format::general);
    if (ec == std::errc::result_out_of_range) {
        // Too large does not read; too small is zero. Tell them apart by the value's decimal exponent.
        std::size_t ePos = body.find_first_of("Ee");
        // Accumulation stops just past 100000, far beyond any double exponent, so a very long
        // exponent cannot overflow the long and its sign still decides.
        long exp10 = 0;
        if (ePos != std::string_view::npos) {
            std::string_view e = body.substr(ePos + 1);
            bool eNeg = !e.empty() && e.front() == '-';
            if (!e.empty() && (e.front() == '+' || e.front() == '-'))
                e.remove_prefix(1);
            for (char c : e) {
                exp10 = exp10 * 10 + (c - '0');
                if (exp10 > 100000)
                    break;
            }
            if (eNeg)
                exp10 = -exp10;
        }
        std::string_view mant = body.substr(0, ePos);
        std::size_t dot = mant.find('.');
        std::size_t intLen = dot == std::string_view::npos ? mant.size() : dot;
        // Position of the first non-zero digit relative to the point.
        long lead = 0;
        bool found = false;
        // lead is the power of ten of the first nonzero digit: "123.4" gives 2 and "0.005" gives
        // -3. When lead plus the written exponent is above zero the magnitude is at least 10, so
        // an out-of-range result is an overflow.
        for (std::size_t k = 0; k < mant.size() && !found; ++k) {
            if (mant[k] == '.')
                continue;
            if (mant[k] != '0') {
                found = true;
                lead = k < intLen ? static_cast<long>(intLen - k) - 1 : -static_cast<long>(k - intLen);
            }
        }
        if (found && lead + exp10 > 0)
            return false;
        v = 0;
    } else if (ec != std::errc() || ptr != body.data() + body.size()) {
        return false;
    }
    // The sign is applied after parsing, so "-0" and an underflowing "-1e-999" both give negative
    // zero.
    result = negative ? -v : v;
    return true;
}

} // namespace

bool TryReadNumber(std::string_view text, double& result) {
    return ReadDecimal(text, result);
}

bool TryReadSingle(std::string_view text, float& result) {
    return ReadDecimal(text, result);
}

// The texts of NaN and the infinities must match exactly, with no blanks and no other letter case,
// because the number reader refuses those spellings too.
bool TryReadValueText(std::string_view text, double& result) {
    if (text == NaNValueText) {
        result = std::numeric_limits<double>::quiet_NaN();
        return true;
    }
    if (text == InfValueText || text == NegInfValueText) {
        result = text == InfValueText ? std::numeric_limits<double>::infinity()
                                      : -std::numeric_limits<double>::infinity();
        return true;
    }
    return TryReadNumber(text, result);
}

} // namespace torvi
