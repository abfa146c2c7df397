#pragma once

#include "MemoryStream.h"
#include "ObjectList.h"
#include "SmallSet.h"
#include "TextUtils.h"
#include "Variant.h"

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace torvi {

enum TTorviVarScope : std::uint8_t { vsNone, vsGlobal, vsLocal, vsReg };

enum TTorviVarTyp : std::uint8_t {
    vtNone,
    vtBit,
    vtWord,
    vtInt,
    vtLong,
    vtReal,
    vtTimer,
    vtCounter,
    vtConst,
    vtVoid,
    vtTimerBit,
    vtTimerLong,
    vtCounterBit,
    vtCounterInt
};

enum TTorviVarVisibility : std::uint8_t { vvSystem, vvUser, vvHidden };

enum TTorviVarAccessType : std::uint8_t { vaReadWrite, vaReadOnly };

enum TTorviVarStorage : std::uint8_t { vsVolatile, vsRetentive, vsPermanent };

using TTorviVarStorageSet = TSmallSet<TTorviVarStorage>;
using TTorviVarVisibilitySet = TSmallSet<TTorviVarVisibility>;
using TTorviVarAccessTypeSet = TSmallSet<TTorviVarAccessType>;

// Raised by the allocation-list reader for a line it refuses; the message is
// "Error parsing ALC data on line " followed by the line's index from 0.
class EAlcParseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One variable of a controller program as the controller's allocation list describes it, with its value
// in two forms: Value (the user's form, a Variant whose kind the type chooses) and TorviValue (the raw
// 32-bit form the controller holds).
class TTorviVar {
public:
    TTorviVar() = default;
    TTorviVar(const std::string& AName, std::int32_t AAddr, std::int32_t ASize, std::int32_t AArray,
              std::int32_t AArrayIndex, std::int32_t AOffset, TTorviVarScope AScope, TTorviVarTyp ATyp,
              TTorviVarVisibility AVisibility, TTorviVarAccessType AAccessType, bool ARetentive,
              bool APermanent, const std::string& ADescription, const Variant& AValue);

    std::int32_t Address() const { return fAddress; }
    // Address + offset, plus index x size for an array element (32-bit arithmetic, wrapping).
    std::int32_t RealAddress() const;
    std::int32_t Size() const { return fSize; }
    TTorviVarScope Scope() const { return fScope; }
    TTorviVarTyp Typ() const { return fTyp; }
    TTorviVarVisibility Visibility() const { return fVisibility; }
    TTorviVarAccessType AccessType() const { return fAccessType; }
    // Name, with "[index]" for an array element.
    std::string FullName() const;
    const std::string& Name() const { return fName; }
    const std::string& Description() const { return fDescription; }
    std::int32_t ArrayCount() const { return fArrayCount; }
    std::int32_t Offset() const { return fOffset; }

    // The user's form, computed from the raw value by the type.
    Variant Value() const;
    // Sets the user's form (never raises: a value that cannot be converted stores 0). A real variable
    // keeps NaN and the infinities.
    void SetValue(const Variant& AValue);
    double ValueFloat() const;
    // The raw value (for a real variable its single-precision bit pattern).
    std::int32_t ValueInt() const { return TorviValue(); }
    bool IsArray() const { return fArrayCount > 1; }
    std::int32_t ArrayIndex() const { return fArrayIndex; }
    void SetArrayIndex(std::int32_t AIndex) { fArrayIndex = AIndex; }
    // The raw form, computed from the user's form by the type.
    std::int32_t TorviValue() const;
    void SetTorviValue(std::int32_t AValue);
    bool WriteReq() const { return fWriteReq; }
    void SetWriteReq(bool AValue) { fWriteReq = AValue; }
    bool DiscardNextRead() const { return fDiscardNextRead; }
    void SetDiscardNextRead(bool AValue) { fDiscardNextRead = AValue; }
    bool Retentive() const { return fRetentive; }
    bool Permanent() const { return fPermanent; }
    TTorviVarStorageSet Storage() const { return fStorage; }

    // Copies everything from AVar (nothing for nullptr), both value forms included.
    void Assign(const TTorviVar* AVar);
    // Sets Value and requests a write to the controller (WriteReq and DiscardNextRead on).
    void ValueForPLC(const Variant& AValue);

    // Changes whenever any variable gets another name (Assign), for the name indexes of the lists.
    static std::uint64_t NameGeneration();

private:
    // What a read of a whole list touches of every variable (type, address, both value forms) comes
    // first, so that it lies in as few cache lines as the object allows.
    std::int32_t fAddress = 0;
    std::int32_t fSize = 0;
    std::int32_t fArrayCount = 0;
    std::int32_t fOffset = 0;
    TTorviVarScope fScope = vsNone;
    TTorviVarTyp fTyp = vtNone;
    TTorviVarVisibility fVisibility = vvSystem;
    TTorviVarAccessType fAccessType = vaReadWrite;
    std::int32_t fArrayIndex = 0;
    std::int32_t fTorviValue = 0;
    Variant fValue{std::uint8_t{0}};
    std::string fName;
    std::string fDescription;
    bool fRetentive = false;
    bool fPermanent = false;
    TTorviVarStorageSet fStorage;
    bool fWriteReq = false;
    bool fDiscardNextRead = false;
};

// True when the Value setter of a variable of type ATyp converts AValue rather than storing 0 in its place:
// a real takes a number within the single range, NaN or an infinity; every other type a number whose
// nearest integer lies in the signed 32-bit range.
bool ValueConvertsFor(const Variant& AValue, TTorviVarTyp ATyp);

// The raw form of a value for a variable of type ATyp (the single-variable write of the link). Raises
// EVariantError when the value cannot be converted.
Variant TorviValueFromVariant(const Variant& AValue, TTorviVarTyp ATyp);

// The variables of one controller. A list made with ownsItems (the default) owns its variables and frees
// them when cleared or destroyed; a borrowing list (FindAllByName, SubsetVars without CreateNew) never
// frees the variables it holds. GetItem, IndexOf, Add, Remove, Clear and Count come with TObjectList.
class TTorviVarList : public TObjectList<TTorviVar> {
public:
    explicit TTorviVarList(bool ownsItems = true) : TObjectList(ownsItems) {}

    // The Name of every variable in list order (an array element gives its name once per element), or
    // nullptr for an empty list.
    std::unique_ptr<TStringList> Strings() const;

    // Takes the first reference out and frees AItem (when this list owns its items), found or not.
    std::int32_t DeleteAndFree(TTorviVar* AItem);
    // Empties the list without freeing anything.
    void ClearWithoutFree() { Release(); }

    // Variables whose storage holds StorageFilter, in list order: copies owned by the new list with
    // CreateNew, else the same variables in a borrowing list. Never nullptr.
    std::unique_ptr<TTorviVarList> SubsetVars(TTorviVarStorage StorageFilter, bool CreateNew) const;
    // Copies of every scalar variable and of the element 0 of each array (once per name), or nullptr.
    std::unique_ptr<TTorviVarList> CompactArrays() const;
    TTorviVar* FindByName(const std::string& AName) const;
    TTorviVar* FindByFullName(const std::string& AName) const;
    // Every variable with that Name, in a borrowing list, or nullptr.
    std::unique_ptr<TTorviVarList> FindAllByName(const std::string& AName) const;
    std::unique_ptr<TStringList> GetVarNames(TTorviVarVisibilitySet AVisibility,
                                             TTorviVarAccessTypeSet AAccessType) const;

    // Appends the variables of an allocation-list text given as lines (UTF-8). Raises EAlcParseError for a
    // line it refuses, also for a line whose variables would take the list beyond kMaxAlcVariables or
    // kMaxAlcTextBytes; variables from earlier lines stay in the list.
    void LoadFromStr(const TStringList& AlcStr, std::int32_t TorviNAD, bool ArraysAsSingleVar);
    // The same for allocation-list text as the controller stores it (Windows-1252 bytes, any line breaks),
    // read line by line: the text is decoded once, and no list of its lines is built.
    void LoadFromText(std::string_view AlcBytes, std::int32_t TorviNAD, bool ArraysAsSingleVar = false);
    // The same for allocation-list text already decoded to UTF-8 (any line breaks), read line by line.
    void LoadFromUtf8Text(std::string_view AlcText, std::int32_t TorviNAD, bool ArraysAsSingleVar = false);
    void LoadFromFile(const std::string& FName, std::int32_t TorviNAD);
    // Reads from the stream's position to its end.
    void LoadFromStream(TMemoryStream& AlcStream, std::int32_t TorviNAD);

    // Writers; each replaces the file (raising EFileError on failure). The ALC file is written in
    // Windows-1252 ("?" for a character it cannot hold), the XML file as ISO-8859-1 with numeric
    // character references beyond U+00FF.
    void SaveToALC(const std::string& FileName, std::int32_t TorviNAD) const;
    void SaveToXML(const std::string& FileName, std::int32_t TorviNAD) const;
    // The texts the writers put into their files: UTF-8 lines, each ending with CR LF.
    std::string AlcText(std::int32_t TorviNAD) const;
    std::string XmlText(std::int32_t TorviNAD) const;

private:
    // Positions of the variables by Name, built when a lookup needs it after the list changed or any
    // variable was given another name. FullName lookups check array shape and index as they are.
    struct TNameIndex;
    const TNameIndex& Index() const;

    mutable std::shared_ptr<TNameIndex> fIndex;
};

// What one load of an allocation list may make: at most kMaxAlcVariables variables, whose names and
// descriptions, counted once per variable, hold at most kMaxAlcTextBytes bytes. Every element of an array
// carries its own name and description, and the lists of names, the tags and the data backup file repeat
// them per element, so a short line declaring a huge array of long-named variables would otherwise cost
// gigabytes. A line that would exceed either bound is refused like a bad line. A controller's data memory
// has 64 KB of byte addresses; its list stays far below both bounds (four variables per byte).
inline constexpr std::int64_t kMaxAlcVariables = 4 * 65536;
inline constexpr std::int64_t kMaxAlcTextBytes = 16 << 20;

} // namespace torvi
