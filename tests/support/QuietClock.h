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
// Where the kernel's ksoftirqd threads are not visible (a container with a process namespace of its own),
// the clock says so once and counts instead a datagram sent or received in the process's network namespace
// since the last look (its UDP counters moved) as under way.
//
// A thread that stays runnable for HoldLimit of real time on end (none of the tests has one) would stop the
// clock for good. Then the clock says which threads stayed awake and runs at full speed (its step every real
// millisecond) until a reading finds nothing under way again, so that such a test fails within seconds and
// says why instead of hanging.

#include <algorithm>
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
#include <mutex>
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

// The stat files of the kernel's ksoftirqd threads under the proc folder Proc.
inline std::vector<std::string> SoftIrqThreadsIn(const std::string& Proc) {
    std::vector<std::string> found;
    DIR* processes = opendir(Proc.c_str());
    if (processes == nullptr)
        return found;
    while (const dirent* entry = readdir(processes)) {
        if (std::isdigit(static_cast<unsigned char>(entry->d_name[0])) == 0)
            continue;
        const std::string folder = Proc + "/" + entry->d_name;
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
}

// The UDP counters of the process's network namespace (datagrams in, out, and refused), as one text.
inline std::string UdpCounters() {
    const int file = open("/proc/self/net/snmp", O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return {};
    char text[4096];
    const ssize_t length = read(file, text, sizeof text - 1);
    close(file);
    if (length <= 0)
        return {};
    const std::string all(text, static_cast<std::size_t>(length));
    // The second "Udp:" line holds the values.
    const auto first = all.find("\nUdp:");
    const auto second = first == std::string::npos ? first : all.find("\nUdp:", first + 1);
    return second == std::string::npos ? std::string()
                                       : all.substr(second, all.find('\n', second + 1) - second);
}

// The name and id of the threads of this process other than the calling one that are awake, comma-separated.
inline std::string AwakeThreads() {
    const long self = syscall(SYS_gettid);
    std::string names;
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr)
        return names;
    while (const dirent* entry = readdir(tasks)) {
        if (std::isdigit(static_cast<unsigned char>(entry->d_name[0])) == 0 ||
            std::atol(entry->d_name) == self)
            continue;
        const std::string folder = std::string("/proc/self/task/") + entry->d_name;
        if (!TaskAwake(folder + "/stat"))
            continue;
        char name[32] = {};
        const int file = open((folder + "/comm").c_str(), O_RDONLY | O_CLOEXEC);
        if (file >= 0) {
            const ssize_t length = read(file, name, sizeof name - 1);
            close(file);
            if (length > 0 && name[length - 1] == '\n')
                name[length - 1] = '\0';
        }
        names += (names.empty() ? "" : ", ") + std::string(name) + " (thread " + entry->d_name + ")";
    }
    closedir(tasks);
    return names;
}

// True when no thread of this process but the calling one is awake.
inline bool ProcessThreadsAsleep() {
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
    return quiet;
}

class QuietClock {
public:
    static constexpr std::chrono::seconds HoldLimit{2};

    // Proc: where the kernel's threads are looked for (a test points it elsewhere to see the clock without
    // them).
    explicit QuietClock(std::uint32_t Step = 1, const std::string& Proc = "/proc")
        : fState(std::make_shared<State>()) {
        fState->step = Step;
        fState->softIrqThreads = SoftIrqThreadsIn(Proc);
        if (fState->softIrqThreads.empty()) {
            std::fprintf(stderr,
                         "QuietClock: the kernel's ksoftirqd threads are not visible under %s (a process "
                         "namespace of its own?); a datagram sent or received since the last look counts "
                         "as under way instead\n",
                         Proc.c_str());
            fState->udpCounters = UdpCounters();
        }
    }

    // A reading: moves on by the step when nothing is under way and the last step is a millisecond ago.
    std::uint32_t Read() { return fState->Read(); }
    // The time now, without a reading.
    std::uint32_t Now() const { return fState->now.load(); }
    std::uint32_t Step() const { return fState->step.load(); }
    void SetStep(std::uint32_t Step) { fState->step = Step; }
    // True while the clock runs at full speed because a thread stayed awake past HoldLimit.
    bool Running() const { return fState->running.load(); }
    // The clock as a tick counter for TCommunicator::SetTickCounter; it keeps the clock's state alive.
    std::function<std::uint32_t()> Counter() const {
        return [state = fState] { return state->Read(); };
    }

private:
    struct State {
        std::atomic<std::uint32_t> now{1000};
        std::atomic<std::uint32_t> step{1};
        // Real times (steady clock ticks) of the last step, and of the first reading that found something
        // under way (zero while none did); whether the clock runs at full speed.
        std::atomic<std::int64_t> steppedAt{0};
        std::atomic<std::int64_t> heldSince{0};
        std::atomic<bool> running{false};
        std::vector<std::string> softIrqThreads; // set once
        std::mutex countersLock;
        std::string udpCounters; // the last look, where the kernel's threads are not visible

        bool NothingUnderWay() {
            if (!ProcessThreadsAsleep())
                return false;
            if (softIrqThreads.empty()) {
                std::lock_guard lock(countersLock);
                std::string counters = UdpCounters();
                const bool moved = counters != udpCounters;
                udpCounters = std::move(counters);
                return !moved;
            }
            for (const std::string& thread : softIrqThreads)
                if (TaskAwake(thread))
                    return false;
            return true;
        }

        std::uint32_t StepFrom(std::int64_t nowReal, std::uint32_t steps) {
            steppedAt = nowReal;
            return now.fetch_add(steps * step) + steps * step;
        }

        std::uint32_t Read() {
            using std::chrono::steady_clock;
            const std::int64_t nowReal = steady_clock::now().time_since_epoch().count();
            const std::int64_t last = steppedAt.load();
            const auto sinceStep = steady_clock::duration(nowReal - last);
            if (last != 0 && sinceStep < std::chrono::milliseconds(1))
                return now.load();
            if (NothingUnderWay()) {
                heldSince = 0;
                running = false;
                return StepFrom(nowReal, 1);
            }
            if (running) {
                // Full speed: a step for every real millisecond since the last one.
                const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(sinceStep).count();
                return StepFrom(nowReal, static_cast<std::uint32_t>(std::max<std::int64_t>(millis, 1)));
            }
            std::int64_t since = heldSince.load();
            if (since == 0) {
                heldSince.compare_exchange_strong(since, nowReal);
                return now.load();
            }
            if (steady_clock::duration(nowReal - since) > HoldLimit) {
                std::fprintf(
                    stderr,
                    "QuietClock: a thread stayed awake for more than %lld s (%s); the clock runs at full "
                    "speed until nothing is under way\n",
                    static_cast<long long>(HoldLimit.count()), AwakeThreads().c_str());
                running = true;
                return StepFrom(nowReal, 1);
            }
            return now.load();
        }
    };
    std::shared_ptr<State> fState;
};

} // namespace torvi::test
