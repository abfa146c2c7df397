#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace torvi {

// Value texts: how the values of variables are written as text in tags, in the data backup file and in
// comparisons. Everything here is independent of the process's locale: a point is the only decimal
// separator.

// The general floating-point text of a number: at most 15 significant digits, no trailing zeros, no point
// for whole numbers, and the form "1.5E20" / "1E-7" (letter E, sign only when negative, no leading zeros
// in the exponent) when the decimal exponent is below -5 or 15 and above. Negative zero gives "0". The
// non-finite values give "NAN", "INF" and "-INF", which do not read as numbers.
std::string FloatToValueText(double value);

// Reads a whole text as a signed 32-bit integer: leading blanks, an optional "+" or "-", then decimal
// digits, or up to eight hexadecimal digits after "$" or "0x" (two's complement); nothing may follow.
bool TryReadInteger(std::string_view text, std::int32_t& result);

// Reads a whole text as a decimal floating-point number: leading blanks, an optional sign, digits with an
// optional "." and fraction (at least one digit in all), an optional exponent (E or e, optional sign,
// digits); nothing may follow, not even a blank. A magnitude too large for a double does not read; one too
// small reads as zero.
bool TryReadNumber(std::string_view text, double& result);

} // namespace torvi
