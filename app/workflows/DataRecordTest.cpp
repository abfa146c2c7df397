// The test of a data backup file's records for a restore.

#include "DataRecordTest.h"

#include "MemoryStream.h"
#include "Variant.h"
#include "WriteVarList.h"
#include "hCodeMemory.h"
#include "uCodeImages.h"
#include "uTagVars.h"
#include "uTorviVars.h"
#include "uZipFile.h"

#include <exception>
#include <string>
#include <string_view>
#include <unordered_map>

namespace torvi {

namespace {

// The variable a record of the data file names: its name, for an array element with "[index]"; the
// record's name text itself when it names none.
QString RecordVariable(const std::string& NameText) {
    // A name that does not parse is shown as written; a parsed one is rebuilt from its parts, e.g.
    // name Speed with index 3 gives "Speed[3]", and a negative index gives just "Speed".
    TTagFullName parsed;
    if (!ParseTagFullName(NameText, parsed)) {
        return QString::fromStdString(NameText);
    }
    const std::string key =
        parsed.ArrayIndex >= 0 ? parsed.Name + "[" + std::to_string(parsed.ArrayIndex) + "]" : parsed.Name;
    return QString::fromStdString(key);
}

// Only reasons a record is left out have text; Written gives the empty string.
QString UseText(TRecordUse Use) {
    switch (Use) {
    case TRecordUse::Ignored:
        return QStringLiteral("ignored");
    case TRecordUse::NotChosen:
        return QStringLiteral("its class is not chosen");
    case TRecordUse::NoVariable:
        return QStringLiteral("the controller has no such variable");
    case TRecordUse::Written:
        break;
    }
    return {};
}

} // namespace

// Code addresses become image offsets by subtracting HeaderAddress, so the image is taken to begin
// at the program header: e.g. file_adr 0x1100 with HeaderAddress 0x1000 puts the file table at
// offset 0x100. Any entry or file that does not lie wholly inside the image gives null rather than
// a partial list.
std::unique_ptr<TTorviVarList> AlcVarsOfProgram(const TMemoryStream& Image, std::uint32_t HeaderAddress,
                                                std::int32_t NAD) {
    // The file table: entries of 46 bytes (name, name length, address, size) at file_adr.
    constexpr std::size_t nameLengthAt = 32;
    constexpr std::size_t addressAt = 34;
    constexpr std::size_t sizeAt = 38;
    try {
        TCodeHeader header{};
        ReadCodeHeaderFromStream(Image, header);
        const std::int64_t table = static_cast<std::int64_t>(static_cast<std::uint32_t>(header.file_adr)) -
                                   static_cast<std::int64_t>(HeaderAddress);
        const std::int64_t size = static_cast<std::int64_t>(Image.Size());
        for (std::size_t i = 0; i < header.file_count; ++i) {
            // Offsets are kept in signed 64 bits so that an address below HeaderAddress shows as
            // negative instead of wrapping.
            const std::int64_t entry = table + static_cast<std::int64_t>(i * CodeFileEntrySize);
            // An entry that does not fit ends the whole search with null, even if a later entry
            // would fit.
            if (entry < 0 || entry + static_cast<std::int64_t>(CodeFileEntrySize) > size) {
                return nullptr;
            }
            const auto at = static_cast<std::size_t>(entry);
            // Only seven name bytes are read, so the entry must also declare a name length of
            // exactly 7; longer names beginning with the same text are skipped.
            std::string name(7, '\0');
            Image.ReadAt(at, name.data(), name.size());
            if (Image.ReadU16At(at + nameLengthAt) != 7 || name != "alc.zip") {
                continue;
            }
            const std::int64_t fileAt = static_cast<std::int64_t>(Image.ReadU32At(at + addressAt)) -
                                        static_cast<std::int64_t>(HeaderAddress);
            const std::int64_t fileSize = Image.ReadU32At(at + sizeAt);
            // A file of zero bytes, or one running past the end of the image, fails the whole
            // lookup.
            if (fileAt < 0 || fileSize < 1 || fileAt + fileSize > size) {
                return nullptr;
            }
            const auto from = Image.Bytes().begin() + static_cast<std::ptrdiff_t>(fileAt);
            TMemoryStream file(std::vector<std::uint8_t>(from, from + static_cast<std::ptrdiff_t>(fileSize)));
            TZipFile zip;
            zip.LoadFromStream(file);
            // The archive must hold exactly one member, which is taken as the list.
            if (zip.Count() != 1) {
                return nullptr;
            }
            const std::string bytes = zip.GetUncompressed(0);
            auto vars = std::make_unique<TTorviVarList>();
            // A list with a byte order mark of UTF-16 is left to the controller's own reading.
            if (bytes.starts_with("\xEF\xBB\xBF")) {
                vars->LoadFromUtf8Text(std::string_view(bytes).substr(3), NAD);
            } else if (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF")) {
                return nullptr;
            } else {
                vars->LoadFromText(bytes, NAD);
            }
            // The first matching entry decides; later entries with the same name are never looked
            // at.
            return vars;
        }
    } catch (const std::exception&) {
        // A damaged archive or a list that does not parse.
    }
    // Reached when no entry matches or when anything above threw.
    return nullptr;
}

// Decides per record position whether a restore writes it and into which variable. Without AlcVars
// the record's own class flags decide and Written stays null; with them, the k-th record of a key
// takes the k-th variable of that full name, so duplicate names pair up in list order and surplus
// records stay NoVariable.
TRecordUses RecordUses(const TTagVarList& Tags, const TTorviVarList* AlcVars, const TDataClasses& Classes) {
    TRecordUses uses;
    const auto count = static_cast<std::size_t>(Tags.Count());
    // Every record starts as NoVariable, and only the loop below changes it.
    uses.Use.assign(count, TRecordUse::NoVariable);
    uses.Written.assign(count, nullptr);
    // Permanent is checked before Retentive, so a variable with both flags counts in the EE class.
    const auto chosen = [&Classes](bool Permanent, bool Retentive) {
        return Permanent ? Classes.EE : Retentive ? Classes.Retentive : Classes.Other;
    };

    // The variables of each full name in list order, and how many of them earlier tags have matched.
    std::vector<std::string> names;
    // The keys are views of the strings held in names, so names must stay unchanged and alive
    // while byName is used.
    std::unordered_map<std::string_view, std::pair<std::vector<const TTorviVar*>, std::size_t>> byName;
    if (AlcVars != nullptr) {
        names.reserve(static_cast<std::size_t>(AlcVars->Count()));
        for (const TTorviVar* var : *AlcVars) {
            names.push_back(var->FullName());
        }
        byName.reserve(names.size());
        std::size_t i = 0;
        for (const TTorviVar* var : *AlcVars) {
            byName[names[i++]].first.push_back(var);
        }
    }

    std::size_t position = 0;
    for (const TTagVar* tag : Tags) {
        const std::size_t at = position++;
        if (AlcVars == nullptr) {
            // A record whose name is no full name can name no variable of any list.
            if (tag->FullName().empty()) {
                continue;
            }
            uses.Use[at] = tag->Ignore()                                ? TRecordUse::Ignored
                           : chosen(tag->Permanent(), tag->Retentive()) ? TRecordUse::Written
                                                                        : TRecordUse::NotChosen;
            continue;
        }
        const auto found = byName.find(TagKey(*tag));
        // A second record for a variable that occurs once finds the counter at the end of its list
        // and stays NoVariable.
        if (found == byName.end() || found->second.second >= found->second.first.size()) {
            continue;
        }
        const TTorviVar* var = found->second.first[found->second.second++];
        if (tag->Ignore()) {
            uses.Use[at] = TRecordUse::Ignored;
        } else if (!chosen(var->Permanent(), var->Retentive())) {
            uses.Use[at] = TRecordUse::NotChosen;
        } else {
            uses.Use[at] = TRecordUse::Written;
            uses.Written[at] = var;
        }
    }
    return uses;
}

TDataRecordTest TestDataRecords(const TTagVarList& Tags, const std::vector<TDataFileFault>& Faults,
                                const TTorviVarList* AlcVars, const TDataClasses& Classes) {
    TDataRecordTest test;
    const TRecordUses uses = RecordUses(Tags, AlcVars, Classes);
    std::vector<const TDataFileFault*> faultOf(uses.Use.size(), nullptr);
    for (const TDataFileFault& fault : Faults) {
        // A fault whose tag lies outside the records belongs to no record; when several faults
        // name one record, the last of them is kept.
        if (fault.Tag >= 0 && static_cast<std::size_t>(fault.Tag) < faultOf.size()) {
            faultOf[static_cast<std::size_t>(fault.Tag)] = &fault;
        }
    }

    // The first record written that cannot be written as it is refuses the data part: a fault of its
    // record, or a value text that reads but does not convert to the type of the variable it goes into.
    for (std::size_t at = 0; at < uses.Use.size(); ++at) {
        if (uses.Use[at] != TRecordUse::Written) {
            continue;
        }
        if (faultOf[at] != nullptr) {
            test.Refusal = DataFaultText(*faultOf[at]);
            return test;
        }
        const TTorviVar* var = uses.Written[at];
        const std::string& text = Tags.GetItem(static_cast<std::int32_t>(at))->WriteValue();
        // Types for which IsWritten is false are not checked, and without AlcVars Written is null,
        // so then only record faults can refuse.
        if (var != nullptr && IsWritten(var->Typ()) && !ValueConvertsFor(Variant{text}, var->Typ())) {
            test.Refusal = ValueFaultText(QString::fromStdString(var->FullName()), text);
            return test;
        }
    }

    // Every faulty record left out, in record order, with why it is left out.
    int leftOut = 0;
    for (const TDataFileFault& fault : Faults) {
        // Only name, missing-value and value faults belong to a single record; other kinds are not
        // listed as left out.
        if (fault.Kind != TDataFileFault::dfName && fault.Kind != TDataFileFault::dfNoValue &&
            fault.Kind != TDataFileFault::dfValue) {
            continue;
        }
        const TRecordUse use = fault.Tag >= 0 && static_cast<std::size_t>(fault.Tag) < uses.Use.size()
                                   ? uses.Use[static_cast<std::size_t>(fault.Tag)]
                                   : TRecordUse::NoVariable;
        // A written record with a fault has already refused the file above, so only left-out ones
        // are counted here; counting goes on past the limit so the summary line gets the total.
        if (use == TRecordUse::Written || ++leftOut > MaxLeftOutLines) {
            continue;
        }
        // A record that names no variable says so itself.
        test.LeftOut << QStringLiteral("Not written: ") + DataFaultText(fault) +
                            (fault.Kind == TDataFileFault::dfName
                                 ? QString()
                                 : QStringLiteral(" (%1)").arg(UseText(use)));
    }
    if (leftOut > MaxLeftOutLines) {
        // For example, with MaxLeftOutLines at 20 and 25 faulty records left out, 20 lines are
        // listed and this line says 5 more.
        test.LeftOut << QStringLiteral("Not written: %1 more records that cannot be written")
                            .arg(leftOut - MaxLeftOutLines);
    }
    return test;
}

QString ValueFaultText(const QString& Variable, const std::string& Text) {
    return QStringLiteral("Data file: the value \"%1\" of %2 does not convert")
        .arg(QString::fromStdString(Text), Variable);
}

// Each kind names the record number or the variable involved; any kind not listed falls to the
// whole-file text.
QString DataFaultText(const TDataFileFault& Fault) {
    switch (Fault.Kind) {
    case TDataFileFault::dfRecord:
        return QStringLiteral("Data file: record %1 (%2) cannot be read")
            .arg(Fault.Record)
            .arg(RecordVariable(Fault.Name));
    case TDataFileFault::dfName:
        // An empty name gets its own text instead of quoting nothing.
        return Fault.Name.empty() ? QStringLiteral("Data file: record %1 has no name").arg(Fault.Record)
                                  : QStringLiteral("Data file: record %1 names no variable (\"%2\")")
                                        .arg(Fault.Record)
                                        .arg(QString::fromStdString(Fault.Name));
    case TDataFileFault::dfNoValue:
        return QStringLiteral("Data file: %1 has no value").arg(RecordVariable(Fault.Name));
    case TDataFileFault::dfValue:
        return ValueFaultText(RecordVariable(Fault.Name), Fault.Value);
    default:
        return QStringLiteral("Data file: cannot be read whole");
    }
}

} // namespace torvi
