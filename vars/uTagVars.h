#pragma once

#include "ObjectList.h"
#include "TextUtils.h"
#include "Variant.h"
#include "uTorviVars.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace torvi {

// The pieces of a full-name text such as "c12.level[3]=1.5".
struct TTagFullName {
    std::int32_t NAD = 0;
    std::string Name;
    std::int32_t ArrayIndex = -1; // -1 for a plain variable
    std::string Value;            // empty when there is no value part or it is no number
};

// Parses a full-name text: prefix "c" or "C", decimal NAD, ".", name, optional "[index]", optional
// "=value". False when the text is not a full-name text.
bool ParseTagFullName(std::string_view T, TTagFullName& result);

// One variable of one controller named by text, with what is to be done with it (read, write a value
// text, leave out of a restore). Linked to a controller variable it does not own.
class TTagVar {
public:
    TTagVar(const std::string& AFullName, const std::string& AName, std::int32_t aNAD,
            std::int32_t AArrayIndex, const std::string& AWriteValue);
    // From a full-name text; a text that does not parse leaves the tag in its initial state (everything
    // empty, NAD 0, ArrayIndex 0, every flag off).
    explicit TTagVar(const std::string& AFullName);

    bool IsArray() const { return fArrayIndex > -1; }
    TTorviVar* TorviVar() const { return fTorviVar; }
    // Links the tag to V (nullptr unlinks). An array element tag sets V's ArrayIndex; with WriteReq on,
    // the value text is converted by V's type and stored when it reads and lies in the type's range.
    void SetTorviVar(TTorviVar* V);

    const std::string& Name() const { return fName; }
    const std::string& FullName() const { return fFullName; }
    std::int32_t NAD() const { return fNAD; }
    std::int32_t ArrayIndex() const { return fArrayIndex; }
    void SetArrayIndex(std::int32_t AValue) { fArrayIndex = AValue; }
    bool ReadReq() const { return fReadReq; }
    void SetReadReq(bool AValue) { fReadReq = AValue; }
    bool WriteReq() const { return fWriteReq; }
    void SetWriteReq(bool AValue) { fWriteReq = AValue; }
    const std::string& WriteValue() const { return fWriteValue; }
    void SetWriteValue(const std::string& AValue) { fWriteValue = AValue; }
    bool Ignore() const { return fIgnore; }
    void SetIgnore(bool AValue) { fIgnore = AValue; }
    const std::string& Description() const { return fDescription; }
    void SetDescription(const std::string& AValue) { fDescription = AValue; }
    bool Retentive() const { return fRetentive; }
    void SetRetentive(bool AValue) { fRetentive = AValue; }
    bool Permanent() const { return fPermanent; }
    void SetPermanent(bool AValue) { fPermanent = AValue; }

private:
    friend class TTagVarList; // unlinks tags directly

    std::string fName;
    std::string fFullName;
    std::int32_t fArrayIndex = 0;
    TTorviVar* fTorviVar = nullptr;
    std::int32_t fNAD = 0;
    bool fReadReq = false;
    bool fWriteReq = false;
    bool fIgnore = false;
    std::string fWriteValue;
    std::string fDescription;
    bool fRetentive = false;
    bool fPermanent = false;
};

// The first thing in a data backup file that a restore cannot vouch for, as the reader met it.
struct TDataFileFault {
    enum TKind : std::uint8_t {
        dfNone,
        dfFile,    // the file is not read whole: missing, not well-formed, another root, unknown encoding
        dfRecord,  // a record holds an element whose content is not a single text; the reading ends there
        dfName,    // a record without a name, or with a name that is no full-name text
        dfNoValue, // a record that is not ignored and has no value
        dfValue,   // a record that is not ignored and whose value text is no value text (TryReadValueText)
    };
    TKind Kind = dfNone;
    // The record: 1 for the first "var" element of the file; 0 for dfFile.
    std::int32_t Record = 0;
    // The record's name and value texts as the file holds them (trimmed), as far as they were read.
    std::string Name;
    std::string Value;
    // The position in the list of the tag the record made; -1 when it made none (no name, or the reading
    // ended in it).
    std::int32_t Tag = -1;

    explicit operator bool() const { return Kind != dfNone; }
};

// A list of tags, with the data backup file. A list made with ownsItems (the default) owns its tags; a
// borrowing list never frees the tags it holds. GetItem, IndexOf, Add, Remove, Clear and Count come with
// TObjectList.
class TTagVarList : public TObjectList<TTagVar> {
public:
    explicit TTagVarList(bool ownsItems = true) : TObjectList(ownsItems) {}

    std::int32_t NAD() const { return fNAD; }
    void SetNAD(std::int32_t AValue) { fNAD = AValue; }

    // Expires when the list is destroyed. An object that remembers the list in order to walk it later
    // keeps this beside its pointer and walks the list only while it has not expired.
    std::weak_ptr<const void> LifeToken() const { return fLife; }

    // Empties the list without freeing anything.
    void ClearWithoutFreeing() { Release(); }
    // Unlinks every tag directly, without converting anything.
    void ClearTorviVarReferences();
    // Unlinks, through SetTorviVar, every tag of that NAD.
    void ClearTorviVarReferencesByNAD(std::int32_t ANad);

    TTagVar* GetByIndex(std::int32_t AIndex) const { return GetItem(AIndex); }
    TTagVar* GetByName(const std::string& AName) const;
    // Matches Name + "[index]" for array elements, Name for plain tags.
    TTagVar* GetByNameWithArrayIndex(const std::string& AName) const;
    // Matches the text the tag was made from, value part included.
    TTagVar* GetByFullName(const std::string& AName) const;
    // True when every tag is linked (an empty list gives True).
    bool AllTagsOk() const;

    // Values through the linked variables: False (AValue unchanged) when the tag is missing or unlinked.
    bool ReadValueInt(std::int32_t AIndex, std::int32_t& AValue) const;
    bool ReadValueFloat(std::int32_t AIndex, double& AValue) const;
    // ValueFloat for a real variable, ValueInt for the others.
    bool ReadNumValue(std::int32_t AIndex, double& AValue) const;
    bool ReadNumValue(const std::string& AVariable, double& AValue) const;
    // Writes through the linked variable (ValueForPLC) and sets the tag's value text and WriteReq.
    // Raises EVariantError for a value that is no number.
    void WriteNumValue(std::int32_t AIndex, const Variant& AValue);
    void WriteNumValue(const std::string& AVariable, const Variant& AValue);

    // Replaces the content by one tag per variable: "c" NAD "." FullName "=" value text.
    void LoadFromTorviVars(const TTorviVarList& TorviVarList, std::int32_t NAD);

    // Writes the data backup file with the tags of TorviNAD (-1: every tag). The file is replaced whole or
    // not at all; raises EFileError when it cannot be written. Its bytes are ISO-8859-1, as its
    // declaration says; a character beyond U+00FF is written as a numeric character reference, so that
    // every text reads back unchanged. Names and values are written unescaped except for "<", ">" and
    // "&", which would make the file unreadable.
    void SaveToXML(const std::string& FileName, std::int32_t TorviNAD) const;
    // The bytes SaveToXML writes (ISO-8859-1, CR LF line ends).
    std::string XmlBytes(std::int32_t TorviNAD) const;
    // Appends the tags of a data backup file. Never raises: a missing, unreadable or malformed file, or
    // one whose root is not "data", leaves the list unchanged; an error among the records keeps the tags
    // read before it. True when the whole file was read; a caller that must not act on part of a file
    // (or on none of it) checks this.
    bool LoadFromXML(const std::string& FileName);
    // The same for the file's bytes.
    bool LoadFromXMLBytes(std::string_view bytes);
    // The same, and Fault receives the first thing the reading met that a restore cannot vouch for (none
    // when every record was read with a name and, unless ignored, a value that reads).
    bool LoadFromXML(const std::string& FileName, TDataFileFault& Fault);
    bool LoadFromXMLBytes(std::string_view bytes, TDataFileFault& Fault);
    // The same, and Faults receives every such thing in record order (a file that is not read whole ends
    // with its dfFile or dfRecord fault).
    bool LoadFromXMLBytes(std::string_view bytes, std::vector<TDataFileFault>& Faults);

private:
    bool LoadRecords(std::string_view bytes, TDataFileFault* Fault, std::vector<TDataFileFault>* Faults);

    // Positions of the tags by Name and by FullName (both fixed when a tag is made), built when a lookup
    // needs them after the list changed. Lookups then cost no scan of the list.
    struct TNameIndex;
    const TNameIndex& Index() const;

    std::int32_t fNAD = 0;
    mutable std::shared_ptr<TNameIndex> fIndex;
    std::shared_ptr<const char> fLife = std::make_shared<const char>('\0');
};

} // namespace torvi
