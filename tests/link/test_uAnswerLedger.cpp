// The fixed-port answer ledger: answers due, strays and the judgement of each take, event by event as
// the communicator reports them.

#include "uAnswerLedger.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace torvi {
namespace {

constexpr std::uint32_t Horizon = 200;

// What the communicator reports, in order.
struct Event {
    enum Kind { Begin, Sent, Arrive, Take, Drop } kind;
    std::string text; // request (Begin) or frame
    std::uint32_t now = 0;
};

Event Begin(const std::string& request, std::uint32_t now = 0) {
    return {Event::Begin, request, now};
}
Event Sent(std::uint32_t now = 0) {
    return {Event::Sent, "", now};
}
// A frame arrives and the armed request takes it.
Event ArriveAndTake(const std::string& frame) {
    return {Event::Take, frame, 0};
}
// A frame arrives after the request took its answer (or while nothing is armed).
Event ArriveUntaken(const std::string& frame) {
    return {Event::Drop, frame, 0};
}

struct Case {
    const char* name;
    std::vector<Event> events;
    bool lastTakeSuspect;
    std::uint64_t strays;
    std::size_t due;
};

// Replays the events; returns whether the last take was suspect.
bool Replay(TAnswerLedger& ledger, const std::vector<Event>& events) {
    bool suspect = false;
    for (const Event& e : events) {
        switch (e.kind) {
        case Event::Begin:
            ledger.BeginRequest(e.text, e.now, Horizon);
            break;
        case Event::Sent:
            ledger.AttemptSent(e.now);
            break;
        case Event::Arrive:
            ledger.Arrival(e.text);
            break;
        case Event::Take:
            ledger.Arrival(e.text);
            suspect = ledger.Take(e.text);
            break;
        case Event::Drop:
            ledger.Arrival(e.text);
            ledger.NotTaken(e.text);
            break;
        }
    }
    return suspect;
}

TEST(AnswerLedger, JudgesEachTakeByWhatCameBefore) {
    const Case cases[] = {
        {"one answer to each request",
         {Begin("R1"), Sent(), ArriveAndTake("A1"), Begin("R2"), Sent(), ArriveAndTake("A2")},
         false,
         0,
         0},
        {"the same request twice, the same answer",
         {Begin("R1"), Sent(), ArriveAndTake("A1"), Begin("R1"), Sent(), ArriveAndTake("A1")},
         false,
         0,
         0},
        {"a repeat of the answer just taken is harmless",
         {Begin("R1"), Sent(), ArriveAndTake("A1"), ArriveUntaken("A1"), Begin("R2"), Sent(),
          ArriveAndTake("A2")},
         false,
         0,
         0},
        {"a repeated answer taken by the next request",
         {Begin("R1"), Sent(), ArriveAndTake("A1"), Begin("R2"), Sent(), ArriveAndTake("A1")},
         true,
         0,
         0},
        {"a repeated answer taken many requests later",
         {Begin("R1"), Sent(), ArriveAndTake("A1"), Begin("R2"), Sent(), ArriveAndTake("A2"), Begin("R3"),
          Sent(), ArriveAndTake("A3"), Begin("R4"), Sent(), ArriveAndTake("A1")},
         true,
         0,
         0},
        {"an attempt that timed out leaves its answer due: the next request's take is suspect",
         {Begin("R1"), Sent(0), Sent(25), ArriveAndTake("A1"), Begin("R2", 30), Sent(30),
          ArriveAndTake("A2")},
         true,
         0,
         1},
        {"the late answer settles what was due: later takes are clean again",
         {Begin("R1"), Sent(0), Sent(25), ArriveAndTake("A1"), ArriveUntaken("A1"), Begin("R2", 30), Sent(30),
          ArriveAndTake("A2")},
         false,
         0,
         0},
        {"an answer due beyond the horizon counts as lost",
         {Begin("R1"), Sent(0), Sent(25), ArriveAndTake("A1"), Begin("R2", 300), Sent(300),
          ArriveAndTake("A2")},
         false,
         0,
         0},
        {"a frame no attempt explains is a stray and makes the take suspect",
         {Begin("R1"), Sent(), ArriveAndTake("A1"), Begin("R2"), ArriveUntaken("X"), Sent(),
          ArriveAndTake("A2")},
         true,
         1,
         0},
        {"a stray before the request began leaves its take clean",
         {Begin("R1"), Sent(), ArriveAndTake("A1"), ArriveUntaken("X"), Begin("R2"), Sent(),
          ArriveAndTake("A2")},
         false,
         1,
         0},
        {"a frame that came untaken before and is taken now",
         {Begin("R1"), Sent(), ArriveAndTake("A1"), Begin("R2"), Sent(), Sent(), ArriveAndTake("A2"),
          ArriveUntaken("B"), Begin("R3"), Sent(), ArriveAndTake("B")},
         true,
         0,
         0},
    };
    for (const Case& c : cases) {
        TAnswerLedger ledger;
        EXPECT_EQ(Replay(ledger, c.events), c.lastTakeSuspect) << c.name;
        EXPECT_EQ(ledger.Strays(), c.strays) << c.name;
        EXPECT_EQ(ledger.Due(), c.due) << c.name;
    }
}

TEST(AnswerLedger, ConfirmAllMakesEveryTakeSuspect) {
    TAnswerLedger ledger;
    ledger.SetConfirmAll(true);
    EXPECT_TRUE(Replay(ledger, {Begin("R1"), Sent(), ArriveAndTake("A1")}));
    ledger.SetConfirmAll(false);
    EXPECT_FALSE(Replay(ledger, {Begin("R2"), Sent(), ArriveAndTake("A2")}));
}

// A read took another request's answer; its own came after it, while a confirming request of another
// length waited, and was remembered for that request. The read's repeat, marked from the read's start,
// may take that frame as its own; a frame that came before the read is still held against it.
TEST(AnswerLedger, ARepeatMayTakeWhatCameForItsReadLate) {
    TAnswerLedger ledger;
    Replay(ledger, {Begin("R1"), Sent(), ArriveAndTake("A1"), Begin("P"), Sent(), ArriveAndTake("A1")});
    const std::uint64_t mark = ledger.RequestStart();
    Replay(ledger, {Begin("P-part"), Sent(), ArriveUntaken("P-answer"), ArriveAndTake("P-part-answer")});
    EXPECT_TRUE(Replay(ledger, {Begin("P"), Sent(), ArriveAndTake("P-answer")})) << "without the mark";
    ledger.OwnFramesSince(mark);
    EXPECT_FALSE(Replay(ledger, {Begin("P"), Sent(), ArriveAndTake("P-answer")})) << "with the mark";
    Replay(ledger, {Begin("P"), Sent(), ArriveAndTake("A1")});
    EXPECT_TRUE(ledger.LastTakeSuspectWithoutStray()) << "R1's answer came before the read";
    ledger.OwnFramesSince(TAnswerLedger::NoMark);
    // The frame is the read's own from now on.
    EXPECT_FALSE(Replay(ledger, {Begin("P"), Sent(), ArriveAndTake("P-answer")})) << "after the mark";
}

// A frame of another length than a read asks for is taken only when it is known to be the read's own: the
// exchange has been in step for a horizon and the frame did not come before for another request. Each
// case replays a history, then a request R (at 1000) whose attempt is answered by the frame F.
TEST(AnswerLedger, KnowsAFrameAsTheRequestsOwnOnlyWhileTheExchangeIsInStep) {
    struct OwnCase {
        const char* name;
        std::vector<Event> history;
        bool knownOwn;
    };
    const OwnCase cases[] = {
        {"nothing went astray", {Begin("Q", 900), Sent(900), ArriveAndTake("A")}, true},
        {"the frame came before for another request",
         {Begin("Q", 900), Sent(900), ArriveAndTake("F")},
         false},
        {"the frame came before for the same request",
         {Begin("R", 900), Sent(900), ArriveAndTake("F")},
         true},
        {"a stray within the horizon",
         {Begin("Q", 900), Sent(900), ArriveAndTake("A"), ArriveUntaken("X")},
         false},
        {"a stray before the horizon",
         {Begin("Q", 700), Sent(700), ArriveAndTake("A"), ArriveUntaken("X")},
         true},
        {"a suspect take within the horizon",
         {Begin("Q", 850), Sent(850), ArriveAndTake("A"), Begin("P", 900), Sent(900), ArriveAndTake("A")},
         false},
        {"an answer still due", {Begin("Q", 900), Sent(900), Sent(925), ArriveAndTake("A")}, false},
    };
    for (const OwnCase& c : cases) {
        TAnswerLedger ledger;
        Replay(ledger, c.history);
        ledger.BeginRequest("R", 1000, Horizon);
        ledger.AttemptSent(1000);
        ledger.Arrival("F");
        EXPECT_EQ(ledger.KnownOwn("F"), c.knownOwn) << c.name;
    }
}

TEST(AnswerLedger, AnAttemptNotSentIsNotDue) {
    TAnswerLedger ledger;
    ledger.BeginRequest("R1", 0, Horizon);
    ledger.AttemptSent(0);
    ledger.AttemptNotSent();
    EXPECT_EQ(ledger.Due(), 0u);
    // Its answer, should one come, is a stray.
    ledger.Arrival("A1");
    EXPECT_EQ(ledger.Strays(), 1u);
}

TEST(AnswerLedger, RemembersOnlyTheRecentFrames) {
    TAnswerLedger ledger;
    Replay(ledger, {Begin("R0"), Sent(), ArriveAndTake("A0")});
    // Enough other answers push A0 out of the recent frames: a take equal to it is no longer evidence.
    for (std::size_t i = 1; i <= TAnswerLedger::RecentFrames; ++i) {
        const std::string n = std::to_string(i);
        Replay(ledger, {Begin("R" + n), Sent(), ArriveAndTake("A" + n)});
    }
    EXPECT_FALSE(Replay(ledger, {Begin("R-new"), Sent(), ArriveAndTake("A0")}));
}

TEST(AnswerLedger, ClearForgetsDueAnswersAndRecentFrames) {
    TAnswerLedger ledger;
    Replay(ledger, {Begin("R1"), Sent(), Sent(), ArriveAndTake("A1")});
    ASSERT_EQ(ledger.Due(), 1u);
    ledger.Clear();
    EXPECT_EQ(ledger.Due(), 0u);
    EXPECT_TRUE(ledger.TakenFrame().empty());
    EXPECT_FALSE(Replay(ledger, {Begin("R2"), Sent(), ArriveAndTake("A1")}));
}

} // namespace
} // namespace torvi
