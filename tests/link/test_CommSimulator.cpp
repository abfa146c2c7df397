// The communicator against simulated controllers over real UDP on loopback: discovery, the password
// refusal, and the rule that an answer belongs to the request it completes, under the controllers'
// transport faults.

#include "QuietClock.h"
#include "Simulator.h"
#include "uCommunication.h"

#include <gtest/gtest.h>

namespace torvi {
namespace {

using sim::SimControllerConfig;
using sim::SimFaults;
using sim::Simulator;

SimControllerConfig Controller(std::uint32_t nad) {
    SimControllerConfig config;
    config.NAD = nad;
    config.Address = "127.0.0." + std::to_string(nad);
    config.VariableCount = 20;
    config.KernelSize = 64 * 1024;
    config.ProgramCodeSize = 16 * 1024;
    return config;
}

class CommSimulatorTest : public ::testing::Test {
protected:
    void Start() {
        std::string error;
        ASSERT_TRUE(simulator.Start(error)) << error;
        // Reply times count quiet milliseconds (QuietClock.h): an answer under way is never missed.
        comm.SetTickCounter(test::QuietClock().Counter());
        ASSERT_TRUE(comm.Open("lo"));
        comm.Socket().SetLimitedBroadcastAddress("127.255.255.255");
    }
    void TearDown() override {
        comm.Close();
        simulator.Stop();
    }
    // Reads one code page with a request of its own; the answer's data bytes, empty on failure.
    std::vector<std::uint8_t> ReadPage(std::uint16_t page) {
        const std::uint8_t request[4] = {static_cast<std::uint8_t>(page),
                                         static_cast<std::uint8_t>(page >> 8), 0, 1};
        if (!comm.SendRequest(cmdReadCode, request, sizeof request))
            return {};
        return HexToBytes(comm.LastData());
    }

    Simulator simulator;
    TCommunicator comm;
};

TEST_F(CommSimulatorTest, DiscoveryFindsEveryControllerInTheOrderTheirAnswersArrive) {
    // The answers leave 0, 40 and 80 ms after the broadcast: 13 first, then 11, then 12.
    const std::pair<std::uint32_t, int> plant[] = {{11, 40}, {12, 80}, {13, 0}};
    for (const auto& [nad, delay] : plant) {
        auto config = Controller(nad);
        config.Faults.DelayMs = delay;
        simulator.Add(config);
    }
    Start();
    comm.SetTorviNAD(5);
    std::vector<std::string> nads, ips;
    ASSERT_TRUE(comm.DetectTorvis(&nads, &ips, 400));
    EXPECT_EQ(nads, (std::vector<std::string>{"13", "11", "12"}));
    EXPECT_EQ(ips, (std::vector<std::string>{"127.0.0.13", "127.0.0.11", "127.0.0.12"}));
    EXPECT_EQ(comm.LastErrorCode(), ecTimeout);
    EXPECT_EQ(comm.TorviNAD(), 5);
    for (const auto& [nad, delay] : plant)
        EXPECT_EQ(simulator.Find(nad)->Counters().DiscoveryRequests, 1u);
}

TEST_F(CommSimulatorTest, WrongPasswordCheckValueIsRefusedOnEveryAttempt) {
    auto config = Controller(21);
    config.Password = "Pump station 7";
    simulator.Add(config);
    Start();
    comm.SetTorviNAD(21);
    comm.SetWaitTime(2000);
    ASSERT_TRUE(comm.Connect());
    EXPECT_EQ(comm.TorviIP(), "127.0.0.21");
    std::uint16_t crc = 0;
    ASSERT_TRUE(comm.GetTorviPasswordCRC(crc));
    EXPECT_EQ(crc, PasswordHash("Pump station 7"));

    comm.SetNoRetires(2);
    comm.SetPasswordCRC(PasswordHash("pump station 7"));
    EXPECT_FALSE(comm.SendCommand(cmdReadStatus));
    EXPECT_EQ(comm.LastErrorCode(), ecBadPassword);
    EXPECT_EQ(simulator.Find(21)->Counters().RequestsOf(cmdReadStatus), 3u);

    comm.SetPasswordCRC(crc);
    EXPECT_TRUE(comm.SendCommand(cmdReadStatus));
    EXPECT_EQ(comm.LastErrorCode(), ecNone);
}

// Page reads from a controller that answers twice, too late, with broken checksums or in pieces: every
// read that succeeds carries exactly the page it asked for.
TEST_F(CommSimulatorTest, UnderTransportFaultsEveryAnsweredReadIsTheRequestedPage) {
    struct Case {
        const char* name;
        SimFaults faults;
    };
    std::vector<Case> cases;
    {
        SimFaults f;
        f.TwiceShare = 1;
        f.TwiceGapMs = 2;
        cases.push_back({"answer twice", f});
    }
    {
        SimFaults f;
        f.LateShare = 0.4;
        f.LateMs = 60; // beyond the 30 ms reply time: arrives while a later request waits
        cases.push_back({"answer late", f});
    }
    {
        SimFaults f;
        f.TwiceShare = 0.5;
        f.TwiceGapMs = 35;
        f.LateShare = 0.3;
        f.LateMs = 45;
        f.CorruptShare = 0.2;
        f.SplitShare = 0.3;
        cases.push_back({"all at once", f});
    }
    auto config = Controller(31);
    simulator.Add(config);
    Start();
    sim::SimController& controller = *simulator.Find(31);
    comm.SetTorviNAD(31);
    comm.SetTorviIP("127.0.0.31");
    comm.SetWaitTime(30);
    comm.SetNoRetires(2);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        controller.SetFaults(c.faults);
        int answered = 0;
        for (int i = 0; i < 40; ++i) {
            // Neighbouring pages differ, so an answer to another request would show.
            const auto page = static_cast<std::uint16_t>(0x100 + (i * 7) % 200);
            const auto data = ReadPage(page);
            if (data.empty())
                continue;
            ++answered;
            ASSERT_EQ(data, controller.ReadCodeMemory(page * 256u, 256)) << "page " << page;
        }
        EXPECT_GT(answered, 10);
    }
}

} // namespace
} // namespace torvi
