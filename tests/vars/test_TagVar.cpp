/*
 * Checks three parts of the tag code against fixed expectations: the parsing of full names of the
 * form c<NAD>.<name>[index]=value, the storing of a tag's value into a linked TTorviVar within the
 * range of its type, and the three list finders. The finders must return the same tag as a plain
 * first-match scan while tags are added, removed and re-indexed at random. Each name case goes
 * through both ParseTagFullName and the TTagVar text constructor, and the two must agree.
 */
#include "uTagVars.h"

#include <random>

#include <gtest/gtest.h>

namespace torvi {
namespace {

TEST(TagFullName, ParsesPrefixNadNameIndexAndValue) {
    struct Case {
        const char* text;
        bool ok;
        std::int32_t nad;
        const char* name;
        std::int32_t index;
        const char* value;
    };
    // Read from the rows: a value is kept for number texts such as "1.5" or "-1.5E-3" and for NAN,
    // INF and -INF in upper case; a leading blank survives (" 2") but a trailing one empties it;
    // "[$10]" gives index 16; "arr[2]x" gives name "arrx" with index 2; brackets with no usable
    // index stay in the name with index -1; an NAD that overflows fails the whole parse.
    const Case cases[] = {
        {"c12.level[3]=1.5", true, 12, "level", 3, "1.5"},
        {"c12.count", true, 12, "count", -1, ""},
        {"C7.x", true, 7, "x", -1, ""},
        {"c7.x=abc", true, 7, "x", -1, ""},
        {"c7.x=1,5", true, 7, "x", -1, ""},
        {"c7.x=1=2", true, 7, "x", -1, ""},
        {"c7.x=", true, 7, "x", -1, ""},
        {"c7.x= 2", true, 7, "x", -1, " 2"},
        {"c7.x=2 ", true, 7, "x", -1, ""},
        {"c7.x=-1.5E-3", true, 7, "x", -1, "-1.5E-3"},
        // The value texts of a real that is no finite number, exactly as the data file holds them.
        {"c7.x=NAN", true, 7, "x", -1, "NAN"},
        {"c7.x=INF", true, 7, "x", -1, "INF"},
        {"c7.x=-INF", true, 7, "x", -1, "-INF"},
        {"c7.x=nan", true, 7, "x", -1, ""},
        {"c7.x=inf", true, 7, "x", -1, ""},
        {"c7.x=+INF", true, 7, "x", -1, ""},
        {"c7.x=Infinity", true, 7, "x", -1, ""},
        {"c7.x= INF", true, 7, "x", -1, ""},
        {"c7.x\\=5", true, 7, "x", -1, "5"},
        {"c7.a\\b\\=5", true, 7, "a\\b\\", -1, "5"},
        {"c7.a\\b", true, 7, "a\\b", -1, ""},
        {"c7.a.b", true, 7, "a.b", -1, ""},
        {"c7.arr[]", true, 7, "arr[]", -1, ""},
        {"c7.arr[-1]", true, 7, "arr[-1]", -1, ""},
        {"c7.arr[a]", true, 7, "arr[a]", -1, ""},
        {"c7.arr]1[", true, 7, "arr]1[", -1, ""},
        {"c7.arr[2]x", true, 7, "arrx", 2, ""},
        {"c7.arr[0]", true, 7, "arr", 0, ""},
        {"c7.arr[$10]", true, 7, "arr", 16, ""},
        {"c7.arr[99999999999]", true, 7, "arr[99999999999]", -1, ""},
        {"c-3.x", true, -3, "x", -1, ""},
        {"c 3.x", true, 3, "x", -1, ""},
        {"c7.", true, 7, "", -1, ""},
        {"x7.a", false, 0, "", 0, ""},
        {"c.a", false, 0, "", 0, ""},
        {"c7a", false, 0, "", 0, ""},
        {"", false, 0, "", 0, ""},
        {"c7=1.5", false, 0, "", 0, ""},
        {"c99999999999.a", false, 0, "", 0, ""},
        {"c7 .a", false, 0, "", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        TTagFullName parsed;
        ASSERT_EQ(ParseTagFullName(c.text, parsed), c.ok);
        TTagVar tag(c.text);
        if (c.ok) {
            EXPECT_EQ(parsed.NAD, c.nad);
            EXPECT_EQ(parsed.Name, c.name);
            EXPECT_EQ(parsed.ArrayIndex, c.index);
            EXPECT_EQ(parsed.Value, c.value);
            EXPECT_EQ(tag.FullName(), c.text);
            EXPECT_EQ(tag.Name(), c.name);
            EXPECT_EQ(tag.NAD(), c.nad);
            EXPECT_EQ(tag.ArrayIndex(), c.index);
            EXPECT_EQ(tag.IsArray(), c.index >= 0);
            EXPECT_EQ(tag.WriteValue(), c.value);
            EXPECT_TRUE(tag.ReadReq());
            // A write request is set exactly when the parsed value is not empty, so "c7.x=abc"
            // reads but does not write.
            EXPECT_EQ(tag.WriteReq(), std::string(c.value) != "");
        } else {
            // The initial state: nothing set, ArrayIndex 0, every flag off.
            EXPECT_EQ(tag.FullName(), "");
            EXPECT_EQ(tag.Name(), "");
            EXPECT_EQ(tag.NAD(), 0);
            EXPECT_EQ(tag.ArrayIndex(), 0);
            // IsArray follows ArrayIndex >= 0, so the initial index 0 counts as an array.
            EXPECT_TRUE(tag.IsArray());
            EXPECT_FALSE(tag.ReadReq());
            EXPECT_FALSE(tag.WriteReq());
        }
        EXPECT_FALSE(tag.Ignore());
        EXPECT_FALSE(tag.Retentive());
        EXPECT_FALSE(tag.Permanent());
        EXPECT_EQ(tag.TorviVar(), nullptr);
    }
}

TEST(TagVar, FieldConstructor) {
    // The field constructor stores the full name as given without parsing it, so "whatever" is
    // kept though it is no valid name.
    TTagVar tag("whatever", "n", 4, 2, "");
    EXPECT_EQ(tag.FullName(), "whatever");
    EXPECT_EQ(tag.Name(), "n");
    EXPECT_EQ(tag.NAD(), 4);
    EXPECT_EQ(tag.ArrayIndex(), 2);
    EXPECT_TRUE(tag.ReadReq());
    EXPECT_FALSE(tag.WriteReq());
    EXPECT_TRUE(TTagVar("f", "n", 4, -1, "5").WriteReq());
}

// Builds a variable named v of the given type and array count; all other arguments stay fixed for
// these tests.
TTorviVar Var(TTorviVarTyp typ, std::int32_t arrayCount = 1) {
    return TTorviVar("v", 0, 4, arrayCount, 0, 0, vsGlobal, typ, vvUser, vaReadWrite, false, false, "", {});
}

TEST(TagVar, LinkingStoresTheValueTextWithinTheRangeOfTheType) {
    // Every variable starts at 0x11 (17); a row expecting 17 means the value text was refused, and
    // then both the float and the raw value must be unchanged.
    const std::int32_t kUnchanged = 0x11;
    struct Case {
        TTorviVarTyp typ;
        const char* value;
        double stored; // the variable's value after linking
    };
    // Worked rows: a bit stores 1 for 300 and -1 but 0 for 256; a word turns 70000 and -1 into
    // 65535; int and long refuse values outside their range, and long refuses -2147483648 and
    // exponent notation; a real is stored in single precision, so 0.1 reads back as 0.1f, 1E39 and
    // 3.40282E38 are refused and 1E-46 becomes 0; timers and counters take no value.
    const Case cases[] = {
        {vtBit, "1", 1},
        {vtBit, "300", 1},
        {vtBit, "256", 0},
        {vtBit, "-1", 1},
        {vtBit, "0", 0},
        {vtBit, "1.5", kUnchanged},
        {vtWord, "70000", 65535},
        {vtWord, "-1", 65535},
        {vtWord, "65535", 65535},
        {vtWord, "1234", 1234},
        {vtInt, "70000", kUnchanged},
        {vtInt, "-32768", -32768},
        {vtInt, "32767", 32767},
        {vtInt, "32768", kUnchanged},
        {vtInt, "-32769", kUnchanged},
        {vtLong, "2147483647", 2147483647},
        {vtLong, "-2147483647", -2147483647},
        {vtLong, "-2147483648", kUnchanged},
        {vtLong, "1E3", kUnchanged},
        {vtReal, "1.5", 1.5},
        {vtReal, "-2.5E3", -2500},
        {vtReal, "0.1", static_cast<double>(0.1f)},
        {vtReal, "1E39", kUnchanged},
        {vtReal, "3.4E38", static_cast<double>(3.4e38f)},
        {vtReal, "3.40282E38", kUnchanged},
        {vtReal, "1E-46", 0},
        {vtReal, "1E-45", kUnchanged}, // the smallest single, below 1.5E-45
        {vtReal, "3E-45", static_cast<double>(3e-45f)},
        {vtReal, "0", 0},
        {vtTimer, "5", kUnchanged},
        {vtCounter, "5", kUnchanged},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << int(c.typ) << " value " << c.value);
        TTorviVar v = Var(c.typ);
        v.SetTorviValue(kUnchanged);
        // Both the raw value and the float view are recorded, so a refused text must leave each of
        // them as it was.
        std::int32_t rawBefore = v.TorviValue();
        double before = v.ValueFloat();
        TTagVar tag(std::string("c1.v=") + c.value);
        ASSERT_TRUE(tag.WriteReq());
        tag.SetTorviVar(&v);
        EXPECT_EQ(tag.TorviVar(), &v);
        if (c.stored == kUnchanged) {
            EXPECT_EQ(v.ValueFloat(), before);
            EXPECT_EQ(v.TorviValue(), rawBefore);
        } else {
            EXPECT_EQ(v.ValueFloat(), c.stored);
        }
        EXPECT_TRUE(tag.WriteReq()) << "linking does not clear the request";
        EXPECT_FALSE(v.WriteReq()) << "linking is no write request to the controller";
    }
}

TEST(TagVar, LinkingSetsTheElementIndexAndNilOnlyUnlinks) {
    TTorviVar v = Var(vtInt, 10);
    // An index in the tag sets the variable's element index when linking; a tag without a value
    // raises no write request.
    TTagVar tag("c1.v[7]");
    ASSERT_FALSE(tag.WriteReq());
    tag.SetTorviVar(&v);
    EXPECT_EQ(v.ArrayIndex(), 7);
    v.SetTorviValue(5);
    // Linking to nullptr only drops the link: the value and the element index set before it stay.
    tag.SetTorviVar(nullptr);
    EXPECT_EQ(tag.TorviVar(), nullptr);
    EXPECT_EQ(v.TorviValue(), 5);
    EXPECT_EQ(v.ArrayIndex(), 7);

    TTorviVar scalar = Var(vtWord);
    scalar.SetArrayIndex(3);
    TTagVar plain("c1.v=9");
    // A tag without an index writes its value but keeps the index the variable already had.
    plain.SetTorviVar(&scalar);
    EXPECT_EQ(scalar.ArrayIndex(), 3) << "a plain tag leaves the index alone";
    EXPECT_EQ(scalar.TorviValue(), 9);
}

} // namespace
} // namespace torvi

namespace torvi {
namespace {

// The finders as plain scans over the list: the first tag that matches, in list order.
TTagVar* ScanByName(const TTagVarList& tags, const std::string& name) {
    for (TTagVar* t : tags)
        if (t->Name() == name)
            return t;
    return nullptr;
}
TTagVar* ScanByFullName(const TTagVarList& tags, const std::string& name) {
    for (TTagVar* t : tags)
        if (t->FullName() == name)
            return t;
    return nullptr;
}
// The index is printed by to_string without leading zeros, and a negative index adds no brackets,
// so a query like "a[01]" can only match a tag whose own name is that text.
TTagVar* ScanByNameWithArrayIndex(const TTagVarList& tags, const std::string& name) {
    for (TTagVar* t : tags)
        if ((t->ArrayIndex() >= 0 ? t->Name() + "[" + std::to_string(t->ArrayIndex()) + "]" : t->Name()) ==
            name)
            return t;
    return nullptr;
}

// 600 random steps add a tag from the texts, remove one, or change one tag's index; after each
// step all three finders are compared with the scans for every query.
TEST(TagList, FindersGiveTheFirstMatchWhileTheListChanges) {
    const char* const texts[] = {"c1.a", "c1.a=1",  "c1.a[0]",    "c1.a[1]=2", "c2.a[1]",
                                 "c1.b", "c1.a[x]", "c1.a[x][2]", "c1.b[10]",  "c1.b[010]",
                                 "junk", "c1.[3]",  "c1.a]1[",    "C1.a"};
    const std::string queries[] = {"a",       "a[0]", "a[1]", "a[01]", "b",      "b[10]", "b[010]", "a[x]",
                                   "a[x][2]", "",     "[3]",  "a]1[",  "c1.a=1", "c1.a",  "C1.a",   "a[-1]"};
    std::mt19937 random(1105);
    TTagVarList tags;
    for (int step = 0; step < 600; ++step) {
        switch (random() % 4) {
        case 0:
        case 1:
            tags.Add(std::make_unique<TTagVar>(texts[random() % std::size(texts)]));
            break;
        case 2:
            if (tags.Count() > 0) {
                TTagVar* t =
                    tags.GetItem(static_cast<std::int32_t>(random() % static_cast<unsigned>(tags.Count())));
                // The tag is deleted here after Remove, so the list no longer owns it.
                tags.Remove(t);
                delete t;
            }
            break;
        default:
            // The new index is -1 to 2 and is set after the tag was added, so the finders must
            // follow changes made on the tag itself.
            if (tags.Count() > 0) // an index changed after the tag was made
                tags.GetItem(static_cast<std::int32_t>(random() % static_cast<unsigned>(tags.Count())))
                    ->SetArrayIndex(static_cast<std::int32_t>(random() % 4) - 1);
        }
        for (const std::string& q : queries) {
            ASSERT_EQ(tags.GetByName(q), ScanByName(tags, q)) << q;
            ASSERT_EQ(tags.GetByFullName(q), ScanByFullName(tags, q)) << q;
            ASSERT_EQ(tags.GetByNameWithArrayIndex(q), ScanByNameWithArrayIndex(tags, q)) << q;
        }
    }
}

} // namespace
} // namespace torvi
