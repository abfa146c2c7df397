/*
 * Tests the XML data file that holds tag values, together with the tag list that writes and reads
 * it. The list is either filled from a variable list or read from a file, and SaveToXML writes the
 * tags of one NAD. LoadFromXML or LoadFromXMLBytes then appends records to a list that may already
 * hold tags. Most tests go through the disk, writing with Saved and reading with Load, and compare
 * exact bytes or the tags that result. The later tests cover fault reports, links from tags to
 * variables, lists that do not own their tags, and the file mode a save gives.
 */
#include "VarsTestSupport.h"
#include "uTagVars.h"

#include <bit>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <sys/resource.h>
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <pugixml.hpp>

namespace torvi {
namespace {

std::unique_ptr<TTagVar> Tag(const std::string& fullName) {
    return std::make_unique<TTagVar>(fullName);
}

// Goes through SaveToXML and a real file rather than an in-memory call, so the bytes compared are
// the ones that reach the disk.
std::string Saved(const TTagVarList& tags, std::int32_t nad) {
    test::TempDir dir;
    tags.SaveToXML(dir.File("data.xml"), nad);
    return test::ReadFile(dir.File("data.xml"));
}

// Appends to the list it is given, as LoadFromXML does, and discards the result, so callers judge
// the reading by the tags that result.
TTagVarList& Load(TTagVarList& tags, const std::string& bytes) {
    test::TempDir dir;
    test::WriteFile(dir.File("data.xml"), bytes);
    tags.LoadFromXML(dir.File("data.xml"));
    return tags;
}

// The declaration every saved file starts with; the reader tests reuse it to build their input.
const std::string kDecl = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n";

TEST(DataFileWriter, OneTagGivesExactlyItsLines) {
    TTagVarList tags;
    auto tag = Tag("c5.speed=12");
    tag->SetRetentive(true);
    tags.Add(std::move(tag));
    EXPECT_EQ(Saved(tags, -1), kDecl + "<data>\r\n"
                                       "  <var>\r\n"
                                       "    <name>c5.speed</name>\r\n"
                                       "    <value>12</value>\r\n"
                                       "    <retentive>1</retentive>\r\n"
                                       "  </var>\r\n"
                                       "</data>\r\n");
}

// Fixes the order of the elements: name, value, description, retentive, ee, ignore. A value or
// description of blanks only writes no element at all, as the second record shows.
TEST(DataFileWriter, EveryLineInItsOrder) {
    TTagVarList tags;
    auto tag = Tag("c5.level[3]=-1.5");
    tag->SetDescription("Level");
    tag->SetRetentive(true);
    // Permanent is written as the ee element.
    tag->SetPermanent(true);
    tag->SetIgnore(true);
    tags.Add(std::move(tag));
    auto blank = Tag("c5.blank");
    blank->SetWriteValue("   ");
    blank->SetDescription(" \t");
    tags.Add(std::move(blank));
    EXPECT_EQ(Saved(tags, 5), kDecl + "<data>\r\n"
                                      "  <var>\r\n"
                                      "    <name>c5.level[3]</name>\r\n"
                                      "    <value>-1.5</value>\r\n"
                                      "    <description>Level</description>\r\n"
                                      "    <retentive>1</retentive>\r\n"
                                      "    <ee>1</ee>\r\n"
                                      "    <ignore>1</ignore>\r\n"
                                      "  </var>\r\n"
                                      "  <var>\r\n"
                                      "    <name>c5.blank</name>\r\n"
                                      "  </var>\r\n"
                                      "</data>\r\n");
}

// Tags of other NADs are skipped and the order of the rest is kept; a NAD with no tags still
// writes an empty data element.
TEST(DataFileWriter, WritesOnlyTheTagsOfTheRequestedNad) {
    TTagVarList tags;
    tags.Add(Tag("c5.a=1"));
    tags.Add(Tag("c7.b=2"));
    tags.Add(Tag("c5.c=3"));
    std::string only7 = Saved(tags, 7);
    EXPECT_EQ(only7, kDecl +
                         "<data>\r\n  <var>\r\n    <name>c7.b</name>\r\n    <value>2</value>\r\n  </var>\r\n"
                         "</data>\r\n");
    EXPECT_EQ(Saved(tags, 9), kDecl + "<data>\r\n</data>\r\n");
}

// Markup characters become entities and a backslash becomes a numeric reference. Characters of
// Latin-1 above the control range become character references, while the C1 controls go out as
// their raw bytes. Blanks at the ends are written as given.
TEST(DataFileWriter, EscapesTheDescriptionAndWritesLatin1Bytes) {
    struct Case {
        const char* description; // UTF-8
        const char* written;     // bytes in the file
    };
    const Case cases[] = {
        {"x<y&z>w", "x&lt;y&amp;z&gt;w"},
        {"say \"hi\"", "say &quot;hi&quot;"},
        {"a\\b", "a&#92;b"},
        {"caf\xc3\xa9", "caf&#233;"},
        {"\xc2\xa0\xc3\xbf", "&#160;&#255;"},
        {"it's", "it's"},
        {"\xc2\x80\xc2\x9f", "\x80\x9f"}, // C1 controls: their Latin-1 bytes
        {"\xe2\x82\xac 5", "&#8364; 5"},  // beyond Latin-1: a character reference
        {"\xf0\x9f\x98\x80", "&#128512;"},
        {" padded ", " padded "},
    };
    for (const auto& c : cases) {
        TTagVarList tags;
        auto tag = Tag("c1.v");
        tag->SetDescription(c.description);
        tags.Add(std::move(tag));
        std::string file = Saved(tags, 1);
        EXPECT_NE(file.find(std::string("    <description>") + c.written + "</description>\r\n"),
                  std::string::npos)
            << c.description << "\n"
            << file;

        // Whatever the description, the file reads back to it (trimmed at the ends).
        TTagVarList back;
        Load(back, file);
        ASSERT_EQ(back.Count(), 1) << c.description;
        // The writer keeps padding, but the reader strips it at both ends, hence the comparison
        // with TrimControl of the input.
        EXPECT_EQ(back.GetItem(0)->Description(), std::string(TrimControl(c.description)));
    }
}

TEST(DataFileWriter, NamesAndValuesOutsideLatin1OrWithMarkupStayReadable) {
    TTagVarList tags;
    // Built from parts, not from full-name text. The saved name is the prefix c3. followed by the
    // name, escaped as descriptions are: entities for markup, a reference beyond Latin-1 and a raw
    // byte within it.
    tags.Add(std::make_unique<TTagVar>("", "A&B<\xe2\x82\xac\xc3\xa9", 3, -1, "1"));
    std::string file = Saved(tags, 3);
    EXPECT_NE(file.find("<name>c3.A&amp;B&lt;&#8364;\xe9</name>"), std::string::npos) << file;
    TTagVarList back;
    Load(back, file);
    ASSERT_EQ(back.Count(), 1);
    // The name reads back as the UTF-8 it was given, without the NAD prefix.
    EXPECT_EQ(back.GetItem(0)->Name(), "A&B<\xe2\x82\xac\xc3\xa9");
    EXPECT_EQ(back.GetItem(0)->WriteValue(), "1");
}

// pugixml told the file is Latin-1 hands back UTF-8, so the description compares against the text
// it was set from; this shows the escaping yields XML that another parser accepts.
TEST(DataFileWriter, AnIndependentParserReadsTheFile) {
    TTagVarList tags;
    auto a = Tag("c9.temp[2]=21.5");
    a->SetDescription("Temperatur \xc2\xb0"
                      "C <innen> & \"au\xc3\x9f"
                      "en\"");
    a->SetPermanent(true);
    tags.Add(std::move(a));
    tags.Add(Tag("c9.count=-7"));
    std::string file = Saved(tags, 9);

    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_buffer(file.data(), file.size(), pugi::parse_default, pugi::encoding_latin1));
    pugi::xml_node var = doc.child("data").child("var");
    EXPECT_STREQ(var.child_value("name"), "c9.temp[2]");
    EXPECT_STREQ(var.child_value("value"), "21.5");
    EXPECT_STREQ(var.child_value("description"), "Temperatur \xc2\xb0"
                                                 "C <innen> & \"au\xc3\x9f"
                                                 "en\"");
    EXPECT_STREQ(var.child_value("ee"), "1");
    EXPECT_STREQ(var.next_sibling("var").child_value("value"), "-7");
}

TEST(DataFileWriter, NeverLeavesAHalfWrittenFile) {
    test::TempDir dir;
    const std::string path = dir.File("12 data.xml");
    test::WriteFile(path, "previous generation");
    TTagVarList tags;
    for (int i = 0; i < 2000; ++i)
        tags.Add(Tag("c12.variable" + std::to_string(i) + "=" + std::to_string(i)));

    // A file size limit makes the write fail part-way, as a full disk would.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    // SIGXFSZ is ignored above, so passing this limit makes the write fail with an error instead
    // of ending the process; 2000 records need far more than the 4096 bytes allowed.
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit limited = old;
    limited.rlim_cur = 4096;
    setrlimit(RLIMIT_FSIZE, &limited);
    bool raised = false;
    try {
        tags.SaveToXML(path, 12);
    } catch (const EFileError&) {
        raised = true;
    }
    // The limit and the signal handler are process-wide, so both are restored before any
    // expectation runs, and the test's own output is never cut short.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_TRUE(raised);
    // The failed save must leave the earlier contents untouched, not a truncated file.
    EXPECT_EQ(test::ReadFile(path), "previous generation");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1) << "no temporary left";

    // Once the limit is lifted, the same list saves and reads back in full.
    tags.SaveToXML(path, 12);
    TTagVarList back;
    back.LoadFromXML(path);
    EXPECT_EQ(back.Count(), 2000);
    // The subdirectory does not exist, so the save must report it by throwing EFileError.
    EXPECT_THROW(tags.SaveToXML(dir.File("missing/data.xml"), 12), EFileError);
}

// Records are appended after the tag already there. Names, values and flags are trimmed and
// entities decoded, and elements other than var are skipped. Only the text 1 sets a flag, so
// "true" does not. Of repeated elements the first counts.
TEST(DataFileReader, ReadsRecordsAndTheirFlags) {
    TTagVarList tags;
    tags.Add(Tag("c1.existing=1"));
    Load(tags,
         kDecl +
             "<data>\r\n"
             "  <var>\r\n"
             "    <name> c5.speed </name>\r\n"
             "    <value> 12 </value>\r\n"
             "    <description>  fast &amp; &#233;  </description>\r\n"
             "    <retentive>1</retentive>\r\n"
             "    <ee> 1 </ee>\r\n"
             "    <ignore> 1 </ignore>\r\n"
             "  </var>\r\n"
             "  <other><name>c5.skipped</name></other>\r\n"
             "  <var><name>c5.novalue</name><ignore>true</ignore><ee>0</ee></var>\r\n"
             "  <var><name>c5.comma</name><value>1,5</value></var>\r\n"
             "  <var><value>3</value></var>\r\n"
             "  <var><name>junk</name><value>3</value><ignore>1</ignore><retentive>1</retentive></var>\r\n"
             "  <var><name>c5.twice</name><value>1</value><value>2</value></var>\r\n"
             "</data>\r\n");
    // Six tags: the one already there and five records; the other element and the var without a
    // name make none.
    ASSERT_EQ(tags.Count(), 6);
    EXPECT_EQ(tags.GetItem(0)->FullName(), "c1.existing=1") << "appended after the tags already there";

    const TTagVar* speed = tags.GetItem(1);
    EXPECT_EQ(speed->FullName(), "c5.speed=12");
    EXPECT_EQ(speed->Name(), "speed");
    EXPECT_EQ(speed->NAD(), 5);
    EXPECT_EQ(speed->WriteValue(), "12");
    // A value that reads sets the write request, so the tag is written back to the controller.
    EXPECT_TRUE(speed->WriteReq());
    EXPECT_EQ(speed->Description(), "fast & \xc3\xa9");
    EXPECT_TRUE(speed->Retentive());
    EXPECT_TRUE(speed->Permanent());
    EXPECT_TRUE(speed->Ignore());

    const TTagVar* novalue = tags.GetItem(2);
    EXPECT_EQ(novalue->WriteValue(), "");
    EXPECT_FALSE(novalue->WriteReq());
    EXPECT_FALSE(novalue->Ignore()) << "only \"1\" sets the flag";
    EXPECT_FALSE(novalue->Permanent());

    // The full name keeps "=1,5", but the value does not read as a number, so there is no write
    // value and no write request.
    const TTagVar* comma = tags.GetItem(3);
    EXPECT_EQ(comma->FullName(), "c5.comma=1,5");
    EXPECT_EQ(comma->WriteValue(), "");
    EXPECT_FALSE(comma->WriteReq());

    const TTagVar* junk = tags.GetItem(4);
    // The record still makes a tag, and its flags are read even though its name gave no full name.
    EXPECT_EQ(junk->FullName(), "") << "a name that is no full-name text gives the initial state";
    EXPECT_TRUE(junk->Ignore());
    EXPECT_TRUE(junk->Retentive());

    EXPECT_EQ(tags.GetItem(5)->WriteValue(), "1") << "the first of several elements counts";

    // Lookup by full name matches the whole text, value part included, so "c5.speed" alone finds
    // nothing.
    EXPECT_EQ(tags.GetByFullName("c5.speed=12"), speed);
    EXPECT_EQ(tags.GetByFullName("c5.speed"), nullptr);
    // An index of Count or below zero gives nullptr instead of an out-of-range access.
    EXPECT_EQ(tags.GetByIndex(tags.Count()), nullptr);
    EXPECT_EQ(tags.GetByIndex(-1), nullptr);
}

// Each of these files makes LoadFromXMLBytes return false and leaves the list at its one earlier
// tag. They are: empty, not XML, truncated, mismatched end tag, a wrong root, a root differing
// only in case, an encoding the reader does not take, and content after the root.
TEST(DataFileReader, BadFilesLeaveTheListUnchanged) {
    const std::string cases[] = {
        "",
        "not xml at all",
        kDecl + "<data><var><name>c1.a</name></var>",         // truncated
        kDecl + "<data><var><name>c1.a</name></var></datum>", // wrong nesting
        kDecl + "<root><var><name>c1.a</name></var></root>",  // root is not data
        kDecl + "<Data><var><name>c1.a</name></var></Data>",  // names are case-sensitive
        "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><data><var><name>c1.a</name></var></data>",
        "<?xml version=\"1.0\" "
        "encoding=\"ISO-8859-1\"?><data><var><name>c1.a</name></var></data><data/>junk<",
    };
    for (const auto& bytes : cases) {
        TTagVarList tags;
        tags.Add(Tag("c1.keep=1"));
        EXPECT_FALSE(tags.LoadFromXMLBytes(bytes)) << "reported as not read whole: " << bytes;
        EXPECT_EQ(tags.Count(), 1) << bytes;
    }
    TTagVarList tags;
    // A path that does not exist and a path that is a directory both give false and add nothing.
    EXPECT_FALSE(tags.LoadFromXML("/nonexistent/data.xml"));
    EXPECT_EQ(tags.Count(), 0);
    test::TempDir dir;
    EXPECT_FALSE(tags.LoadFromXML(dir.Path().string()));
    EXPECT_EQ(tags.Count(), 0);
    // An empty data element counts as read whole and returns true.
    EXPECT_TRUE(tags.LoadFromXMLBytes(kDecl + "<data>\r\n</data>\r\n")) << "a file without records is whole";
}

// A value holding an element ends the reading: the record before it stays, and that record and
// every later one make no tag.
TEST(DataFileReader, AnElementThatIsNotASingleTextEndsTheReadingKeepingEarlierTags) {
    TTagVarList tags;
    Load(tags, kDecl + "<data>"
                       "<var><name>c1.a</name><value>1</value></var>"
                       "<var><name>c1.b</name><value><x>2</x></value></var>"
                       "<var><name>c1.c</name><value>3</value></var>"
                       "</data>");
    ASSERT_EQ(tags.Count(), 1);
    // On a list that already holds tags, a failed reading returns false and leaves the earlier tag
    // as it was.
    EXPECT_FALSE(
        tags.LoadFromXMLBytes(kDecl + "<data><var><name>c1.d</name><value><x/></value></var></data>"))
        << "a file read only in part is reported";
    EXPECT_EQ(tags.GetItem(0)->Name(), "a");

    TTagVarList cdata;
    // A CDATA section counts as a single text, and its markup character stays part of the name.
    Load(cdata, kDecl + "<data><var><name><![CDATA[c1.x<y]]></name><value>2</value></var></data>");
    ASSERT_EQ(cdata.Count(), 1);
    EXPECT_EQ(cdata.GetItem(0)->Name(), "x<y");
}

// The declared encoding decides how the bytes decode. Latin-1 under either spelling, UTF-8, no
// encoding, no declaration, a UTF-8 byte order mark, windows-1252 and UTF-16 with a little-endian
// mark all give the same UTF-8 description.
TEST(DataFileReader, DecodesByTheDeclaredEncoding) {
    // e with acute accent, and the euro sign where the encoding can hold it.
    struct Case {
        std::string bytes;
        const char* description;
    };
    auto doc = [](const std::string& decl, const std::string& text) {
        return decl + "<data><var><name>c1.a</name><description>" + text + "</description></var></data>";
    };
    std::string utf16 = "\xFF\xFE";
    // A zero byte after each byte turns every byte below 0x100 into the UTF-16LE code unit of
    // equal value, the Latin-1 byte of the e-acute included.
    for (char c : doc("<?xml version=\"1.0\" encoding=\"UTF-16\"?>", "caf\xE9 \xAC\x20")) {
        utf16 += c;
        utf16 += '\0';
    }
    // The last two characters above stand for U+20AC written little-endian: fix up their bytes.
    std::size_t euro = utf16.find(std::string("\xAC\0\x20\0", 4));
    ASSERT_NE(euro, std::string::npos);
    // The two bytes written as AC 00 20 00 become AC 20, the single code unit 0x20AC in
    // little-endian order.
    utf16.replace(euro, 4, std::string("\xAC\x20", 2));
    const Case cases[] = {
        {doc("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>", "caf\xE9"), "caf\xc3\xa9"},
        {doc("<?xml version='1.0' encoding='latin1'?>", "caf\xE9"), "caf\xc3\xa9"},
        {doc("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", "caf\xc3\xa9 \xe2\x82\xac"),
         "caf\xc3\xa9 \xe2\x82\xac"},
        {doc("<?xml version=\"1.0\"?>", "caf\xc3\xa9"), "caf\xc3\xa9"},
        {doc("", "caf\xc3\xa9"), "caf\xc3\xa9"},
        {"\xEF\xBB\xBF" + doc("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", "caf\xc3\xa9"), "caf\xc3\xa9"},
        {doc("<?xml version=\"1.0\" encoding=\"windows-1252\"?>", "caf\xE9 \x80"),
         "caf\xc3\xa9 \xe2\x82\xac"},
        {utf16, "caf\xc3\xa9 \xe2\x82\xac"},
    };
    for (const auto& c : cases) {
        TTagVarList tags;
        Load(tags, c.bytes);
        ASSERT_EQ(tags.Count(), 1) << c.description;
        EXPECT_EQ(tags.GetItem(0)->Description(), c.description);
    }
}

// 200000 nested elements inside a var: reading one level per call frame could exhaust the stack.
// The test asks only that both records come through, the second with its name after the nesting.
TEST(DataFileReader, DeepNestingIsReadWithoutTrouble) {
    std::string deep = kDecl + "<data><var><name>c1.a</name></var><var>";
    for (int i = 0; i < 200000; ++i)
        deep += "<n>";
    for (int i = 0; i < 200000; ++i)
        deep += "</n>";
    deep += "<name>c1.b</name></var></data>";
    TTagVarList tags;
    Load(tags, deep);
    EXPECT_EQ(tags.Count(), 2);
}

TEST(TagList, LoadFromTorviVarsMakesOneTagPerVariable) {
    TTorviVarList vars;
    vars.LoadFromStr({"0100 00006 2 0 4 global real Level tank level", "0200 0000B 1 0 2 global int Count"},
                     -1, false);
    vars.GetItem(0)->SetValue(0.5);
    // Item 2 is Count, because the variable list holds one item per array element: Level[0] and
    // Level[1] take items 0 and 1.
    vars.GetItem(2)->SetValue(std::int32_t{-3});
    TTagVarList tags;
    tags.Add(Tag("c1.old=1"));
    tags.LoadFromTorviVars(vars, 7);
    ASSERT_EQ(tags.Count(), 3);
    const TTagVar* level = tags.GetItem(0);
    // Full names take the form c, NAD, name, the element index for arrays, then the value; the NAD
    // comes from the call (7), not from the lines.
    EXPECT_EQ(level->FullName(), "c7.Level[0]=0.5");
    EXPECT_EQ(level->Name(), "Level");
    EXPECT_EQ(level->ArrayIndex(), 0);
    EXPECT_EQ(level->WriteValue(), "0.5");
    EXPECT_TRUE(level->ReadReq());
    EXPECT_TRUE(level->WriteReq());
    EXPECT_TRUE(level->Retentive());
    EXPECT_FALSE(level->Permanent());
    EXPECT_EQ(level->Description(), "tank level");
    // Tags made this way are not linked to the variables they came from.
    EXPECT_EQ(level->TorviVar(), nullptr);
    EXPECT_EQ(tags.GetItem(1)->FullName(), "c7.Level[1]=0");
    EXPECT_EQ(tags.GetItem(2)->FullName(), "c7.Count=-3");
    // Which flags a tag gets comes from its declaration line: Level gives Retentive without
    // Permanent, and Count gives Permanent.
    EXPECT_TRUE(tags.GetItem(2)->Permanent());

    TTorviVarList none;
    tags.LoadFromTorviVars(none, 7);
    EXPECT_EQ(tags.Count(), 0);
}

TEST(TagList, BackupFileRoundTripKeepsEveryTag) {
    TTorviVarList vars;
    vars.LoadFromFile(test::DataFile("alc.txt"), 12);
    std::int32_t i = 0;
    // Each variable gets a different value that is not a whole number (i times 79.19 minus 500),
    // so a value swapped or rounded in the file would show.
    for (TTorviVar* v : vars)
        v->SetValue(i++ * 79.19 - 500);
    TTagVarList tags;
    tags.LoadFromTorviVars(vars, 12);
    // Setting one ignore flag checks that this flag also survives the file.
    tags.GetItem(3)->SetIgnore(true);
    TTagVarList back;
    Load(back, Saved(tags, 12));
    ASSERT_EQ(back.Count(), tags.Count());
    for (std::int32_t k = 0; k < tags.Count(); ++k) {
        const TTagVar* a = tags.GetItem(k);
        const TTagVar* b = back.GetItem(k);
        EXPECT_EQ(a->FullName(), b->FullName());
        EXPECT_EQ(a->WriteValue(), b->WriteValue());
        EXPECT_EQ(a->Description(), b->Description());
        EXPECT_EQ(a->Retentive(), b->Retentive());
        EXPECT_EQ(a->Permanent(), b->Permanent());
        EXPECT_EQ(a->Ignore(), b->Ignore());
    }
}

// A real variable may hold NaN or an infinity: its value text reads back, and written into a variable it
// gives the same value (a NaN as a quiet NaN).
TEST(TagList, RealsThatAreNoFiniteNumbersKeepTheirValueThroughTheFile) {
    struct Case {
        std::uint32_t bits;
        const char* text;
    };
    const Case cases[] = {
        {0x7FC00000U, "NAN"},  {0xFFC00000U, "NAN"}, {0x7FC12345U, "NAN"}, {0x7F800000U, "INF"},
        {0xFF800000U, "-INF"}, {0x3FC00000U, "1.5"}, {0x00000000U, "0"},
    };
    TTorviVarList vars;
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < std::size(cases); ++i)
        lines.push_back("0" + std::to_string(100 + 4 * i) + " 00006 1 0 4 global real r" + std::to_string(i));
    vars.LoadFromStr(lines, -1, false);
    ASSERT_EQ(vars.Count(), static_cast<std::int32_t>(std::size(cases)));
    for (std::size_t i = 0; i < std::size(cases); ++i)
        vars.GetItem(static_cast<std::int32_t>(i))->SetTorviValue(static_cast<std::int32_t>(cases[i].bits));
    TTagVarList tags;
    tags.LoadFromTorviVars(vars, 3);
    TTagVarList back;
    Load(back, Saved(tags, 3));
    ASSERT_EQ(back.Count(), tags.Count());
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const TTagVar& tag = *back.GetItem(static_cast<std::int32_t>(i));
        SCOPED_TRACE(cases[i].text);
        // Both NaN signs and any payload give the text NAN; the infinities give INF and -INF.
        EXPECT_EQ(tag.WriteValue(), cases[i].text);
        EXPECT_TRUE(tag.WriteReq());
        TTorviVar restored = *vars.GetItem(static_cast<std::int32_t>(i));
        // Filled with other bits first, so that a ValueForPLC that wrote nothing would be caught.
        restored.SetTorviValue(0x12345678);
        restored.ValueForPLC(Variant{tag.WriteValue()});
        const float wanted = std::bit_cast<float>(cases[i].bits);
        const float written = std::bit_cast<float>(restored.TorviValue());
        if (std::isnan(wanted)) {
            EXPECT_TRUE(std::isnan(written));
            // Only NaN-ness and the quiet bit 0x00400000 are required, so a payload such as
            // 0x7FC12345 need not survive.
            EXPECT_NE(std::bit_cast<std::uint32_t>(written) & 0x00400000U, 0U) << "a quiet NaN";
        } else {
            EXPECT_EQ(std::bit_cast<std::uint32_t>(written), cases[i].bits);
        }
    }
}

// Before real values that are no finite numbers were kept, their records were written without a value;
// such files, and values spelt otherwise, read as they always did: a tag without a value.
TEST(DataFileReader, RecordsOfEarlierFilesWithoutAValueStayWithoutOne) {
    TTagVarList tags;
    Load(tags, kDecl + "<data>\r\n  <var>\r\n    <name>c3.r0</name>\r\n  </var>\r\n"
                       "  <var>\r\n    <name>c3.r1</name>\r\n    <value>nan</value>\r\n  </var>\r\n"
                       "  <var>\r\n    <name>c3.r2</name>\r\n    <value>Infinity</value>\r\n  </var>\r\n"
                       "</data>\r\n");
    ASSERT_EQ(tags.Count(), 3);
    // Neither the record without a value element nor the spellings nan and Infinity give a write
    // value or a write request.
    for (const TTagVar* tag : tags) {
        EXPECT_EQ(tag->WriteValue(), "") << tag->Name();
        EXPECT_FALSE(tag->WriteReq()) << tag->Name();
    }
}

// What a restore cannot vouch for: the reader names the first record that cannot be read, or that is not
// ignored and has no value that reads; it reads the file as it always does meanwhile.
TEST(DataFileReader, NamesTheFirstRecordItCannotVouchFor) {
    const auto record = [](const std::string& Inner) { return "  <var>\r\n" + Inner + "  </var>\r\n"; };
    const auto named = [](const std::string& Name, const std::string& Value) {
        return "    <name>" + Name + "</name>\r\n" +
               (Value.empty() ? "" : "    <value>" + Value + "</value>\r\n");
    };
    // Two good records, -INF counting as a value that reads; in each case below, Record 3 is the
    // first record after them.
    const std::string good = record(named("c3.a", "1")) + record(named("c3.r", "-INF"));
    struct Case {
        const char* what;
        std::string body;
        bool whole;
        TDataFileFault::TKind kind;
        std::int32_t record;
        const char* name;
        const char* value;
        std::int32_t tags;
    };
    // Record counts var records from 1. The nameless record makes no tag (2 tags for 3 records),
    // while a name that is no full name still makes one. A dfRecord fault stops the reading, so
    // the good records after it are lost and whole is false. Only the first fault is reported.
    const Case cases[] = {
        {"every record good", good, true, TDataFileFault::dfNone, 0, "", "", 2},
        {"a value that does not convert", good + record(named("c3.b", "37081x")) + record(named("c3.c", "x")),
         true, TDataFileFault::dfValue, 3, "c3.b", "37081x", 4},
        {"a value with a comma", record(named("c3.b", "1,5")), true, TDataFileFault::dfValue, 1, "c3.b",
         "1,5", 1},
        {"no value", good + record(named("c3.b", "")), true, TDataFileFault::dfNoValue, 3, "c3.b", "", 3},
        {"no value, but ignored", record(named("c3.b", "") + "    <ignore>1</ignore>\r\n") + good, true,
         TDataFileFault::dfNone, 0, "", "", 3},
        {"a bad value, but ignored", record(named("c3.b", "37081x") + "    <ignore>1</ignore>\r\n"), true,
         TDataFileFault::dfNone, 0, "", "", 1},
        {"no name", good + record(named("", "5")), true, TDataFileFault::dfName, 3, "", "5", 2},
        {"a name that is no full name", record(named("x3.b", "5")) + good, true, TDataFileFault::dfName, 1,
         "x3.b", "5", 3},
        {"an element that is no single text", good + record(named("c3.b", "<x/>")) + good, false,
         TDataFileFault::dfRecord, 3, "c3.b", "", 2},
        {"the first of two faults", record(named("c3.b", "")) + record(named("c3.c", "?")), true,
         TDataFileFault::dfNoValue, 1, "c3.b", "", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TTagVarList tags;
        TDataFileFault fault;
        EXPECT_EQ(tags.LoadFromXMLBytes(kDecl + "<data>\r\n" + c.body + "</data>\r\n", fault), c.whole);
        EXPECT_EQ(fault.Kind, c.kind);
        // A fault converts to true exactly when its kind is not dfNone.
        EXPECT_EQ(bool(fault), c.kind != TDataFileFault::dfNone);
        EXPECT_EQ(fault.Record, c.record);
        EXPECT_EQ(fault.Name, c.name);
        EXPECT_EQ(fault.Value, c.value);
        EXPECT_EQ(tags.Count(), c.tags);
    }
    // An unclosed element, a root other than data and an unknown encoding are faults of the whole
    // file, and none of them reads whole.
    for (const std::string& bytes :
         {std::string("<?xml version=\"1.0\"?><data><unclosed>"), kDecl + "<other/>",
          std::string("<?xml version=\"1.0\" encoding=\"koi8\"?><data/>")}) {
        TTagVarList tags;
        TDataFileFault fault;
        EXPECT_FALSE(tags.LoadFromXMLBytes(bytes, fault));
        EXPECT_EQ(fault.Kind, TDataFileFault::dfFile) << bytes;
    }
    TTagVarList tags;
    TDataFileFault fault;
    EXPECT_FALSE(tags.LoadFromXML("/nonexistent/data.xml", fault));
    EXPECT_EQ(fault.Kind, TDataFileFault::dfFile);
}

// Every record a restore could not vouch for, in record order, each with the position of the tag it made
// (so that a caller can tell whether that record is one it uses); a nameless record makes no tag.
TEST(DataFileReader, NamesEveryRecordItCannotVouchForWithItsTag) {
    const auto record = [](const std::string& Name, const std::string& Value, bool Ignore = false) {
        return "  <var>\r\n    <name>" + Name + "</name>\r\n" +
               (Value.empty() ? "" : "    <value>" + Value + "</value>\r\n") +
               (Ignore ? "    <ignore>1</ignore>\r\n" : "") + "  </var>\r\n";
    };
    const std::string body = record("c3.a", "1") + record("c3.b", "") + record("", "5") +
                             record("c3.c", "x", true) + record("c3.d", "37081x") + record("x3.e", "2") +
                             record("c3.f", "NAN");
    TTagVarList tags;
    tags.Add(std::make_unique<TTagVar>("c3.before=1")); // a tag already in the list
    std::vector<TDataFileFault> faults;
    ASSERT_TRUE(tags.LoadFromXMLBytes(kDecl + "<data>\r\n" + body + "</data>\r\n", faults));
    struct Expected {
        TDataFileFault::TKind kind;
        std::int32_t record;
        const char* name;
        std::int32_t tag;
    };
    const Expected expected[] = {
        {TDataFileFault::dfNoValue, 2, "c3.b", 2},
        {TDataFileFault::dfName, 3, "", -1},
        {TDataFileFault::dfValue, 5, "c3.d", 4},
        {TDataFileFault::dfName, 6, "x3.e", 5},
    };
    ASSERT_EQ(faults.size(), std::size(expected));
    for (std::size_t i = 0; i < faults.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(faults[i].Kind, expected[i].kind);
        EXPECT_EQ(faults[i].Record, expected[i].record);
        EXPECT_EQ(faults[i].Name, expected[i].name);
        EXPECT_EQ(faults[i].Tag, expected[i].tag);
    }
    // Seven tags: the one already there and six records, since only the nameless record makes
    // none.
    EXPECT_EQ(tags.Count(), 7);
    EXPECT_EQ(tags.GetItem(2)->Name(), "b");
    EXPECT_EQ(tags.GetItem(4)->Name(), "d");

    // A file that is not read whole ends with the fault that ended it.
    TTagVarList cut;
    // The same vector is reused: it ends with the two faults of this reading only, not the four
    // before.
    EXPECT_FALSE(cut.LoadFromXMLBytes(
        kDecl + "<data>\r\n" + record("c3.b", "") + record("c3.c", "<x/>") + "</data>\r\n", faults));
    ASSERT_EQ(faults.size(), 2U);
    EXPECT_EQ(faults[0].Kind, TDataFileFault::dfNoValue);
    EXPECT_EQ(faults[1].Kind, TDataFileFault::dfRecord);
    // The record that ended the reading made no tag, so its Tag is -1.
    EXPECT_EQ(faults[1].Tag, -1);
}

// Tags loaded from variables start unlinked, so AllTagsOk is false until each tag is linked
// through its name, with "[index]" added for array elements; an empty list is always all right.
TEST(TagList, FindersAndValueAccessThroughLinks) {
    TTorviVarList vars;
    vars.LoadFromStr({"0100 00000 3 0 4 global real R", "0200 00000 1 0 2 global int I"}, -1, false);
    TTagVarList tags;
    tags.LoadFromTorviVars(vars, 4);
    EXPECT_FALSE(tags.AllTagsOk());
    for (std::int32_t k = 0; k < tags.Count(); ++k)
        tags.GetItem(k)->SetTorviVar(vars.FindByFullName(
            tags.GetItem(k)->Name() +
            (tags.GetItem(k)->IsArray() ? "[" + std::to_string(tags.GetItem(k)->ArrayIndex()) + "]" : "")));
    EXPECT_TRUE(tags.AllTagsOk());
    EXPECT_TRUE(TTagVarList().AllTagsOk());

    // Lookup by name is case-sensitive, and for an array it gives the first element; the lookup
    // with index needs the index for arrays and none for scalars.
    EXPECT_EQ(tags.GetByName("R"), tags.GetItem(0));
    EXPECT_EQ(tags.GetByNameWithArrayIndex("R[2]"), tags.GetItem(2));
    EXPECT_EQ(tags.GetByNameWithArrayIndex("R"), nullptr);
    EXPECT_EQ(tags.GetByNameWithArrayIndex("I"), tags.GetItem(3));
    EXPECT_EQ(tags.GetByName("r"), nullptr);

    vars.GetItem(1)->SetValue(2.5);
    double d = 0;
    std::int32_t n = 0;
    EXPECT_TRUE(tags.ReadNumValue(1, d));
    EXPECT_EQ(d, 2.5);
    // ReadValueInt gives the real's raw 32 bits, not a converted number; ReadValueFloat gives 2.5.
    EXPECT_TRUE(tags.ReadValueInt(1, n));
    EXPECT_EQ(n, 0x40200000);
    EXPECT_TRUE(tags.ReadValueFloat(1, d));
    EXPECT_EQ(d, 2.5);
    vars.GetItem(3)->SetValue(std::int32_t{-9});
    // The full name carries the value taken at load time, "=0", so the text without it matches no
    // tag.
    EXPECT_TRUE(tags.ReadNumValue("c4.I=0", d));
    EXPECT_EQ(d, -9);
    d = 77;
    EXPECT_FALSE(tags.ReadNumValue("c4.I", d));
    EXPECT_FALSE(tags.ReadNumValue(99, d));
    // A failed read leaves the output at 77, its value before the call.
    EXPECT_EQ(d, 77);

    // Writing 1234.5 to the int variable stores 1234 and sets its write request, while the tag
    // keeps the text it was given.
    tags.WriteNumValue(3, 1234.5);
    EXPECT_EQ(vars.GetItem(3)->TorviValue(), 1234);
    EXPECT_TRUE(vars.GetItem(3)->WriteReq());
    EXPECT_EQ(tags.GetItem(3)->WriteValue(), "1234.5");
    tags.WriteNumValue("c4.R[0]=0", std::int32_t{3});
    EXPECT_EQ(vars.GetItem(0)->ValueFloat(), 3);
    EXPECT_EQ(tags.GetItem(0)->WriteValue(), "3");
    // A text that does not convert throws EVariantError before the tag's write value changes.
    EXPECT_THROW(tags.WriteNumValue(3, std::string("abc")), EVariantError);
    EXPECT_EQ(tags.GetItem(3)->WriteValue(), "1234.5") << "a failed write changes nothing";

    // Clearing by a NAD no tag has leaves every link; clearing by 4 unlinks them all, after which
    // reads through an unlinked tag fail.
    tags.ClearTorviVarReferencesByNAD(5);
    EXPECT_TRUE(tags.AllTagsOk());
    tags.ClearTorviVarReferencesByNAD(4);
    EXPECT_FALSE(tags.AllTagsOk());
    EXPECT_FALSE(tags.ReadValueInt(0, n));
    tags.GetItem(0)->SetTorviVar(vars.GetItem(0));
    tags.ClearTorviVarReferences();
    EXPECT_EQ(tags.GetItem(0)->TorviVar(), nullptr);
}

TEST(TagList, BorrowingListsNeverFreeTheirTags) {
    TTagVarList owner;
    owner.Add(Tag("c1.a=1"));
    owner.Add(Tag("c1.b=2"));
    {
        // Constructed with false, the list holds pointers it does not own: it accepts raw pointers
        // only, and adding an owning pointer throws logic_error.
        TTagVarList borrowed(false);
        borrowed.Add(owner.GetItem(1));
        EXPECT_EQ(borrowed.IndexOf(owner.GetItem(1)), 0);
        EXPECT_THROW(borrowed.Add(Tag("c1.c")), std::logic_error);
    } // destroyed without ClearWithoutFreeing: the tags stay alive
    EXPECT_EQ(owner.GetItem(1)->Name(), "b");
    TTagVar* a = owner.GetItem(0);
    // Remove gives the index it removed, or -1 when the tag is absent, and does not free the tag,
    // so the test deletes it itself.
    EXPECT_EQ(owner.Remove(a), 0);
    EXPECT_EQ(owner.Remove(a), -1);
    delete a;
    owner.Clear();
    EXPECT_EQ(owner.Count(), 0);
}

// A saved data file gets the mode of any file the user saves: read and write for all, less the umask.
TEST(DataFile, SavedUnderTheUsersUmask) {
    TTagVarList tags;
    tags.Add(Tag("Speed"));
    // Each mask is set only around the save and restored after. The expected modes are 0600 for
    // 077, 0644 for 022 and 0664 for 002.
    for (const mode_t mask : {mode_t{077}, mode_t{022}, mode_t{002}}) {
        test::TempDir dir;
        const mode_t saved = ::umask(mask);
        tags.SaveToXML(dir.File("data.xml"), 21);
        ::umask(saved);
        struct stat info {};
        ASSERT_EQ(::stat(dir.File("data.xml").c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0666 & ~mask) << "umask " << std::oct << mask;
    }
}

} // namespace
} // namespace torvi
