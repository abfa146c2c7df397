// Variable access: random-access reads and writes of scattered variables, grouped by width, and the
// batched transfer of whole variable lists.

#include "uCommunicationPrivate.h"
#include "uTorviVars.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <exception>
#include <vector>

namespace torvi {

namespace {

// Variables one random-access read or write carries.
constexpr std::int32_t kReadBatch = 200;
constexpr std::int32_t kWriteBatch = 100;

enum class TWidthGroup { Bits, Words, Longs, None };

TWidthGroup GroupOf(TTorviVarTyp Typ) {
    switch (Typ) {
    case vtBit:
        return TWidthGroup::Bits;
    case vtWord:
    case vtInt:
        return TWidthGroup::Words;
    case vtLong:
    case vtReal:
        return TWidthGroup::Longs;
    default:
        return TWidthGroup::None;
    }
}

// The variables of one batch in wire order: every bit variable, then every word variable, then every
// long variable, each group in list order; the others are left out. Fill reuses the vectors' room, so a
// list read batch after batch allocates nothing after its first batch.
struct TBatch {
    std::vector<TTorviVar*> Vars;
    std::vector<std::uint16_t> Addresses;
    std::uint16_t Bits = 0;
    std::uint16_t Words = 0;
    std::uint16_t Longs = 0;

    TBatch() = default;
    TBatch(const TTorviVarList& List, std::int32_t First, std::int32_t Count) { Fill(List, First, Count); }

    void Fill(const TTorviVarList& List, std::int32_t First, std::int32_t Count) {
        // One pass finds every variable's group and counts the groups; the variables are then placed
        // group after group.
        const std::size_t n = static_cast<std::size_t>(Count < 0 ? 0 : Count);
        fGroups.assign(n, TWidthGroup::None);
        fListed.assign(n, nullptr);
        std::size_t counts[3] = {0, 0, 0};
        for (std::size_t i = 0; i < n; ++i) {
            TTorviVar* var = List.GetItem(First + static_cast<std::int32_t>(i));
            if (var == nullptr)
                continue;
            const TWidthGroup group = GroupOf(var->Typ());
            fListed[i] = var;
            fGroups[i] = group;
            if (group != TWidthGroup::None)
                ++counts[static_cast<int>(group)];
        }
        Bits = static_cast<std::uint16_t>(counts[0]);
        Words = static_cast<std::uint16_t>(counts[1]);
        Longs = static_cast<std::uint16_t>(counts[2]);
        const std::size_t total = counts[0] + counts[1] + counts[2];
        Vars.resize(total);
        Addresses.resize(total);
        std::size_t next[3] = {0, counts[0], counts[0] + counts[1]};
        for (std::size_t i = 0; i < n; ++i) {
            if (fGroups[i] == TWidthGroup::None)
                continue;
            const std::size_t at = next[static_cast<int>(fGroups[i])]++;
            Vars[at] = fListed[i];
            Addresses[at] = static_cast<std::uint16_t>(fListed[i]->RealAddress());
        }
    }

    std::size_t ValueBytes() const { return std::size_t{Bits} + 2u * Words + 4u * Longs; }
    // The byte count of the value of the index-th variable.
    std::size_t Width(std::size_t Index) const {
        return Index < Bits ? 1 : Index < std::size_t{Bits} + Words ? 2 : 4;
    }

private:
    std::vector<TWidthGroup> fGroups;
    std::vector<TTorviVar*> fListed;
};

// Runs Transfer over the batches of List: N div B + 1 of them, the last holding N mod B variables (none
// when N is a multiple of B; its request still goes out). Stops at the first failed batch.
template <typename TTransfer>
bool ForEachBatch(const TTorviVarList& List, std::int32_t BatchSize, TTransfer&& Transfer) {
    const std::int32_t count = List.Count();
    const std::int32_t batches = count / BatchSize + 1;
    for (std::int32_t k = 0; k < batches; ++k) {
        const std::int32_t first = k * BatchSize;
        const std::int32_t size = k == batches - 1 ? count % BatchSize : BatchSize;
        if (!Transfer(first, size))
            return false;
    }
    return true;
}

void PutU16(std::vector<std::uint8_t>& Data, std::uint16_t Value) {
    Data.push_back(static_cast<std::uint8_t>(Value));
    Data.push_back(static_cast<std::uint8_t>(Value >> 8));
}

void PutU32(std::vector<std::uint8_t>& Data, std::uint32_t Value) {
    PutU16(Data, static_cast<std::uint16_t>(Value));
    PutU16(Data, static_cast<std::uint16_t>(Value >> 16));
}

// Counts and addresses: the first 6 + 2 x (b + w + l) bytes of both random-access requests.
std::vector<std::uint8_t> RandomRequestHead(std::uint16_t bitCount, std::uint16_t wordCount,
                                            std::uint16_t longCount, const std::uint16_t* addresses) {
    const std::size_t total = std::size_t{bitCount} + wordCount + longCount;
    std::vector<std::uint8_t> data(6 + 2 * total);
    data.reserve(6 + 2 * total + 4 * total);
    const std::uint16_t counts[3] = {bitCount, wordCount, longCount};
    for (std::size_t i = 0; i < 3; ++i) {
        data[2 * i] = static_cast<std::uint8_t>(counts[i]);
        data[2 * i + 1] = static_cast<std::uint8_t>(counts[i] >> 8);
    }
    for (std::size_t i = 0; i < total; ++i) {
        data[6 + 2 * i] = static_cast<std::uint8_t>(addresses[i]);
        data[7 + 2 * i] = static_cast<std::uint8_t>(addresses[i] >> 8);
    }
    return data;
}

} // namespace

bool TCommunicator::ReadRandom(std::uint16_t bitCount, std::uint16_t wordCount, std::uint16_t longCount,
                               const std::uint16_t* addresses, TABusFrameBuffer& values) {
    std::vector<std::uint8_t> data = RandomRequestHead(bitCount, wordCount, longCount, addresses);
    if (data.size() > ABusMaxRequestData) {
        // More addresses than one frame carries; the batches of ReadVars never get here.
        SetLastErrorCode(ecBadParams);
        return false;
    }
    const std::size_t valueBytes = std::size_t{bitCount} + 2u * wordCount + 4u * longCount;
    TExactRead read;
    read.Main = {cmdReadRandom, std::move(data), valueBytes};
    // Confirmed (see ReadExact) by a read of the first variables alone, whose answer is shorter; a single
    // variable by a read of it twice over.
    read.Variant = [=](std::uint32_t Shift, TReadRequest& Variant, std::size_t& Overlap) {
        const std::uint32_t total = std::uint32_t{bitCount} + wordCount + longCount;
        if (total == 0)
            return false;
        std::uint16_t counts[3] = {bitCount, wordCount, longCount};
        std::vector<std::uint16_t> chosen(addresses, addresses + total);
        if (total == 1) {
            for (std::uint16_t& count : counts)
                count = static_cast<std::uint16_t>(count * 2);
            chosen.push_back(chosen.front());
        } else {
            std::uint32_t keep = total - 1 - Shift % (total - 1);
            chosen.resize(keep);
            for (std::uint16_t& count : counts) {
                count = static_cast<std::uint16_t>(std::min<std::uint32_t>(count, keep));
                keep -= count;
            }
        }
        Variant.Command = cmdReadRandom;
        Variant.Data = RandomRequestHead(counts[0], counts[1], counts[2], chosen.data());
        Variant.ReplyLength = std::size_t{counts[0]} + 2u * counts[1] + 4u * counts[2];
        Overlap = total == 1 ? valueBytes : Variant.ReplyLength;
        return true;
    };
    std::size_t n = 0;
    if (!TCommPrivate::ReadExact(*this, read, values, n))
        return false;
    return valueBytes <= n;
}

bool TCommunicator::WriteRandom(std::uint16_t bitCount, std::uint16_t wordCount, std::uint16_t longCount,
                                const std::uint16_t* addresses, const std::uint8_t* values) {
    std::vector<std::uint8_t> data = RandomRequestHead(bitCount, wordCount, longCount, addresses);
    const std::size_t valueBytes = std::size_t{bitCount} + 2u * wordCount + 4u * longCount;
    if (data.size() + valueBytes > ABusMaxRequestData) {
        SetLastErrorCode(ecBadParams);
        return false;
    }
    data.insert(data.end(), values, values + valueBytes);
    return SendRequest(cmdWriteRandom, data.data(), data.size());
}

bool TCommunicator::ReadVars(TTorviVarList* VarList) {
    if (VarList == nullptr)
        return false;
    if (VarList->Count() == 0)
        return true;
    TABusFrameBuffer reply{};
    TBatch batch;
    return ForEachBatch(*VarList, kReadBatch, [&](std::int32_t first, std::int32_t size) {
        batch.Fill(*VarList, first, size);
        if (!ReadRandom(batch.Bits, batch.Words, batch.Longs, batch.Addresses.data(), reply))
            return false;
        std::size_t pos = 0;
        for (std::size_t i = 0; i < batch.Vars.size(); ++i) {
            // Values are little-endian and zero-extended (for int variables too; the setter applies the
            // sign).
            const std::size_t width = batch.Width(i);
            std::uint32_t raw = 0;
            for (std::size_t k = width; k-- > 0;)
                raw = raw << 8 | reply[pos + k];
            batch.Vars[i]->SetTorviValue(static_cast<std::int32_t>(raw));
            pos += width;
        }
        return true;
    });
}

bool TCommunicator::WriteVars(TTorviVarList* VarList) {
    if (VarList == nullptr || VarList->Count() == 0)
        return false;
    return ForEachBatch(*VarList, kWriteBatch, [&](std::int32_t first, std::int32_t size) {
        const TBatch batch(*VarList, first, size);
        std::vector<std::uint8_t> values;
        values.reserve(batch.ValueBytes());
        for (const TTorviVar* var : batch.Vars) {
            const auto raw = static_cast<std::uint32_t>(var->TorviValue());
            switch (GroupOf(var->Typ())) {
            case TWidthGroup::Bits:
                values.push_back(static_cast<std::uint8_t>(raw));
                break;
            case TWidthGroup::Words:
                PutU16(values, static_cast<std::uint16_t>(raw));
                break;
            default:
                PutU32(values, raw);
                break;
            }
        }
        const bool ok =
            WriteRandom(batch.Bits, batch.Words, batch.Longs, batch.Addresses.data(), values.data());
        // The write requests of the batch are consumed whatever the answer, for every type.
        for (std::int32_t i = first; i < first + size; ++i) {
            if (TTorviVar* var = VarList->GetItem(i))
                var->SetWriteReq(false);
        }
        return ok;
    });
}

bool TCommunicator::WriteVar(TTorviVar* AVar, const Variant& Value) {
    if (AVar == nullptr)
        return false;
    std::uint16_t count = 0; // the other types write no byte
    switch (GroupOf(AVar->Typ())) {
    case TWidthGroup::Bits:
        count = 1;
        break;
    case TWidthGroup::Words:
        count = 2;
        break;
    case TWidthGroup::Longs:
        count = 4;
        break;
    case TWidthGroup::None:
        break;
    }
    std::array<std::uint8_t, 4> bytes{};
    if (count > 0) {
        std::uint32_t raw = 0;
        try {
            raw = static_cast<std::uint32_t>(VariantToInt32(TorviValueFromVariant(Value, AVar->Typ())));
        } catch (const std::exception&) {
            // A value that is no number, or beyond what the type can take: nothing is sent.
            AVar->SetWriteReq(false);
            SetLastErrorCode(ecBadParams);
            return false;
        }
        for (std::uint16_t k = 0; k < count; ++k)
            bytes[k] = static_cast<std::uint8_t>(raw >> (8 * k));
    }
    const bool ok = WriteData(static_cast<std::uint16_t>(AVar->RealAddress()), count, bytes.data());
    AVar->SetWriteReq(false);
    return ok;
}

} // namespace torvi
