// Reads with a free local port while the system has only a few ports to give (its local port range narrowed
// in this test's own network namespace), against a simulated controller that answers late: an answer to an
// earlier request never completes a later one. Every read is the controller's memory byte for byte or
// fails; a range that has no fresh port left makes the requests fail as time-outs.
//
// Each case narrows the range to a block of ports of its own: the ports a process had stay out of use for
// thousands of renewals.

#include "MemoryStream.h"
#include "QuietClock.h"
#include "Simulator.h"
#include "UdpSocket.h"
#include "uCommunication.h"

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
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

struct Tally {
    int exact = 0;
    int failed = 0;
    int wrong = 0;
    std::string Text() const {
        return std::to_string(exact + failed + wrong) + " reads: " + std::to_string(exact) + " exact, " +
               std::to_string(failed) + " failed, " + std::to_string(wrong) + " silently wrong";
    }
};

struct RangeCase {
    const char* name;
    int firstPort; // of the system's range
    int ports;
};

class NarrowPortRange : public ::testing::TestWithParam<RangeCase> {};

constexpr std::uint32_t PageBase = 0x10000 / 256; // the kernel's first page
constexpr int KernelPages = 64;

// Late answers come 40 ms after their request, beyond the reply time of 25 ms: with one attempt per request
// each arrives while a later request waits. The reply time counts quiet milliseconds (QuietClock.h), never
// fewer than real ones: an answer on its way is not missed on a busy machine, and one held back for longer
// still comes after its attempt gave up whenever the machine keeps up. A range whose ports are used up makes
// every read fail; the case ends after a few such reads.
TEST_P(NarrowPortRange, NoReadTakesTheAnswerOfAnEarlierRequest) {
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
    faults.LateShare = 0.2;
    faults.LateMs = 40;
    controller.SetFaults(faults);

    TCommunicator comm;
    comm.SetTickCounter(test::QuietClock().Counter());
    ASSERT_TRUE(comm.Open("lo"));
    comm.SetTorviNAD(2);
    comm.SetTorviStaticIP(config.Address);
    comm.SetWaitTime(25);
    comm.SetNoRetires(0);

    Tally tally;
    int failedInARow = 0;
    const auto count = [&](bool ok, bool exact) {
        if (!ok) {
            ++tally.failed;
            ++failedInARow;
        } else if (exact) {
            ++tally.exact;
            failedInARow = 0;
        } else {
            ++tally.wrong;
            failedInARow = 0;
        }
    };
    for (int read = 0; read < 400 && failedInARow < 8; ++read) {
        if (read % 50 == 49) {
            TMemoryStream data;
            const bool ok = comm.ReadDataToStream(0x100, 1000, &data);
            count(ok, ok && data.Bytes() == controller.ReadDataMemory(0x100, 1000));
            continue;
        }
        // Pages of different content, so that an answer to another page shows.
        const auto page = static_cast<std::uint16_t>(PageBase + (read * 7) % KernelPages);
        TABusFrameBuffer buffer{};
        const bool ok = comm.ReadCode(page, 256, buffer);
        count(ok, ok && Bytes(buffer.begin(), buffer.begin() + 256) ==
                            controller.ReadCodeMemory(std::uint32_t{page} * 256, 256));
        if (!ok) {
            EXPECT_EQ(comm.LastErrorCode(), ecTimeout);
        }
    }
    std::printf("%d-port range: %s\n", c.ports, tally.Text().c_str());
    EXPECT_EQ(tally.wrong, 0) << tally.Text();
    comm.Close();
    simulator.Stop();
}

INSTANTIATE_TEST_SUITE_P(Ranges, NarrowPortRange,
                         ::testing::Values(RangeCase{"OnePort", 45000, 1},
                                           RangeCase{"SixteenPorts", 45100, 16},
                                           RangeCase{"HundredPorts", 45200, 100}),
                         [](const ::testing::TestParamInfo<RangeCase>& param) {
                             return std::string(param.param.name);
                         });

// Two sockets of one process share the system's few ports: neither takes a port that the other had lately,
// since a late answer to it would reach the wrong one. Once only such ports are left, a renewal fails and
// leaves the socket closed.
TEST(NarrowPortRangeSockets, NoSocketTakesAPortThatAnotherSocketOfTheProcessHadLately) {
    PortRange range(45400, 45415);
    ASSERT_TRUE(range.Narrowed()) << "the local port range of the test's network namespace cannot be set";
    const auto noDatagrams = [](const std::uint8_t*, std::size_t, const UdpDatagramInfo&) {};
    const auto portOf = [](UdpSocket& Socket) {
        std::string ip;
        int port = 0;
        return Socket.LocalBinding(ip, port) ? port : 0;
    };
    UdpSocket first, second;
    for (UdpSocket* socket : {&first, &second}) {
        socket->SetOnRead(noDatagrams);
        socket->SetBinding("127.0.0.1", 0);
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
    EXPECT_GE(renewals, 2);
    EXPECT_LE(taken.size(), 16u);
    EXPECT_FALSE(second.Active());
    EXPECT_FALSE(second.SendTo("127.0.0.2", 8442, "x", 1));
    // The first socket finds no fresh port either.
    EXPECT_FALSE(first.Renew());
    EXPECT_FALSE(first.Active());
}

} // namespace
} // namespace torvi
