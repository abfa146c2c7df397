#include "WriteVarList.h"

#include "ValueText.h"
#include "uTagVars.h"
#include "uTorviVars.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace torvi {

namespace {

// What becomes of a variable of the allocation list.
enum class TFate : std::uint8_t { Stays, Taken, Freed };

} // namespace

// The types whose values the link writes; the others it leaves alone.
bool IsWritten(TTorviVarTyp Typ) {
    return Typ == vtBit || Typ == vtWord || Typ == vtInt || Typ == vtLong || Typ == vtReal;
}

std::string TagKey(const TTagVar& Tag) {
    return Tag.IsArray() ? Tag.Name() + "[" + std::to_string(Tag.ArrayIndex()) + "]" : Tag.Name();
}

std::unique_ptr<TTorviVarList> BuildWriteVarList(const TTagVarList& Tags, TTorviVarList& AlcVars,
                                                 const TDataClasses& Classes, TNameLists& NameLists,
                                                 TValueFault* Fault) {
    for (QStringList& list : NameLists) {
        list.clear();
    }
    QStringList& missing = NameLists[MissingNameList - 1];

    // The list's variables by full name, in list order. Taking a variable out of the list moves the
    // answer for its name on to the next variable of that name, as a search of the shortened list would;
    // the list itself is changed once, at the end.
    std::vector<TTorviVar*> variables(AlcVars.begin(), AlcVars.end());
    std::vector<TFate> fates(variables.size(), TFate::Stays);
    std::vector<std::string> fullNames;
    fullNames.reserve(variables.size());
    for (const TTorviVar* var : variables) {
        fullNames.push_back(var->FullName());
    }
    // The first position of each full name not taken yet, and for every position the next one of the
    // same full name (None after the last).
    constexpr std::size_t None = static_cast<std::size_t>(-1);
    std::unordered_map<std::string_view, std::size_t> firstOf;
    firstOf.reserve(variables.size());
    std::vector<std::size_t> nextOf(variables.size(), None);
    for (std::size_t i = variables.size(); i-- > 0;) {
        const auto [found, added] = firstOf.try_emplace(fullNames[i], i);
        if (!added) {
            nextOf[i] = found->second;
            found->second = i;
        }
    }

    std::vector<std::size_t> taken;
    for (const TTagVar* tag : Tags) {
        const std::string key = TagKey(*tag);
        const auto found = firstOf.find(key);
        if (found == firstOf.end() || found->second == None) {
            missing << QString::fromStdString(key);
            continue;
        }
        const std::size_t position = found->second;
        found->second = nextOf[position];
        TTorviVar& var = *variables[position];
        if (tag->Ignore()) {
            fates[position] = TFate::Freed;
            continue;
        }
        int list = OtherNameList;
        bool chosen = Classes.Other;
        if (var.Permanent()) {
            list = EENameList;
            chosen = Classes.EE;
        } else if (var.Retentive()) {
            list = RetentiveNameList;
            chosen = Classes.Retentive;
        }
        if (!chosen) {
            fates[position] = TFate::Freed;
            continue;
        }
        const Variant value{tag->WriteValue()};
        if (Fault != nullptr && !Fault->Found() && IsWritten(var.Typ()) &&
            !ValueConvertsFor(value, var.Typ())) {
            *Fault = {fullNames[position], tag->WriteValue()};
        }
        var.ValueForPLC(value);
        fates[position] = TFate::Taken;
        taken.push_back(position);
        NameLists[static_cast<std::size_t>(list - 1)] << QString::fromStdString(fullNames[position]);
    }

    QStringList& added = NameLists[NewNameList - 1];
    for (std::size_t i = 0; i < variables.size(); ++i) {
        if (fates[i] == TFate::Stays) {
            added << QString::fromStdString(fullNames[i]);
        }
    }

    // The list changes hands only here: the result takes the chosen variables in tag order, the ignored
    // and unchosen ones are freed, the others stay in AlcVars in their order.
    std::vector<std::unique_ptr<TTorviVar>> owned;
    owned.reserve(variables.size());
    for (TTorviVar* var : variables) {
        owned.emplace_back(var);
    }
    AlcVars.ClearWithoutFree();
    std::unique_ptr<TTorviVarList> result;
    if (!taken.empty()) {
        result = std::make_unique<TTorviVarList>();
        for (std::size_t position : taken) {
            result->Add(std::move(owned[position]));
        }
    }
    for (std::size_t i = 0; i < owned.size(); ++i) {
        if (fates[i] == TFate::Stays) {
            AlcVars.Add(std::move(owned[i]));
        }
    }
    return result;
}

std::string DataValueText(const TTorviVar& Var) {
    return FloatToValueText(Var.ValueFloat());
}

bool DataValueTextEquals(const TTorviVar& Var, std::string_view Text) {
    // A whole number below 10^15 is written as its plain decimal digits (negative zero as "0").
    const double value = Var.ValueFloat();
    if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 1e15) {
        char digits[24];
        const auto [end, error] =
            std::to_chars(digits, digits + sizeof digits, static_cast<long long>(value));
        return error == std::errc() &&
               std::string_view(digits, static_cast<std::size_t>(end - digits)) == Text;
    }
    return DataValueText(Var) == Text;
}

} // namespace torvi
