/*
 * Checks the text form of numbers. FloatToValueText writes the general form with at most 15
 * significant digits, a point and an upper-case E, and writes NAN, INF and -INF for non-finite
 * values. TryReadInteger, TryReadNumber and TryReadValueText read texts back and leave the output
 * untouched on failure. A random round trip checks precision and stability, and comma locales show
 * that neither these functions nor the lists and tags built on them follow the global locale.
 */
#include "ValueText.h"
#include "VarsTestSupport.h"
#include "uTagVars.h"

#include <bit>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <locale>
#include <random>

#include <gtest/gtest.h>

namespace torvi {
namespace {

TEST(ValueText, NumbersGetTheGeneralFormWithAtMost15Digits) {
    struct Case {
        double value;
        const char* text;
    };
    const Case cases[] = {
        {0, "0"},
        {-0.0, "0"},
        {12, "12"},
        {-3, "-3"},
        {0.5, "0.5"},
        {-1.25, "-1.25"},
        {1.0 / 3, "0.333333333333333"},
        {2.0 / 3, "0.666666666666667"},
        {5e9, "5000000000"},
        {123456789012345, "123456789012345"},
        {999999999999999, "999999999999999"},
        {1e15, "1E15"},
        {1234567890123456, "1.23456789012346E15"},
        {1.5e20, "1.5E20"},
        {-2.5e-7, "-2.5E-7"},
        {0.0001, "0.0001"},
        {0.00001, "0.00001"},
        {0.000012345, "0.000012345"},
        {0.000001, "1E-6"},
        {0.0000012345, "1.2345E-6"},
        {static_cast<double>(0.1f), "0.100000001490116"},
        {static_cast<double>(3.4e38f), "3.39999995214436E38"},
        {std::numeric_limits<double>::denorm_min(), "4.94065645841247E-324"},
        {std::numeric_limits<double>::max(), "1.79769313486232E308"},
        {4294967295.0, "4294967295"},
        {-2147483648.0, "-2147483648"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FloatToValueText(c.value), c.text) << "for " << c.text;
}

// The texts are non-empty but never read as numbers, so a non-finite value cannot pass as one.
TEST(ValueText, NonFiniteNumbersGiveTextsThatDoNotReadAsNumbers) {
    double ignored = 0;
    for (double v : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                     -std::numeric_limits<double>::infinity()}) {
        std::string text = FloatToValueText(v);
        EXPECT_FALSE(text.empty());
        EXPECT_FALSE(TryReadNumber(text, ignored)) << text;
    }
}

// Every NaN, whatever its sign or payload, prints as NAN and reads back as some NaN; the
// infinities round-trip exactly.
TEST(ValueText, TheTextsOfNaNAndTheInfinitiesReadBackAsValueTexts) {
    const double infinity = std::numeric_limits<double>::infinity();
    struct Case {
        double value;
        const char* text;
    };
    const Case cases[] = {
        {std::numeric_limits<double>::quiet_NaN(), "NAN"},
        {-std::numeric_limits<double>::quiet_NaN(), "NAN"},
        {std::numeric_limits<double>::signaling_NaN(), "NAN"},
        {static_cast<double>(std::bit_cast<float>(0xFFC00001U)), "NAN"},
        {infinity, "INF"},
        {-infinity, "-INF"},
    };
    for (const auto& c : cases) {
        const std::string text = FloatToValueText(c.value);
        EXPECT_EQ(text, c.text);
        double back = 0;
        ASSERT_TRUE(TryReadValueText(text, back)) << text;
        if (std::isnan(c.value)) {
            EXPECT_TRUE(std::isnan(back)) << text;
        } else {
            EXPECT_EQ(back, c.value) << text;
        }
    }
    // Numbers read as TryReadNumber reads them; other spellings of the three are no value texts.
    double v = 555;
    EXPECT_TRUE(TryReadValueText("-1.5E3", v));
    EXPECT_EQ(v, -1500);
    // Only the exact upper-case spellings count, with no spaces, plus sign or payload; a failure
    // leaves 555 in place.
    for (const char* text :
         {"nan", "inf", "-inf", "+INF", "Infinity", "NaN", " INF", "INF ", "NAN(1)", "1.5x"}) {
        v = 555;
        EXPECT_FALSE(TryReadValueText(text, v)) << text;
        EXPECT_EQ(v, 555) << text;
    }
}

// Random 64-bit patterns reach every exponent, and the fixed seed makes a failure repeat.
// Non-finite patterns are skipped without counting, so exactly 20000 finite values are checked.
TEST(ValueText, EveryFiniteValueTextReadsBackToTheNumberAt15Digits) {
    std::mt19937_64 random(20240102);
    std::uniform_int_distribution<std::uint64_t> bits;
    int checked = 0;
    while (checked < 20000) {
        double v = std::bit_cast<double>(bits(random));
        if (!std::isfinite(v))
            continue;
        ++checked;
        std::string text = FloatToValueText(v);
        double back = 0;
        ASSERT_TRUE(TryReadNumber(text, back)) << text;
        // 15 significant digits: the relative difference stays within half a unit of the 15th digit.
        if (v != 0 && std::fabs(v) > 1e-300) {
            // Half a unit of the 15th digit is at most 5E-15 of the value; 5.1E-15 leaves room for
            // the rounding done by the read.
            ASSERT_LE(std::fabs(back - v) / std::fabs(v), 5.1e-15) << text;
        }
        // Writing the read-back value gives the same text, so repeated saving and loading cannot
        // drift.
        ASSERT_EQ(FloatToValueText(back), text) << "the text is stable";
    }
}

// A decimal text must fit int32; it may carry a sign and leading spaces, but no tab or trailing
// character. $ or 0x introduces up to 32 hex bits, which wrap into the sign ($FFFFFFFF gives -1),
// while 33 bits fail.
TEST(ValueText, IntegerReading) {
    struct Case {
        const char* text;
        bool ok;
        std::int32_t value;
    };
    const Case cases[] = {
        {"0", true, 0},
        {"42", true, 42},
        {"+42", true, 42},
        {"-42", true, -42},
        {"   7", true, 7},
        {"007", true, 7},
        {"2147483647", true, 2147483647},
        {"-2147483648", true, -2147483648},
        {"2147483648", false, 0},
        {"-2147483649", false, 0},
        {"99999999999999999999", false, 0},
        {"$FF", true, 255},
        {"0x10", true, 16},
        {"0XfF", true, 255},
        {"$FFFFFFFF", true, -1},
        {"$100000000", false, 0},
        {"$", false, 0},
        {"0x", false, 0},
        {"", false, 0},
        {" ", false, 0},
        {"-", false, 0},
        {"7 ", false, 0},
        {"1.0", false, 0},
        {"1e3", false, 0},
        {"\t7", false, 0},
        {"7a", false, 0},
    };
    for (const auto& c : cases) {
        std::int32_t v = 555;
        EXPECT_EQ(TryReadInteger(c.text, v), c.ok) << "\"" << c.text << "\"";
        EXPECT_EQ(v, c.ok ? c.value : 555) << "\"" << c.text << "\"";
    }
}

// Only a point separates the fraction, digits must follow an E, and hex, inf and nan are refused.
// Underflow reads as 0, even with a long mantissa, but overflow fails.
TEST(ValueText, NumberReadingTakesOnlyAPoint) {
    struct Case {
        const char* text;
        bool ok;
        double value;
    };
    const Case cases[] = {
        {"1.5", true, 1.5},
        {"-1.5", true, -1.5},
        {"+1.5", true, 1.5},
        {"  1.5", true, 1.5},
        {"12", true, 12},
        {"5.", true, 5},
        {".5", true, 0.5},
        {"1E3", true, 1000},
        {"1e-3", true, 0.001},
        {"1.5E+2", true, 150},
        {"1E-46", true, 1e-46},
        {"1E-400", true, 0},
        {"-1E-400", true, 0},
        {"0.000000000000000000000000000000000000000000000000000000000000000000001E-300", true, 0},
        {"1E400", false, 0},
        {"1000000000000000000000000000000000000000E300", false, 0},
        {"1,5", false, 0},
        {"1.5 ", false, 0},
        {"1.5x", false, 0},
        {".", false, 0},
        {"", false, 0},
        {"E5", false, 0},
        {"1E", false, 0},
        {"1E+", false, 0},
        {"inf", false, 0},
        {"nan", false, 0},
        {"0x10", false, 0},
        {"1.2.3", false, 0},
        {"--1", false, 0},
    };
    for (const auto& c : cases) {
        double v = 555;
        EXPECT_EQ(TryReadNumber(c.text, v), c.ok) << "\"" << c.text << "\"";
        EXPECT_EQ(v, c.ok ? c.value : 555) << "\"" << c.text << "\"";
    }
}

// A decimal comma in the C library's and the C++ library's global locales must not change any value text.
class CommaLocale : public testing::Test {
protected:
    void SetUp() override {
        // setlocale may overwrite the string it returns on a later call, so the name is copied
        // into fOldC so that TearDown can restore it.
        fOldC = std::setlocale(LC_ALL, nullptr);
        fOldCpp = std::locale();
        // A German locale where the system can build one; the C library then reads and writes commas.
        if (std::system(
                ("localedef -i de_DE -f UTF-8 " + fDir.File("de_DE.UTF-8") + " >/dev/null 2>&1").c_str()) ==
            0) {
            // LOCPATH points the C library at the locale built in the temporary directory; fGerman
            // records whether that locale loaded.
            setenv("LOCPATH", fDir.Path().c_str(), 1);
            fGerman = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
        }
        struct Comma : std::numpunct<char> {
            char do_decimal_point() const override { return ','; }
        };
        // The C++ global locale always gets a comma, even where no German C locale could be built.
        // The locale takes ownership of the facet.
        std::locale::global(std::locale(std::locale::classic(), new Comma));
    }
    void TearDown() override {
        std::setlocale(LC_ALL, fOldC.c_str());
        std::locale::global(fOldCpp);
        unsetenv("LOCPATH");
    }

    test::TempDir fDir;
    std::string fOldC;
    std::locale fOldCpp;
    bool fGerman = false;
};

TEST_F(CommaLocale, ValueTextsKeepThePoint) {
    // Only when the German locale loaded does this confirm that the C library really writes a
    // comma, so the later checks are not empty.
    if (fGerman) {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%.1f", 0.5);
        EXPECT_STREQ(buffer, "0,5") << "the locale really uses a comma";
    }
    EXPECT_EQ(FloatToValueText(0.5), "0.5");
    EXPECT_EQ(FloatToValueText(-1.5e-20), "-1.5E-20");
    double v = 0;
    EXPECT_TRUE(TryReadNumber("1.5", v));
    EXPECT_EQ(v, 1.5);
    EXPECT_FALSE(TryReadNumber("1,5", v));

    TTorviVarList vars;
    vars.LoadFromStr({"0100 00000 1 0 4 global real Level"}, -1, false);
    // The point survives through the variable list: a real set to 0.25 appears as 0.25 in its
    // tag's write value and in the list's XML text.
    vars.GetItem(0)->SetValue(0.25);
    TTagVarList tags;
    tags.LoadFromTorviVars(vars, 3);
    EXPECT_EQ(tags.GetItem(0)->WriteValue(), "0.25");
    EXPECT_NE(vars.XmlText(3).find("<value>0.25</value>"), std::string::npos);

    // Reading a tag's value text also expects the point, and 2.75 reaches the variable through
    // SetTorviVar.
    TTagVar tag("c3.Level=2.75");
    tag.SetTorviVar(vars.GetItem(0));
    EXPECT_EQ(vars.GetItem(0)->ValueFloat(), 2.75);
}

} // namespace
} // namespace torvi
