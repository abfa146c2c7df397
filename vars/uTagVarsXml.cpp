// The data backup file: writer and reader of the tag list.
#include "uTagVars.h"

#include <optional>

#include <pugixml.hpp>

namespace torvi {

namespace {

// The declared name is one that DeclaredEncoding maps to pugixml's Latin-1 reading, so files made
// by XmlBytes are read back through that path.
constexpr std::string_view kXmlDeclaration = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>";

// Markup characters in element text. Names and values are never expected to hold them, but one that did
// must not make the whole file unreadable.
void AppendEscapedMarkup(std::string& out, std::string_view text) {
    // Works on bytes: every byte of a multi-byte UTF-8 sequence is 0x80 or above, so such
    // sequences pass unchanged; "a<b&c" becomes "a&lt;b&amp;c".
    for (char c : text) {
        switch (c) {
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '&':
            out += "&amp;";
            break;
        default:
            out += c;
        }
    }
}

// Works by code point; besides the markup characters it turns the double quote and the backslash
// into references before the range test below.
void AppendDescription(std::string& out, std::string_view text) {
    ForEachCodePoint(text, [&](char32_t cp) {
        switch (cp) {
        case '<':
            out += "&lt;";
            return;
        case '>':
            out += "&gt;";
            return;
        case '&':
            out += "&amp;";
            return;
        case '"':
            out += "&quot;";
            return;
        case '\\':
            out += "&#92;";
            return;
        default:
            break;
        }
        // U+00A0 to U+00FF become decimal references, so U+00E9 is written "&#233;"; any other
        // code point, such as U+20AC, is appended as UTF-8 and left to the conversion at the end
        // of XmlBytes.
        if (cp >= 0xA0 && cp <= 0xFF) {
            out += "&#";
            out += std::to_string(static_cast<unsigned>(cp));
            out += ';';
        } else {
            AppendUtf8(out, cp);
        }
    });
}

// The encoding a document's bytes declare, as pugixml names it; nullopt for an encoding it cannot
// read. Windows-1252 is decoded before parsing and reported as UTF-8 through `recode`.
std::optional<pugi::xml_encoding> DeclaredEncoding(std::string_view bytes, bool& recode1252) {
    recode1252 = false;
    auto starts = [&](std::string_view prefix) { return bytes.substr(0, prefix.size()) == prefix; };
    if (starts("\xEF\xBB\xBF"))
        return pugi::encoding_utf8;
    // These marks, and a '<' beside a zero byte, go to pugixml's own detection; the little-endian
    // UTF-32 mark begins with FF FE and is caught here too.
    if (starts(std::string_view("\xFF\xFE", 2)) || starts(std::string_view("\xFE\xFF", 2)) ||
        starts(std::string_view("\0\0\xFE\xFF", 4)) || starts(std::string_view("<\0", 2)) ||
        starts(std::string_view("\0<", 2)))
        return pugi::encoding_auto; // UTF-16 or UTF-32: pugixml tells them apart
    if (!starts("<?xml"))
        return pugi::encoding_utf8;
    std::string_view decl = bytes.substr(0, bytes.find("?>"));
    std::size_t at = decl.find("encoding");
    if (at == std::string_view::npos)
        return pugi::encoding_utf8;
    // Either quote may open the value and only the same character closes it: encoding='Latin1'
    // gives Latin1, lowered to latin1 and read as ISO-8859-1.
    std::size_t quote = decl.find_first_of("\"'", at);
    if (quote == std::string_view::npos)
        return std::nullopt;
    std::size_t endQuote = decl.find(decl[quote], quote + 1);
    if (endQuote == std::string_view::npos)
        return std::nullopt;
    std::string name;
    for (char c : decl.substr(quote + 1, endQuote - quote - 1))
        name += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (name == "iso-8859-1" || name == "iso8859-1" || name == "iso_8859-1" || name == "latin1" ||
        name == "l1" || name == "cp819" || name == "ibm819" || name == "iso-ir-100")
        return pugi::encoding_latin1;
    if (name == "utf-8" || name == "utf8" || name == "us-ascii" || name == "ascii")
        return pugi::encoding_utf8;
    // pugixml is never given Windows-1252: LoadRecords converts the bytes to UTF-8 first, so UTF-8
    // is what pugixml must read.
    if (name == "windows-1252" || name == "cp1252") {
        recode1252 = true;
        return pugi::encoding_utf8;
    }
    if (name == "utf-16" || name == "utf-16le" || name == "utf-16be")
        return pugi::encoding_auto;
    return std::nullopt;
}

struct TNotSingleText {};

// The text content of an element: empty when it has no content, its text when it holds exactly one text
// or CDATA node. Anything else ends the reading.
std::string_view ElementText(const pugi::xml_node& element) {
    // A missing element yields a null node whose first child is null too, so a missing element
    // reads as empty text just like an empty one.
    pugi::xml_node first = element.first_child();
    if (!first)
        return {};
    // A nested element, or text split into more than one node, has no single text.
    if (first.next_sibling() || (first.type() != pugi::node_pcdata && first.type() != pugi::node_cdata))
        throw TNotSingleText{};
    // The view points into the document's memory and is valid only while that pugi::xml_document
    // lives.
    return first.value();
}

} // namespace

// A TorviNAD of -1 writes every tag, any other value only the tags with that NAD; the UTF-8 text
// is converted once at the end.
std::string TTagVarList::XmlBytes(std::int32_t TorviNAD) const {
    std::string out;
    out.reserve(64 + static_cast<std::size_t>(Count()) * 96);
    out += kXmlDeclaration;
    out += "\r\n<data>\r\n";
    for (const TTagVar* t : *this) {
        if (TorviNAD != -1 && t->NAD() != TorviNAD)
            continue;
        // NAD 3, name Speed and array index 2 give the name "c3.Speed[2]".
        out += "  <var>\r\n    <name>c";
        out += std::to_string(t->NAD());
        out += '.';
        AppendEscapedMarkup(out, t->Name());
        if (t->IsArray()) {
            out += '[';
            out += std::to_string(t->ArrayIndex());
            out += ']';
        }
        out += "</name>\r\n";
        // An element is left out when its text is empty after trimming control characters, but
        // text that is written keeps them.
        if (!TrimControl(t->WriteValue()).empty()) {
            out += "    <value>";
            AppendEscapedMarkup(out, t->WriteValue());
            out += "</value>\r\n";
        }
        if (!TrimControl(t->Description()).empty()) {
            out += "    <description>";
            AppendDescription(out, t->Description());
            out += "</description>\r\n";
        }
        // Flags appear only when set; the reader takes a missing element as false since it
        // compares the text with "1".
        if (t->Retentive())
            out += "    <retentive>1</retentive>\r\n";
        if (t->Permanent())
            out += "    <ee>1</ee>\r\n";
        if (t->Ignore())
            out += "    <ignore>1</ignore>\r\n";
        out += "  </var>\r\n";
    }
    out += "</data>\r\n";
    return Utf8ToLatin1Xml(out);
}

void TTagVarList::SaveToXML(const std::string& FileName, std::int32_t TorviNAD) const {
    WriteFileBytes(FileName, XmlBytes(TorviNAD));
}

bool TTagVarList::LoadFromXML(const std::string& FileName) {
    std::string bytes;
    try {
        bytes = ReadFileBytes(FileName);
    } catch (const EFileError&) {
        return false;
    }
    return LoadRecords(bytes, nullptr, nullptr);
}

bool TTagVarList::LoadFromXMLBytes(std::string_view bytes) {
    return LoadRecords(bytes, nullptr, nullptr);
}

bool TTagVarList::LoadFromXML(const std::string& FileName, TDataFileFault& Fault) {
    Fault = {};
    std::string bytes;
    try {
        bytes = ReadFileBytes(FileName);
    } catch (const EFileError&) {
        Fault.Kind = TDataFileFault::dfFile;
        return false;
    }
    return LoadRecords(bytes, &Fault, nullptr);
}

bool TTagVarList::LoadFromXMLBytes(std::string_view bytes, TDataFileFault& Fault) {
    Fault = {};
    return LoadRecords(bytes, &Fault, nullptr);
}

bool TTagVarList::LoadFromXMLBytes(std::string_view bytes, std::vector<TDataFileFault>& Faults) {
    Faults.clear();
    return LoadRecords(bytes, nullptr, &Faults);
}

bool TTagVarList::LoadRecords(std::string_view bytes, TDataFileFault* Fault,
                              std::vector<TDataFileFault>* Faults) {
    // The first fault, or all of them; the reading itself goes on as it would without a fault to report.
    // A record's fault names the tag it makes, which is added right after it is noted.
    const auto note = [this, Fault, Faults](TDataFileFault::TKind Kind, std::int32_t Record,
                                            std::string_view Name, std::string_view Value, bool MakesTag) {
        // Count() before the Add that follows is the position the new tag is about to take; -1
        // marks a fault that yields no tag.
        const std::int32_t tag = MakesTag ? Count() : -1;
        // Keeps only the first fault, while *Fault still converts to false after the callers'
        // reset.
        if (Fault != nullptr && !*Fault) {
            *Fault = {Kind, Record, std::string(Name), std::string(Value), tag};
        }
        if (Faults != nullptr) {
            Faults->push_back({Kind, Record, std::string(Name), std::string(Value), tag});
        }
    };
    const auto fileFault = [&note] {
        note(TDataFileFault::dfFile, 0, {}, {}, false);
        return false;
    };
    bool recode1252 = false;
    std::optional<pugi::xml_encoding> encoding = DeclaredEncoding(bytes, recode1252);
    if (!encoding)
        return fileFault();
    std::string recoded;
    // recoded must outlive bytes, which from here on views its characters.
    if (recode1252) {
        recoded = Windows1252ToUtf8(bytes);
        bytes = recoded;
    }
    pugi::xml_document doc;
    pugi::xml_parse_result parsed =
        doc.load_buffer(bytes.data(), bytes.size(), pugi::parse_default, *encoding);
    if (!parsed)
        return fileFault();
    pugi::xml_node root = doc.document_element();
    if (!root || std::string_view(root.name()) != "data")
        return fileFault();

    // Counts only <var> elements, from 1; name lives outside the try so the catch can report it.
    std::int32_t record = 0;
    std::string_view name;
    try {
        std::string fullName;
        for (pugi::xml_node node = root.first_child(); node; node = node.next_sibling()) {
            if (node.type() != pugi::node_element || std::string_view(node.name()) != "var")
                continue;
            ++record;
            // Cleared before the read, so a throw there does not report the previous record's
            // name.
            name = {};
            name = TrimControl(ElementText(node.child("name")));
            std::string_view value = TrimControl(ElementText(node.child("value")));
            std::string_view description = TrimControl(ElementText(node.child("description")));
            bool ignore = TrimControl(ElementText(node.child("ignore"))) == "1";
            if (name.empty()) {
                note(TDataFileFault::dfName, record, name, value, false);
                continue;
            }
            // The tag is made from one "name=value" text: name c3.Speed and value 12 give
            // "c3.Speed=12"; with no value, just the name.
            fullName.assign(name);
            if (!value.empty()) {
                fullName += '=';
                fullName += value;
            }
            auto tag = std::make_unique<TTagVar>(fullName);
            const bool makesTag = OwnsItems();
            // At most one fault per record, in this order, and an ignored record is never faulted
            // for its value; the tag is still completed and added.
            if (tag->FullName().empty())
                note(TDataFileFault::dfName, record, name, value, makesTag);
            else if (!ignore && value.empty())
                note(TDataFileFault::dfNoValue, record, name, value, makesTag);
            else if (!ignore && tag->WriteValue().empty())
                note(TDataFileFault::dfValue, record, name, value, makesTag);
            tag->SetIgnore(ignore);
            tag->SetDescription(std::string(description));
            tag->SetRetentive(TrimControl(ElementText(node.child("retentive"))) == "1");
            tag->SetPermanent(TrimControl(ElementText(node.child("ee"))) == "1");
            // A borrowing list stops at the first record that would make a tag.
            if (OwnsItems())
                Add(std::move(tag));
            else
                return false; // a borrowing list has no owner for new tags
        }
    } catch (const TNotSingleText&) {
        // The tags read so far stay.
        note(TDataFileFault::dfRecord, record, name, {}, false);
        return false;
    }
    // True once the structure is read to its end; faults of single records go only to Fault or
    // Faults.
    return true;
}

} // namespace torvi
