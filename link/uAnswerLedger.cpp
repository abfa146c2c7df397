// TAnswerLedger: answers due, strays and recent frames of a fixed local port.

#include "uAnswerLedger.h"

namespace torvi {

namespace {

// FNV-1a over the text, 64 bits whatever the platform's size_t.
std::uint64_t HashOf(std::string_view Text) {
    std::uint64_t hash = 0xCBF29CE484222325u;
    for (const char c : Text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001B3u;
    }
    return hash;
}

} // namespace

void TAnswerLedger::BeginRequest(std::string_view Request, std::uint32_t Now, std::uint32_t Horizon) {
    while (!fDue.empty() && Now - fDue.front() > Horizon)
        fDue.pop_front(); // not come in time: lost
    fRequest = HashOf(Request);
    fRequestStart = fSequence;
    fBegin = Now;
    fHorizon = Horizon;
    fDueAtBegin = !fDue.empty();
    if (fDueAtBegin)
        Doubt();
    fStrayDuring = false;
    fTaken.clear();
}

void TAnswerLedger::AttemptSent(std::uint32_t Now) {
    fDue.push_back(Now);
}

void TAnswerLedger::AttemptNotSent() {
    if (!fDue.empty())
        fDue.pop_back();
}

void TAnswerLedger::Arrival(std::string_view Frame) {
    if (!fTaken.empty() && Frame == fTaken) {
        // The frame just taken once more: a repeated answer, or the late answer to an earlier attempt of
        // the same request. Either way nothing was taken wrongly.
        if (!fDue.empty())
            fDue.pop_front();
        return;
    }
    if (!fDue.empty()) {
        fDue.pop_front();
        return;
    }
    ++fStrays;
    fStrayDuring = true;
    Doubt();
}

bool TAnswerLedger::Take(std::string_view Frame) {
    const std::uint64_t hash = HashOf(Frame);
    TRecent* recent = Find(hash);
    bool repeated = false;
    if (recent == nullptr) {
        Remember(hash);
    } else if (recent->sequence >= fOwnSince) {
        recent->request = fRequest; // this read's own answer, come late
    } else {
        repeated = recent->request != fRequest;
    }
    fRepeated = repeated;
    fSuspectWithoutStray = fConfirmAll || fDueAtBegin || repeated;
    fTaken.assign(Frame);
    const bool suspect = fSuspectWithoutStray || fStrayDuring;
    if (suspect && !fConfirmAll)
        Doubt();
    return suspect;
}

bool TAnswerLedger::KnownOwn(std::string_view Frame) const {
    if (fDueAtBegin || fStrayDuring || (fDoubted && fBegin - fLastDoubt <= fHorizon))
        return false;
    const auto it = fRecent.find(HashOf(Frame));
    return it == fRecent.end() || it->second.request == fRequest;
}

void TAnswerLedger::NotTaken(std::string_view Frame) {
    const std::uint64_t hash = HashOf(Frame);
    if (Find(hash) == nullptr)
        Remember(hash);
}

void TAnswerLedger::Clear() {
    fDue.clear();
    fRequest = 0;
    fDueAtBegin = false;
    fStrayDuring = false;
    fSuspectWithoutStray = false;
    fRepeated = false;
    fTaken.clear();
    fRecent.clear();
    fRecentOrder.clear();
    fSequence = 0;
    fRequestStart = 0;
    fOwnSince = NoMark;
    fBegin = 0;
    fHorizon = 0;
    fDoubted = false;
    fLastDoubt = 0;
}

TAnswerLedger::TRecent* TAnswerLedger::Find(std::uint64_t Hash) {
    const auto it = fRecent.find(Hash);
    return it == fRecent.end() ? nullptr : &it->second;
}

void TAnswerLedger::Remember(std::uint64_t Hash) {
    fRecent[Hash] = {fRequest, fSequence++};
    fRecentOrder.push_back(Hash);
    if (fRecentOrder.size() > RecentFrames) {
        fRecent.erase(fRecentOrder.front());
        fRecentOrder.pop_front();
    }
}

} // namespace torvi
