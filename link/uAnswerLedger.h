#pragma once

// TAnswerLedger: what a communicator with a fixed local port can still know about its answers.
//
// With a fixed local port every answer arrives at the same port, and an answer frame carries nothing that
// names the request it answers. An attempt that timed out may still be answered, a controller may answer
// twice, and such an answer completes whichever request waits when it comes. The ledger keeps what can be
// known: the answers still due to attempts sent, the frames that no attempt explains (strays), the frame
// the current request took, and the recent frames with the request each first came for. From these it
// judges each take: clean, or suspect (it may belong to another request), so that the reader can confirm
// a suspect take with a request that a stale answer cannot satisfy.
//
// The ledger does no locking and no I/O: the communicator calls it under its exchange lock. Frames and
// requests are given as their bytes in hex text (or any text that is the same for the same bytes).

#include <climits>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>

namespace torvi {

class TAnswerLedger {
public:
    // Frames remembered for the comparison with a new take (by a 64-bit hash of their text): a repeated
    // answer may come many requests after the first.
    static constexpr std::size_t RecentFrames = 4096;
    static constexpr std::uint64_t NoMark = UINT64_MAX;

    // A request is armed for its first attempt. Request identifies it: a repeat of the same request
    // gives the same text. Answers due that were sent before Now - Horizon (ticks in milliseconds,
    // wrapping) count as lost.
    void BeginRequest(std::string_view Request, std::uint32_t Now, std::uint32_t Horizon);
    // An attempt of the current request went out at Now: one more answer due.
    void AttemptSent(std::uint32_t Now);
    // The attempt just counted could not be sent after all.
    void AttemptNotSent();
    // A datagram that starts a frame arrived: it settles the oldest answer due, or it is a stray. A repeat
    // of the frame the current request took settles an answer due when there is one, and is no stray.
    void Arrival(std::string_view Frame);
    // The current request takes Frame (which arrived already). Returns true when the take is suspect:
    // answers of earlier attempts were due when the request began, a stray came during the request, the
    // frame came before for another request (a repeated answer), or every take is to be confirmed.
    bool Take(std::string_view Frame);
    // Whether the last take was suspect for a reason other than a stray during its request (a stray that
    // was taken is a repeated answer as well; one that was not taken says nothing about this take).
    bool LastTakeSuspectWithoutStray() const { return fSuspectWithoutStray; }
    // Whether the last take was a frame that came before for another request (and not since the mark of
    // OwnFramesSince).
    bool LastTakeRepeated() const { return fRepeated; }
    // Whether Frame, which arrived already, is known to be the current request's own answer: the exchange
    // has been in step (no answer due when a request began, no stray, no suspect take) since a horizon
    // before the current request began, and the frame did not come before for another request. Once
    // answers went astray, a frame that never came before may still be the late answer of an earlier
    // request, whatever the counts of this request say.
    bool KnownOwn(std::string_view Frame) const;
    // A frame that arrived but was not taken. One not seen before is remembered as come for the current
    // (or last) request: it may be that request's own answer, when what it took came from elsewhere.
    void NotTaken(std::string_view Frame);
    // Every take is suspect while on (a read that must confirm each of its answers).
    void SetConfirmAll(bool Value) { fConfirmAll = Value; }
    // The count of frames remembered when the current request began.
    std::uint64_t RequestStart() const { return fRequestStart; }
    // Frames first remembered from Mark on may be the answers of the read that is being confirmed (its
    // own answer came after something else was taken): a take does not count them as repeated, and
    // takes them over as its own. NoMark ends this.
    void OwnFramesSince(std::uint64_t Mark) { fOwnSince = Mark; }

    std::size_t Due() const { return fDue.size(); }
    std::uint64_t Strays() const { return fStrays; }
    const std::string& TakenFrame() const { return fTaken; }
    // Forgets everything (the socket was closed).
    void Clear();

private:
    struct TRecent {
        std::uint64_t request = 0;  // hash of the request it first came for
        std::uint64_t sequence = 0; // how many frames were remembered before it
    };

    // The entry of a frame, or nullptr.
    TRecent* Find(std::uint64_t Hash);
    void Remember(std::uint64_t Hash);

    std::deque<std::uint32_t> fDue; // send ticks of the attempts not yet answered, oldest first
    std::uint64_t fStrays = 0;
    std::uint64_t fRequest = 0; // hash of the current request
    bool fDueAtBegin = false;
    bool fStrayDuring = false;
    bool fConfirmAll = false;
    bool fSuspectWithoutStray = false;
    bool fRepeated = false;
    std::string fTaken; // the frame the current request took (empty: none yet)
    std::unordered_map<std::uint64_t, TRecent> fRecent;
    std::deque<std::uint64_t> fRecentOrder; // hashes in the order they were remembered
    std::uint64_t fSequence = 0;            // frames remembered so far
    std::uint64_t fRequestStart = 0;
    std::uint64_t fOwnSince = NoMark;
    // When the current request began and its horizon; whether the exchange was ever out of step, and the
    // beginning of the last request during which it was.
    std::uint32_t fBegin = 0;
    std::uint32_t fHorizon = 0;
    bool fDoubted = false;
    std::uint32_t fLastDoubt = 0;

    void Doubt() {
        fDoubted = true;
        fLastDoubt = fBegin;
    }
};

} // namespace torvi
