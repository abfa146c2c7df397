// The program's variables: random-access reads and writes, the EEPROM store, values that change.

#include "SimController.h"

#include <algorithm>
#include <cstring>

namespace torvi::sim {

// A variable can be read or written over the bus only when it is global, not a constant, and of a
// type with a nonzero wire width.
bool SimVariable::IsAccessible() const {
    return Scope == vsGlobal && Typ != vtConst && WireWidth() > 0;
}

// Bytes each element takes in data memory and on the wire. Other types give 0, which makes the
// variable inaccessible.
int SimVariable::WireWidth() const {
    switch (Typ) {
    case vtBit:
        return 1;
    case vtWord:
    case vtInt:
        return 2;
    case vtLong:
    case vtReal:
        return 4;
    default:
        return 0;
    }
}

namespace {

// The item order of a random-access request is Bits 1-byte items, then Words 2-byte items, then
// Longs 4-byte items, so Width(i) follows from the index alone. Example: Bits 1, Words 2 gives
// widths 1, 2, 2 and ValueBytes 5.
struct RandomLayout {
    std::size_t Bits = 0, Words = 0, Longs = 0;
    std::size_t Count() const { return Bits + Words + Longs; }
    std::size_t ValueBytes() const { return Bits + 2 * Words + 4 * Longs; }
    std::size_t Width(std::size_t i) const { return i < Bits ? 1 : (i < Bits + Words ? 2 : 4); }
};

// Reads the three counts and checks that the addresses (and, for a write, the values) are there and that
// every value lies inside data memory.
bool ReadLayout(std::span<const std::uint8_t> D, bool WithValues, RandomLayout& L) {
    // The data is three u16 counts, one u16 address per item, then, for a write, the packed
    // values. Example: Bits 1, Words 2, Longs 0 with values needs 6 + 6 + 5 = 17 bytes. Each
    // address plus its width must stay within DataMemorySize.
    if (D.size() < 6)
        return false;
    L.Bits = GetU16(D, 0);
    L.Words = GetU16(D, 2);
    L.Longs = GetU16(D, 4);
    const std::size_t need = 6 + 2 * L.Count() + (WithValues ? L.ValueBytes() : 0);
    if (D.size() < need)
        return false;
    for (std::size_t i = 0; i < L.Count(); ++i)
        if (GetU16(D, 6 + 2 * i) + L.Width(i) > SimController::DataMemorySize)
            return false;
    return true;
}

// The same xorshift step as SimRandom, used here to walk a seed.
std::uint32_t Scramble(std::uint32_t X) {
    X ^= X << 13;
    X ^= X >> 17;
    X ^= X << 5;
    return X;
}

} // namespace

// Copies each item's bytes from data memory in request order, packed without gaps. A reply that
// would exceed MaxReplyData is refused as a bad parameter, and each accepted batch's size is
// recorded.
SimReply SimController::OnReadRandom(const SimRequest& R) {
    if (fLoaderRunning)
        return SimReply::Refuse(md_NOKERN);
    RandomLayout l;
    if (!ReadLayout(R.Data, false, l) || l.ValueBytes() > MaxReplyData)
        return SimReply::Refuse(md_BADPARA);
    fCounters.RandomReadBatches.push_back(l.Count());
    std::vector<std::uint8_t> values(l.ValueBytes());
    std::uint8_t* out = values.data();
    for (std::size_t i = 0; i < l.Count(); ++i) {
        const std::size_t at = GetU16(R.Data, 6 + 2 * i);
        const std::size_t width = l.Width(i);
        std::memcpy(out, fData.data() + at, width);
        out += width;
    }
    // The short-read fault trims that many bytes from the end, at most down to an empty reply.
    if (fFaults.ShortRandomReadBy > 0 && fFaults.AppliesTo(R.Command))
        values.resize(values.size() - std::min<std::size_t>(values.size(), fFaults.ShortRandomReadBy));
    return SimReply::Ack(std::move(values));
}

SimReply SimController::OnWriteRandom(const SimRequest& R) {
    if (fLoaderRunning)
        return SimReply::Refuse(md_NOKERN);
    RandomLayout l;
    if (!ReadLayout(R.Data, true, l))
        return SimReply::Refuse(md_BADPARA);
    fCounters.RandomWriteBatches.push_back(l.Count());
    // Both EEPROM trigger variables are looked up by name. If either is missing, no store ever
    // happens.
    const SimVariable* magic = FindVariable(EEWriteMagicName);
    const SimVariable* req = FindVariable(EEWriteReqName);
    bool magicWritten = false, reqWritten = false;
    std::size_t pos = 6 + 2 * l.Count();
    for (std::size_t i = 0; i < l.Count(); ++i) {
        const std::uint32_t at = GetU16(R.Data, 6 + 2 * i);
        const std::size_t w = l.Width(i);
        std::copy_n(R.Data.begin() + static_cast<std::ptrdiff_t>(pos), w,
                    fData.begin() + static_cast<std::ptrdiff_t>(at));
        if (fRecordVariableWrites) {
            std::uint32_t value = 0;
            // Rebuilds the little-endian value for the record, so bytes 34 12 give 0x1234. The
            // batch number is the count after this batch was pushed, so the first batch is 1.
            for (std::size_t k = w; k-- > 0;)
                value = (value << 8) | R.Data[pos + k];
            fCounters.VariableWrites.push_back({fCounters.RandomWriteBatches.size(),
                                                static_cast<std::uint16_t>(at), value, static_cast<int>(w)});
        }
        pos += w;
        // Only a write to the address of element 0 counts as a trigger.
        magicWritten |= magic && at == magic->ElementAddress(0);
        reqWritten |= req && at == req->ElementAddress(0);
    }
    // A store happens only when both triggers were written in this same batch and now hold
    // EEWriteMagic and 1. The EEPROM then takes a copy of all of data memory.
    if (magicWritten && reqWritten && ValueLocked(*magic, 0) == EEWriteMagic && ValueLocked(*req, 0) == 1) {
        StoreEEPROM();
        // The request is taken: the controller puts both back to 0.
        SetValueLocked(*magic, 0, 0);
        SetValueLocked(*req, 0, 0);
    }
    return SimReply::Ack();
}

void SimController::StoreEEPROM() {
    fEEPROM = fData;
    ++fCounters.EEPROMStores;
}

// Returns a copy made under the lock, so the caller can walk it while values change.
std::vector<SimVariable> SimController::VariablesNow() const {
    std::lock_guard lock(fMutex);
    return fVariables;
}

// Linear search that returns the first variable with that name, as a pointer into fVariables.
const SimVariable* SimController::FindVariable(const std::string& Name) const {
    for (const SimVariable& v : fVariables)
        if (v.Name == Name)
            return &v;
    return nullptr;
}

std::uint32_t SimController::VariableValue(const SimVariable& Var, std::int32_t Index) const {
    std::lock_guard lock(fMutex);
    return ValueLocked(Var, Index);
}

void SimController::SetVariableValue(const SimVariable& Var, std::int32_t Index, std::uint32_t Value) {
    std::lock_guard lock(fMutex);
    SetValueLocked(Var, Index, Value);
}

// Reads little-endian over the variable's width, at least one byte. Bytes past the end of data
// memory read as 0. Callers hold fMutex.
std::uint32_t SimController::ValueLocked(const SimVariable& Var, std::int32_t Index) const {
    const std::uint32_t at = Var.ElementAddress(Index);
    const int w = std::max(Var.WireWidth(), 1);
    std::uint32_t v = 0;
    for (int k = 0; k < w; ++k)
        if (at + k < fData.size())
            v |= static_cast<std::uint32_t>(fData[at + k]) << (8 * k);
    return v;
}

// Writes only the low bytes of the width, so a wider value is cut: 0x10000 written into a word
// stores 0. Bytes past the end of data memory are skipped.
void SimController::SetValueLocked(const SimVariable& Var, std::int32_t Index, std::uint32_t Value) {
    const std::uint32_t at = Var.ElementAddress(Index);
    const int w = std::max(Var.WireWidth(), 1);
    for (int k = 0; k < w; ++k)
        if (at + k < fData.size())
            fData[at + k] = static_cast<std::uint8_t>(Value >> (8 * k));
}

void SimController::ChangeSomeValues(int Count) {
    std::lock_guard lock(fMutex);
    ChangeValuesLocked(Count);
}

// Walks the writable variables (only the process values, when there are any) in turn and nudges one
// element of each: bits toggle, integers count, reals grow by a quarter.
void SimController::ChangeValuesLocked(int Count) {
    // With no process values configured, every writable variable may change; otherwise only those
    // whose names match. The EEPROM triggers are left out, so changes never start a store.
    const auto& process = fConfig.ProcessValues;
    auto changes = [&process](const SimVariable& V) {
        return process.empty() || std::any_of(process.begin(), process.end(),
                                              [&V](const SimProcessValue& P) { return P.Name == V.Name; });
    };
    std::vector<const SimVariable*> live;
    for (const SimVariable& v : fVariables)
        if (v.IsAccessible() && !v.ReadOnly && v.Name != EEWriteMagicName && v.Name != EEWriteReqName &&
            changes(v))
            live.push_back(&v);
    if (live.empty())
        return;
    for (int n = 0; n < Count; ++n) {
        // Variables are taken in turn across calls, because fNextChange keeps counting; the
        // element is chosen from fValueSeed. Example: with 3 live variables and fNextChange 4, the
        // second one changes.
        const SimVariable& v = *live[fNextChange++ % live.size()];
        fValueSeed = Scramble(fValueSeed + 0x9E3779B9u);
        const std::int32_t index =
            static_cast<std::int32_t>(fValueSeed % static_cast<std::uint32_t>(std::max(v.ArrayCount, 1)));
        const std::uint32_t old = ValueLocked(v, index);
        // Integers wrap within their width, so a word at 0xFFFF becomes 0. Reals are reinterpreted
        // from their bits, changed as floats, and stored back as bits.
        std::uint32_t newValue = old + 1;
        if (v.Typ == vtBit) {
            newValue = old ? 0 : 1;
        } else if (v.Typ == vtReal) {
            float f;
            std::memcpy(&f, &old, 4);
            f += 0.25f;
            std::memcpy(&newValue, &f, 4);
        }
        SetValueLocked(v, index, newValue);
    }
}

// Values a freshly loaded program starts with, made up but reproducible.
void SimController::InitialValues() {
    // The seed mixes the plant seed with the NAD, so controllers that share a seed still differ,
    // and every run of the same plant gives the same values.
    std::uint32_t seed = Scramble(fConfig.Seed * 2654435761u + fConfig.NAD);
    for (const SimVariable& v : fVariables) {
        if (!v.IsAccessible() || v.Name == EEWriteMagicName || v.Name == EEWriteReqName)
            continue;
        for (std::int32_t i = 0; i < std::max(v.ArrayCount, 1); ++i) {
            seed = Scramble(seed);
            std::uint32_t value = 0;
            // The ranges are bits 0 or 1, words 0 to 4999, ints -1000 to 1000, longs -1000000 to
            // 1000000, and reals -1250 to 1250 in steps of 0.125.
            switch (v.Typ) {
            case vtBit:
                value = seed & 1;
                break;
            case vtWord:
                value = seed % 5000;
                break;
            case vtInt:
                value = static_cast<std::uint32_t>(static_cast<std::int32_t>(seed % 2001) - 1000);
                break;
            case vtLong:
                value = static_cast<std::uint32_t>(static_cast<std::int32_t>(seed % 2000001) - 1000000);
                break;
            case vtReal: {
                const float f = static_cast<float>(static_cast<std::int32_t>(seed % 20001) - 10000) / 8.0f;
                std::memcpy(&value, &f, 4);
                break;
            }
            default:
                break;
            }
            SetValueLocked(v, i, value);
        }
    }
    // Later value changes continue this same sequence.
    fValueSeed = seed;
}

} // namespace torvi::sim
