// The communicator over real UDP on loopback against scripted peers that the test serves from the
// communicator's message pump. Reply times run on a virtual millisecond clock that advances with a reading
// only while no datagram is under way, so the time rules are checked exactly, an answer on its way is never
// taken for a lost one however busy the machine is, and the suite stays fast.

#include "CommTestPeer.h"
#include "QuietClock.h"
#include "uCommunication.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

namespace torvi {
namespace {

using test::Bytes;
using test::ReplyFrame;
using test::TestPeer;

// Virtual milliseconds per clock reading. The clock moves only while no datagram is under way (see
// QuietClock.h), and the communicator reads it about once per real millisecond while it waits; tests of
// long waits take a larger step.
constexpr std::uint32_t TickStep = 1;

// Fixture that gives each test a communicator opened on the loopback adapter, with the virtual
// clock as its tick counter and the scripted peers served from its message pump. Tests add peers,
// set the controller's network address and IP, and call an operation. They then inspect the peers'
// recorded requests, the send times and the log file.
class CommunicatorTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder name joins the process id and the test name, so concurrent runs and different
        // tests get separate log files. remove_all first clears anything an interrupted earlier
        // run left behind.
        folder = std::filesystem::temp_directory_path() /
                 ("torvi-comm-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        comm = std::make_unique<TCommunicator>();
        // Broadcasts that would go to 255.255.255.255 stay on loopback.
        comm->Socket().SetLimitedBroadcastAddress("127.255.255.255");
        comm->SetLogFileName((folder / "a-bus.log").string());
        // Every reading of the communicator's tick counter goes through the clock, which is how
        // its waits run on virtual milliseconds.
        comm->SetTickCounter([this] { return clock.Read(); });
        // Peers answer only when served, and here that happens once per pump call, so the delays
        // in their scripts count the pump calls of the communicator's waits. onPump lets a test
        // act from inside a wait.
        comm->SetMessagePump([this] {
            ++pumpCalls;
            for (auto* peer : peers)
                peer->Serve();
            if (onPump)
                onPump();
        });
        // Each send is stamped with the clock's current virtual time, so tests can measure the gap
        // between attempts and from a send to the return.
        comm->SetOnSend([this] { sendTimes.push_back(clock.Now()); });
        // A short reply time keeps the unanswered attempts of the retry tests brief; tests that
        // need another wait set their own.
        comm->SetWaitTime(50);
        ASSERT_TRUE(comm->Open("lo"));
    }
    void TearDown() override {
        // The communicator goes first, so the folder is removed only after the object writing the
        // log is gone.
        comm.reset();
        std::filesystem::remove_all(folder);
    }

    // owned keeps each peer alive for the whole test, and peers holds the raw pointers the pump
    // iterates over. The returned reference stays valid as the vectors grow because the peer
    // itself lives on the heap.
    TestPeer& AddPeer(const std::string& ip, std::uint32_t nad, bool broadcast = true) {
        owned.push_back(std::make_unique<TestPeer>(ip, nad, broadcast));
        peers.push_back(owned.back().get());
        return *owned.back();
    }

    // Binary mode keeps any carriage return at a line end in the line for the tests to check;
    // getline strips only the newline.
    std::vector<std::string> LogLines() const {
        std::ifstream file(folder / "a-bus.log", std::ios::binary);
        std::vector<std::string> lines;
        std::string line;
        while (std::getline(file, line))
            lines.push_back(line);
        return lines;
    }

    std::filesystem::path folder;
    test::QuietClock clock{TickStep};
    std::unique_ptr<TCommunicator> comm;
    std::vector<std::unique_ptr<TestPeer>> owned;
    std::vector<TestPeer*> peers;
    std::function<void()> onPump;
    int pumpCalls = 0;
    std::vector<std::uint32_t> sendTimes;
};

// Builds the exact bytes the communicator should send for a ping from the host network address to
// to, so tests can compare whole request datagrams. password defaults to 0 for requests made
// without a password check value.
Bytes PingFrame(std::uint32_t to, std::uint16_t password = 0) {
    TABusFrameBuffer buffer{};
    std::uint16_t length = 0;
    BuildABusFrame(ABusHostNAD, to, cmdPing, md_REQ, mt_COMMAND, buffer, length, password);
    return Bytes(buffer.begin(), buffer.begin() + length);
}

// -- retries, refusals, cancel -----------------------------------------------------------------------------

TEST_F(CommunicatorTest, UnansweredRequestGoesOutRetriesPlusOneTimesEachWithAFullWait) {
    auto& peer = AddPeer("127.0.0.2", 5);
    peer.Silent();
    comm->SetTorviNAD(5);
    comm->SetTorviIP("127.0.0.2");
    comm->SetPasswordCRC(0x1234);
    // Runs once with three retries and once with none. Requests and send times are cleared per
    // pass, so each pass is checked on its own.
    for (int retries : {3, 0}) {
        SCOPED_TRACE(retries);
        peer.requests.clear();
        sendTimes.clear();
        comm->SetNoRetires(retries);
        EXPECT_FALSE(comm->Ping());
        EXPECT_EQ(comm->LastErrorCode(), ecTimeout);
        peer.Serve(); // everything sent has arrived: loopback delivers within sendto
        // With 3 retries that is 4 datagrams; with 0 it is only the first attempt.
        ASSERT_EQ(peer.requests.size(), static_cast<std::size_t>(retries + 1));
        for (const auto& request : peer.requests)
            EXPECT_EQ(request.bytes, PingFrame(5, 0x1234));
        // Each attempt waits until more than WaitTime has passed, and not one clock step longer.
        for (std::size_t i = 1; i < sendTimes.size(); ++i) {
            // With the 50 ms reply time and a step of 1, each gap must be 51 or 52 virtual ms.
            EXPECT_GT(sendTimes[i] - sendTimes[i - 1], 50u);
            EXPECT_LE(sendTimes[i] - sendTimes[i - 1], 50u + 2 * clock.Step());
        }
    }
}

TEST_F(CommunicatorTest, NegativeRetryCountSendsNothingAndKeepsTheLastErrorCode) {
    auto& peer = AddPeer("127.0.0.2", 5);
    // The first ping gets a refusal that sets the error code to ecNoKernel, so the later check can
    // tell a kept code from a new one.
    peer.AnswerWith({}, md_NOKERN);
    comm->SetTorviNAD(5);
    comm->SetTorviIP("127.0.0.2");
    comm->SetNoRetires(0);
    EXPECT_FALSE(comm->Ping());
    ASSERT_EQ(comm->LastErrorCode(), ecNoKernel);
    // Clearing the requests lets the final Serve show that the ping with -1 retries put nothing on
    // the wire.
    peer.requests.clear();
    comm->SetNoRetires(-1);
    EXPECT_FALSE(comm->Ping());
    EXPECT_EQ(comm->LastErrorCode(), ecNoKernel);
    peer.Serve();
    EXPECT_TRUE(peer.requests.empty());
}

TEST_F(CommunicatorTest, AnswerDirectionGivesResultErrorCodeAndRepeats) {
    struct Case {
        std::uint8_t direction;
        bool result;
        TErrorCode code;
        std::size_t datagrams; // with NoRetires 2
    };
    // Only md_ACK succeeds, in one datagram. Every other direction, md_REQ included, fails and is
    // repeated through all three attempts that NoRetires 2 gives. Directions past the known
    // refusals map to ecInternal.
    const Case cases[] = {
        {md_ACK, true, ecNone, 1},         {md_BADPASS, false, ecBadPassword, 3},
        {md_REQ, false, ecTimeout, 3},     {md_INTERNAL, false, ecInternal, 3},
        {md_NOKERN, false, ecNoKernel, 3}, {md_BADFLASH, false, ecBadFlash, 3},
        {13, false, ecInternal, 3}, // beyond the known refusals
        {255, false, ecInternal, 3},
    };
    auto& peer = AddPeer("127.0.0.2", 5);
    comm->SetTorviNAD(5);
    comm->SetTorviIP("127.0.0.2");
    comm->SetNoRetires(2);
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.direction));
        peer.requests.clear();
        peer.AnswerWith({0x01, 0x02}, c.direction);
        EXPECT_EQ(comm->Ping(), c.result);
        EXPECT_EQ(comm->LastErrorCode(), c.code);
        // ResponseErrorCode reports the raw direction of the last answer, so 13 and 255 come back
        // unchanged even though both map to ecInternal.
        EXPECT_EQ(comm->ResponseErrorCode(), c.direction);
        peer.Serve();
        EXPECT_EQ(peer.requests.size(), c.datagrams);
    }
}

TEST_F(CommunicatorTest, CancelFromTheProgressHandlerEndsEveryAttemptAtItsFirstPass) {
    auto& peer = AddPeer("127.0.0.2", 5);
    peer.Silent();
    comm->SetTorviNAD(5);
    comm->SetTorviIP("127.0.0.2");
    comm->SetNoRetires(2);
    int calls = 0;
    // The handler asks to cancel on every call. The checks below expect each of the three attempts
    // to still be sent, to call the handler and the pump once, and then to give up, leaving the
    // state csREADY.
    comm->SetOnProgress([&](std::uint32_t, std::uint32_t, bool& cancel) {
        ++calls;
        cancel = true;
    });
    EXPECT_FALSE(comm->Ping());
    EXPECT_EQ(comm->LastErrorCode(), ecCanceled);
    peer.Serve();
    EXPECT_EQ(peer.requests.size(), 3u);
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(pumpCalls, 3);
    EXPECT_EQ(comm->CommState(), csREADY);
}

TEST_F(CommunicatorTest, ProgressEventsSwitchedOffAreNeitherReportedNorAskedForCancel) {
    auto& peer = AddPeer("127.0.0.2", 5);
    peer.Silent();
    comm->SetTorviNAD(5);
    comm->SetTorviIP("127.0.0.2");
    comm->SetNoRetires(0);
    int calls = 0;
    comm->SetOnProgress([&](std::uint32_t, std::uint32_t, bool& cancel) {
        ++calls;
        cancel = true;
    });
    // With progress events switched off, neither the direct DoProgress report nor the waits of the
    // ping reach the handler. Its cancel therefore has no effect, and the ping ends by timeout.
    test::CommTestAccess::SetEnableOnProgress(*comm, false);
    bool cancel = false;
    test::CommTestAccess::DoProgress(*comm, 1, 2, 100, cancel);
    EXPECT_FALSE(comm->Ping());
    EXPECT_EQ(comm->LastErrorCode(), ecTimeout);
    EXPECT_EQ(calls, 0);
}

TEST_F(CommunicatorTest, CancelAllDuringAWaitFailsAsCancelledEvenAfterAnEarlierAcknowledgedAnswer) {
    auto& peer = AddPeer("127.0.0.2", 5);
    comm->SetTorviNAD(5);
    comm->SetTorviIP("127.0.0.2");
    comm->SetNoRetires(0);
    peer.AnswerWith({0x11});
    // The first ping succeeds and stores its data. The second then checks that a cancel inside its
    // wait clears that data rather than leaving the earlier answer visible.
    ASSERT_TRUE(comm->Ping());
    peer.Silent();
    // CancelAll runs from the pump, that is, in the middle of the wait for an answer.
    onPump = [this] { comm->CancelAll(); };
    EXPECT_FALSE(comm->Ping());
    EXPECT_EQ(comm->LastErrorCode(), ecCanceled);
    EXPECT_EQ(comm->LastData(), "");
}

TEST_F(CommunicatorTest, StartKernelAndStartPLCWaitThreeSecondsLongerPerAttemptAndRestoreTheWaitTime) {
    auto& peer = AddPeer("127.0.0.2", 5);
    peer.Silent();
    comm->SetTorviNAD(5);
    comm->SetTorviIP("127.0.0.2");
    comm->SetNoRetires(1);
    comm->SetWaitTime(500);
    clock.SetStep(10); // waits of seconds: nothing is answered, so a coarse clock keeps the test short
    struct Case {
        const char* name;
        bool (TCommunicator::*operation)();
        std::uint8_t command;
        std::uint32_t wait;
    };
    // StartKernel and StartPLC wait 500 + 3000 = 3500 ms per attempt, and the other two the plain
    // 500. With step 10, each measured span must be above 3500 and at most 3520, or above 500 and
    // at most 520.
    const Case cases[] = {
        {"StartKernel", &TCommunicator::StartKernel, cmdStartKernel, 3500},
        {"StartPLC", &TCommunicator::StartPLC, cmdStartPLC, 3500},
        {"StartLoader", &TCommunicator::StartLoader, cmdStartLoader, 500},
        {"StopPLC", &TCommunicator::StopPLC, cmdStopPLC, 500},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sendTimes.clear();
        peer.requests.clear();
        const std::uint32_t before = clock.Now();
        // The call goes through a pointer to member, so one loop covers all four operations.
        EXPECT_FALSE((comm.get()->*c.operation)());
        const std::uint32_t after = clock.Now();
        // The longer wait of the start commands must be undone once the call returns.
        EXPECT_EQ(comm->WaitTime(), 500);
        ASSERT_EQ(sendTimes.size(), 2u);
        // Both attempts are timed: the gap between the two sends and, for the last attempt, the
        // time from its send to the return.
        for (std::uint32_t span : {sendTimes[1] - sendTimes[0], after - sendTimes[1]}) {
            EXPECT_GT(span, c.wait);
            EXPECT_LE(span, c.wait + 2 * clock.Step());
        }
        EXPECT_GE(sendTimes[0], before);
        peer.Serve();
        ASSERT_EQ(peer.requests.size(), 2u);
        EXPECT_EQ(peer.requests[0].command, c.command);
    }
}

// -- discovery
// ------------------------------------------------------------------------------------------------

TEST_F(CommunicatorTest, DiscoveryCollectsEveryAnswerInArrivalOrderForTheWholeTimeout) {
    // Three controllers on the loopback segment, answering in the order 30, 10, 20.
    auto& c10 = AddPeer("127.0.0.10", 10);
    auto& c20 = AddPeer("127.0.0.20", 20);
    auto& c30 = AddPeer("127.0.0.30", 30);
    c10.SetScript([](const TestPeer::Request&, std::size_t) {
        return std::vector<TestPeer::Datagram>{{ReplyFrame(10, 1, md_ACK, mt_COMMAND, {}), 1}};
    });
    c20.SetScript([](const TestPeer::Request&, std::size_t) {
        return std::vector<TestPeer::Datagram>{{ReplyFrame(20, 1, md_ACK, mt_COMMAND, {0x34, 0x12}), 2}};
    });
    c30.AnswerWith({});
    // The controller's address, IP, wait and retry count are given values unlike those discovery
    // uses, so the checks below can show that DetectTorvis restores all of them.
    comm->SetTorviNAD(7);
    comm->SetTorviIP("127.0.0.99");
    comm->SetWaitTime(123);
    comm->SetNoRetires(4);
    // nads starts with a stale entry to show that DetectTorvis clears the list before filling it.
    std::vector<std::string> nads = {"stale"}, ips;
    sendTimes.clear();
    EXPECT_TRUE(comm->DetectTorvis(&nads, &ips, 200));
    const std::uint32_t after = clock.Now();
    EXPECT_EQ(nads, (std::vector<std::string>{"30", "10", "20"}));
    EXPECT_EQ(ips, (std::vector<std::string>{"127.0.0.30", "127.0.0.10", "127.0.0.20"}));
    // Discovery returns true with its lists while the last error is ecTimeout, because its wait
    // runs until the 200 ms are over. It sends one broadcast only, and the time after it exceeds
    // the timeout.
    EXPECT_EQ(comm->LastErrorCode(), ecTimeout);
    ASSERT_EQ(sendTimes.size(), 1u);
    EXPECT_GT(after - sendTimes[0], 200u);
    EXPECT_EQ(comm->TorviNAD(), 7);
    EXPECT_EQ(comm->TorviIP(), "127.0.0.99");
    EXPECT_EQ(comm->WaitTime(), 123);
    EXPECT_EQ(comm->NoRetires(), 4);
    // One broadcast ping to network address 0, seen by each controller on the broadcast address.
    for (auto* peer : peers) {
        ASSERT_EQ(peer->requests.size(), 1u);
        EXPECT_TRUE(peer->requests[0].broadcast);
        EXPECT_EQ(peer->requests[0].bytes, PingFrame(0));
    }
}

TEST_F(CommunicatorTest, DiscoveryEndsAtTheFirstFrameThatIsNoAnswerToTheProgramAndKeepsEarlierAnswers) {
    auto& c10 = AddPeer("127.0.0.10", 10);
    auto& c20 = AddPeer("127.0.0.20", 20);
    auto& c30 = AddPeer("127.0.0.30", 30);
    c10.AnswerWith({});
    c20.SetScript([](const TestPeer::Request&, std::size_t) {
        // A refusal, then an answer of another type: the refusal ends the wait.
        return std::vector<TestPeer::Datagram>{{ReplyFrame(20, 1, md_BADPASS, mt_COMMAND, {}), 1},
                                               {ReplyFrame(20, 1, md_ACK, mt_SOCKET, {}), 1}};
    });
    // c30 answers only after five pump calls, after c20's refusal has already ended the wait, so
    // 30 is missing from the result.
    c30.SetScript([](const TestPeer::Request&, std::size_t) {
        return std::vector<TestPeer::Datagram>{{ReplyFrame(30, 1, md_ACK, mt_COMMAND, {}), 5}};
    });
    std::vector<std::string> nads, ips;
    sendTimes.clear();
    // Discovery still returns true. The refusal shows up only in the error code ecBadPassword, and
    // the wait ends well before the 1000 ms timeout.
    EXPECT_TRUE(comm->DetectTorvis(&nads, &ips, 1000));
    EXPECT_EQ(nads, (std::vector<std::string>{"10"}));
    EXPECT_EQ(ips, (std::vector<std::string>{"127.0.0.10"}));
    EXPECT_EQ(comm->LastErrorCode(), ecBadPassword);
    EXPECT_LT(clock.Now() - sendTimes.at(0), 1000u);
    // Without a list for the network addresses, DetectTorvis fails.
    EXPECT_FALSE(comm->DetectTorvis(nullptr, &ips, 10));
}

TEST_F(CommunicatorTest, ConnectLearnsTheControllersAddressAndLaterRequestsGoToItAlone) {
    auto& controller = AddPeer("127.0.0.7", 42);
    controller.AnswerWith({});
    comm->SetTorviNAD(42);
    // The IP starts empty, so the request from Connect can only go out as a broadcast, and the
    // controller's answer supplies the address.
    ASSERT_EQ(comm->TorviIP(), "");
    ASSERT_TRUE(comm->Connect());
    EXPECT_EQ(comm->TorviIP(), "127.0.0.7");
    EXPECT_TRUE(controller.requests.at(0).broadcast);
    EXPECT_TRUE(comm->Ping());
    EXPECT_FALSE(controller.requests.at(1).broadcast);
    EXPECT_EQ(controller.requests.at(1).receiverNAD, 42u);
    // Another network address forgets the address: requests are broadcast again.
    comm->SetTorviNAD(42);
    EXPECT_EQ(comm->TorviIP(), "127.0.0.7");
    comm->SetTorviNAD(43);
    EXPECT_EQ(comm->TorviIP(), "");
}

// -- destinations -----------------------------------------------------------------------------------------

TEST_F(CommunicatorTest, DestinationFollowsDirectConnectionKnownAddressAndAdapterBroadcast) {
    auto& controller = AddPeer("127.0.0.7", 42);
    controller.AnswerWith({});
    comm->SetLogToFile(true);
    comm->SetTorviNAD(42);
    comm->SetNoRetires(0);
    struct Case {
        const char* name;
        bool direct;
        std::string torviIP;
        bool clearAdapter;
        std::string destination; // as logged
        bool broadcast;          // arrives on the broadcast address
        int localPort;           // 0: any
    };
    const Case cases[] = {
        {"known address", false, "127.0.0.7", false, "127.0.0.7", false, 0},
        {"no address", false, "", false, "127.255.255.255", true, 0},
        {"zero address", false, "0.0.0.0", false, "127.255.255.255", true, 0},
        {"adapter without broadcast", false, "", true, "255.255.255.255", true, 0},
        {"direct connection", true, "127.0.0.7", false, "255.255.255.255", true, 65535},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case opens the adapter again, so a Clear from an earlier row does not carry over.
        ASSERT_TRUE(comm->Open("lo"));
        if (c.clearAdapter)
            comm->EthAdapter().Clear();
        comm->SetDirectConnection(c.direct);
        comm->SetTorviIP(c.torviIP);
        controller.requests.clear();
        // Deleting the log per case makes its first line the Tx line of this case's ping.
        std::filesystem::remove(folder / "a-bus.log");
        EXPECT_TRUE(comm->Ping());
        ASSERT_EQ(controller.requests.size(), 1u);
        EXPECT_EQ(controller.requests[0].broadcast, c.broadcast);
        if (c.localPort != 0) {
            EXPECT_EQ(controller.requests[0].fromPort, c.localPort);
        }
        const auto lines = LogLines();
        ASSERT_GE(lines.size(), 1u);
        // The Tx line names the destination as ip:8442 between the arrow and the closing
        // parenthesis.
        EXPECT_NE(lines[0].find("->" + c.destination + ":8442): "), std::string::npos) << lines[0];
    }
    comm->SetDirectConnection(false);
}

TEST_F(CommunicatorTest, DisconnectForgetsTheControllerAndTheNextRequestOpensTheSocketAgain) {
    auto& controller = AddPeer("127.0.0.7", 42, false);
    controller.AnswerWith({0xAB});
    comm->SetTorviNAD(42);
    comm->SetTorviIP("127.0.0.7");
    ASSERT_TRUE(comm->Ping());
    ASSERT_EQ(comm->LastData(), "AB");
    // Disconnect clears the learned IP and the details of the last answer and closes the socket,
    // but keeps the network address.
    EXPECT_TRUE(comm->Disconnect());
    EXPECT_EQ(comm->TorviIP(), "");
    EXPECT_EQ(comm->LastData(), "");
    EXPECT_EQ(comm->LastIP(), "");
    EXPECT_EQ(comm->LastPort(), 0);
    EXPECT_FALSE(comm->Socket().Active());
    EXPECT_FALSE(comm->Socket().HasBinding());
    EXPECT_EQ(comm->TorviNAD(), 42);
    // The IP is set again because Disconnect cleared it, and the next ping should go to the peer
    // directly.
    comm->SetTorviIP("127.0.0.7");
    // The ping opens the socket again without an explicit Open.
    EXPECT_TRUE(comm->Ping());
    EXPECT_TRUE(comm->Socket().Active());
    // After Close the socket is inactive too, and the following ping again reopens it.
    comm->Close();
    EXPECT_FALSE(comm->Socket().Active());
    EXPECT_TRUE(comm->Ping());
}

TEST_F(CommunicatorTest, OpenSelectsTheAdapterAndBindsToItsAddress) {
    // Opening an unknown adapter fails and leaves the socket inactive.
    EXPECT_FALSE(comm->Open("no-such-adapter"));
    EXPECT_FALSE(comm->Socket().Active());
    ASSERT_TRUE(comm->Open("lo"));
    EXPECT_EQ(comm->EthAdapter().ID(), "lo");
    EXPECT_EQ(comm->EthAdapter().BroadcastAddress(), "127.255.255.255");
    std::string ip;
    int port = 0;
    ASSERT_TRUE(comm->Socket().LocalBinding(ip, port));
    EXPECT_EQ(ip, "127.0.0.1");
    EXPECT_NE(port, 0);
}

// -- the receive path
// -----------------------------------------------------------------------------------------

TEST_F(CommunicatorTest, FrameSplitOverTwoDatagramsIsJoinedAndBytesBeforeItsStartAreDropped) {
    auto& controller = AddPeer("127.0.0.7", 42, false);
    const Bytes answer = ReplyFrame(42, 1, md_ACK, mt_COMMAND, {0xDE, 0xAD, 0xBE, 0xEF, 0x00, 0x55});
    controller.SetScript([&](const TestPeer::Request&, std::size_t) {
        Bytes first = {0x01, 0x5A, 0xA5, 0x5F}; // noise, also an "AA55" that is not at a byte boundary
        // The first datagram carries the noise and the first 9 bytes of the frame; the second
        // brings the rest one pump call later. The frame is therefore whole only after both are
        // read.
        first.insert(first.end(), answer.begin(), answer.begin() + 9);
        const Bytes second(answer.begin() + 9, answer.end());
        return std::vector<TestPeer::Datagram>{{first, 0}, {second, 1}};
    });
    comm->SetTorviNAD(42);
    comm->SetTorviIP("127.0.0.7");
    comm->SetNoRetires(0);
    ASSERT_TRUE(comm->Ping());
    // LastData holds only the payload in hex, while LastAnswer holds the whole frame without the
    // leading noise.
    EXPECT_EQ(comm->LastData(), "DEADBEEF0055");
    EXPECT_EQ(comm->LastAnswer(), BytesToHex(answer));
    EXPECT_EQ(comm->LastIP(), "127.0.0.7");
    EXPECT_EQ(comm->LastPort(), 8442);
    EXPECT_EQ(comm->SenderNAD(), 42);
    // ReceiverNAD is the receiver address written into the reply frame, and HostIP the local
    // address the socket is bound to.
    EXPECT_EQ(comm->ReceiverNAD(), 1);
    EXPECT_EQ(comm->HostIP(), "127.0.0.1");
}

TEST_F(CommunicatorTest, BadDatagramsNeverCompleteARequestAndTheNextAttemptStillSucceeds) {
    auto& controller = AddPeer("127.0.0.7", 42, false);
    const Bytes good = ReplyFrame(42, 1, md_ACK, mt_COMMAND, {0x42});
    Bytes badChecksum = good;
    // Flipping every bit of one byte keeps the frame's length but stops it from validating.
    badChecksum[14] ^= 0xFF;
    Bytes lengthTooLarge = good;
    lengthTooLarge[2] = 0x01;
    lengthTooLarge[3] = 0x04; // L = 1025
    // Bytes that change with every position and wrap every 256 bytes.
    Bytes garbage(8192);
    for (std::size_t i = 0; i < garbage.size(); ++i)
        garbage[i] = static_cast<std::uint8_t>(i * 7 + 3);
    // 4096 repetitions of the pair, 8192 bytes in all.
    Bytes magicFlood;
    for (int i = 0; i < 4096; ++i)
        magicFlood.insert(magicFlood.end(), {0xAA, 0x55});
    // An empty datagram, the patterned bytes, the repeated pair, the first 10 bytes of the good
    // frame, the broken frame, the oversized length and 20000 bytes of one value.
    const std::vector<Bytes> junk = {
        {},          garbage,        magicFlood,        Bytes(good.begin(), good.begin() + 10),
        badChecksum, lengthTooLarge, Bytes(20000, 0xAA)};
    for (std::size_t j = 0; j < junk.size(); ++j) {
        SCOPED_TRACE(j);
        // The first attempt gets the junk and then a good answer (which the junk ahead of it may block);
        // the second attempt gets a good answer alone.
        controller.SetScript([&](const TestPeer::Request&, std::size_t index) {
            std::vector<TestPeer::Datagram> out;
            // index counts request datagrams at the peer: even ones get the junk before the good
            // answer, odd ones the good answer alone.
            if (index % 2 == 0)
                out.push_back({junk[j]});
            out.push_back({good});
            return out;
        });
        controller.requests.clear();
        comm->SetTorviNAD(42);
        comm->SetTorviIP("127.0.0.7");
        comm->SetNoRetires(1);
        // With one retry, the ping must succeed even when the junk keeps its first attempt from
        // completing.
        EXPECT_TRUE(comm->Ping());
        EXPECT_EQ(comm->LastData(), "42");
        EXPECT_EQ(comm->LastErrorCode(), ecNone);
    }
}

TEST_F(CommunicatorTest, FloodOfAnswersCompletesOnlyItsOwnRequest) {
    auto& controller = AddPeer("127.0.0.7", 42, false);
    // Every request is answered 100 times, each answer carrying the request's sequence number. The answers
    // to a request and those to the one before it, all unread, still fit into the socket's receive queue
    // (about 256 small datagrams by default), so none of a request's own answers is lost however slowly
    // the listener reads.
    controller.SetScript([](const TestPeer::Request&, std::size_t index) {
        std::vector<TestPeer::Datagram> out;
        for (int i = 0; i < 100; ++i)
            out.push_back({ReplyFrame(42, 1, md_ACK, mt_COMMAND, {static_cast<std::uint8_t>(index)}), i % 3});
        return out;
    });
    comm->SetTorviNAD(42);
    comm->SetTorviIP("127.0.0.7");
    comm->SetNoRetires(0);
    // With no retries each ping sends one datagram, so the i-th ping is datagram i and its own
    // answers carry i.
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(comm->Ping());
        // LastData must be this ping's number, which shows that no leftover answer from the
        // previous ping completed it.
        EXPECT_EQ(comm->LastData(), BytesToHex(std::vector<std::uint8_t>{static_cast<std::uint8_t>(i)}));
    }
}

// An answer belongs to the request it completes: a controller that answers twice, or too late, never
// completes a later request with an answer to an earlier one.
TEST_F(CommunicatorTest, LateAndDuplicateAnswersNeverCompleteALaterRequest) {
    auto& controller = AddPeer("127.0.0.7", 42, false);
    // Request datagrams are numbered by their arrival; every answer carries the number of the datagram it
    // answers. Odd datagrams are answered twice, every third one only after the reply time is over.
    controller.SetScript([](const TestPeer::Request&, std::size_t index) {
        const Bytes answer = ReplyFrame(42, 1, md_ACK, mt_COMMAND, {static_cast<std::uint8_t>(index)});
        std::vector<TestPeer::Datagram> out;
        // Datagrams 0, 3, 6 and so on are held back 60 pump calls, more than the 40 ms reply time.
        // Odd ones get a second copy one pump call after the first.
        const int delay = index % 3 == 0 ? 60 : 0;
        out.push_back({answer, delay});
        if (index % 2 == 1)
            out.push_back({answer, delay + 1});
        return out;
    });
    comm->SetTorviNAD(42);
    comm->SetTorviIP("127.0.0.7");
    comm->SetNoRetires(1);
    // Each pass of a wait pumps once and moves the clock at most one millisecond: an answer held back for 60
    // pump calls misses its attempt of 40 ms (or, while the clock stands still for other datagrams under
    // way, comes in time, which the checks allow as well).
    comm->SetWaitTime(40);
    int succeeded = 0;
    for (int request = 0; request < 30; ++request) {
        // Number of the first datagram this ping will send; every datagram from here on belongs to
        // it.
        const std::size_t firstDatagram = controller.requests.size();
        const bool ok = comm->Ping();
        // Lets the peer deliver what is still scheduled from this ping before the next one starts.
        controller.Serve();
        std::string ip;
        int port = 0;
        // The binding is read each round because the answer must belong to a request sent from
        // this ping's port.
        ASSERT_TRUE(comm->Socket().LocalBinding(ip, port));
        if (!ok)
            continue;
        ++succeeded;
        const auto data = HexToBytes(comm->LastData());
        ASSERT_EQ(data.size(), 1u);
        // The answered datagram is one of this request's attempts, sent from this request's socket.
        ASSERT_GE(data[0], firstDatagram);
        ASSERT_LT(data[0], controller.requests.size());
        EXPECT_EQ(controller.requests[data[0]].fromPort, port);
    }
    // Pings whose datagrams are all held back fail, so not every ping succeeds. More than 10 of 30
    // confirms that answers do get through.
    EXPECT_GT(succeeded, 10);
}

TEST_F(CommunicatorTest, EventsReportDatagramsAndAcceptedFramesToTheProgram) {
    auto& controller = AddPeer("127.0.0.7", 42, false);
    controller.SetScript([](const TestPeer::Request&, std::size_t) {
        // Sends a frame to address 9 at once, a one-byte datagram one pump call later, and a frame
        // to address 1 after two.
        return std::vector<TestPeer::Datagram>{{ReplyFrame(42, 9, md_ACK, mt_COMMAND, {0x01})},
                                               {{0x00}, 1},
                                               {ReplyFrame(42, 1, md_ACK, mt_COMMAND, {0x02}), 2}};
    });
    // The atomic and the mutex are there because the handlers are called by the listener, not only
    // by this thread.
    std::atomic<int> received{0};
    std::mutex lock;
    std::vector<std::string> frames;
    comm->SetOnRecieve([&] { ++received; });
    comm->SetOnABusRead([&](const std::string& ip, int port, int from, int to, TMessageDirection dir,
                            TMessageType type, const std::string& message, const std::string& data) {
        std::lock_guard guard(lock);
        frames.push_back(ip + ":" + std::to_string(port) + " " + std::to_string(from) + "->" +
                         std::to_string(to) + " " + std::to_string(dir) + "/" + std::to_string(type) + " " +
                         data + " " + std::to_string(message.size()));
    });
    comm->SetTorviNAD(42);
    comm->SetTorviIP("127.0.0.7");
    comm->SetNoRetires(0);
    // The frame to network address 9 completes the wait (any accepted frame does) but is not reported.
    ASSERT_TRUE(comm->Ping());
    EXPECT_EQ(comm->LastData(), "01");
    EXPECT_EQ(comm->ReceiverNAD(), 9);
    // The next request's frame to the program is reported.
    controller.AnswerWith({0x07});
    ASSERT_TRUE(comm->Ping());
    comm->Close(); // the listener has delivered everything it read
    std::lock_guard guard(lock);
    // Exactly one frame is reported: the answer to the second ping, with sender 42, receiver 1,
    // the numeric direction and type, data 07 and a message 34 characters long.
    EXPECT_EQ(frames, (std::vector<std::string>{"127.0.0.7:8442 42->1 1/0 07 34"}));
    // received counts datagrams read, at least one answer per ping.
    EXPECT_GE(received.load(), 2);
}

// -- properties and helpers
// -----------------------------------------------------------------------------------

TEST(CommunicatorProperties, StaticAddressGivesAddressAndPort) {
    // The name lookup is replaced by one that knows only plc.example, with the first two entries
    // left null. previous keeps the real platform so it can be restored at the end.
    const TAdapterPlatform previous =
        SetAdapterPlatform({nullptr, nullptr, [](const std::string& name) {
                                return name == "plc.example"
                                           ? std::vector<std::string>{"127.0.0.8", "127.0.0.9"}
                                           : std::vector<std::string>{};
                            }});
    struct Case {
        std::string text;
        std::string ip;
        int port;
    };
    const Case cases[] = {
        {"127.0.0.5", "127.0.0.5", 8442},
        {"127.0.0.5:9000", "127.0.0.5", 9000},
        {"127.0.0.5:-3", "127.0.0.5", 8442},
        {"127.0.0.5:abc", "127.0.0.5:abc", 8442},
        {"127.0.0.5:1:2", "127.0.0.5:1:2", 8442},
        {"plc.example:700", "127.0.0.9", 700},
        {"unknown.example", "", 8442},
        {"", "", 8442},
    };
    TCommunicator comm;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Setting the port to 1 first shows that a static address without a port resets it to
        // 8442.
        comm.SetTorviPort(1);
        comm.SetTorviStaticIP(c.text);
        EXPECT_EQ(comm.TorviStaticIP(), c.text);
        EXPECT_EQ(comm.TorviIP(), c.ip);
        EXPECT_EQ(comm.TorviPort(), c.port);
    }
    SetAdapterPlatform(previous);
}

TEST(CommunicatorProperties, DefaultsOfANewCommunicator) {
    TCommunicator comm;
    EXPECT_EQ(comm.TorviNAD(), -1);
    EXPECT_EQ(comm.TorviIP(), "");
    EXPECT_EQ(comm.TorviPort(), 8442);
    EXPECT_EQ(comm.WaitTime(), 500);
    EXPECT_EQ(comm.NoRetires(), 3);
    EXPECT_EQ(comm.Port(), 0);
    EXPECT_EQ(comm.CommState(), csREADY);
    EXPECT_EQ(comm.LastErrorCode(), ecNone);
    EXPECT_EQ(comm.ResponseErrorCode(), md_REQ);
    EXPECT_FALSE(comm.DirectConnection());
    EXPECT_FALSE(comm.LogToFile());
    EXPECT_FALSE(comm.Socket().Active());
    EXPECT_FALSE(comm.Socket().HasBinding());
    EXPECT_EQ(comm.TransferDate(), 0);
    EXPECT_EQ(comm.PasswordCRC(), 0);
    // Only the file name of the default log path is fixed; its folder is not checked.
    EXPECT_EQ(std::filesystem::path(comm.LogFileName()).filename(), "a-bus.log");
}

TEST(CommunicatorProperties, ProgressIsTheShareOfTheTotalRoundedHalfToEven) {
    struct Case {
        std::uint32_t step, steps, total, expected;
    };
    // Expected values are step * total / steps rounded half to even: 1/3 of 1000 is 333.3, giving
    // 333; 2/3 is 666.7, giving 667; 1/4 of 2 is 0.5, giving 0; 3/4 of 2 is 1.5, giving 2. With
    // steps 0 the full total is reported. 5/5 of 4000000000 must stay exact although the product
    // exceeds 32 bits.
    const Case cases[] = {{0, 0, 777, 777}, {1, 3, 1000, 333}, {2, 3, 1000, 667},
                          {1, 4, 2, 0},     {3, 4, 2, 2},      {5, 5, 4000000000u, 4000000000u}};
    TCommunicator comm;
    std::uint32_t progress = 0, maximum = 0;
    comm.SetOnProgress([&](std::uint32_t p, std::uint32_t m, bool&) {
        progress = p;
        maximum = m;
    });
    for (const auto& c : cases) {
        bool cancel = false;
        test::CommTestAccess::DoProgress(comm, c.step, c.steps, c.total, cancel);
        EXPECT_EQ(progress, c.expected) << c.step << "/" << c.steps << " of " << c.total;
        EXPECT_EQ(maximum, c.total);
    }
    // CheckCancel repeats the last report.
    progress = maximum = 0;
    bool cancel = false;
    // CheckCancel reports again the values of the final case above.
    test::CommTestAccess::CheckCancel(comm, cancel);
    EXPECT_EQ(progress, 4000000000u);
    EXPECT_EQ(maximum, 4000000000u);
}

TEST_F(CommunicatorTest, PasswordCheckValueComesFromTheAnswersData) {
    auto& controller = AddPeer("127.0.0.7", 42, false);
    comm->SetTorviNAD(42);
    comm->SetTorviIP("127.0.0.7");
    comm->SetNoRetires(0);
    struct Case {
        Bytes data;
        bool result;
        std::uint16_t crc;
    };
    // The two data bytes are read low byte first, so 34 12 gives 0x1234. No data gives true with
    // 0, and three bytes give false and leave crc at 0x5555.
    const Case cases[] = {{{0x34, 0x12}, true, 0x1234}, {{}, true, 0}, {{0x01, 0x02, 0x03}, false, 0x5555}};
    for (const auto& c : cases) {
        controller.AnswerWith(c.data);
        std::uint16_t crc = 0x5555;
        EXPECT_EQ(comm->GetTorviPasswordCRC(crc), c.result);
        EXPECT_EQ(crc, c.crc);
    }
    // Without an answer the call fails and leaves crc untouched.
    controller.Silent();
    std::uint16_t crc = 0x5555;
    EXPECT_FALSE(comm->GetTorviPasswordCRC(crc));
    EXPECT_EQ(crc, 0x5555);
}

// -- the A-bus log ------------------------------------------------------------------------------------------

TEST_F(CommunicatorTest, LogHasOneTimeStampedLinePerDatagramAndIsAppendedTo) {
    auto& controller = AddPeer("127.0.0.7", 42, false);
    const Bytes answer = ReplyFrame(42, 1, md_ACK, mt_COMMAND, {0x0F});
    controller.SetScript(
        [&](const TestPeer::Request&, std::size_t) { return std::vector<TestPeer::Datagram>{{answer}}; });
    comm->SetTorviNAD(42);
    comm->SetTorviIP("127.0.0.7");
    comm->SetNoRetires(0);

    ASSERT_TRUE(comm->Ping()); // log off: nothing written
    EXPECT_FALSE(std::filesystem::exists(folder / "a-bus.log"));

    comm->SetLogToFile(true);
    ASSERT_TRUE(comm->Ping());
    ASSERT_TRUE(comm->Ping());
    comm->Close(); // the Rx lines are written by the listener

    std::string local;
    // Groups 1 to 7 are the time stamp to the millisecond, 8 the direction, 9 to 12 the source and
    // destination IP and port, and 13 the datagram in upper-case hex. The closing carriage return
    // is one getline leaves in place.
    const std::regex line(
        R"((\d{4})-(\d{2})-(\d{2}) (\d{2}):(\d{2}):(\d{2})\.(\d{3}) )"
        R"((Tx|Rx) \((\d+\.\d+\.\d+\.\d+):(\d+)->(\d+\.\d+\.\d+\.\d+):(\d+)\): ([0-9A-F]*)\r)");
    const auto lines = LogLines();
    // The two logged pings give four lines, Tx then Rx for each. The file is appended to between
    // pings, not rewritten.
    ASSERT_EQ(lines.size(), 4u);
    const char* directions[] = {"Tx", "Rx", "Tx", "Rx"};
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i]);
        std::smatch m;
        ASSERT_TRUE(std::regex_match(lines[i], m, line));
        EXPECT_EQ(m[8], directions[i]);
        if (m[8] == "Tx") {
            EXPECT_EQ(m[9], "127.0.0.1");
            EXPECT_EQ(m[11], "127.0.0.7");
            EXPECT_EQ(m[12], "8442");
            EXPECT_EQ(m[13], BytesToHex(PingFrame(42)));
            // The local port from the Tx line is kept so the following Rx line can be checked
            // against it.
            local = m[10];
        } else {
            EXPECT_EQ(m[9], "127.0.0.7");
            EXPECT_EQ(m[10], "8442");
            EXPECT_EQ(m[11], "127.0.0.1");
            EXPECT_EQ(m[12], local); // to the port the request went out from
            EXPECT_EQ(m[13], BytesToHex(answer));
        }
    }
}

TEST(CommunicatorLog, AFolderThatCannotBeWrittenLosesTheLineQuietly) {
    TCommunicator comm;
    comm.SetLogFileName("/nonexistent-folder/for/sure/a-bus.log");
    comm.SetLogToFile(true);
    // Writes one line directly through the test access. The folder does not exist, so the line is
    // lost, and the check is only that nothing throws and no file appears.
    test::CommTestAccess::Log(comm, "Tx (a:1->b:2): 00"); // no throw, no crash
    EXPECT_FALSE(std::filesystem::exists("/nonexistent-folder/for/sure/a-bus.log"));
}

} // namespace
} // namespace torvi
