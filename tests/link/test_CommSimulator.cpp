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

// Connect finds a controller by a broadcast to its NAD. When more than one address answers to that NAD
// (two controllers set to one NAD, or a NAD equal to another controller's loader serial), whichever answers
// first, none is taken: Connect fails with ecSharedNAD and names every address that answered.
TEST(CommConnectTest, ANADThatMoreThanOneAddressAnswersIsNotTaken) {
    struct Member {
        std::uint32_t nad;
        const char* address;
        int delayMs = 0;
        double twice = 0;
    };
    struct Case {
        const char* name;
        std::vector<Member> plant; // a broadcast reaches them in this order
        std::uint32_t nad;         // the NAD connected to
        const char* knownIP;       // the address Connect starts from (empty: broadcast)
        int localPort;             // 0: a port of its own for each request
        std::vector<std::string> answered;
    };
    const std::vector<Case> cases = {
        {"one controller", {{41, "127.0.0.41"}}, 41, "", 0, {"127.0.0.41"}},
        {"one controller answering twice", {{41, "127.0.0.41", 0, 1}}, 41, "", 0, {"127.0.0.41"}},
        {"two set to one NAD",
         {{41, "127.0.0.41"}, {41, "127.0.0.42"}},
         41,
         "",
         0,
         {"127.0.0.41", "127.0.0.42"}},
        {"two set to one NAD, the other order",
         {{41, "127.0.0.42"}, {41, "127.0.0.41"}},
         41,
         "",
         0,
         {"127.0.0.42", "127.0.0.41"}},
        {"the second answers 20 ms after the first",
         {{41, "127.0.0.41"}, {41, "127.0.0.42", 20}},
         41,
         "",
         0,
         {"127.0.0.41", "127.0.0.42"}},
        {"three set to one NAD",
         {{41, "127.0.0.41"}, {41, "127.0.0.42"}, {41, "127.0.0.43"}},
         41,
         "",
         0,
         {"127.0.0.41", "127.0.0.42", "127.0.0.43"}},
        {"a NAD equal to the loader serial of another",
         {{41, "127.0.0.41"}, {800041, "127.0.0.44"}},
         800041,
         "",
         0,
         {"127.0.0.41", "127.0.0.44"}},
        {"a NAD equal to the loader serial of another, the other order",
         {{800041, "127.0.0.44"}, {41, "127.0.0.41"}},
         800041,
         "",
         0,
         {"127.0.0.44", "127.0.0.41"}},
        {"the controller whose serial another NAD takes",
         {{41, "127.0.0.41"}, {800041, "127.0.0.44"}},
         41,
         "",
         0,
         {"127.0.0.41"}},
        {"two set to one NAD, fixed local port",
         {{41, "127.0.0.41"}, {41, "127.0.0.42"}},
         41,
         "",
         46100,
         {"127.0.0.41", "127.0.0.42"}},
        {"two set to one NAD, its address known",
         {{41, "127.0.0.41"}, {41, "127.0.0.42"}},
         41,
         "127.0.0.42",
         0,
         {"127.0.0.42"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::SimulatorOptions options;
        options.SharedNADs = true;
        Simulator simulator(options);
        for (const Member& m : c.plant) {
            SimControllerConfig config = Controller(m.nad);
            config.Address = m.address;
            config.Faults.DelayMs = m.delayMs;
            config.Faults.TwiceShare = m.twice;
            config.Faults.TwiceGapMs = 1;
            simulator.Add(config);
        }
        std::string error;
        ASSERT_TRUE(simulator.Start(error)) << error;
        TCommunicator comm;
        comm.SetTickCounter(test::QuietClock().Counter());
        comm.SetPort(c.localPort);
        ASSERT_TRUE(comm.Open("lo"));
        comm.Socket().SetLimitedBroadcastAddress("127.255.255.255");
        comm.SetTorviNAD(static_cast<int>(c.nad));
        comm.SetTorviIP(c.knownIP);
        comm.SetWaitTime(500);
        comm.SetNoRetires(0);

        const bool shared = c.answered.size() > 1;
        EXPECT_EQ(comm.Connect(), !shared);
        EXPECT_EQ(comm.LastErrorCode(), shared ? ecSharedNAD : ecNone);
        EXPECT_EQ(comm.AnsweringAddresses(), c.answered);
        // A controller that shares its NAD is not taken: later requests are broadcast again.
        EXPECT_EQ(comm.TorviIP(), shared ? std::string() : c.answered.front());
        // The ping was the only request any controller saw.
        for (const auto& controller : simulator.Controllers()) {
            const auto requests = controller->Counters().Requests;
            for (const auto& [command, count] : requests)
                EXPECT_EQ(command, cmdPing) << controller->Address();
        }
        comm.Close();
        simulator.Stop();
    }
}

} // namespace
} // namespace torvi
