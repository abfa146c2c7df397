#pragma once

// A virtual millisecond counter for the communicator's reply waits in tests (its tick counter seam).
//
// The clock moves on by its step at a reading only while nothing can be under way: every other thread of
// the process sleeps, and so do the kernel's threads that finish delivering network packets when the
// sending path hands that work over (ksoftirqd, where this process can see them). While a request or an
// answer is under way one of them is runnable: the simulated controller's thread that the request woke, the
// listener that the answer woke, a thread that waits for the CPU on a busy machine. Until they are all
// asleep again the clock stands still. So a reply time in a test counts quiet milliseconds: an answer that
// is on its way always arrives in time however busy the machine is, and a controller that does not answer
// still times out after the reply time.
//
// The clock moves at most one step per real millisecond (the communicator reads it about once a millisecond
// while it waits, and more often only when exchanges follow each other quickly; a reading within the
// millisecond costs no look at the threads). So with a step of 1 the clock never runs ahead of real time:
// an answer that a simulated controller holds back on purpose for less than the reply time (its timer
// thread sleeps meanwhile) still comes in time. Only an answer held back for longer than the reply time
// may now also come in time, when the machine is slow.
//
// A thread that stays runnable for HoldLimit of real time on end (none of the tests has one) would stop the
// clock for good; then the clock moves on anyway, so that such a test fails instead of hanging.

#include <atomic>
#include <cctype>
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
#include <vector>

namespace torvi::test {

// True when the task whose stat file this is runs or waits for the CPU ('R'), or waits uninterruptibly
// ('D'); false when it sleeps or is gone.
inline bool TaskAwake(const std::string& StatFile) {
    const int file = open(StatFile.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return false;
    char text[512];
    const ssize_t length = read(file, text, sizeof text - 1);
    close(file);
    if (length <= 0)
        return false;
    text[length] = '\0';
    // The state follows the name in parentheses (which may itself hold parentheses).
    const char* end = std::strrchr(text, ')');
    return end != nullptr && end[1] == ' ' && (end[2] == 'R' || end[2] == 'D');
}

// The stat files of the kernel's ksoftirqd threads, found once.
inline const std::vector<std::string>& SoftIrqThreads() {
    static const std::vector<std::string> files = [] {
        std::vector<std::string> found;
        DIR* processes = opendir("/proc");
        if (processes == nullptr)
            return found;
        while (const dirent* entry = readdir(processes)) {
            if (std::isdigit(static_cast<unsigned char>(entry->d_name[0])) == 0)
                continue;
            const std::string folder = std::string("/proc/") + entry->d_name;
            char name[32] = {};
            const int file = open((folder + "/comm").c_str(), O_RDONLY | O_CLOEXEC);
            if (file < 0)
                continue;
            const ssize_t length = read(file, name, sizeof name - 1);
            close(file);
            if (length > 0 && std::strncmp(name, "ksoftirqd/", 10) == 0)
                found.push_back(folder + "/stat");
        }
        closedir(processes);
        return found;
    }();
    return files;
}

// True when nothing can be under way: every thread of this process but the calling one sleeps, and so does
// every ksoftirqd thread.
inline bool NothingUnderWay() {
    const long self = syscall(SYS_gettid);
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr)
        return true;
    bool quiet = true;
    while (const dirent* entry = readdir(tasks)) {
        if (std::isdigit(static_cast<unsigned char>(entry->d_name[0])) == 0 ||
            std::atol(entry->d_name) == self)
            continue;
        if (TaskAwake(std::string("/proc/self/task/") + entry->d_name + "/stat")) {
            quiet = false;
            break;
        }
    }
    closedir(tasks);
    if (!quiet)
        return false;
    for (const std::string& thread : SoftIrqThreads())
        if (TaskAwake(thread))
            return false;
    return true;
}

class QuietClock {
public:
    static constexpr std::chrono::seconds HoldLimit{20};

    explicit QuietClock(std::uint32_t Step = 1) : fState(std::make_shared<State>()) { fState->step = Step; }

    // A reading: moves on by the step when nothing is under way and the last step is a millisecond ago.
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
        // Real times (steady clock ticks) of the last step, and of the first reading that found something
        // under way (zero while none did).
        std::atomic<std::int64_t> steppedAt{0};
        std::atomic<std::int64_t> heldSince{0};

        std::uint32_t Read() {
            using std::chrono::steady_clock;
            const std::int64_t nowReal = steady_clock::now().time_since_epoch().count();
            if (steppedAt.load() != 0 &&
                steady_clock::duration(nowReal - steppedAt.load()) < std::chrono::milliseconds(1))
                return now.load();
            if (NothingUnderWay()) {
                heldSince = 0;
                steppedAt = nowReal;
                return now.fetch_add(step) + step;
            }
            std::int64_t since = heldSince.load();
            if (since == 0) {
                heldSince.compare_exchange_strong(since, nowReal);
                return now.load();
            }
            if (steady_clock::duration(nowReal - since) > HoldLimit) {
                std::fprintf(stderr,
                             "QuietClock: another thread stayed awake for %lld s; the clock moves on\n",
                             static_cast<long long>(HoldLimit.count()));
                heldSince = 0;
                steppedAt = nowReal;
                return now.fetch_add(step) + step;
            }
            return now.load();
        }
    };
    std::shared_ptr<State> fState;
};

} // namespace torvi::test
