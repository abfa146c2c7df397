// Random and mutated inputs for each parser (fixed seeds, bounded counts). Run under the address and
// undefined-behaviour sanitizers, they show that no input reads or writes outside a buffer; each parser
// must end with its own result or its own error.
#include "VarsTestSupport.h"
#include "uTagVars.h"
#include "uZipFile.h"

#include <algorithm>
#include <random>

#include <gtest/gtest.h>

namespace torvi {
namespace {

// Makes reproducible edits to a byte string: every choice comes from one mt19937 seeded in the
// constructor, so a given seed and input give the same mutations and a failing round can be rerun.
class Mutator {
public:
    explicit Mutator(std::uint32_t seed) : fRandom(seed) {}

    // Uniform draw from 0 to n-1; for n == 0 it returns 0 without drawing, since n - 1 would wrap
    // to the largest size_t.
    std::size_t Below(std::size_t n) {
        return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(fRandom);
    }
    char AnyByte() { return static_cast<char>(Below(256)); }

    // A few random edits: flipped bits, bytes set to edge values, insertions, deletions, truncation,
    // and copies of a piece of the input somewhere else.
    std::string Mutate(std::string s, std::string_view dictionary) {
        std::size_t edits = 1 + Below(8);
        for (std::size_t e = 0; e < edits; ++e) {
            // The position may equal the size, which lets insertions append; the cases that
            // overwrite or erase skip that position.
            std::size_t at = Below(s.size() + 1);
            switch (Below(7)) {
            case 0:
                if (at < s.size())
                    s[at] = static_cast<char>(s[at] ^ (1 << Below(8)));
                break;
            case 1:
                if (at < s.size())
                    s[at] = "\x00\xFF\x7F\x80 \t\r\n"[Below(8)];
                break;
            case 2:
                s.insert(at, 1 + Below(4), AnyByte());
                break;
            case 3:
                if (at < s.size())
                    s.erase(at, 1 + Below(16));
                break;
            case 4:
                s.resize(Below(s.size() + 1));
                break;
            case 5: {
                std::size_t from = Below(s.size() + 1);
                std::size_t length = Below(32);
                // Copies up to 31 bytes of the string into itself; substr clamps the length at the
                // end, and a start equal to the size copies nothing.
                s.insert(std::min(at, s.size()), s.substr(std::min(from, s.size()), length));
                break;
            }
            default: {
                std::size_t from = Below(dictionary.size() + 1);
                // Inserts 1 to 12 bytes of the dictionary, fewer near its end, so dictionary
                // tokens turn up at random places.
                s.insert(at, dictionary.substr(std::min(from, dictionary.size()), 1 + Below(12)));
                break;
            }
            }
        }
        return s;
    }

private:
    std::mt19937 fRandom;
};

// Each round parses a mutated prefix of the sample allocation list; a round passes if it loads or
// throws EAlcParseError with the expected message start.
TEST(Robustness, AllocationListText) {
    const std::string alc = test::ReadFile(test::DataFile("alc.txt"));
    const std::string words =
        " global local reg int real timer counterlong const 99999999999 -1 FFFFFFFF ;CPU Torvi-2 "
        ";Addr 2147483647 0 \t\r\n [";
    Mutator m(1101);
    int parsed = 0;
    for (int round = 0; round < 3000; ++round) {
        // Below(size) gives a prefix of 0 to size - 1 bytes before mutation.
        std::string text = m.Mutate(alc.substr(0, m.Below(alc.size())), words);
        TTorviVarList vars;
        try {
            // Every third round passes -1 instead of 12 and every fifth round sets the last flag,
            // so all four combinations occur.
            vars.LoadFromText(text, round % 3 == 0 ? -1 : 12, round % 5 == 0);
            ++parsed;
        } catch (const EAlcParseError& e) {
            // rfind with start 0 can only match at position 0, so this checks that the message
            // begins with the prefix.
            ASSERT_EQ(std::string(e.what()).rfind("Error parsing ALC data on line ", 0), 0u);
        }
        // Runs after an exception too, so whatever was added before the error must also have a
        // usable name.
        for (const TTorviVar* v : vars) {
            ASSERT_FALSE(v->Name().empty());
            // A name may contain blanks but must not start with one; npos, for no blank at all,
            // also passes.
            ASSERT_NE(v->Name().find_first_of(" \t"), 0u);
        }
        if (round % 50 == 0 && vars.Count() > 0) {
            test::TempDir dir;
            vars.SaveToALC(dir.File("out.alc"), 12);
            vars.SaveToXML(dir.File("out.xml"), 12);
        }
    }
    EXPECT_GT(parsed, 0);
}

TEST(Robustness, ZipArchives) {
    const char* const fixtures[] = {"infozip-deflated.zip", "infozip-stored.zip", "infozip-descriptor.zip",
                                    "infozip-two-members.zip", "python-descriptor-deflated.zip"};
    const std::string alc = test::ReadFile(test::DataFile("alc.txt"));
    // Built with an explicit length of 22 because the bytes include NULs, where construction from
    // a plain char pointer would stop.
    const std::string signatures =
        std::string("PK\x03\x04PK\x01\x02PK\x05\x06PK\x07\x08\xFF\xFF\xFF\xFF\x00\x00", 22);
    Mutator m(1103);
    for (int round = 0; round < 4000; ++round) {
        std::string archive = test::ReadFile(test::DataFile(fixtures[round % 5]));
        archive = m.Mutate(archive, signatures);
        TMemoryStream s(std::vector<std::uint8_t>(archive.begin(), archive.end()));
        TZipFile zip;
        zip.LoadFromStream(s);
        ASSERT_EQ(zip.CentralDirectory.size(), zip.Files.size());
        for (int i = 0; i < zip.Count(); ++i) {
            try {
                // Only CRC and inflate errors are accepted outcomes here; any other exception
                // fails the test.
                std::string content = zip.GetUncompressed(i);
                // Whatever passes the CRC test is the member's true content.
                if (zip.Files[static_cast<std::size_t>(i)].filename == "alc.txt" &&
                    content.size() == alc.size()) {
                    ASSERT_EQ(content, alc);
                }
            } catch (const EZipFileCRCError&) {
            } catch (const EZipFileInflateError&) {
            }
        }
        // What loaded whole saves and loads again to the same records.
        bool whole = std::none_of(zip.Files.begin(), zip.Files.end(),
                                  [](const TLocalFile& f) { return f.Incomplete; });
        // Only archives with no incomplete member are saved again, and reloading them must give
        // the same member count.
        if (whole && zip.Count() > 0) {
            TMemoryStream out;
            zip.SaveToStream(out);
            out.Seek(0);
            TZipFile again;
            again.LoadFromStream(out);
            ASSERT_EQ(again.Count(), zip.Count());
        }
    }
}

TEST(Robustness, DataBackupFiles) {
    TTorviVarList vars;
    vars.LoadFromFile(test::DataFile("alc.txt"), 12);
    TTagVarList tags;
    tags.LoadFromTorviVars(vars, 12);
    // Setting ignore on one tag puts that element into the file, so mutations can reach it.
    tags.GetItem(2)->SetIgnore(true);
    const std::string file = tags.XmlBytes(12);
    const std::string markup = "<var></var><name>c12.<value>1E5</value><description>&amp;&#233;&#x20AC;&bad;"
                               "<![CDATA[x]]><!-- c --><?pi?><ignore>1</ignore><ee>1</ee>\xE9\x80\x00";
    Mutator m(1105);
    for (int round = 0; round < 2000; ++round) {
        std::string bytes = m.Mutate(file, markup);
        TTagVarList read;
        // A tag added before loading keeps the count at 1 or more even when the mutated bytes
        // yield no tag.
        read.Add(std::make_unique<TTagVar>("c1.before=1"));
        read.LoadFromXMLBytes(bytes);
        ASSERT_GE(read.Count(), 1);
        // At most 40 tags beyond those of the source file, plus the one added first, may appear,
        // whatever the mutations insert.
        ASSERT_LE(read.Count(), 1 + tags.Count() + 40);
        // Whatever was read writes a file that reads back to the same tags.
        TTagVarList again;
        again.LoadFromXMLBytes(read.XmlBytes(-1));
        ASSERT_EQ(again.Count(), read.Count());
        for (std::int32_t i = 0; i < read.Count(); ++i) {
            const TTagVar* a = read.GetItem(i);
            const TTagVar* b = again.GetItem(i);
            // TrimControl is applied to the first read only, so the second read must already equal
            // the trimmed text.
            ASSERT_EQ(b->Description(), std::string(TrimControl(a->Description())));
            ASSERT_EQ(b->WriteValue(), a->WriteValue());
            ASSERT_EQ(b->Ignore(), a->Ignore());
            // Name and NAD are compared only for tags that have a full name.
            if (!a->FullName().empty()) {
                ASSERT_EQ(TrimControl(b->Name()), TrimControl(a->Name()));
                ASSERT_EQ(b->NAD(), a->NAD());
            }
        }
    }
}

} // namespace
} // namespace torvi
