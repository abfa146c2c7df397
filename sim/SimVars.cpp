// The program's variables: random-access reads and writes, the EEPROM store, values that change.

#include "SimController.h"

#include <algorithm>
#include <cstring>

namespace torvi::sim {

bool SimVariable::IsAccessible() const {
    return Scope == vsGlobal && Typ != vtConst && WireWidth() > 0;
}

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

struct RandomLayout {
    std::size_t Bits = 0, Words = 0, Longs = 0;
    std::size_t Count() const { return Bits + Words + Longs; }
    std::size_t ValueBytes() const { return Bits + 2 * Words + 4 * Longs; }
    std::size_t Width(std::size_t i) const { return i < Bits ? 1 : (i < Bits + Words ? 2 : 4); }
};

// Reads the three counts and checks that the addresses (and, for a write, the values) are there and that
// every value lies inside data memory.
bool ReadLayout(std::span<const std::uint8_t> D, bool WithValues, RandomLayout& L) {
    if (D.size() < 6)
        return false;
    L.Bits = GetU16(D, 0);
    L.Words = GetU16(D, 2);
    L.Longs = GetU16(D, 4);
    const std::size_t Need = 6 + 2 * L.Count() + (WithValues ? L.ValueBytes() : 0);
    if (D.size() < Need)
        return false;
    for (std::size_t i = 0; i < L.Count(); ++i)
        if (GetU16(D, 6 + 2 * i) + L.Width(i) > SimController::DataMemorySize)
            return false;
    return true;
}

std::uint32_t Scramble(std::uint32_t X) {
    X ^= X << 13;
    X ^= X >> 17;
    X ^= X << 5;
    return X;
}

} // namespace

SimReply SimController::OnReadRandom(const SimRequest& R) {
    if (fLoaderRunning)
        return SimReply::Refuse(md_NOKERN);
    RandomLayout L;
    if (!ReadLayout(R.Data, false, L) || L.ValueBytes() > MaxReplyData)
        return SimReply::Refuse(md_BADPARA);
    fCounters.RandomReadBatches.push_back(L.Count());
    std::vector<std::uint8_t> Values;
    Values.reserve(L.ValueBytes());
    for (std::size_t i = 0; i < L.Count(); ++i) {
        const std::size_t At = GetU16(R.Data, 6 + 2 * i);
        Values.insert(Values.end(), fData.begin() + static_cast<std::ptrdiff_t>(At),
                      fData.begin() + static_cast<std::ptrdiff_t>(At + L.Width(i)));
    }
    if (fFaults.ShortRandomReadBy > 0 && fFaults.AppliesTo(R.Command))
        Values.resize(Values.size() - std::min<std::size_t>(Values.size(), fFaults.ShortRandomReadBy));
    return SimReply::Ack(std::move(Values));
}

SimReply SimController::OnWriteRandom(const SimRequest& R) {
    if (fLoaderRunning)
        return SimReply::Refuse(md_NOKERN);
    RandomLayout L;
    if (!ReadLayout(R.Data, true, L))
        return SimReply::Refuse(md_BADPARA);
    fCounters.RandomWriteBatches.push_back(L.Count());
    const SimVariable* Magic = FindVariable(EEWriteMagicName);
    const SimVariable* Req = FindVariable(EEWriteReqName);
    bool MagicWritten = false, ReqWritten = false;
    std::size_t Pos = 6 + 2 * L.Count();
    for (std::size_t i = 0; i < L.Count(); ++i) {
        const std::uint32_t At = GetU16(R.Data, 6 + 2 * i);
        const std::size_t W = L.Width(i);
        std::copy_n(R.Data.begin() + static_cast<std::ptrdiff_t>(Pos), W,
                    fData.begin() + static_cast<std::ptrdiff_t>(At));
        Pos += W;
        MagicWritten |= Magic && At == Magic->ElementAddress(0);
        ReqWritten |= Req && At == Req->ElementAddress(0);
    }
    if (MagicWritten && ReqWritten && ValueLocked(*Magic, 0) == EEWriteMagic && ValueLocked(*Req, 0) == 1) {
        StoreEEPROM();
        // The request is taken: the controller puts both back to 0.
        SetValueLocked(*Magic, 0, 0);
        SetValueLocked(*Req, 0, 0);
    }
    return SimReply::Ack();
}

void SimController::StoreEEPROM() {
    fEEPROM = fData;
    ++fCounters.EEPROMStores;
}

std::vector<SimVariable> SimController::VariablesNow() const {
    std::lock_guard Lock(fMutex);
    return fVariables;
}

const SimVariable* SimController::FindVariable(const std::string& Name) const {
    for (const SimVariable& V : fVariables)
        if (V.Name == Name)
            return &V;
    return nullptr;
}

std::uint32_t SimController::VariableValue(const SimVariable& Var, std::int32_t Index) const {
    std::lock_guard Lock(fMutex);
    return ValueLocked(Var, Index);
}

void SimController::SetVariableValue(const SimVariable& Var, std::int32_t Index, std::uint32_t Value) {
    std::lock_guard Lock(fMutex);
    SetValueLocked(Var, Index, Value);
}

std::uint32_t SimController::ValueLocked(const SimVariable& Var, std::int32_t Index) const {
    const std::uint32_t At = Var.ElementAddress(Index);
    const int W = std::max(Var.WireWidth(), 1);
    std::uint32_t V = 0;
    for (int k = 0; k < W; ++k)
        if (At + k < fData.size())
            V |= static_cast<std::uint32_t>(fData[At + k]) << (8 * k);
    return V;
}

void SimController::SetValueLocked(const SimVariable& Var, std::int32_t Index, std::uint32_t Value) {
    const std::uint32_t At = Var.ElementAddress(Index);
    const int W = std::max(Var.WireWidth(), 1);
    for (int k = 0; k < W; ++k)
        if (At + k < fData.size())
            fData[At + k] = static_cast<std::uint8_t>(Value >> (8 * k));
}

void SimController::ChangeSomeValues(int Count) {
    std::lock_guard Lock(fMutex);
    ChangeValuesLocked(Count);
}

// Walks the writable variables in turn and nudges one element of each: bits toggle, integers count,
// reals grow by a quarter.
void SimController::ChangeValuesLocked(int Count) {
    std::vector<const SimVariable*> Live;
    for (const SimVariable& V : fVariables)
        if (V.IsAccessible() && !V.ReadOnly && V.Name != EEWriteMagicName && V.Name != EEWriteReqName)
            Live.push_back(&V);
    if (Live.empty())
        return;
    for (int n = 0; n < Count; ++n) {
        const SimVariable& V = *Live[fNextChange++ % Live.size()];
        fValueSeed = Scramble(fValueSeed + 0x9E3779B9u);
        const std::int32_t Index =
            static_cast<std::int32_t>(fValueSeed % static_cast<std::uint32_t>(std::max(V.ArrayCount, 1)));
        const std::uint32_t Old = ValueLocked(V, Index);
        std::uint32_t New = Old + 1;
        if (V.Typ == vtBit) {
            New = Old ? 0 : 1;
        } else if (V.Typ == vtReal) {
            float F;
            std::memcpy(&F, &Old, 4);
            F += 0.25f;
            std::memcpy(&New, &F, 4);
        }
        SetValueLocked(V, Index, New);
    }
}

// Values a freshly loaded program starts with, made up but reproducible.
void SimController::InitialValues() {
    std::uint32_t Seed = Scramble(fConfig.Seed * 2654435761u + fConfig.NAD);
    for (const SimVariable& V : fVariables) {
        if (!V.IsAccessible() || V.Name == EEWriteMagicName || V.Name == EEWriteReqName)
            continue;
        for (std::int32_t i = 0; i < std::max(V.ArrayCount, 1); ++i) {
            Seed = Scramble(Seed);
            std::uint32_t Value = 0;
            switch (V.Typ) {
            case vtBit:
                Value = Seed & 1;
                break;
            case vtWord:
                Value = Seed % 5000;
                break;
            case vtInt:
                Value = static_cast<std::uint32_t>(static_cast<std::int32_t>(Seed % 2001) - 1000);
                break;
            case vtLong:
                Value = static_cast<std::uint32_t>(static_cast<std::int32_t>(Seed % 2000001) - 1000000);
                break;
            case vtReal: {
                const float F = static_cast<float>(static_cast<std::int32_t>(Seed % 20001) - 10000) / 8.0f;
                std::memcpy(&Value, &F, 4);
                break;
            }
            default:
                break;
            }
            SetValueLocked(V, i, Value);
        }
    }
    fValueSeed = Seed;
}

} // namespace torvi::sim
