#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <variant>

namespace torvi {

// The value of a controller variable in the user's form. The variable list stores byte, word, smallint,
// integer or double; callers may hand in the other numeric kinds or a text (a decimal number with a point
// as decimal separator, or one of the value texts of NaN and the infinities, TryReadValueText). A
// default-constructed Variant is the byte 0.
using Variant = std::variant<std::uint8_t,  // byte
                             std::uint16_t, // word
                             std::int16_t,  // smallint
                             std::int32_t,  // integer
                             double,        // double
                             std::uint32_t, std::int64_t, std::uint64_t, float, std::string>;

// Raised when a Variant cannot be converted (a text that is no number, a number outside the target's range).
class EVariantError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Nearest 32-bit integer, a half going to the even neighbour. False for a text that is no number, for a
// value that is not finite and for a result outside the signed 32-bit range.
bool TryVariantToInt32(const Variant& value, std::int32_t& result);
// Nearest single-precision number (a number text rounded straight from its digits). False for a text that
// is no number, for an infinity and for a number that rounds beyond the largest finite single (so the
// largest single written with 15 digits, 3.40282346638529E38, and 3.4028235E38 convert to it). NaN
// converts to a quiet NaN.
bool TryVariantToSingle(const Variant& value, float& result);
// The value as a double. False only for a text that is no number.
bool TryVariantToDouble(const Variant& value, double& result);

// The same conversions, raising EVariantError on failure.
std::int32_t VariantToInt32(const Variant& value);
float VariantToSingle(const Variant& value);
double VariantToDouble(const Variant& value);

// Name of the kind a Variant holds ("byte", "word", "smallint", "integer", "double", ...), for messages
// and tests.
const char* VariantKindName(const Variant& value);

} // namespace torvi
