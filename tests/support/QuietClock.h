#pragma once

// A virtual millisecond counter for the communicator's reply waits in tests (its tick counter seam).
//
// The clock moves on by its step at a reading only while every other thread of the process sleeps. While a
// request or an answer is under way some thread is runnable: the simulated controller's thread that the
// request woke, the listener that the answer woke, a thread that waits for the CPU on a busy machine. Until
// they are all asleep again the clock stands still. So a reply time in a test counts quiet milliseconds:
// an answer that is on its way always arrives in time however busy the machine is, and a controller that
// does not answer still times out after the reply time.
//
// The communicator reads the clock about once a millisecond while it waits, so with a step of 1 the clock
// never runs ahead of real time: an answer that a simulated controller holds back on purpose for less than
// the reply time (its timer thread sleeps meanwhile) still comes in time. Only an answer held back for
// longer than the reply time may now also come in time, when the machine is slow.
//
// A thread that stays runnable for HoldLimit of real time on end (none of the tests has one) would stop the
// clock for good; then the clock moves on anyway, so that such a test fails instead of hanging.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>

namespace torvi::test {

// True when every thread of this process but the calling one sleeps (neither runnable nor in an
// uninterruptible wait).
inline bool OtherThreadsAsleep() {
    const long self = syscall(SYS_gettid);
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr)
        return true;
    bool asleep = true;
    while (const dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9' || std::atol(entry->d_name) == self)
            continue;
        const std::string path = std::string("/proc/self/task/") + entry->d_name + "/stat";
        const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (file < 0)
            continue; // the thread has ended
        char text[512];
        const ssize_t length = read(file, text, sizeof text - 1);
        close(file);
        if (length <= 0)
            continue;
        text[length] = '\0';
        // The state follows the name in parentheses (which may itself hold parentheses).
        const char* end = std::strrchr(text, ')');
        if (end == nullptr || end[1] != ' ')
            continue;
        if (end[2] == 'R' || end[2] == 'D') {
            asleep = false;
            break;
        }
    }
    closedir(tasks);
    return asleep;
}

class QuietClock {
public:
    static constexpr std::chrono::seconds HoldLimit{20};

    explicit QuietClock(std::uint32_t Step = 1) : fState(std::make_shared<State>()) { fState->step = Step; }

    // A reading: moves on by the step when every other thread sleeps.
    std::uint32_t Read() { return fState->Read(); }
    // The time now, without a reading.
    std::uint32_t Now() const { return fState->now.load(); }
    std::uint32_t Step() const { return fState->step.load(); }
    void SetStep(std::uint32_t Step) { fState->step = Step; }
    // The clock as a tick counter for TCommunicator::SetTickCounter; it keeps the clock's state alive.
    std::function<std::uint32_t()> Counter() const {
        return [state = fState] { return state->Read(); };
    }

private:
    struct State {
        std::atomic<std::uint32_t> now{1000};
        std::atomic<std::uint32_t> step{1};
        // Real time of the first reading that found another thread awake, zero while none did.
        std::atomic<std::int64_t> heldSince{0};

        std::uint32_t Read() {
            if (OtherThreadsAsleep()) {
                heldSince = 0;
                return now.fetch_add(step) + step;
            }
            const std::int64_t nowReal = std::chrono::steady_clock::now().time_since_epoch().count();
            std::int64_t since = heldSince.load();
            if (since == 0) {
                heldSince.compare_exchange_strong(since, nowReal);
                return now.load();
            }
            if (std::chrono::steady_clock::duration(nowReal - since) > HoldLimit) {
                std::fprintf(stderr,
                             "QuietClock: another thread stayed awake for %lld s; the clock moves on\n",
                             static_cast<long long>(HoldLimit.count()));
                heldSince = 0;
                return now.fetch_add(step) + step;
            }
            return now.load();
        }
    };
    std::shared_ptr<State> fState;
};

} // namespace torvi::test
