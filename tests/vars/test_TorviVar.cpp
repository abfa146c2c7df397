/*
 * Checks TTorviVar, which keeps a variable's value in two forms: a user form read by Value and a
 * 32-bit raw form read by TorviValue. Each setter converts into the other form by the variable's
 * type. Case tables drive SetValue, ValueForPLC and SetTorviValue and state the resulting kind
 * name, number and raw pattern; rows of 0 show where a conversion fails. Other tests cover
 * ValueConvertsFor, TorviValueFromVariant, address and name arithmetic, the constructors, Assign
 * and the write-request flags.
 */
#include "uTorviVars.h"

#include <bit>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace torvi {
namespace {

// Builds a user, read-write, global variable at address 256 with size 2 and offset 4, so that only
// the type and the array position vary between cases. The two false flags leave Storage without
// vsRetentive and vsPermanent.
TTorviVar MakeVar(TTorviVarTyp typ, std::int32_t arrayCount = 1, std::int32_t arrayIndex = 0) {
    return TTorviVar("v", 256, 2, arrayCount, arrayIndex, 4, vsGlobal, typ, vvUser, vaReadWrite, false, false,
                     "", Variant{std::uint8_t{0}});
}

// Value as (kind name, number) so a table can state both.
std::pair<std::string, double> KindAndNumber(const Variant& v) {
    return {VariantKindName(v), VariantToDouble(v)};
}

// Integer types wrap to their width: 300 as a bit gives 300 - 256 = 44, 70000 as a word gives
// 70000 - 65536 = 4464, and 40000 as an int gives -25536. Fractions round half to even (2.5 to 2,
// 3.5 to 4, -2.5 to -2). A value outside the int32 or single range, or an unreadable text, stores
// 0. A real keeps the double of its nearest single, so 0.1 reads back as the double of 0.1f.
TEST(TorviVar, ValueSetterConvertsByType) {
    struct Case {
        TTorviVarTyp typ;
        Variant input;
        const char* kind;
        double value;
        std::int32_t torviValue;
    };
    const Case cases[] = {
        {vtBit, std::int32_t{1}, "byte", 1, 1},
        {vtBit, std::int32_t{300}, "byte", 44, 44},
        {vtBit, 2.5, "byte", 2, 2},
        {vtWord, std::int32_t{70000}, "word", 4464, 4464},
        {vtWord, std::int32_t{-1}, "word", 65535, 65535},
        {vtInt, std::int32_t{40000}, "smallint", -25536, -25536},
        {vtInt, std::int32_t{-5}, "smallint", -5, -5},
        {vtLong, 2.5, "integer", 2, 2},
        {vtLong, 3.5, "integer", 4, 4},
        {vtLong, -2.5, "integer", -2, -2},
        {vtLong, 5e9, "integer", 0, 0},
        {vtLong, std::string("123"), "integer", 123, 123},
        {vtLong, std::string("1,5"), "integer", 0, 0},
        {vtLong, std::string("abc"), "integer", 0, 0},
        {vtReal, 1.5, "double", 1.5, 0x3FC00000},
        {vtReal, 5e9, "double", 5e9, std::bit_cast<std::int32_t>(5e9f)},
        {vtReal, 0.1, "double", static_cast<double>(0.1f), std::bit_cast<std::int32_t>(0.1f)},
        {vtReal, 1e39, "double", 0, 0},
        {vtReal, std::string("-2.5"), "double", -2.5, std::bit_cast<std::int32_t>(-2.5f)},
        {vtReal, std::int32_t{7}, "double", 7, 0x40E00000},
        // The largest single as its value text reads, and the smallest subnormal.
        {vtReal, std::string("3.40282346638529E38"), "double",
         static_cast<double>(std::numeric_limits<float>::max()), 0x7F7FFFFF},
        {vtReal, std::string("-3.4028235E38"), "double",
         -static_cast<double>(std::numeric_limits<float>::max()), static_cast<std::int32_t>(0xFF7FFFFFU)},
        {vtReal, std::string("1.40129846432482E-45"), "double",
         static_cast<double>(std::numeric_limits<float>::denorm_min()), 1},
        // Types without a conversion: the raw value is set, the user's form stays the byte 0.
        {vtTimer, std::int32_t{7}, "integer", 7, 0},
        {vtCounterInt, 2.5, "integer", 2, 0},
        {vtNone, std::int32_t{9}, "integer", 9, 0},
    };
    for (const auto& c : cases) {
        TTorviVar v = MakeVar(c.typ);
        v.SetValue(c.input);
        SCOPED_TRACE(testing::Message() << "type " << int(c.typ) << ", expecting " << c.value);
        EXPECT_EQ(KindAndNumber(v.Value()), std::make_pair(std::string(c.kind), c.value));
        EXPECT_EQ(v.TorviValue(), c.torviValue);
        // ValueFloat follows the user form, so the timer and counter rows give 7 and 2 while
        // TorviValue stays 0.
        EXPECT_EQ(v.ValueFloat(), c.value);
    }
}

// ValueForPLC stores non-finite input only for a real, as the single's infinity or a quiet NaN;
// every other row here leaves 0. Only the exact texts INF, -INF and NAN count, so "inf" gives 0
// just as 1E39 does.
TEST(TorviVar, ARealVariableKeepsNaNAndTheInfinitiesOtherTypesTakeNone) {
    const double infinity = std::numeric_limits<double>::infinity();
    const std::int32_t positive = std::bit_cast<std::int32_t>(std::numeric_limits<float>::infinity());
    const std::int32_t negative = std::bit_cast<std::int32_t>(-std::numeric_limits<float>::infinity());
    // No row expects the pattern 1, so it serves only as a marker telling the loop to test for NaN
    // instead of an exact pattern.
    constexpr std::int32_t NaN = 1; // any quiet NaN
    struct Case {
        TTorviVarTyp typ;
        Variant input;
        std::int32_t torviValue;
    };
    const Case cases[] = {
        {vtReal, infinity, positive},
        {vtReal, -infinity, negative},
        {vtReal, std::numeric_limits<double>::quiet_NaN(), NaN},
        {vtReal, std::string("INF"), positive},
        {vtReal, std::string("-INF"), negative},
        {vtReal, std::string("NAN"), NaN},
        {vtReal, std::numeric_limits<float>::infinity(), positive},
        // A finite number beyond the single range still gives 0.
        {vtReal, 1e39, 0},
        {vtReal, std::string("-1E39"), 0},
        {vtReal, std::string("inf"), 0},
        {vtLong, std::string("NAN"), 0},
        {vtLong, std::string("INF"), 0},
        {vtWord, infinity, 0},
        {vtInt, std::numeric_limits<double>::quiet_NaN(), 0},
    };
    for (const auto& c : cases) {
        TTorviVar v = MakeVar(c.typ);
        // A nonzero start value proves that a 0 result was written by ValueForPLC and not left
        // over from construction.
        v.SetTorviValue(12345);
        v.ValueForPLC(c.input);
        SCOPED_TRACE(testing::Message() << "type " << int(c.typ) << ", case " << &c - cases);
        if (c.torviValue == NaN) {
            const float raw = std::bit_cast<float>(v.TorviValue());
            EXPECT_TRUE(std::isnan(raw));
            EXPECT_NE(std::bit_cast<std::uint32_t>(raw) & 0x00400000U, 0U) << "a quiet NaN";
            EXPECT_TRUE(std::isnan(v.ValueFloat()));
        } else {
            EXPECT_EQ(v.TorviValue(), c.torviValue);
            // A real is compared with the single that its raw bits spell; any other type is
            // compared with its raw integer as a number.
            EXPECT_EQ(v.ValueFloat(),
                      static_cast<double>(c.typ == vtReal ? std::bit_cast<float>(c.torviValue)
                                                          : static_cast<float>(c.torviValue)));
        }
    }
}

// ValueConvertsFor tells in advance whether SetValue will store a real conversion; the 0 in the
// false rows confirms that the two agree. A text must read fully as a number and fit the type, so
// "37081x", "" and "5E9" fail for a long, while "2.5" passes by rounding. A timer, although it has
// no conversion, still needs a readable number.
TEST(TorviVar, ValueConvertsForTellsWhereTheSetterWouldStoreZero) {
    struct Case {
        TTorviVarTyp typ;
        Variant value;
        bool converts;
    };
    const Case cases[] = {
        {vtLong, std::string("37081"), true},
        {vtLong, std::string("37081x"), false},
        {vtLong, std::string("2.5"), true},
        {vtLong, std::string("5E9"), false},
        {vtLong, std::string(""), false},
        {vtLong, std::string("NAN"), false},
        {vtWord, std::string("70000"), true},
        {vtInt, std::string("-1,5"), false},
        {vtBit, std::string("1"), true},
        {vtReal, std::string("1.5"), true},
        {vtReal, std::string("1E39"), false},
        {vtReal, std::string("INF"), true},
        {vtReal, std::string("-INF"), true},
        {vtReal, std::string("NAN"), true},
        {vtReal, std::string("nan"), false},
        {vtReal, std::string(""), false},
        {vtReal, std::string("3.40282346638529E38"), true},
        {vtReal, std::string("3.4028235E38"), true},
        {vtReal, std::string("3.4028236E38"), false},
        {vtTimer, std::string("12"), true},
        {vtTimer, std::string("x"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << int(c.typ) << ", case " << &c - cases);
        EXPECT_EQ(ValueConvertsFor(c.value, c.typ), c.converts);
        // Where it does not convert, the setter stores 0.
        TTorviVar v = MakeVar(c.typ);
        v.SetTorviValue(77);
        v.SetValue(c.value);
        if (!c.converts) {
            EXPECT_EQ(v.ValueFloat(), 0.0);
        }
    }
}

// SetTorviValue keeps only what the type holds. A bit takes the low byte (0x1FF gives 255) and a
// word the low 16 bits (0x12345678 gives 0x5678). An int reads its low 16 bits signed (65535 gives
// -1), and a real takes the single those bits spell. Timer and counter types put the raw number
// into Value unchanged and report 0 as TorviValue.
TEST(TorviVar, TorviValueSetterConvertsByType) {
    struct Case {
        TTorviVarTyp typ;
        std::int32_t raw;
        const char* kind;
        double value;
        std::int32_t torviValue;
    };
    const Case cases[] = {
        {vtBit, 0x1FF, "byte", 255, 255},
        {vtWord, 0x12345678, "word", 0x5678, 0x5678},
        {vtInt, 65535, "smallint", -1, -1}, // a 16-bit read zero-extended
        {vtInt, 0x7FFF, "smallint", 32767, 32767},
        {vtLong, -5, "integer", -5, -5},
        {vtReal, 0x3F800000, "double", 1.0, 0x3F800000},
        {vtReal, std::bit_cast<std::int32_t>(-0.1f), "double", static_cast<double>(-0.1f),
         std::bit_cast<std::int32_t>(-0.1f)},
        {vtTimer, 7, "integer", 7, 0},
        {vtCounterBit, -1, "integer", -1, 0},
    };
    for (const auto& c : cases) {
        TTorviVar v = MakeVar(c.typ);
        v.SetTorviValue(c.raw);
        SCOPED_TRACE(testing::Message() << "type " << int(c.typ) << ", raw " << c.raw);
        EXPECT_EQ(KindAndNumber(v.Value()), std::make_pair(std::string(c.kind), c.value));
        EXPECT_EQ(v.TorviValue(), c.torviValue);
        // ValueInt follows the raw form, so it is 0 for the timer and counter rows.
        EXPECT_EQ(v.ValueInt(), c.torviValue);
    }
}

// For a real, ValueInt returns the stored bit pattern rather than the rounded number.
TEST(TorviVar, RealVariableKeepsTheSinglePatternAsItsIntegerValue) {
    TTorviVar v = MakeVar(vtReal);
    v.SetTorviValue(0x3F800000);
    EXPECT_EQ(v.ValueFloat(), 1.0);
    EXPECT_EQ(v.ValueInt(), 0x3F800000);
    ASSERT_TRUE(std::holds_alternative<double>(v.Value()));
}

// TorviValueFromVariant returns the raw form typed to its width: uint8 for a bit, uint16 for a
// word, int16 for an int, and int32 for a long and for a real's single pattern. Types without a
// conversion get the input back unchanged. Where the setters store 0, it throws EVariantError
// instead; 5e9 throws even for a bit, where 300 merely wraps.
TEST(TorviVar, TorviValueFromVariantGivesTheRawFormOrRaises) {
    EXPECT_EQ(TorviValueFromVariant(std::int32_t{300}, vtBit), Variant{std::uint8_t{44}});
    EXPECT_EQ(TorviValueFromVariant(std::int32_t{70000}, vtWord), Variant{std::uint16_t{4464}});
    EXPECT_EQ(TorviValueFromVariant(std::int32_t{65535}, vtInt), Variant{std::int16_t{-1}});
    EXPECT_EQ(TorviValueFromVariant(2.5, vtLong), Variant{std::int32_t{2}});
    EXPECT_EQ(TorviValueFromVariant(1.0, vtReal), Variant{std::int32_t{0x3F800000}});
    EXPECT_EQ(TorviValueFromVariant(std::string("abc"), vtTimer), Variant{std::string("abc")});
    EXPECT_THROW(TorviValueFromVariant(std::string("abc"), vtLong), EVariantError);
    EXPECT_THROW(TorviValueFromVariant(5e9, vtLong), EVariantError);
    EXPECT_THROW(TorviValueFromVariant(5e9, vtBit), EVariantError);
    EXPECT_THROW(TorviValueFromVariant(1e39, vtReal), EVariantError);
    // -8388608 is 0xFF800000 read as int32, which is the single pattern of negative infinity.
    EXPECT_EQ(TorviValueFromVariant(std::string("-INF"), vtReal), Variant{std::int32_t{-8388608}});
    EXPECT_THROW(TorviValueFromVariant(std::string("INF"), vtLong), EVariantError);
}

// For an array element, RealAddress adds Size times ArrayIndex plus Offset to Address: 256 + 2 * 3
// + 4 = 266. A scalar ignores its index, giving 256 + 4 = 260. The sum wraps at 32 bits:
// 0x7FFFFFFF + 4 * 2 + 1 = 0x80000008. FullName appends the bracketed index only for arrays.
TEST(TorviVar, AddressAndFullNameOfArrayElementsAndScalars) {
    TTorviVar element("level", 256, 2, 10, 3, 4, vsGlobal, vtInt, vvUser, vaReadWrite, false, false, "", {});
    EXPECT_EQ(element.RealAddress(), 266);
    EXPECT_EQ(element.FullName(), "level[3]");
    EXPECT_TRUE(element.IsArray());
    TTorviVar scalar("level", 256, 2, 1, 3, 4, vsGlobal, vtInt, vvUser, vaReadWrite, false, false, "", {});
    EXPECT_EQ(scalar.RealAddress(), 260);
    EXPECT_EQ(scalar.FullName(), "level");
    EXPECT_FALSE(scalar.IsArray());
    TTorviVar wrapping("w", 0x7FFFFFFF, 4, 3, 2, 1, vsGlobal, vtLong, vvUser, vaReadWrite, false, false, "",
                       {});
    EXPECT_EQ(wrapping.RealAddress(), static_cast<std::int32_t>(0x80000008u));
}

TEST(TorviVar, ConstructorsSetEveryField) {
    TTorviVar empty;
    EXPECT_EQ(empty.Address(), 0);
    EXPECT_EQ(empty.Typ(), vtNone);
    EXPECT_TRUE(empty.Storage().Empty());
    // A default variable holds the int32 0, not the byte 0 that a default Variant holds.
    EXPECT_EQ(empty.Value(), Variant{std::int32_t{0}});
    EXPECT_FALSE(empty.WriteReq());
    EXPECT_FALSE(empty.DiscardNextRead());

    // Both true flags give Storage vsRetentive and vsPermanent; the initial 2.5 becomes the raw 2
    // for this word by rounding half to even.
    TTorviVar v("x", 1, 2, 3, 1, 5, vsReg, vtWord, vvHidden, vaReadOnly, true, true, "d", Variant{2.5});
    EXPECT_EQ(v.Name(), "x");
    EXPECT_EQ(v.Address(), 1);
    EXPECT_EQ(v.Size(), 2);
    EXPECT_EQ(v.ArrayCount(), 3);
    EXPECT_EQ(v.ArrayIndex(), 1);
    EXPECT_EQ(v.Offset(), 5);
    EXPECT_EQ(v.Scope(), vsReg);
    EXPECT_EQ(v.Visibility(), vvHidden);
    EXPECT_EQ(v.AccessType(), vaReadOnly);
    EXPECT_EQ(v.Storage(), (TTorviVarStorageSet{vsRetentive, vsPermanent}));
    EXPECT_FALSE(v.Storage().Contains(vsVolatile));
    EXPECT_EQ(v.Description(), "d");
    // The raw value is 0 until set; the user's form given to the constructor feeds the raw getter.
    EXPECT_EQ(v.TorviValue(), 2);
    EXPECT_EQ(v.Value(), Variant{std::uint16_t{0}});
}

// Assign copies both value forms, which differ for a timer, and also the flags that ValueForPLC
// raised on the source. A null source leaves the target as it was.
TEST(TorviVar, AssignCopiesBothValueFormsAndTheFlags) {
    TTorviVar source("src", 16, 4, 5, 2, 8, vsGlobal, vtTimer, vvUser, vaReadOnly, true, false, "desc", {});
    source.SetTorviValue(77); // a timer: Value 77, TorviValue 0
    source.ValueForPLC(std::int32_t{12});
    TTorviVar copy;
    copy.Assign(&source);
    EXPECT_EQ(copy.Value(), source.Value());
    EXPECT_EQ(copy.TorviValue(), source.TorviValue());
    EXPECT_EQ(copy.FullName(), "src[2]");
    EXPECT_EQ(copy.RealAddress(), source.RealAddress());
    EXPECT_EQ(copy.Description(), "desc");
    EXPECT_EQ(copy.AccessType(), vaReadOnly);
    EXPECT_TRUE(copy.Retentive());
    EXPECT_EQ(copy.Storage(), source.Storage());
    EXPECT_TRUE(copy.WriteReq());
    EXPECT_TRUE(copy.DiscardNextRead());

    copy.Assign(nullptr);
    EXPECT_EQ(copy.Name(), "src");
}

// ValueForPLC converts as SetValue does (70000 wraps to 4464 for a word) and raises both flags
// whatever the AccessType.
TEST(TorviVar, ValueForPLCRequestsAWriteEvenOnAReadOnlyVariable) {
    TTorviVar v("ro", 0, 2, 1, 0, 0, vsGlobal, vtWord, vvUser, vaReadOnly, false, false, "", {});
    v.ValueForPLC(std::int32_t{70000});
    EXPECT_EQ(v.TorviValue(), 4464);
    EXPECT_TRUE(v.WriteReq());
    EXPECT_TRUE(v.DiscardNextRead());
}

} // namespace
} // namespace torvi
