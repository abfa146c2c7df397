/*
 * Parses full-name texts into NAD, name, array index and value, and keeps a list of tags linked to
 * controller variables it does not own. When SetTorviVar links a tag, the tag's value text is
 * converted to the variable's type. Reads and writes through the list go to the linked TTorviVar,
 * and writes also reset the tag's value text and WriteReq. Lookups by name use an index that is
 * built lazily and rebuilt whenever the list's Version changes.
 */
#include "uTagVars.h"

#include "ValueText.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>
#include <unordered_map>

namespace torvi {

// The NAD is whatever TryReadInteger accepts between the "c" and the first ".", so "c$A.x" gives
// NAD 10. result is written only when the text parses.
bool ParseTagFullName(std::string_view T, TTagFullName& result) {
    std::size_t firstPoint = T.find('.');
    if (T.empty() || firstPoint == std::string_view::npos)
        return false;
    if (T.front() != 'c' && T.front() != 'C')
        return false;
    std::int32_t nad = 0;
    if (!TryReadInteger(T.substr(1, firstPoint - 1), nad))
        return false;

    std::string value;
    std::size_t equals = T.find('=');
    // Only the first "=" splits. A value part that is no value text is dropped but still cut off,
    // so "c1.a=abc" gives name "a" and an empty value.
    if (equals != std::string_view::npos) {
        std::string_view valueText = T.substr(equals + 1);
        // A number, or the text of a real value that is no finite number (NaN, an infinity).
        double number = 0;
        if (TryReadValueText(valueText, number))
            value = valueText;
        T = T.substr(0, equals);
        // A backslash written right before the "=" is dropped (it escapes nothing).
        std::size_t backslash = T.find('\\');
        // The backslash is dropped only when the first backslash is the last character of the name
        // part, as in "c1.a\=2".
        if (backslash != std::string_view::npos && backslash == T.size() - 1)
            T.remove_suffix(1);
    }

    std::size_t point = T.find('.');
    std::string name(point == std::string_view::npos ? std::string_view{} : T.substr(point + 1));

    std::int32_t arrayIndex = -1;
    std::size_t open = name.find('[');
    std::size_t close = name.find(']');
    // An element needs at least one character between the first "[" and the first "]", and an
    // index that reads as non-negative. The bracket pair is then cut out: "level[3]" gives "level"
    // and 3, while "level[]" and "level[-1]" stay plain names.
    if (open != std::string::npos && close != std::string::npos && close >= open + 2) {
        std::int32_t index = 0;
        if (TryReadInteger(std::string_view(name).substr(open + 1, close - open - 1), index) && index >= 0) {
            arrayIndex = index;
            name.erase(open, close - open + 1);
        }
    }

    result.NAD = nad;
    result.Name = std::move(name);
    result.ArrayIndex = arrayIndex;
    result.Value = std::move(value);
    return true;
}

TTagVar::TTagVar(const std::string& AFullName, const std::string& AName, std::int32_t aNAD,
                 std::int32_t AArrayIndex, const std::string& AWriteValue)
    : fName(AName), fFullName(AFullName), fArrayIndex(AArrayIndex), fNAD(aNAD), fReadReq(true),
      fWriteReq(!AWriteValue.empty()), fWriteValue(AWriteValue) {
}

TTagVar::TTagVar(const std::string& AFullName) {
    TTagFullName parsed;
    if (!ParseTagFullName(AFullName, parsed))
        return;
    fFullName = AFullName;
    fName = std::move(parsed.Name);
    fNAD = parsed.NAD;
    fArrayIndex = parsed.ArrayIndex;
    fWriteValue = std::move(parsed.Value);
    fReadReq = true;
    fWriteReq = !fWriteValue.empty();
}

void TTagVar::SetTorviVar(TTorviVar* V) {
    // The pointer is stored before the null check, so nullptr unlinks, and V's array index is set
    // before the value is converted.
    fTorviVar = V;
    if (V == nullptr)
        return;
    if (IsArray())
        V->SetArrayIndex(fArrayIndex);
    if (!fWriteReq)
        return;

    std::int32_t i = 0;
    switch (V->Typ()) {
    case vtBit:
        // Integer types take only integer texts, so "1.5" stores nothing. For a bit only the low
        // eight bits count: "256" gives 0 and "257" gives 1.
        if (TryReadInteger(fWriteValue, i))
            V->SetValue(static_cast<std::uint8_t>((static_cast<std::uint32_t>(i) & 0xFFu) != 0 ? 1 : 0));
        break;
    case vtWord:
        if (TryReadInteger(fWriteValue, i))
            V->SetValue(static_cast<std::uint16_t>(i >= 0 && i <= 65535 ? i : 65535));
        break;
    case vtInt:
        if (TryReadInteger(fWriteValue, i) && i >= -32768 && i <= 32767)
            V->SetValue(static_cast<std::int16_t>(i));
        break;
    case vtLong:
        if (TryReadInteger(fWriteValue, i) && i != std::numeric_limits<std::int32_t>::min())
            V->SetValue(i);
        break;
    case vtReal: {
        double d = 0;
        if (!TryReadNumber(fWriteValue, d))
            break;
        // The nearest single first; a number beyond the single range gives no single at all.
        if (std::fabs(d) > static_cast<double>(std::numeric_limits<float>::max()))
            break;
        double s = static_cast<double>(static_cast<float>(d));
        // The single's value is stored as a double. Singles above 3.4E38 in magnitude, and nonzero
        // ones below 1.5E-45, store nothing; a number that rounds to single zero, such as "1E-46",
        // stores 0.
        if (s >= -3.4E38 && s <= 3.4E38 && (s == 0 || std::fabs(s) >= 1.5E-45))
            V->SetValue(s);
        break;
    }
    default:
        break;
    }
}

// ---- TTagVarList ----

void TTagVarList::ClearTorviVarReferences() {
    for (TTagVar* t : *this)
        t->fTorviVar = nullptr;
}

void TTagVarList::ClearTorviVarReferencesByNAD(std::int32_t ANad) {
    for (TTagVar* t : *this)
        if (t->NAD() == ANad)
            t->SetTorviVar(nullptr);
}

struct TTagVarList::TNameIndex {
    std::uint64_t Version = 0;
    // Every position of each Name, in list order; the first position of each FullName.
    std::unordered_map<std::string_view, std::vector<std::int32_t>> ByName;
    std::unordered_map<std::string_view, std::int32_t> ByFullName;
};

const TTagVarList::TNameIndex& TTagVarList::Index() const {
    if (!fIndex || fIndex->Version != Version()) {
        auto index = std::make_shared<TNameIndex>();
        index->Version = Version();
        index->ByName.reserve(static_cast<std::size_t>(Count()));
        index->ByFullName.reserve(static_cast<std::size_t>(Count()));
        for (std::int32_t i = 0; i < Count(); ++i) {
            const TTagVar* t = GetItem(i);
            // Positions are pushed in list order, so front() in the lookups is the first tag with
            // that name. emplace keeps an earlier tag's FullName position.
            index->ByName[t->Name()].push_back(i);
            index->ByFullName.emplace(t->FullName(), i);
        }
        fIndex = std::move(index);
    }
    return *fIndex;
}

TTagVar* TTagVarList::GetByName(const std::string& AName) const {
    const auto& byName = Index().ByName;
    auto it = byName.find(AName);
    return it == byName.end() ? nullptr : GetItem(it->second.front());
}

TTagVar* TTagVarList::GetByNameWithArrayIndex(const std::string& AName) const {
    // A plain tag matches by its name; an element tag by its name followed by "[index]".
    const std::int32_t best = FirstByIndexedName(
        Index().ByName, AName, [this](std::int32_t i) { return GetItem(i)->ArrayIndex() < 0; },
        [this](std::int32_t i, std::int32_t index) {
            return GetItem(i)->ArrayIndex() >= 0 && GetItem(i)->ArrayIndex() == index;
        });
    return best >= 0 ? GetItem(best) : nullptr;
}

TTagVar* TTagVarList::GetByFullName(const std::string& AName) const {
    const auto& byFullName = Index().ByFullName;
    auto it = byFullName.find(AName);
    return it == byFullName.end() ? nullptr : GetItem(it->second);
}

bool TTagVarList::AllTagsOk() const {
    for (const TTagVar* t : *this)
        if (t->TorviVar() == nullptr)
            return false;
    return true;
}

bool TTagVarList::ReadValueInt(std::int32_t AIndex, std::int32_t& AValue) const {
    try {
        TTagVar* t = GetItem(AIndex);
        // Any exception while fetching or reading gives false. AValue is assigned only after the
        // read returns, so it stays unchanged on failure.
        if (t == nullptr || t->TorviVar() == nullptr)
            return false;
        AValue = t->TorviVar()->ValueInt();
        return true;
    } catch (...) {
        return false;
    }
}

bool TTagVarList::ReadValueFloat(std::int32_t AIndex, double& AValue) const {
    try {
        TTagVar* t = GetItem(AIndex);
        if (t == nullptr || t->TorviVar() == nullptr)
            return false;
        AValue = t->TorviVar()->ValueFloat();
        return true;
    } catch (...) {
        return false;
    }
}

bool TTagVarList::ReadNumValue(std::int32_t AIndex, double& AValue) const {
    try {
        TTagVar* t = GetItem(AIndex);
        if (t == nullptr || t->TorviVar() == nullptr)
            return false;
        const TTorviVar* v = t->TorviVar();
        AValue = v->Typ() == vtReal ? v->ValueFloat() : static_cast<double>(v->ValueInt());
        return true;
    } catch (...) {
        return false;
    }
}

// AVariable must equal a tag's whole FullName, value part included; the first such tag is read.
bool TTagVarList::ReadNumValue(const std::string& AVariable, double& AValue) const {
    const auto& byFullName = Index().ByFullName;
    auto it = byFullName.find(AVariable);
    return it != byFullName.end() && ReadNumValue(it->second, AValue);
}

void TTagVarList::WriteNumValue(std::int32_t AIndex, const Variant& AValue) {
    TTagVar* t = GetItem(AIndex);
    if (t == nullptr || t->TorviVar() == nullptr)
        return;
    // The conversion runs first, so a value that is no number raises before the variable or the
    // tag changes.
    std::string text = FloatToValueText(VariantToDouble(AValue));
    t->TorviVar()->ValueForPLC(AValue);
    t->SetWriteValue(text);
    t->SetWriteReq(true);
}

void TTagVarList::WriteNumValue(const std::string& AVariable, const Variant& AValue) {
    const auto& byFullName = Index().ByFullName;
    auto it = byFullName.find(AVariable);
    if (it != byFullName.end())
        WriteNumValue(it->second, AValue);
}

void TTagVarList::LoadFromTorviVars(const TTorviVarList& TorviVarList, std::int32_t NAD) {
    Clear();
    Reserve(static_cast<std::size_t>(TorviVarList.Count()));
    const std::string prefix = "c" + std::to_string(NAD) + ".";
    std::string text;
    for (const TTorviVar* v : TorviVarList) {
        // Each tag is parsed back from a full-name text. NAD 12, FullName "level[3]" and value 1.5
        // give "c12.level[3]=1.5", which yields Name "level", ArrayIndex 3, WriteValue "1.5" and
        // WriteReq on.
        text.assign(prefix);
        text += v->FullName();
        text += '=';
        text += FloatToValueText(v->ValueFloat());
        auto tag = std::make_unique<TTagVar>(text);
        tag->SetRetentive(v->Retentive());
        tag->SetPermanent(v->Permanent());
        tag->SetDescription(v->Description());
        Add(std::move(tag));
    }
}

} // namespace torvi
