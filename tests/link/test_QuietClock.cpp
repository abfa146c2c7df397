// The quiet clock of the tests (QuietClock.h): its guard against a thread that never sleeps, and the clock
// where the kernel's network threads are not visible. The real times printed are figures, not checks.

#include "QuietClock.h"
#include "uCommunication.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <pthread.h>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace torvi {
namespace {

using std::chrono::steady_clock;

// A thread named "spinner" that never sleeps while it lives.
class Spinner {
public:
    Spinner()
        : fThread([this] {
              pthread_setname_np(pthread_self(), "spinner");
              while (!fStop.load(std::memory_order_relaxed)) {
              }
          }) {}
    ~Spinner() {
        fStop = true;
        fThread.join();
    }
    Spinner(const Spinner&) = delete;
    Spinner& operator=(const Spinner&) = delete;

private:
    std::atomic<bool> fStop{false};
    std::thread fThread;
};

double SecondsSince(steady_clock::time_point Start) {
    return std::chrono::duration<double>(steady_clock::now() - Start).count();
}

// With a thread that never sleeps, the clock stands still only until the guard's limit has passed; then it
// runs at full speed and names the thread. Without the guard's full speed a reply time of 25 ms would take
// minutes: a minute of real time bounds the case.
TEST(QuietClock, AThreadThatNeverSleepsLetsTheClockRunAtFullSpeedAfterTheLimitAndIsNamed) {
    test::QuietClock clock;
    Spinner spinner;
    testing::internal::CaptureStderr();
    const auto start = steady_clock::now();
    const std::uint32_t first = clock.Read();
    while (clock.Read() - first < 25 && SecondsSince(start) < 60)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const double seconds = SecondsSince(start);
    const std::string said = testing::internal::GetCapturedStderr();
    std::printf("with one spinning thread the clock moved %u ms in %.2f s of real time\n",
                clock.Now() - first, seconds);
    EXPECT_GE(clock.Now() - first, 25u);
    EXPECT_TRUE(clock.Running());
    EXPECT_NE(said.find("stayed awake"), std::string::npos) << said;
    EXPECT_NE(said.find("spinner"), std::string::npos) << said;
}

// A request that nothing answers, with a reply time of 25 ms, while a thread spins: it ends as a time-out
// instead of hanging until the test runner's time-out.
TEST(QuietClock, ARequestThatIsNotAnsweredWhileAThreadSpinsTimesOut) {
    test::QuietClock clock;
    TCommunicator comm;
    comm.SetTickCounter(clock.Counter());
    ASSERT_TRUE(comm.Open("lo"));
    comm.SetTorviNAD(2);
    comm.SetTorviStaticIP("127.0.0.2"); // nobody listens there
    comm.SetWaitTime(25);
    comm.SetNoRetires(0);
    Spinner spinner;
    testing::internal::CaptureStderr();
    const auto start = steady_clock::now();
    const bool answered = comm.Ping();
    const double seconds = SecondsSince(start);
    const std::string said = testing::internal::GetCapturedStderr();
    std::printf("a ping with a reply time of 25 ms and one spinning thread failed after %.2f s\n", seconds);
    EXPECT_FALSE(answered);
    EXPECT_EQ(comm.LastErrorCode(), ecTimeout);
    EXPECT_NE(said.find("spinner"), std::string::npos) << said;
    comm.Close();
}

// Where the kernel's threads cannot be seen (here: a proc folder without them), the clock says so and still
// moves while nothing is under way.
TEST(QuietClock, WithoutTheKernelsThreadsInSightTheClockSaysSoAndStillMoves) {
    char folder[] = "/tmp/quietclock-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    testing::internal::CaptureStderr();
    test::QuietClock clock(1, folder);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("ksoftirqd threads are not visible"), std::string::npos) << said;
    const auto start = steady_clock::now();
    const std::uint32_t first = clock.Read();
    while (clock.Read() - first < 25 && SecondsSince(start) < 60)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_GE(clock.Now() - first, 25u);
    EXPECT_FALSE(clock.Running());
    rmdir(folder);
}

} // namespace
} // namespace torvi
