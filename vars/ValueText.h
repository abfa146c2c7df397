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
// values that are not finite give NaNValueText, InfValueText and NegInfValueText, which are no numbers to
// TryReadNumber; TryReadValueText reads them back.
std::string FloatToValueText(double value);

// The value texts of a NaN (whatever its sign and payload) and of the two infinities.
inline constexpr std::string_view NaNValueText = "NAN";
inline constexpr std::string_view InfValueText = "INF";
inline constexpr std::string_view NegInfValueText = "-INF";

// Reads a whole text as a signed 32-bit integer: leading blanks, an optional "+" or "-", then decimal
// digits, or up to eight hexadecimal digits after "$" or "0x" (two's complement); nothing may follow.
bool TryReadInteger(std::string_view text, std::int32_t& result);

// Reads a whole text as a decimal floating-point number: leading blanks, an optional sign, digits with an
// optional "." and fraction (at least one digit in all), an optional exponent (E or e, optional sign,
// digits); nothing may follow, not even a blank. A magnitude too large for a double does not read; one too
// small reads as zero.
bool TryReadNumber(std::string_view text, double& result);

// Reads a whole text of that form as a single-precision number, rounded once from the decimal text to the
// nearest single (never through a double, which could round a text beside a midpoint the wrong way). A
// text that rounds beyond the largest finite single does not read; one that rounds to zero reads as zero.
bool TryReadSingle(std::string_view text, float& result);

// Reads a whole value text as FloatToValueText writes it: a number as TryReadNumber reads it, or exactly
// one of the texts of the values that are not finite, read back as a quiet NaN and the two infinities.
bool TryReadValueText(std::string_view text, double& result);

} // namespace torvi
