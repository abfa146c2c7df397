/*
 * Keeps each controller variable's value in two forms and converts between them by type: the
 * user's Variant and the raw 32-bit value, with a real stored as its single-precision bit pattern.
 * SetValue and SetTorviValue write both forms, while Value reads only the raw form and TorviValue
 * only the user's form. Assign copies a variable and bumps a shared name generation when the name
 * changes; together with the list's Version this tells the list when its cached name index must be
 * rebuilt before FindByName or FindByFullName use it. The other list methods build subsets, copies
 * with arrays collapsed to element 0, and name lists.
 */
#include "uTorviVars.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace torvi {

namespace {

// The masks work on the unsigned value, so a negative input is cut by its two's-complement bits:
// Low8(-1) is 255, and Low16Signed(0x18000) keeps 0x8000 and gives -32768.
std::int32_t Low8(std::int32_t v) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(v) & 0xFFu);
}
std::int32_t Low16(std::int32_t v) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(v) & 0xFFFFu);
}
std::int32_t Low16Signed(std::int32_t v) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(v));
}

// bit_cast keeps the exact bits both ways, so 1.0f and 0x3F800000 map to each other.
std::int32_t SingleBits(float f) {
    return std::bit_cast<std::int32_t>(f);
}
float BitsSingle(std::int32_t bits) {
    return std::bit_cast<float>(bits);
}

// The single that a real variable takes for a value: the nearest single, and an infinity stays one (a
// real variable can hold it, and a value read from a controller must go back as it came). False for a
// value that is no number and for a finite number beyond the single range.
bool TryRealOf(const Variant& AValue, float& Result) {
    // Infinity is tested first and cast directly, so the single-range test never sees it.
    double d = 0;
    if (TryVariantToDouble(AValue, d) && std::isinf(d)) {
        Result = static_cast<float>(d);
        return true;
    }
    return TryVariantToSingle(AValue, Result);
}

// The user's form that a raw value gives for a type (the TorviValue setter's new fValue).
Variant UserFormOfRaw(TTorviVarTyp typ, std::int32_t raw) {
    // vtInt with raw 0xFFFF gives -1 and vtBit with raw 0x1FF gives 255; a type without a
    // conversion gives the same uint8 zero a new variable starts with.
    switch (typ) {
    case vtBit:
        return static_cast<std::uint8_t>(Low8(raw));
    case vtWord:
        return static_cast<std::uint16_t>(Low16(raw));
    case vtInt:
        return static_cast<std::int16_t>(Low16Signed(raw));
    case vtLong:
        return raw;
    case vtReal:
        return static_cast<double>(BitsSingle(raw));
    default:
        return std::uint8_t{0};
    }
}

} // namespace

TTorviVar::TTorviVar(const std::string& AName, std::int32_t AAddr, std::int32_t ASize, std::int32_t AArray,
                     std::int32_t AArrayIndex, std::int32_t AOffset, TTorviVarScope AScope, TTorviVarTyp ATyp,
                     TTorviVarVisibility AVisibility, TTorviVarAccessType AAccessType, bool ARetentive,
                     bool APermanent, const std::string& ADescription, const Variant& AValue)
    : fAddress(AAddr), fSize(ASize), fArrayCount(AArray), fOffset(AOffset), fScope(AScope), fTyp(ATyp),
      fVisibility(AVisibility), fAccessType(AAccessType), fArrayIndex(AArrayIndex), fValue(AValue),
      fName(AName), fDescription(ADescription), fRetentive(ARetentive), fPermanent(APermanent) {
    if (ARetentive)
        fStorage.Include(vsRetentive);
    if (APermanent)
        fStorage.Include(vsPermanent);
}

std::int32_t TTorviVar::RealAddress() const {
    // Unsigned arithmetic wraps instead of overflowing; address 100, offset 4, index 2 and size 4
    // give 112, and an array count of 1 or less ignores the index.
    std::uint32_t a = static_cast<std::uint32_t>(fAddress) + static_cast<std::uint32_t>(fOffset);
    if (IsArray())
        a += static_cast<std::uint32_t>(fArrayIndex) * static_cast<std::uint32_t>(fSize);
    return static_cast<std::int32_t>(a);
}

std::string TTorviVar::FullName() const {
    if (!IsArray())
        return fName;
    return fName + "[" + std::to_string(fArrayIndex) + "]";
}

Variant TTorviVar::Value() const {
    // For vtReal the raw 0x3F800000 gives 1.0; timer and counter types return the raw integer
    // unchanged.
    switch (fTyp) {
    case vtBit:
        return static_cast<std::uint8_t>(Low8(fTorviValue));
    case vtWord:
        return static_cast<std::uint16_t>(Low16(fTorviValue));
    case vtInt:
        return static_cast<std::int16_t>(Low16Signed(fTorviValue));
    case vtReal:
        return static_cast<double>(BitsSingle(fTorviValue));
    default: // vtLong and the types without a conversion
        return fTorviValue;
    }
}

std::int32_t TTorviVar::TorviValue() const {
    // The getters never raise: a user form that cannot be converted gives 0.
    std::int32_t i = 0;
    // Cuts the user's form to the type's width: a vtBit holding 300 gives 44, a vtReal its single
    // bits.
    switch (fTyp) {
    case vtBit:
        return TryVariantToInt32(fValue, i) ? Low8(i) : 0;
    case vtWord:
        return TryVariantToInt32(fValue, i) ? Low16(i) : 0;
    case vtInt:
        return TryVariantToInt32(fValue, i) ? Low16Signed(i) : 0;
    case vtLong:
        return TryVariantToInt32(fValue, i) ? i : 0;
    case vtReal: {
        float f = 0;
        return TryRealOf(fValue, f) ? SingleBits(f) : 0;
    }
    default:
        return 0;
    }
}

void TTorviVar::SetTorviValue(std::int32_t AValue) {
    // Stores the raw value uncut and rebuilds the user's form from it: on a vtWord, 70000 stays in
    // the raw field while the user's form, and so TorviValue and Value, give 4464.
    fTorviValue = AValue;
    fValue = UserFormOfRaw(fTyp, AValue);
}

void TTorviVar::SetValue(const Variant& AValue) {
    // A real is rounded to single precision and a value that does not convert becomes 0;
    // SetTorviValue at the end sets both forms.
    if (fTyp == vtReal) {
        float s = 0;
        if (!TryRealOf(AValue, s))
            s = 0;
        fValue = static_cast<double>(s);
        SetTorviValue(SingleBits(s));
    } else {
        std::int32_t i = 0;
        if (!TryVariantToInt32(AValue, i))
            i = 0;
        fValue = i;
        SetTorviValue(i);
    }
}

double TTorviVar::ValueFloat() const {
    double d = 0;
    return TryVariantToDouble(Value(), d) ? d : 0;
}

namespace {
// Only its changes matter, so loads and increments use relaxed order.
std::atomic<std::uint64_t> gNameGeneration{0};
} // namespace

std::uint64_t TTorviVar::NameGeneration() {
    return gNameGeneration.load(std::memory_order_relaxed);
}

void TTorviVar::Assign(const TTorviVar* AVar) {
    if (AVar == nullptr || AVar == this)
        return;
    // The generation moves only on a real rename, so copying onto a variable of the same name
    // leaves every list's name index valid.
    if (fName != AVar->fName)
        gNameGeneration.fetch_add(1, std::memory_order_relaxed);
    fTyp = AVar->fTyp;
    fVisibility = AVar->fVisibility;
    fAccessType = AVar->fAccessType;
    fName = AVar->fName;
    fDescription = AVar->fDescription;
    fAddress = AVar->fAddress;
    fSize = AVar->fSize;
    fScope = AVar->fScope;
    fOffset = AVar->fOffset;
    fArrayCount = AVar->fArrayCount;
    fArrayIndex = AVar->fArrayIndex;
    // The write flags are copied too, so a copy of a variable waiting for a write is waiting as
    // well.
    fWriteReq = AVar->fWriteReq;
    fDiscardNextRead = AVar->fDiscardNextRead;
    fPermanent = AVar->fPermanent;
    fRetentive = AVar->fRetentive;
    fStorage = AVar->fStorage;
    fValue = AVar->fValue;
    fTorviValue = AVar->fTorviValue;
}

void TTorviVar::ValueForPLC(const Variant& AValue) {
    // SetValue runs before the flags are set, so the request carries the converted value.
    SetValue(AValue);
    fWriteReq = true;
    fDiscardNextRead = true;
}

bool ValueConvertsFor(const Variant& AValue, TTorviVarTyp ATyp) {
    // Uses the same conversions as SetValue, so true exactly when SetValue would not fall back to
    // 0.
    if (ATyp == vtReal) {
        float f = 0;
        return TryRealOf(AValue, f);
    }
    std::int32_t i = 0;
    return TryVariantToInt32(AValue, i);
}

Variant TorviValueFromVariant(const Variant& AValue, TTorviVarTyp ATyp) {
    switch (ATyp) {
    // Integer types go through VariantToInt32 and the same width cut as UserFormOfRaw; a real
    // returns its single bits as an integer, so 1.5 gives 0x3FC00000.
    case vtBit:
        return static_cast<std::uint8_t>(Low8(VariantToInt32(AValue)));
    case vtWord:
        return static_cast<std::uint16_t>(Low16(VariantToInt32(AValue)));
    case vtInt:
        return static_cast<std::int16_t>(Low16Signed(VariantToInt32(AValue)));
    case vtLong:
        return VariantToInt32(AValue);
    case vtReal: {
        float f = 0;
        if (!TryRealOf(AValue, f))
            return SingleBits(VariantToSingle(AValue)); // raises the conversion's error
        return SingleBits(f);
    }
    default:
        return AValue;
    }
}

// ---- TTorviVarList ----

std::unique_ptr<TStringList> TTorviVarList::Strings() const {
    if (Count() == 0)
        return nullptr;
    auto result = std::make_unique<TStringList>();
    result->reserve(static_cast<std::size_t>(Count()));
    for (const TTorviVar* v : *this)
        result->push_back(v->Name());
    return result;
}

std::int32_t TTorviVarList::DeleteAndFree(TTorviVar* AItem) {
    // Removed before it is freed, so the list never holds a freed pointer; the index is Remove's
    // result.
    std::int32_t index = Remove(AItem);
    if (OwnsItems())
        delete AItem;
    return index;
}

std::unique_ptr<TTorviVarList> TTorviVarList::SubsetVars(TTorviVarStorage StorageFilter,
                                                         bool CreateNew) const {
    auto result = std::make_unique<TTorviVarList>(CreateNew);
    for (const TTorviVar* v : *this) {
        if (!v->Storage().Contains(StorageFilter))
            continue;
        if (CreateNew) {
            auto copy = std::make_unique<TTorviVar>();
            copy->Assign(v);
            result->Add(std::move(copy));
        } else {
            // The borrowing list shares the very variables of this list.
            result->Add(const_cast<TTorviVar*>(v));
        }
    }
    return result;
}

std::unique_ptr<TTorviVarList> TTorviVarList::CompactArrays() const {
    auto result = std::make_unique<TTorviVarList>();
    // The names in the new list, so that "already holds a variable of that name" costs no scan.
    std::unordered_set<std::string_view> names;
    for (const TTorviVar* v : *this) {
        // An array element is kept only as index 0 of a name not yet seen: A[0], A[1], A[0] give
        // one A. Scalars are always copied.
        if (v->IsArray() && (v->ArrayIndex() != 0 || names.count(v->Name()) != 0))
            continue;
        auto copy = std::make_unique<TTorviVar>();
        copy->Assign(v);
        names.insert(v->Name());
        result->Add(std::move(copy));
    }
    if (result->Count() == 0)
        return nullptr;
    return result;
}

// The stamps record the list Version and name generation the map was built from; its keys view the
// variables' own names.
struct TTorviVarList::TNameIndex {
    std::uint64_t Version = 0;
    std::uint64_t NameGeneration = 0;
    // Every position of each Name, in list order.
    std::unordered_map<std::string_view, std::vector<std::int32_t>> ByName;
};

const TTorviVarList::TNameIndex& TTorviVarList::Index() const {
    // Rebuilt when none exists, when the list changed, or when any variable anywhere was renamed;
    // the new index replaces the old one whole.
    if (!fIndex || fIndex->Version != Version() || fIndex->NameGeneration != TTorviVar::NameGeneration()) {
        auto index = std::make_shared<TNameIndex>();
        index->Version = Version();
        index->NameGeneration = TTorviVar::NameGeneration();
        index->ByName.reserve(static_cast<std::size_t>(Count()));
        for (std::int32_t i = 0; i < Count(); ++i)
            index->ByName[GetItem(i)->Name()].push_back(i);
        fIndex = std::move(index);
    }
    return *fIndex;
}

TTorviVar* TTorviVarList::FindByName(const std::string& AName) const {
    const auto& byName = Index().ByName;
    auto it = byName.find(AName);
    return it == byName.end() ? nullptr : GetItem(it->second.front());
}

TTorviVar* TTorviVarList::FindByFullName(const std::string& AName) const {
    // A scalar's full name is its name; an array element's is its name followed by "[index]".
    const std::int32_t best = FirstByIndexedName(
        Index().ByName, AName, [this](std::int32_t i) { return !GetItem(i)->IsArray(); },
        [this](std::int32_t i, std::int32_t index) {
            // Both tests look at the variables as they are at the lookup, so a changed index or
            // array count needs no rebuild.
            return GetItem(i)->IsArray() && GetItem(i)->ArrayIndex() == index;
        });
    return best >= 0 ? GetItem(best) : nullptr;
}

std::unique_ptr<TTorviVarList> TTorviVarList::FindAllByName(const std::string& AName) const {
    auto result = std::make_unique<TTorviVarList>(false);
    // A linear scan rather than the index; the result borrows the variables.
    for (TTorviVar* v : *this)
        if (v->Name() == AName)
            result->Add(v);
    if (result->Count() == 0)
        return nullptr;
    return result;
}

std::unique_ptr<TStringList> TTorviVarList::GetVarNames(TTorviVarVisibilitySet AVisibility,
                                                        TTorviVarAccessTypeSet AAccessType) const {
    auto result = std::make_unique<TStringList>();
    // Both the visibility and the access type must be in their sets; no match gives nullptr rather
    // than an empty list.
    for (const TTorviVar* v : *this)
        if (AVisibility.Contains(v->Visibility()) && AAccessType.Contains(v->AccessType()))
            result->push_back(v->Name());
    if (result->empty())
        return nullptr;
    return result;
}

} // namespace torvi
