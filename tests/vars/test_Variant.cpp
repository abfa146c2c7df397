#include "Variant.h"

#include <bit>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace torvi {
namespace {

struct IntCase {
    Variant value;
    bool ok;
    std::int32_t expected;
};

TEST(VariantConversion, ToInt32RoundsHalvesToEvenAndFailsOutsideTheRange) {
    const IntCase cases[] = {
        {0.5, true, 0},
        {1.5, true, 2},
        {2.5, true, 2},
        {3.5, true, 4},
        {-0.5, true, 0},
        {-1.5, true, -2},
        {-2.5, true, -2},
        {2.4999999, true, 2},
        {2.5000001, true, 3},
        {2147483647.4, true, 2147483647},
        {2147483647.5, false, 0},           // rounds to 2^31
        {-2147483648.5, true, -2147483648}, // the even neighbour lies inside
        {-2147483649.0, false, 0},
        {5e9, false, 0},
        {std::numeric_limits<double>::quiet_NaN(), false, 0},
        {std::numeric_limits<double>::infinity(), false, 0},
        {2.5f, true, 2},
        {std::uint8_t{200}, true, 200},
        {std::uint16_t{65535}, true, 65535},
        {std::int16_t{-7}, true, -7},
        {std::uint32_t{2147483648u}, false, 0},
        {std::int64_t{-2147483648LL}, true, -2147483648},
        {std::int64_t{4294967296LL}, false, 0},
        {std::uint64_t{12}, true, 12},
        {std::string("12"), true, 12},
        {std::string("  -12"), true, -12},
        {std::string("2.5"), true, 2},
        {std::string("3.5E0"), true, 4},
        {std::string("$10"), true, 16},
        {std::string("2,5"), false, 0},
        {std::string("abc"), false, 0},
        {std::string(""), false, 0},
        {std::string("3e9"), false, 0},
    };
    for (const auto& c : cases) {
        std::int32_t result = 12345;
        bool ok = TryVariantToInt32(c.value, result);
        SCOPED_TRACE(testing::Message() << VariantKindName(c.value) << " case, expecting " << c.expected);
        EXPECT_EQ(ok, c.ok);
        if (c.ok) {
            EXPECT_EQ(result, c.expected);
        } else {
            EXPECT_THROW(VariantToInt32(c.value), EVariantError);
        }
    }
}

TEST(VariantConversion, ToSingleTakesTheNearestSingleAndFailsBeyondItsRange) {
    struct Case {
        Variant value;
        bool ok;
        float expected;
    };
    const Case cases[] = {
        {5e9, true, 5e9f},
        {0.1, true, 0.1f},
        {-3.4e38, true, -3.4e38f},
        {static_cast<double>(std::numeric_limits<float>::max()), true, std::numeric_limits<float>::max()},
        {1e39, false, 0},
        {-1e39, false, 0},
        {std::numeric_limits<double>::infinity(), false, 0},
        {1e-50, true, 0.0f},
        {std::int32_t{16777217}, true, 16777216.0f},
        {std::string("1.5"), true, 1.5f},
        {std::string("1,5"), false, 0},
    };
    for (const auto& c : cases) {
        float result = 0;
        SCOPED_TRACE(testing::Message() << "expecting " << c.expected);
        EXPECT_EQ(TryVariantToSingle(c.value, result), c.ok);
        if (c.ok) {
            EXPECT_EQ(result, c.expected);
        }
    }
    float nan = 0;
    EXPECT_TRUE(TryVariantToSingle(std::numeric_limits<double>::quiet_NaN(), nan));
    EXPECT_TRUE(std::isnan(nan));
    EXPECT_THROW(VariantToSingle(1e39), EVariantError);
}

// A value converts to a single when it rounds (to nearest) to a finite single: up to the midpoint between
// the largest single and 2^128 (exclusive, the tie goes to the even neighbour 2^128), and down to zero.
// Texts are rounded once, straight from their digits, so that a text beside a midpoint rounds as its digits
// say, not as the double nearest to it would.
TEST(VariantConversion, ToSingleTakesEveryValueThatRoundsToAFiniteSingle) {
    constexpr float largest = std::numeric_limits<float>::max();
    constexpr float smallest = std::numeric_limits<float>::denorm_min();
    const double midpoint = std::ldexp(1.0, 128) - std::ldexp(1.0, 103);
    struct Case {
        const char* what;
        Variant value;
        bool ok;
        float expected;
    };
    const Case cases[] = {
        // The largest single as the data file writes it (15 digits, above the single itself) and as it is
        // commonly spelled, both signs.
        {"15 digits", std::string("3.40282346638529E38"), true, largest},
        {"8 digits", std::string("3.4028235E38"), true, largest},
        {"8 digits, negative", std::string("-3.4028235E38"), true, -largest},
        {"the double of the 15 digits", 3.40282346638529e38, true, largest},
        {"the largest single", static_cast<double>(largest), true, largest},
        // Just inside and just outside the midpoint.
        {"below the midpoint", std::nextafter(midpoint, 0.0), true, largest},
        {"the midpoint", midpoint, false, 0},
        {"the negative midpoint", -midpoint, false, 0},
        {"text below the midpoint", std::string("3.4028235677973366E38"), true, largest},
        {"text of the midpoint", std::string("340282356779733661637539395458142568448"), false, 0},
        {"text above the midpoint", std::string("3.4028235677973366163753939545814256845E38"), false, 0},
        // A text a hair below the midpoint whose nearest double is the midpoint itself.
        {"text a hair below the midpoint", std::string("3.402823567797336616375393954581425684479999E38"),
         true, largest},
        {"2^128", std::ldexp(1.0, 128), false, 0},
        {"1E39 text", std::string("1E39"), false, 0},
        // The smallest subnormal, written with 15 digits, and the half of it on either side.
        {"smallest subnormal text", std::string("1.40129846432482E-45"), true, smallest},
        {"negative smallest subnormal text", std::string("-1.40129846432482E-45"), true, -smallest},
        {"smallest subnormal", static_cast<double>(smallest), true, smallest},
        {"above its half", std::string("7.1E-46"), true, smallest},
        {"below its half", std::string("7E-46"), true, 0.0f},
        // A hair above the half: its nearest double is the half itself, which would round to zero.
        {"text a hair above the half",
         std::string(
             "7.006492321624085354618647916449580656401309709382578858785341419448955413429303007433190"
             "941810607910156250001E-46"),
         true, smallest},
        {"far below", std::string("1E-50"), true, 0.0f},
        {"smallest normal text", std::string("1.17549435082229E-38"), true,
         std::numeric_limits<float>::min()},
        {"integer text", std::string("16777217"), true, 16777216.0f},
        {"hexadecimal text", std::string("$10"), true, 16.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        float result = 0;
        EXPECT_EQ(TryVariantToSingle(c.value, result), c.ok);
        if (c.ok) {
            EXPECT_EQ(std::bit_cast<std::uint32_t>(result), std::bit_cast<std::uint32_t>(c.expected));
        } else {
            EXPECT_THROW(VariantToSingle(c.value), EVariantError);
        }
    }
}

TEST(VariantConversion, DefaultIsTheByteZero) {
    Variant v;
    ASSERT_TRUE(std::holds_alternative<std::uint8_t>(v));
    EXPECT_EQ(std::get<std::uint8_t>(v), 0);
}

} // namespace
} // namespace torvi
