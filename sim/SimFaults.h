#pragma once

// Faults a simulated controller can be told to show, so that the link's handling of a flaky network and of
// misbehaving controllers can be tried on purpose.

#include "uABus.h"

#include <cstdint>
#include <optional>
#include <set>

namespace torvi::sim {

// Picks a given share of events, evenly spread and reproducible: share 0.25 picks every fourth event,
// share 1 every event, share 0 none.
class ShareCounter {
public:
    bool Next(double Share) {
        if (Share <= 0)
            return false;
        fAcc += Share;
        if (fAcc >= 1.0 - 1e-9) {
            fAcc -= 1.0;
            return true;
        }
        return false;
    }
    void Reset() { fAcc = 0; }

private:
    double fAcc = 0;
};

// Transport faults of one controller. Shares are fractions of the answers concerned (0 .. 1).
struct SimFaults {
    // Answer nothing at all (also no discovery answer).
    bool Silent = false;
    // Answers that are not sent.
    double DropShare = 0;
    // Every answer leaves this many milliseconds late.
    int DelayMs = 0;
    // A share of the answers leaves LateMs milliseconds late instead (meant to exceed the requester's
    // wait time, so the answer arrives while a later request is pending).
    double LateShare = 0;
    int LateMs = 0;
    // A share of the answers is sent twice; the copy leaves TwiceGapMs after the first.
    double TwiceShare = 0;
    int TwiceGapMs = 0;
    // A share of the answers carries a wrong checksum.
    double CorruptShare = 0;
    // A share of the answers is split over two datagrams.
    double SplitShare = 0;
    // Refuse every request concerned with this direction (RefuseCount times, or always when negative).
    std::optional<TMessageDirection> RefuseWith;
    int RefuseCount = -1;
    // Random-access reads answer this many bytes fewer than asked.
    int ShortRandomReadBy = 0;
    // Commands the faults above apply to; empty = all commands.
    std::set<std::uint8_t> Commands;

    bool AppliesTo(std::uint8_t Command) const { return Commands.empty() || Commands.count(Command) != 0; }
};

} // namespace torvi::sim
