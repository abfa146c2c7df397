/*
 * Tests how TTorviVarList reads ALC text from lines, text, files and streams, writes ALC and XML
 * files, and answers its lookups. ParseError wraps a load so that a test gets the reader's error
 * message, or an empty text, and can still see the list it filled. Sample builds the list whose
 * arrays and attribute bits the list tests count on. The last test checks FindByName and
 * FindByFullName against plain first-match scans while a seeded random run adds, deletes,
 * re-indexes and reassigns variables.
 */
#include "VarsTestSupport.h"
#include "uTorviVars.h"

#include <random>

#include <gtest/gtest.h>

namespace torvi {
namespace {

// The mark the reader waits for before it takes variable lines; the NAD after the mark's blank is
// not compared.
const char* const kHeader = ";CPU Torvi-2 12";
// The column heading that the writer puts out; the reader takes it without error and makes no
// variable from it.
const char* const kColumns = ";Addr Attr  Array Offset Size Scope  Type  Name";

// Loads lines into `into`, or into a local list when it is null, and returns the EAlcParseError
// message, or an empty text when the load went through. The false argument asks for one variable
// per array element.
std::string ParseError(const TStringList& lines, std::int32_t nad = 12, TTorviVarList* into = nullptr) {
    TTorviVarList own;
    TTorviVarList& vars = into ? *into : own;
    try {
        vars.LoadFromStr(lines, nad, false);
    } catch (const EAlcParseError& e) {
        return e.what();
    }
    return "";
}

TEST(AlcReader, ArrayLineMakesOneVariablePerElement) {
    TTorviVarList vars;
    // Columns: address 0100 hex (256), attributes 3, array count 4, offset 0, size 2, scope, type,
    // name, then the description with its trailing blanks dropped. Attribute 3 gives read-only
    // access and user visibility.
    vars.LoadFromStr({kHeader, kColumns, "0100 00003 4 0 2 global int Counts the counts  "}, 12, false);
    ASSERT_EQ(vars.Count(), 4);
    for (std::int32_t i = 0; i < 4; ++i) {
        const TTorviVar* v = vars.GetItem(i);
        EXPECT_EQ(v->Name(), "Counts");
        EXPECT_EQ(v->Typ(), vtInt);
        EXPECT_EQ(v->ArrayIndex(), i);
        EXPECT_EQ(v->ArrayCount(), 4);
        EXPECT_EQ(v->Address(), 256);
        // Address() stays at the array's start, while each element's real address steps by the
        // size, so element 3 lies at 256 + 2*3 = 262.
        EXPECT_EQ(v->RealAddress(), 256 + 2 * i);
        EXPECT_EQ(v->AccessType(), vaReadOnly);
        EXPECT_EQ(v->Visibility(), vvUser);
        EXPECT_FALSE(v->Retentive());
        EXPECT_EQ(v->Description(), "the counts");
        EXPECT_EQ(v->ValueFloat(), 0);
        EXPECT_EQ(v->TorviValue(), 0);
    }
    EXPECT_EQ(vars.GetItem(3)->FullName(), "Counts[3]");

    TTorviVarList single;
    // With true, the array line stays one variable at index 0 that still knows its count of 4.
    single.LoadFromStr({kHeader, "0100 00003 4 0 2 global int Counts the counts"}, 12, true);
    ASSERT_EQ(single.Count(), 1);
    EXPECT_EQ(single.GetItem(0)->ArrayIndex(), 0);
    EXPECT_EQ(single.GetItem(0)->ArrayCount(), 4);
}

// Attribute bits, as this test and the writer test bear out: 1 makes a variable read-only, 2
// user-visible (system without it), 4 retentive and 8 permanent. So C (12) is retentive and
// permanent, 5 is read-only and retentive, and F0 sets no storage.
TEST(AlcReader, AttributeBitsSetAccessVisibilityAndStorage) {
    TTorviVarList vars;
    vars.LoadFromStr({kHeader, "0 0 1 0 2 global int A", "0 F0 1 0 2 global int B",
                      "0 0000C 1 0 2 global int C", "0 5 1 0 2 global int D"},
                     12, false);
    ASSERT_EQ(vars.Count(), 4);
    EXPECT_EQ(vars.GetItem(0)->AccessType(), vaReadWrite);
    EXPECT_EQ(vars.GetItem(0)->Visibility(), vvSystem);
    EXPECT_TRUE(vars.GetItem(0)->Storage().Empty());
    EXPECT_TRUE(vars.GetItem(1)->Storage().Empty()) << "bits above 8 carry no meaning";
    EXPECT_TRUE(vars.GetItem(2)->Retentive());
    EXPECT_TRUE(vars.GetItem(2)->Permanent());
    EXPECT_EQ(vars.GetItem(2)->Storage(), (TTorviVarStorageSet{vsRetentive, vsPermanent}));
    EXPECT_EQ(vars.GetItem(3)->AccessType(), vaReadOnly);
    EXPECT_EQ(vars.GetItem(3)->Storage(), (TTorviVarStorageSet{vsRetentive}));
}

// Each case is a single line after the header. Made lines give as many variables as the array
// column says ('+2' counts as 2). None lines give none and raise nothing: blank lines, scopes
// other than global, the const type, an array count of zero or less, a line without a blank, and
// the bare ';CPU' and ';Addr'. Refused lines end the load with an error.
TEST(AlcReader, LinesAreAcceptedSkippedOrRefusedByTheirColumns) {
    enum Outcome { Made, None, Refused };
    struct Case {
        const char* line;
        Outcome outcome;
        int count;
    };
    // The address must be plain hex within 32 bits, and FFFFFFFF is refused though FFFFFFFE is
    // taken. Offset, size and array count must be whole numbers within range. Type words are the
    // reader's own: 'timer' and 'counterlong' pass, 'cnt' and 'tlong' do not. '0100' alone is
    // passed over, while '0100 ' is refused.
    const Case cases[] = {
        {"0100 00003 4 0 2 global int Counts", Made, 4},
        {"0100 00003 4 0 2 GLOBAL Int Counts", Made, 4},
        {"  0100   00003\t 4 0 2 gLoBaL iNT Counts  \t", Made, 4},
        {"0100 00003 4 0 2 local int Counts", None, 0},
        {"0100 00003 4 0 2 reg int Counts", None, 0},
        {"0100 00003 4 0 2 global const Counts", None, 0},
        {"0100 00003 0 0 2 global int Counts", None, 0},
        {"0100 00003 -3 0 2 global int Counts", None, 0},
        {"0100 00003 +2 0 2 global int Counts", Made, 2},
        {"", None, 0},
        {"    ", None, 0},
        {"\t\t", None, 0},
        {"0100\t00003\t4\t0\t2\tglobal\tint\tCounts", None, 0}, // no blank at all: column 1 is empty
        {"; comment", Refused, 0},
        {";", None, 0}, // no blank: column 1 is empty
        {"; 0100 00003", Refused, 0},
        {";cpu Torvi-2 3", Refused, 0},
        {";Addr", None, 0},
        {";CPU", None, 0},
        {"0100 00003 4 0 2 globalx int Counts", Refused, 0},
        {"0100 00003 4 0 2 none int Counts", Refused, 0},
        {"0100 00003 4 0 2 global none Counts", Refused, 0},
        {"0100 00003 4 0 2 global integer Counts", Refused, 0},
        {"0100 00003 4 0 2 global timer T", Made, 4},
        {"0100 00003 1 0 2 global counterlong C", Made, 1},
        {"0100 00003 1 0 2 global cnt C", Refused, 0}, // the writer's word is no reader word
        {"0100 00003 1 0 2 global tlong C", Refused, 0},
        {"FFFFFFFF 00003 1 0 2 global int Counts", Refused, 0},
        {"FFFFFFFE 00003 1 0 2 global int Counts", Made, 1},
        {"100000000 00003 1 0 2 global int Counts", Refused, 0},
        {"0x100 00003 1 0 2 global int Counts", Refused, 0},
        {"0100 00003 1 -1 2 global int Counts", Refused, 0},
        {"0100 00003 1 0 -1 global int Counts", Refused, 0},
        {"0100 00003 1 0 99999999999 global int Counts", Refused, 0},
        {"0100 00003 2147483648 0 2 global int Counts", Refused, 0},
        {"0100 00003 1.5 0 2 global int Counts", Refused, 0},
        {"0100 00003 1 0 2 global int", Refused, 0},
        {"0100", None, 0},
        {"0100 ", Refused, 0},
        {"0100 00003 1 0 2 global int Caf\xc3\xa9 \xe2\x82\xac", Made, 1},
    };
    for (const auto& c : cases) {
        TTorviVarList vars;
        // The refused line is index 1 of the two lines, which the message names. Passing vars lets
        // the count be checked after a refusal too.
        std::string error = ParseError({kHeader, c.line}, 12, &vars);
        SCOPED_TRACE(c.line);
        EXPECT_EQ(error.empty(), c.outcome != Refused) << error;
        if (c.outcome == Refused) {
            EXPECT_EQ(error, "Error parsing ALC data on line 1");
        }
        EXPECT_EQ(vars.Count(), c.count);
    }
}

TEST(AlcReader, NothingIsReadBeforeTheHeaderUnlessTheNadIsMinusOne) {
    // With NAD 12, every line before the header is passed over, even one the reader would refuse.
    // With -1, reading starts at the first line, so the junk at index 1 is refused.
    TStringList lines = {"0100 00003 1 0 2 global int A", "junk that would be refused"};
    TTorviVarList vars;
    vars.LoadFromStr(lines, 12, false);
    EXPECT_EQ(vars.Count(), 0);
    EXPECT_EQ(ParseError(lines, -1), "Error parsing ALC data on line 1");

    TTorviVarList all;
    all.LoadFromStr({"0100 00003 1 0 2 global int A"}, -1, false);
    EXPECT_EQ(all.Count(), 1);

    // The header may stand anywhere in its line, and its NAD is not compared.
    TTorviVarList later;
    later.LoadFromStr({"junk", ";CPU Torvi-2 99", "0100 00003 1 0 2 global int A"}, 12, false);
    EXPECT_EQ(later.Count(), 1);
    TTorviVarList noBlank;
    noBlank.LoadFromStr({";CPU Torvi-2", "0100 00003 1 0 2 global int A"}, 12, false);
    EXPECT_EQ(noBlank.Count(), 0) << "the mark ends with a blank";
}

TEST(AlcReader, ErrorNamesTheLineIndexAndKeepsEarlierVariables) {
    TTorviVarList vars;
    vars.LoadFromStr({"0 0 1 0 2 global int Before"}, -1, false);
    // The list already holds Before. The text has the header at index 2, then A, then B's two
    // elements, then the misspelled scope at index 7, with empty lines counted. So the error names
    // 7, After is never read, and 1 + 1 + 2 = 4 variables remain.
    std::string error = ParseError({"x", "", kHeader, kColumns, "0100 00003 1 0 2 global int A", "",
                                    "0102 00003 2 0 2 global int B", "0100 00003 1 0 2 globl int Bad",
                                    "0104 00003 1 0 2 global int After"},
                                   12, &vars);
    EXPECT_EQ(error, "Error parsing ALC data on line 7");
    ASSERT_EQ(vars.Count(), 4) << "the list is not emptied first and keeps what was read";
    EXPECT_EQ(vars.GetItem(0)->Name(), "Before");
    EXPECT_EQ(vars.GetItem(3)->FullName(), "B[1]");
}

TEST(AlcReader, HugeArrayCountIsRefusedInsteadOfExhaustingMemory) {
    TTorviVarList vars;
    // The 1000 elements of Small stay in the list after Huge, at index 2, is refused.
    EXPECT_EQ(ParseError({kHeader, "0 0 1000 0 2 global int Small", "0 0 2147483647 0 2 global int Huge"}, 12,
                         &vars),
              "Error parsing ALC data on line 2");
    EXPECT_EQ(vars.Count(), 1000);
    // Kept as one variable it is harmless.
    TTorviVarList single;
    single.LoadFromStr({kHeader, "0 0 2147483647 0 2 global int Huge"}, 12, true);
    EXPECT_EQ(single.Count(), 1);
}

TEST(AlcReader, FileFromAControllerDecodesWindows1252) {
    TTorviVarList vars;
    // The fixture's Windows-1252 text comes out as UTF-8: the degree sign becomes C2 B0 and the
    // euro sign E2 82 AC.
    vars.LoadFromFile(test::DataFile("alc.txt"), 12);
    ASSERT_EQ(vars.Count(), 4 + 1 + 1 + 61);
    const TTorviVar* t = vars.FindByName("Temperature");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->Typ(), vtReal);
    EXPECT_EQ(t->Description(), "Temperatur \xc2\xb0"
                                "C");
    EXPECT_EQ(vars.FindByName("Total")->Description(), "Summe in \xe2\x82\xac");
    EXPECT_TRUE(vars.FindByName("Total")->Permanent());
    EXPECT_EQ(vars.FindByName("Hidden"), nullptr) << "local variables make none";
    EXPECT_EQ(vars.FindByName("Level60")->Address(), 0x200 + 120);

    // The stream starts with 'junk\n'. The fixture's bytes are appended at position 5 and the load
    // starts there, so the junk is never seen, the same variables come out, and reading goes on to
    // the end of the stream.
    TMemoryStream stream(std::vector<std::uint8_t>{'j', 'u', 'n', 'k', '\n'});
    std::string bytes = test::ReadFile(test::DataFile("alc.txt"));
    stream.Seek(5);
    stream.Write(bytes.data(), bytes.size());
    stream.Seek(5);
    TTorviVarList fromStream;
    fromStream.LoadFromStream(stream, 12);
    EXPECT_EQ(fromStream.Count(), vars.Count());
    EXPECT_EQ(stream.Position(), stream.Size());
}

TEST(AlcReader, LineBreaksOfAnyKindSplitLines) {
    for (const char* br : {"\r\n", "\n", "\r"}) {
        TTorviVarList vars;
        // For each break kind the text holds the header, A with two elements, an empty line and B,
        // so 2 + 1 = 3; a lone '\r' splits lines as well.
        std::string text =
            std::string(kHeader) + br + "0 0 2 0 2 global int A" + br + br + "4 0 1 0 2 global int B";
        vars.LoadFromText(text, 12);
        EXPECT_EQ(vars.Count(), 3) << "break " << int(br[0]);
    }
}

// Indexes 0 to 2 hold Arr (3: read-only, user), 3 holds R (4: retentive), 4 holds W (8:
// permanent), 5 holds L (E: user, retentive, permanent), and 6 to 7 hold the second Arr line (0:
// read-write, system), 8 variables in all.
TTorviVarList& Sample(TTorviVarList& vars) {
    vars.LoadFromStr({kHeader, "0100 00003 3 0 2 global int Arr first",
                      "0200 00004 1 0 4 global real R second", "0300 00008 1 0 2 global word W",
                      "0400 0000E 1 0 4 global long L", "0500 00000 2 0 2 global int Arr again"},
                     12, false);
    return vars;
}

TEST(VarList, SubsetsCopiesAndFinders) {
    TTorviVarList vars;
    Sample(vars);
    ASSERT_EQ(vars.Count(), 8);

    // R and L are retentive; with false, the subset points at the list's own variables and does
    // not own them.
    auto retentive = vars.SubsetVars(vsRetentive, false);
    ASSERT_EQ(retentive->Count(), 2);
    EXPECT_EQ(retentive->GetItem(0), vars.FindByName("R")) << "the same variables";
    EXPECT_FALSE(retentive->OwnsItems());
    // W and L are permanent; with true, the subset holds copies.
    auto permanent = vars.SubsetVars(vsPermanent, true);
    ASSERT_EQ(permanent->Count(), 2);
    EXPECT_NE(permanent->GetItem(0), vars.FindByName("W")) << "copies";
    EXPECT_EQ(permanent->GetItem(0)->Name(), "W");
    // No variable is volatile, yet the subset is an empty list rather than null.
    auto volatileVars = vars.SubsetVars(vsVolatile, true);
    ASSERT_NE(volatileVars, nullptr);
    EXPECT_EQ(volatileVars->Count(), 0);

    // Compacting keeps one entry per name, the first one met: Arr[0], with the description
    // 'first', stands for all five Arr entries, so 8 become 4.
    auto compact = vars.CompactArrays();
    ASSERT_EQ(compact->Count(), 4);
    EXPECT_EQ(compact->GetItem(0)->FullName(), "Arr[0]");
    EXPECT_EQ(compact->GetItem(0)->Description(), "first");
    EXPECT_EQ(compact->GetItem(3)->Name(), "L");
    TTorviVarList empty;
    // An empty list compacts to null, unlike the empty subset above.
    EXPECT_EQ(empty.CompactArrays(), nullptr);

    // Full names carry the index, so 'Arr' alone matches none of the array elements.
    EXPECT_EQ(vars.FindByFullName("Arr[1]"), vars.GetItem(1));
    EXPECT_EQ(vars.FindByFullName("Arr"), nullptr);
    EXPECT_EQ(vars.FindByName("arr"), nullptr) << "names are case-sensitive";
    // All five Arr entries come back in list order; the fifth is the list's last item, index 7.
    auto all = vars.FindAllByName("Arr");
    ASSERT_EQ(all->Count(), 5);
    EXPECT_EQ(all->GetItem(4), vars.GetItem(7));
    EXPECT_EQ(vars.FindAllByName("nothing"), nullptr);

    // Only the three elements of the first Arr line are both user-visible and read-only; L is
    // user-visible but read-write.
    auto names = vars.GetVarNames({vvUser}, {vaReadOnly});
    ASSERT_NE(names, nullptr);
    EXPECT_EQ(*names, (TStringList{"Arr", "Arr", "Arr"}));
    EXPECT_EQ(vars.GetVarNames({vvHidden}, {vaReadOnly, vaReadWrite}), nullptr);
    EXPECT_EQ(vars.Strings()->size(), 8u);
    EXPECT_EQ(empty.Strings(), nullptr);
}

TEST(VarList, ItemAccessRemoveAndFree) {
    TTorviVarList vars;
    Sample(vars);
    EXPECT_EQ(vars.GetItem(-1), nullptr);
    EXPECT_EQ(vars.GetItem(vars.Count()), nullptr);
    TTorviVar* w = vars.FindByName("W");
    EXPECT_EQ(vars.IndexOf(w), 4);
    // Remove returns the index the variable had and leaves it alive, so the test can hand it back
    // through Add, which appends it at index 7 of the seven items left.
    EXPECT_EQ(vars.Remove(w), 4);
    EXPECT_EQ(vars.IndexOf(w), -1);
    EXPECT_EQ(vars.Remove(w), -1);
    EXPECT_EQ(vars.Add(std::unique_ptr<TTorviVar>(w)), 7);
    // DeleteAndFree returns the index and destroys the variable, which leaves 7 items.
    EXPECT_EQ(vars.DeleteAndFree(w), 7);
    EXPECT_EQ(vars.Count(), 7);
    EXPECT_EQ(vars.DeleteAndFree(new TTorviVar), -1) << "freed even when not found";
    vars.Clear();
    EXPECT_EQ(vars.Count(), 0);
}

TEST(AlcWriter, WritesFixedWidthColumnsFromTheCompactedList) {
    TTorviVarList vars;
    // The constructor takes name, address, size, array count, array index, offset, scope, type,
    // visibility, access, retentive, permanent, description and value, as the expected columns
    // show.
    vars.Add(std::make_unique<TTorviVar>("Arr", 0x100, 2, 5, 0, 0, vsGlobal, vtInt, vvUser, vaReadOnly, false,
                                         false, "five ints", Variant{}));
    // The five Arr elements come out as one line with array count 5, written from the compacted
    // list.
    for (int i = 1; i < 5; ++i)
        vars.Add(std::make_unique<TTorviVar>("Arr", 0x100, 2, 5, i, 0, vsGlobal, vtInt, vvUser, vaReadOnly,
                                             false, false, "five ints", Variant{}));
    vars.Add(std::make_unique<TTorviVar>("T", 0x2000, 4, 1, 0, 12, vsGlobal, vtTimer, vvSystem, vaReadWrite,
                                         true, true, "", Variant{}));
    vars.Add(std::make_unique<TTorviVar>("C", -2, 1234, 123456, 0, -1, vsLocal, vtCounter, vvUser,
                                         vaReadWrite, true, false, "x y", Variant{}));
    vars.Add(std::make_unique<TTorviVar>("AVeryLongVariableNameOfMoreThan32Chars", 1, 2, 1, 0, 0, vsReg,
                                         vtReal, vvUser, vaReadWrite, false, false, "\xe2\x82\xac",
                                         Variant{}));
    vars.Add(std::make_unique<TTorviVar>("Caf\xc3\xa9", 2, 2, 1, 0, 0, vsNone, vtNone, vvUser, vaReadWrite,
                                         false, false, "", Variant{}));
    vars.Add(std::make_unique<TTorviVar>("Caf\xc3\xa9", 3, 2, 1, 0, 0, vsGlobal, vtCounterInt, vvUser,
                                         vaReadWrite, false, false, "", Variant{}));
    test::TempDir dir;
    vars.SaveToALC(dir.File("out.alc"), 12);
    // Attribute bits add up: Arr gives 1 + 2 = 3, T gives 4 + 8 = C, and C gives 4 + 2 = 6.
    // Address -2 is written as FFFFFFFE. Columns are padded but not cut, so size 1234 runs into
    // 'local' and 'timer' into the name. Texts go out in Windows-1252 (é as E9, € as 80), and the
    // two counter types are written as cnt and clong.
    const std::string expected =
        ";CPU Torvi-2 12\r\n"
        ";Addr Attr  Array Offset Size Scope  Type  Name\r\n"
        "0100  00003 5     0     2   global int  Arr                              five ints\r\n"
        "2000  0000C 1     12    4   global timerT                                \r\n"
        "FFFFFFFE  00006 123456 -1    1234local  cnt  C                                x y\r\n"
        "0001  00002 1     0     2   reg    real AVeryLongVariableNameOfMoreThan32Chars \x80\r\n"
        "0002  00002 1     0     2   none   none Caf\xe9                             \r\n"
        "0003  00002 1     0     2   global clongCaf\xe9                             \r\n";
    EXPECT_EQ(test::ReadFile(dir.File("out.alc")), expected);

    TTorviVarList none;
    // An empty list still gets both heading lines, with the NAD as given.
    none.SaveToALC(dir.File("empty.alc"), -1);
    EXPECT_EQ(test::ReadFile(dir.File("empty.alc")),
              ";CPU Torvi-2 -1\r\n;Addr Attr  Array Offset Size Scope  Type  Name\r\n");
}

// Every variable of the fixture must come back with the same full name, real address, type,
// storage and description.
TEST(AlcWriter, ReaderReadsBackWhatTheWriterWritesForItsCommonTypes) {
    TTorviVarList vars;
    vars.LoadFromFile(test::DataFile("alc.txt"), 12);
    test::TempDir dir;
    vars.SaveToALC(dir.File("again.alc"), 12);
    TTorviVarList again;
    again.LoadFromFile(dir.File("again.alc"), 12);
    ASSERT_EQ(again.Count(), vars.Count());
    for (std::int32_t i = 0; i < vars.Count(); ++i) {
        const TTorviVar* a = vars.GetItem(i);
        const TTorviVar* b = again.GetItem(i);
        EXPECT_EQ(a->FullName(), b->FullName());
        EXPECT_EQ(a->RealAddress(), b->RealAddress());
        EXPECT_EQ(a->Typ(), b->Typ());
        EXPECT_EQ(a->Storage(), b->Storage());
        EXPECT_EQ(a->Description(), b->Description());
    }
}

TEST(VarListXml, WritesOneRecordPerElementWithTheValueText) {
    TTorviVarList vars;
    vars.LoadFromStr({kHeader, "0100 00006 2 0 4 global real R a <raw> description",
                      "0200 0000A 1 0 2 global int I", "0300 00002 1 0 2 global word W \xe2\x82\xac"},
                     12, false);
    vars.GetItem(0)->SetValue(0.5);
    vars.GetItem(2)->SetValue(std::int32_t{-3});
    test::TempDir dir;
    vars.SaveToXML(dir.File("vars.xml"), 12);
    // Each element gets a record named c, then the NAD, a dot and its full name. A description
    // element appears only where there is a description, the value is written as text, <retentive>
    // marks retentive variables and <ee> permanent ones. The euro sign becomes &#8364;, which
    // ISO-8859-1 cannot hold.
    EXPECT_EQ(test::ReadFile(dir.File("vars.xml")), "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n"
                                                    "<data>\r\n"
                                                    "  <var>\r\n"
                                                    "    <name>c12.R[0]</name>\r\n"
                                                    "    <description>a <raw> description</description>\r\n"
                                                    "    <value>0.5</value>\r\n"
                                                    "    <retentive>1</retentive>\r\n"
                                                    "  </var>\r\n"
                                                    "  <var>\r\n"
                                                    "    <name>c12.R[1]</name>\r\n"
                                                    "    <description>a <raw> description</description>\r\n"
                                                    "    <value>0</value>\r\n"
                                                    "    <retentive>1</retentive>\r\n"
                                                    "  </var>\r\n"
                                                    "  <var>\r\n"
                                                    "    <name>c12.I</name>\r\n"
                                                    "    <value>-3</value>\r\n"
                                                    "    <ee>1</ee>\r\n"
                                                    "  </var>\r\n"
                                                    "  <var>\r\n"
                                                    "    <name>c12.W</name>\r\n"
                                                    "    <description>&#8364;</description>\r\n"
                                                    "    <value>0</value>\r\n"
                                                    "  </var>\r\n"
                                                    "</data>\r\n");
}

TEST(VarListFiles, WritersAndReadersReportFileErrors) {
    TTorviVarList vars;
    // A path in a missing folder makes loading and both writers throw EFileError.
    EXPECT_THROW(vars.LoadFromFile("/nonexistent/alc.txt", 1), EFileError);
    EXPECT_THROW(vars.SaveToALC("/nonexistent/out.alc", 1), EFileError);
    EXPECT_THROW(vars.SaveToXML("/nonexistent/out.xml", 1), EFileError);
}

} // namespace
} // namespace torvi

namespace torvi {
namespace {

TEST(VarList, FindersGiveTheFirstMatchWhileTheListAndItsVariablesChange) {
    struct Shape {
        const char* name;
        std::int32_t count;
        std::int32_t index;
    };
    // Shapes vary name, array count and index, and include bracketed and empty names, a count of 0
    // and an index of -1. Queries mix plain names, full names and near misses such as 'a[01]' and
    // '[0]'.
    const Shape shapes[] = {{"a", 1, 0},    {"a", 3, 1}, {"a", 3, 0}, {"b", 2, 1}, {"a[1]", 1, 0},
                            {"a[x]", 2, 1}, {"", 1, 0},  {"b", 1, 5}, {"a", 0, 2}, {"a", 2, -1}};
    const std::string queries[] = {"a",    "a[0]", "a[1]",    "a[01]", "b",    "b[1]",  "b[5]",
                                   "a[1]", "a[x]", "a[x][1]", "",      "a[2]", "a[-1]", "[0]"};
    // The reference answer is the first item in list order whose name, or full name, equals the
    // query.
    auto scanByName = [](const TTorviVarList& vars, const std::string& n) -> TTorviVar* {
        for (TTorviVar* v : vars)
            if (v->Name() == n)
                return v;
        return nullptr;
    };
    auto scanByFullName = [](const TTorviVarList& vars, const std::string& n) -> TTorviVar* {
        for (TTorviVar* v : vars)
            if (v->FullName() == n)
                return v;
        return nullptr;
    };
    // A fixed seed makes each run take the same 600 steps.
    std::mt19937 random(1102);
    TTorviVarList vars;
    for (int step = 0; step < 600; ++step) {
        auto any = [&] {
            // Called only when the list is not empty; otherwise the modulo would divide by zero.
            return vars.GetItem(static_cast<std::int32_t>(random() % static_cast<unsigned>(vars.Count())));
        };
        const Shape& s = shapes[random() % std::size(shapes)];
        // Cases 0 and 1 both add, so adding is twice as likely as each other change and the list
        // tends to grow.
        switch (random() % 5) {
        case 0:
        case 1:
            vars.Add(std::make_unique<TTorviVar>(s.name, 0, 2, s.count, s.index, 0, vsGlobal, vtInt, vvUser,
                                                 vaReadWrite, false, false, "", Variant{}));
            break;
        case 2:
            if (vars.Count() > 0)
                vars.DeleteAndFree(any());
            break;
        case 3:
            // Sets an index from -1 to 2, which may lie beyond the array count, and so changes the
            // item's full name while it stays in the list.
            if (vars.Count() > 0) // as linking a tag does
                any()->SetArrayIndex(static_cast<std::int32_t>(random() % 4) - 1);
            break;
        default:
            if (vars.Count() > 0) { // another name through Assign
                TTorviVar other(s.name, 0, 2, s.count, s.index, 0, vsGlobal, vtInt, vvUser, vaReadWrite,
                                false, false, "", Variant{});
                // Assign gives a listed item another shape's name, count and index.
                any()->Assign(&other);
            }
        }
        // After each step, both finders must return the very item the scans return, null included,
        // for every query.
        for (const std::string& q : queries) {
            ASSERT_EQ(vars.FindByName(q), scanByName(vars, q)) << q;
            ASSERT_EQ(vars.FindByFullName(q), scanByFullName(vars, q)) << q;
        }
    }
}

} // namespace
} // namespace torvi
