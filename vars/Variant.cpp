/*
 * Converts a Variant to an int32, a single or a double. A text is tried first as an integer, so
 * hexadecimal texts count, then as a decimal number or a value text. Numeric kinds are widened or
 * range-checked directly. The Try functions write result only on success, and the throwing
 * wrappers build their message from VariantKindName.
 */
#include "Variant.h"

#include "ValueText.h"

#include <cmath>
#include <limits>
#include <type_traits>

namespace torvi {

namespace {

// Nearest integer of a finite double, a half going to the even neighbour, independent of the
// floating-point environment's rounding mode.
double RoundHalfEven(double x) {
    // Exact halves go to the even neighbour: 2.5 gives 2 and 3.5 gives 4. For -2.5 the floor is
    // -3, the remainder is 0.5 and fmod gives -1, so the result is -2.
    double floor = std::floor(x);
    double diff = x - floor;
    if (diff < 0.5)
        return floor;
    if (diff > 0.5)
        return floor + 1;
    return std::fmod(floor, 2.0) == 0 ? floor : floor + 1;
}

bool DoubleToInt32(double x, std::int32_t& result) {
    if (!std::isfinite(x))
        return false;
    double r = RoundHalfEven(x);
    // The range is checked after rounding: 2147483647.4 converts, but 2147483647.5 rounds to
    // 2147483648 and fails.
    if (r < -2147483648.0 || r > 2147483647.0)
        return false;
    result = static_cast<std::int32_t>(r);
    return true;
}

bool TextToDouble(const std::string& text, double& result) {
    std::int32_t i = 0;
    // Integer texts come first, so "$FF" gives 255. Decimal numbers and the texts of NaN and the
    // infinities follow.
    if (TryReadInteger(text, i)) {
        result = i;
        return true;
    }
    return TryReadValueText(text, result);
}

} // namespace

bool TryVariantToDouble(const Variant& value, double& result) {
    return std::visit(
        [&](const auto& v) -> bool {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::string>)
                return TextToDouble(v, result);
            else {
                result = static_cast<double>(v);
                return true;
            }
        },
        value);
}

bool TryVariantToInt32(const Variant& value, std::int32_t& result) {
    return std::visit(
        [&](const auto& v) -> bool {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::string>) {
                std::int32_t i = 0;
                if (TryReadInteger(v, i)) {
                    result = i;
                    return true;
                }
                double d = 0;
                // A text that is not an integer is read as a decimal number and rounded, so "2.5"
                // gives 2. The NaN and infinity texts do not read here.
                return TryReadNumber(v, d) && DoubleToInt32(d, result);
            } else if constexpr (std::is_floating_point_v<T>) {
                return DoubleToInt32(static_cast<double>(v), result);
            } else if constexpr (std::is_signed_v<T>) {
                // Only int64 can lie outside this range; for smallint and integer the test always
                // passes.
                if (v < std::numeric_limits<std::int32_t>::min() ||
                    v > std::numeric_limits<std::int32_t>::max())
                    return false;
                result = static_cast<std::int32_t>(v);
                return true;
            } else {
                // uint32 and uint64 values above the int32 maximum fail; byte and word always fit.
                if (v > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()))
                    return false;
                result = static_cast<std::int32_t>(v);
                return true;
            }
        },
        value);
}

bool TryVariantToSingle(const Variant& value, float& result) {
    // A number text is rounded to a single straight from its decimal digits.
    if (const auto* text = std::get_if<std::string>(&value)) {
        std::int32_t i = 0;
        // Integer texts and the three special texts take the double path below. An integer text
        // such as "16777217" becomes an exact double and is then rounded to a single once.
        if (!TryReadInteger(*text, i) && *text != NaNValueText && *text != InfValueText &&
            *text != NegInfValueText) {
            return TryReadSingle(*text, result);
        }
    }
    double d = 0;
    if (!TryVariantToDouble(value, d))
        return false;
    if (std::isnan(d)) {
        result = std::numeric_limits<float>::quiet_NaN();
        return true;
    }
    // The nearest single; a number that rounds beyond the largest finite single has none.
    const float single = static_cast<float>(d);
    if (std::isinf(single))
        return false;
    result = single;
    return true;
}

std::int32_t VariantToInt32(const Variant& value) {
    std::int32_t r = 0;
    if (!TryVariantToInt32(value, r))
        throw EVariantError(std::string("Could not convert variant of type (") + VariantKindName(value) +
                            ") into type (integer)");
    return r;
}

float VariantToSingle(const Variant& value) {
    float r = 0;
    if (!TryVariantToSingle(value, r))
        throw EVariantError(std::string("Could not convert variant of type (") + VariantKindName(value) +
                            ") into type (single)");
    return r;
}

double VariantToDouble(const Variant& value) {
    double r = 0;
    if (!TryVariantToDouble(value, r))
        throw EVariantError(std::string("Could not convert variant of type (") + VariantKindName(value) +
                            ") into type (double)");
    return r;
}

const char* VariantKindName(const Variant& value) {
    // The names follow the order of the Variant's alternatives. The static_assert checks only
    // their count, so reordering one list needs the other changed too.
    static constexpr const char* kNames[] = {"byte",     "word",  "smallint", "integer", "double",
                                             "longword", "int64", "uint64",   "single",  "string"};
    static_assert(std::variant_size_v<Variant> == std::size(kNames));
    return kNames[value.index()];
}

} // namespace torvi
