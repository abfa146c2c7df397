#include "Variant.h"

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

TEST(VariantConversion, DefaultIsTheByteZero) {
    Variant v;
    ASSERT_TRUE(std::holds_alternative<std::uint8_t>(v));
    EXPECT_EQ(std::get<std::uint8_t>(v), 0);
}

} // namespace
} // namespace torvi
