// Reads with a free local port while the system has only a few ports to give (its local port range narrowed
// in this test's own network namespace), against a simulated controller that answers late: an answer to an
// earlier request never completes a later one, and the ports given up come back once no answer to them can
// come any more. Every read is the controller's memory byte for byte or fails; a request that finds no port
// it may take sends nothing and fails at once with a code of its own.
//
// Each case narrows the range to a block of ports of its own.

#include "MemoryStream.h"
#include "QuietClock.h"
#include "Simulator.h"
#include "UdpSocket.h"
#include "uCommunication.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace torvi {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr const char* PortRangeFile = "/proc/sys/net/ipv4/ip_local_port_range";

// Narrows the range of ports the system hands out for a binding without a port (in this process's network
// namespace) for the lifetime of the object.
class PortRange {
public:
    PortRange(int First, int Last) {
        std::ifstream in(PortRangeFile);
        std::getline(in, fPrevious);
        fNarrowed = Write(std::to_string(First) + " " + std::to_string(Last));
    }
    ~PortRange() {
        if (fNarrowed)
            Write(fPrevious);
    }
    PortRange(const PortRange&) = delete;
    PortRange& operator=(const PortRange&) = delete;
    bool Narrowed() const { return fNarrowed; }

private:
    static bool Write(const std::string& Text) {
        std::ofstream out(PortRangeFile);
        out << Text << "\n";
        out.flush();
        return static_cast<bool>(out);
    }
    std::string fPrevious;
    bool fNarrowed = false;
};

// A millisecond counter that moves only when the test sets it, and by itself from its twentieth reading after
// that on, one millisecond a reading, so that a reply wait still ends.
class SetClock {
public:
    SetClock() : fState(std::make_shared<State>()) {}
    void Set(std::uint32_t Now) {
        fState->now = Now;
        fState->readings = 0;
    }
    std::uint64_t Readings() const { return fState->readings.load(); }
    std::function<std::uint32_t()> Counter() const {
        return [state = fState] {
            const std::uint64_t readings = ++state->readings;
            return state->now.load() + (readings > 20 ? static_cast<std::uint32_t>(readings - 20) : 0);
        };
    }

private:
    struct State {
        std::atomic<std::uint32_t> now{1000};
        std::atomic<std::uint64_t> readings{0};
    };
    std::shared_ptr<State> fState;
};

struct Tally {
    int exact = 0;
    int failed = 0;
    int wrong = 0;
    int Total() const { return exact + failed + wrong; }
    std::string Text() const {
        return std::to_string(Total()) + " reads: " + std::to_string(exact) + " exact, " +
               std::to_string(failed) + " failed, " + std::to_string(wrong) + " silently wrong";
    }
};

struct RangeCase {
    const char* name;
    int firstPort; // of the system's range
    int ports;
    int reads;
};

class NarrowPortRange : public ::testing::TestWithParam<RangeCase> {};

constexpr std::uint32_t PageBase = 0x10000 / 256; // the kernel's first page
constexpr int KernelPages = 64;

// Every answer leaves 2 ms after its request and a fifth of them 15 ms after it instead, beyond the reply
// time of 10 ms: such an answer arrives while the repeat of its request waits (and is taken: it is correct),
// or after the request ended, when its port has been given up. The reply times count quiet milliseconds
// (QuietClock.h), and so does the time a port given up is held back: 2 x 2 x 10 ms, never less in real time,
// so a late answer always meets a closed port. The few ports are used up whenever the reads follow each
// other faster than the ports come back: a read that finds none fails at once with ecNoFreePort, and is
// made again a real millisecond later, as a user would try again (those refusals are counted apart, for a
// second at most). Ports that never came back would end the case after a few reads in a row that failed.
TEST_P(NarrowPortRange, PortsComeBackAndNoReadTakesTheAnswerOfAnEarlierRequest) {
    const RangeCase& c = GetParam();
    PortRange range(c.firstPort, c.firstPort + c.ports - 1);
    ASSERT_TRUE(range.Narrowed()) << "the local port range of the test's network namespace cannot be set";

    sim::Simulator simulator;
    sim::SimControllerConfig config;
    config.NAD = 2;
    config.Address = "127.0.0.2";
    config.KernelSize = KernelPages * 256;
    config.ProgramCodeSize = 8 * 1024;
    sim::SimController& controller = simulator.Add(config);
    std::string error;
    ASSERT_TRUE(simulator.Start(error)) << error;
    sim::SimFaults faults;
    faults.DelayMs = 2;
    faults.LateShare = 0.2;
    faults.LateMs = 15;
    controller.SetFaults(faults);

    TCommunicator comm;
    comm.SetTickCounter(test::QuietClock().Counter());
    ASSERT_TRUE(comm.Open("lo"));
    comm.SetTorviNAD(2);
    comm.SetTorviStaticIP(config.Address);
    comm.SetWaitTime(10);
    comm.SetNoRetires(1);

    Tally tally, first, last;
    int refusals = 0;
    int failedInARow = 0;
    const auto count = [&](int read, bool ok, bool exact) {
        for (Tally* t : {&tally, read < 100 ? &first : nullptr, read >= c.reads - 100 ? &last : nullptr}) {
            if (t == nullptr)
                continue;
            (!ok ? t->failed : exact ? t->exact : t->wrong)++;
        }
        failedInARow = ok ? 0 : failedInARow + 1;
    };
    // One read: a code page of its own content (an answer to another page shows), or every fiftieth a data
    // block of two requests.
    const auto readOnce = [&](int read, bool& exact) {
        if (read % 50 == 49) {
            TMemoryStream data;
            const bool ok = comm.ReadDataToStream(0x100, 1000, &data);
            exact = ok && data.Bytes() == controller.ReadDataMemory(0x100, 1000);
            return ok;
        }
        const auto page = static_cast<std::uint16_t>(PageBase + (read * 7) % KernelPages);
        TABusFrameBuffer buffer{};
        const bool ok = comm.ReadCode(page, 256, buffer);
        exact = ok && Bytes(buffer.begin(), buffer.begin() + 256) ==
                          controller.ReadCodeMemory(std::uint32_t{page} * 256, 256);
        return ok;
    };
    for (int read = 0; read < c.reads && failedInARow < 5; ++read) {
        bool exact = false;
        bool ok = readOnce(read, exact);
        for (int again = 0; !ok && comm.LastErrorCode() == ecNoFreePort && again < 1000; ++again) {
            ++refusals;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ok = readOnce(read, exact);
        }
        count(read, ok, exact);
        if (!ok) {
            EXPECT_EQ(comm.LastErrorCode(), ecTimeout) << "read " << read;
        }
    }
    std::printf(
        "%d-port range: %s; the first hundred %d exact, %d failed, %d wrong; the last hundred %d exact, "
        "%d failed, %d wrong; %d requests refused for want of a free port\n",
        c.ports, tally.Text().c_str(), first.exact, first.failed, first.wrong, last.exact, last.failed,
        last.wrong, refusals);
    EXPECT_EQ(tally.Total(), c.reads) << tally.Text();
    EXPECT_EQ(tally.wrong, 0) << tally.Text();
    // A late answer is taken by the repeat of its request: the reads fail only where both answers came too
    // late for a busy machine.
    EXPECT_GE(tally.exact, c.reads * 9 / 10) << tally.Text();
    if (c.reads >= 200) {
        EXPECT_GE(last.exact, 90) << "the last hundred: " << last.Text();
        EXPECT_GE(last.exact, first.exact - 5) << "the last hundred: " << last.Text();
    }
    comm.Close();
    simulator.Stop();
}

INSTANTIATE_TEST_SUITE_P(Ranges, NarrowPortRange,
                         ::testing::Values(RangeCase{"OnePort", 45000, 1, 30},
                                           RangeCase{"SixteenPorts", 45100, 16, 1000},
                                           RangeCase{"HundredPorts", 45200, 100, 1000}),
                         [](const ::testing::TestParamInfo<RangeCase>& param) {
                             return std::string(param.param.name);
                         });

// The bounds of the time a port is held back, on a clock the test sets (it moves on by itself only in the
// reply waits of a controller that does not answer): a request that finds only ports held back sends
// nothing, waits for nothing and fails with ecNoFreePort; once the window of the ports has passed they come
// back, not a millisecond earlier. The window: twice the reply time of all attempts, or, when the first
// attempt was answered, that or SettledPortHold, whichever is shorter.
struct HoldCase {
    const char* name;
    int firstPort; // of a range of four
    bool answered; // the controller answers
    int waitTime;
    int retries;
    std::uint32_t window;
};

class NarrowPortRangeRefusal : public ::testing::TestWithParam<HoldCase> {};

TEST_P(NarrowPortRangeRefusal, ARequestWithoutAPortFailsAtOnceAndThePortsComeBackAfterTheirWindow) {
    const HoldCase& c = GetParam();
    PortRange range(c.firstPort, c.firstPort + 3);
    ASSERT_TRUE(range.Narrowed()) << "the local port range of the test's network namespace cannot be set";
    sim::Simulator simulator;
    sim::SimControllerConfig config;
    config.NAD = 2;
    config.Address = "127.0.0.2";
    sim::SimController& controller = simulator.Add(config);
    std::string error;
    ASSERT_TRUE(simulator.Start(error)) << error;
    sim::SimFaults faults;
    faults.Silent = !c.answered;
    controller.SetFaults(faults);

    SetClock clock;
    TCommunicator comm;
    comm.SetTickCounter(clock.Counter());
    ASSERT_TRUE(comm.Open("lo"));
    comm.SetTorviNAD(2);
    comm.SetTorviStaticIP(config.Address);
    comm.SetWaitTime(c.waitTime);
    comm.SetNoRetires(c.retries);
    const auto sent = [&controller] { return controller.Counters().Datagrams; };

    // Four pings, one port each; each port is given up by the next request at 1000.
    for (int i = 0; i < 4; ++i) {
        clock.Set(1000);
        EXPECT_EQ(comm.Ping(), c.answered) << i;
    }
    ASSERT_EQ(sent(), 4u * (c.answered ? 1 : static_cast<unsigned>(c.retries) + 1));
    for (const std::uint32_t at : {1000u, 1000 + c.window - 1, 1000 + c.window}) {
        const bool free = at >= 1000 + c.window;
        clock.Set(at);
        const std::uint64_t before = sent();
        const bool ok = comm.Ping();
        if (free) {
            EXPECT_EQ(ok, c.answered) << "at " << at;
            EXPECT_GT(sent(), before) << "at " << at;
            EXPECT_NE(comm.LastErrorCode(), ecNoFreePort) << "at " << at;
        } else {
            EXPECT_FALSE(ok) << "at " << at;
            EXPECT_EQ(comm.LastErrorCode(), ecNoFreePort) << "at " << at;
            EXPECT_EQ(sent(), before) << "sent at " << at;
            // Not a wait: that reads the clock at least once a millisecond until the reply time is over.
            EXPECT_LT(clock.Readings(), 5u) << "at " << at;
        }
    }
    comm.Close();
    simulator.Stop();
}

INSTANTIATE_TEST_SUITE_P(
    Windows, NarrowPortRangeRefusal,
    ::testing::Values(HoldCase{"AnsweredAtOnce", 45500, true, 100, 1, TCommunicator::SettledPortHold},
                      HoldCase{"AnsweredAtOnceWithinAShortWindow", 45510, true, 20, 0, 2 * 20},
                      HoldCase{"NotAnswered", 45520, false, 10, 1, 2 * 2 * 10}),
    [](const ::testing::TestParamInfo<HoldCase>& param) { return std::string(param.param.name); });

// Two sockets of one process share the system's few ports: neither takes a port that the other sent from and
// gave up while it is held back. Once only such ports are left, a renewal fails, leaves the socket closed and
// says why; once the window has passed on the clock of the socket that gave the ports up, they come back.
TEST(NarrowPortRangeSockets, NoSocketTakesAPortThatAnotherSocketOfTheProcessHoldsBack) {
    PortRange range(45400, 45415);
    ASSERT_TRUE(range.Narrowed()) << "the local port range of the test's network namespace cannot be set";
    const auto noDatagrams = [](const std::uint8_t*, std::size_t, const UdpDatagramInfo&) {};
    // The port of a socket, which sends from it (a port that sent nothing is not held back).
    const auto portOf = [](UdpSocket& Socket) {
        std::string ip;
        int port = 0;
        return Socket.LocalBinding(ip, port) && Socket.SendTo("127.0.0.2", 8442, "x", 1) ? port : 0;
    };
    // Each socket judges the ports of the other by the window in real time: a minute, far longer than the
    // test.
    constexpr std::uint32_t Window = 60000;
    SetClock clock;
    UdpSocket first, second;
    for (UdpSocket* socket : {&first, &second}) {
        socket->SetOnRead(noDatagrams);
        socket->SetBinding("127.0.0.1", 0);
        socket->SetClock(clock.Counter());
        socket->SetAnswerWindow(Window);
    }
    ASSERT_TRUE(first.Open());
    std::set<int> taken = {portOf(first)};
    for (int i = 0; i < 7; ++i) {
        ASSERT_TRUE(first.Renew());
        ASSERT_TRUE(taken.insert(portOf(first)).second) << "the first socket took a port again";
    }
    // Eight ports are left: the second socket takes them, each once, and none of the first one's.
    ASSERT_TRUE(second.Open());
    int renewals = 0;
    do {
        ASSERT_TRUE(taken.insert(portOf(second)).second) << "a port was taken a second time";
        ++renewals;
    } while (renewals <= 16 && second.Renew());
    EXPECT_EQ(renewals, 8);
    EXPECT_EQ(taken.size(), 16u);
    EXPECT_FALSE(second.Active());
    EXPECT_TRUE(second.NoFreePort());
    EXPECT_FALSE(second.SendTo("127.0.0.2", 8442, "x", 1));
    // The first socket finds no port it may take either, until the window has passed.
    EXPECT_FALSE(first.Renew());
    EXPECT_FALSE(first.Active());
    EXPECT_TRUE(first.NoFreePort());
    clock.Set(1000 + Window - 1);
    EXPECT_FALSE(first.Renew());
    clock.Set(1000 + Window);
    EXPECT_TRUE(first.Renew());
    EXPECT_FALSE(first.NoFreePort());
    EXPECT_TRUE(second.Renew());
    EXPECT_NE(portOf(first), portOf(second));
}

} // namespace
} // namespace torvi
