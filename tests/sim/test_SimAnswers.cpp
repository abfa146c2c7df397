// How simulated controllers answer over UDP: status and presence, discovery, password, unknown commands,
// loader and kernel, program start and stop, and each transport fault.

#include "SimTestFixture.h"

#include <chrono>
#include <optional>
#include <set>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

using namespace torvi;
using namespace torvi::sim;
using namespace torvi::sim::test;

namespace {

SimControllerConfig Small(std::uint32_t NAD) {
    SimControllerConfig C;
    C.NAD = NAD;
    C.Address = "127.0.0." + std::to_string(NAD);
    C.KernelSize = 64 * 1024;
    C.ProgramCodeSize = 8 * 1024;
    C.VariableCount = 20;
    C.Seed = NAD;
    return C;
}

class Answers : public SimOverUdp {
protected:
    // A request that every test leaves unfaulted; its answer (24 bytes) marks the end of what the
    // controller sent before it, since one controller answers in the order of arrival.
    void ExpectNothingBeforeProbe(const std::string& IP, std::uint32_t NAD) {
        // The loader header read is used as the probe because no fault in this file lists it in
        // Commands, so its answer always comes. It goes to the given NAD, which is the serial
        // while the loader runs.
        Client.Send(IP, NAD, cmdReadLoaderHeader);
        const auto D = Client.Receive();
        ASSERT_TRUE(D);
        const auto A = ParseAnswer(*D);
        ASSERT_TRUE(A);
        // A two-byte status answer or a refusal that arrived ahead of the probe's answer has a
        // different size and fails here.
        EXPECT_EQ(A->Data.size(), sizeof(TLoaderHeader)) << "something arrived before the probe's answer";
    }
    // Controller 5, started and then given the faults.
    SimController& StartFaulty(const SimFaults& F) {
        // The controller is started before the faults are set, so the faults cover only requests
        // sent after this.
        SimController& Ctl = Start(Small(5));
        Ctl.SetFaults(F);
        return Ctl;
    }
    // The first two datagrams that come back after one request to controller 5; nothing when fewer come.
    std::optional<std::pair<Datagram, Datagram>> TwoDatagramsFor(std::uint8_t Command) {
        // Each Receive waits up to PatienceMs. If the second datagram never comes, the result is
        // nullopt only after about five seconds.
        Client.Send("127.0.0.5", 5, Command);
        auto A = Client.Receive();
        auto B = Client.Receive();
        if (!A || !B)
            return std::nullopt;
        return std::make_pair(std::move(*A), std::move(*B));
    }
};

TEST_F(Answers, StatusHeadersAndPing) {
    Start(Small(5));
    // A fresh controller with a program answers the status as kernel running, from NAD 5 to the
    // host's NAD 1, and from its own address.
    const auto Status = Client.Request("127.0.0.5", 5, cmdReadStatus);
    ASSERT_TRUE(Status);
    EXPECT_EQ(Status->Dir, md_ACK);
    EXPECT_EQ(Status->Type, mt_COMMAND);
    EXPECT_EQ(Status->From, 5u);
    EXPECT_EQ(Status->To, 1u);
    EXPECT_EQ(Status->FromIP, "127.0.0.5");
    EXPECT_EQ(Status->Data, (Bytes{simKernel, simRun}));

    const Bytes Loader = Client.Ack("127.0.0.5", 5, cmdReadLoaderHeader);
    ASSERT_EQ(Loader.size(), sizeof(TLoaderHeader));
    TLoaderHeader L{};
    HeaderFromBytes(L, Loader.data(), Loader.size());
    // The serial read here is the one the loader test uses as its NAD.
    EXPECT_EQ(L.serial, 800005);

    EXPECT_TRUE(Client.Ack("127.0.0.5", 5, cmdPing).empty()); // no password, no check value
}

TEST_F(Answers, DiscoveryIsAnsweredByEveryControllerFromItsOwnAddress) {
    for (std::uint32_t NAD : {21u, 22u, 23u})
        Sim.Add(Small(NAD));
    Started();
    // NAD 0 to the loopback broadcast address is discovery. The three answers may come in any
    // order, so they are compared as a set of (NAD, sender address) pairs.
    Client.Send("127.255.255.255", 0, cmdPing);
    std::set<std::pair<std::uint32_t, std::string>> Seen;
    for (int i = 0; i < 3; ++i) {
        const auto D = Client.Receive();
        ASSERT_TRUE(D);
        const auto A = ParseAnswer(*D);
        ASSERT_TRUE(A);
        EXPECT_EQ(A->Dir, md_ACK);
        EXPECT_EQ(A->To, 1u);
        Seen.insert({A->From, A->FromIP});
    }
    EXPECT_EQ(Seen, (std::set<std::pair<std::uint32_t, std::string>>{
                        {21, "127.0.0.21"}, {22, "127.0.0.22"}, {23, "127.0.0.23"}}));

    // A broadcast request to one NAD is answered by that controller alone.
    Client.Send("127.255.255.255", 22, cmdReadStatus);
    // Only controller 22 may answer. The others see the datagram but send nothing, so their
    // counters are checked instead of the socket.
    const auto D = Client.Receive();
    ASSERT_TRUE(D);
    EXPECT_EQ(D->FromIP, "127.0.0.22");
    for (std::uint32_t NAD : {21u, 23u}) {
        const SimController& Other = *Sim.Find(NAD);
        // Polls for up to 5000 × 1 ms, about five seconds, until the controller has counted both
        // datagrams: the discovery ping and this request.
        for (int Spin = 0; Other.Counters().Datagrams < 2 && Spin < 5000; ++Spin)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(Other.Counters().Datagrams, 2u) << NAD;
        EXPECT_EQ(Other.Counters().Answers, 1u) << NAD; // the discovery answer only
    }
}

TEST_F(Answers, PasswordCheckValue) {
    SimControllerConfig C = Small(6);
    C.Password = "Geheim";
    Start(C);
    // Bad differs from the password only in the case of its first letter, and the cases below
    // expect it to be refused.
    const std::uint16_t Good = PasswordHash("Geheim");
    const std::uint16_t Bad = PasswordHash("geheim");
    const struct Case {
        const char* Name;
        std::uint32_t NAD;
        std::uint8_t Command;
        std::uint16_t Password;
        TMessageDirection Expected;
    } Cases[] = {
        {"status without password", 6, cmdReadStatus, 0, md_BADPASS},
        {"status with a wrong one", 6, cmdReadStatus, Bad, md_BADPASS},
        {"status with the right one", 6, cmdReadStatus, Good, md_ACK},
        {"code read without password", 6, cmdReadCode, 0, md_BADPASS},
        {"ping without password", 6, cmdPing, 0, md_ACK},
        {"discovery without password", 0, cmdPing, 0, md_ACK},
    };
    for (const Case& K : Cases) {
        // The code read carries data, built as the two 16-bit values 0x100 and 16. The other
        // commands carry none.
        const Bytes Data = K.Command == cmdReadCode ? U16({0x100, 16}) : Bytes{};
        const auto A = Client.Request("127.0.0.6", K.NAD, K.Command, Data, K.Password);
        ASSERT_TRUE(A) << K.Name;
        EXPECT_EQ(A->Dir, K.Expected) << K.Name;
        if (K.Command == cmdPing) {
            // Each ping answer carries the check value of the right password, even when the
            // request had none.
            EXPECT_EQ(A->Data, U16({Good})) << K.Name << ": the ping carries the controller's check value";
        }
    }
    // Three cases in the table expect md_BADPASS, so the controller counts three refusals.
    EXPECT_EQ(Sim.Find(6)->Counters().PasswordRefusals, 3u);
}

TEST_F(Answers, PingCanBeCheckedAndCanOmitTheCheckValue) {
    SimControllerConfig C = Small(7);
    C.Password = "x";
    C.PingChecksPassword = true;
    C.PingCarriesPassword = false;
    Start(C);
    // With PingChecksPassword set, a ping to the NAD without the password is refused.
    EXPECT_EQ(Client.Request("127.0.0.7", 7, cmdPing)->Dir, md_BADPASS);
    // With PingCarriesPassword off, even an accepted ping answers with empty data.
    EXPECT_TRUE(Client.Ack("127.0.0.7", 7, cmdPing, {}, PasswordHash("x")).empty());
    EXPECT_TRUE(Client.Ack("127.0.0.7", 0, cmdPing).empty()); // discovery stays open
}

TEST_F(Answers, UnknownCommandsAreRefused) {
    Start(Small(5));
    // Each of these command numbers is expected to be refused with md_BADCMD and no data.
    for (std::uint8_t Command : {std::uint8_t{2}, std::uint8_t{20}, std::uint8_t{99}, std::uint8_t{255}}) {
        const auto A = Client.Request("127.0.0.5", 5, Command);
        ASSERT_TRUE(A) << int{Command};
        EXPECT_EQ(A->Dir, md_BADCMD) << int{Command};
        EXPECT_TRUE(A->Data.empty());
    }
}

TEST_F(Answers, OtherNADsAndNonRequestsAreIgnored) {
    Start(Small(5));
    // Four inputs the controller must not answer: another NAD, NAD 0 with a command other than
    // ping, a short raw datagram, and a reply frame instead of a request.
    Client.Send("127.0.0.5", 6, cmdReadStatus);
    Client.Send("127.0.0.5", 0, cmdReadStatus); // only pings discover
    Client.SendRaw("127.0.0.5", Bytes{0xAA, 0x55, 0x05, 0x00});
    Bytes Reply = BuildReplyFrame(1, 5, md_ACK, mt_COMMAND, Bytes{16, 0, 0});
    Client.SendRaw("127.0.0.5", Reply);
    // An answer to any of them would arrive ahead of the probe's answer and fail its size check.
    ExpectNothingBeforeProbe("127.0.0.5", 5);
}

TEST_F(Answers, LoaderAnswersToItsSerialAndKernelStartsAgain) {
    Start(Small(5));
    const std::uint32_t Serial = 800005;
    EXPECT_TRUE(Client.Ack("127.0.0.5", 5, cmdStartLoader).empty());
    // Once the loader runs, the controller answers to its serial as NAD.
    ExpectNothingBeforeProbe("127.0.0.5", Serial);
    Client.Send("127.0.0.5", 5, cmdReadStatus); // the NAD is gone while the loader runs
    ExpectNothingBeforeProbe("127.0.0.5", Serial);
    // In the loader the status reads loader with no program state.
    EXPECT_EQ(Client.Ack("127.0.0.5", Serial, cmdReadStatus), (Bytes{simLoader, simNone}));
    // Each kernel-only command sent to the loader is refused with md_NOKERN.
    for (std::uint8_t KernelOnly : {cmdReadKernelHeader, cmdReadRandom, cmdStartPLC, cmdDataInit})
        EXPECT_EQ(Client.Request("127.0.0.5", Serial, KernelOnly)->Dir, md_NOKERN) << int{KernelOnly};
    // Discovery now reports the serial as the sender's NAD.
    const auto Discovered = Client.Request("127.255.255.255", 0, cmdPing);
    ASSERT_TRUE(Discovered);
    EXPECT_EQ(Discovered->From, Serial);

    EXPECT_TRUE(Client.Ack("127.0.0.5", Serial, cmdStartKernel).empty());
    EXPECT_EQ(Client.Ack("127.0.0.5", 5, cmdReadStatus), (Bytes{simKernel, simRun}));
    // One start is counted at power-up and one after cmdStartKernel, giving two.
    EXPECT_EQ(Sim.Find(5)->Counters().KernelStarts, 2u); // at power-up and now
}

TEST_F(Answers, ProgramStartsAndStops) {
    Start(Small(5));
    EXPECT_TRUE(Client.Ack("127.0.0.5", 5, cmdStopPLC).empty());
    EXPECT_EQ(Client.Ack("127.0.0.5", 5, cmdReadStatus), (Bytes{simKernel, simStop}));
    EXPECT_TRUE(Client.Ack("127.0.0.5", 5, cmdStartPLC).empty());
    EXPECT_EQ(Client.Ack("127.0.0.5", 5, cmdReadStatus), (Bytes{simKernel, simRun}));
}

TEST_F(Answers, ControllerWithoutProgram) {
    SimControllerConfig C = Small(5);
    C.HasProgram = false;
    Start(C);
    EXPECT_EQ(Client.Ack("127.0.0.5", 5, cmdReadStatus), (Bytes{simKernel, simNoValidProgram}));
    // Without a program, starting it is refused with md_NOPRG instead of acknowledged.
    EXPECT_EQ(Client.Request("127.0.0.5", 5, cmdStartPLC)->Dir, md_NOPRG);
}

TEST_F(Answers, IEXMessagesComeBackAsTheyWent) {
    Start(Small(5));
    const Bytes Message = {3, 0, 'a', 'b', 'c'};
    EXPECT_EQ(Client.Ack("127.0.0.5", 5, cmdIEX_Messages, Message), Message);
    // The same layout with a leading value of 9 but only one byte after it is refused as a bad
    // parameter.
    EXPECT_EQ(Client.Request("127.0.0.5", 5, cmdIEX_Messages, Bytes{9, 0, 'a'})->Dir, md_BADPARA);
}

// --- transport faults ---

TEST_F(Answers, SilentControllerAnswersNothing) {
    SimFaults F;
    F.Silent = true;
    // Silence covers only status and ping, so both requests stay unanswered while the probe is
    // still answered.
    F.Commands = {cmdReadStatus, cmdPing};
    StartFaulty(F);
    Client.Send("127.0.0.5", 5, cmdReadStatus);
    Client.Send("127.0.0.5", 0, cmdPing);
    ExpectNothingBeforeProbe("127.0.0.5", 5);
}

TEST_F(Answers, DroppedShareIsEvenlySpread) {
    SimFaults F;
    F.DropShare = 0.5;
    // Half of the status requests are dropped. The test expects exactly 3 of 6 answered, so the
    // drops follow an even pattern rather than chance.
    F.Commands = {cmdReadStatus};
    const SimController& Ctl = StartFaulty(F);
    int Answered = 0;
    for (int i = 0; i < 6; ++i) {
        Client.Send("127.0.0.5", 5, cmdReadStatus);
        // A probe follows each status request. If the status was dropped, the first datagram is
        // the probe's answer.
        Client.Send("127.0.0.5", 5, cmdReadLoaderHeader);
        const auto First = ParseAnswer(*Client.Receive());
        ASSERT_TRUE(First);
        // Two data bytes mean the status answer came. The probe's answer then follows and is taken
        // off the socket so the next round starts empty.
        if (First->Data.size() == 2) {
            ++Answered;
            ASSERT_TRUE(Client.Receive()); // the probe's answer
        }
    }
    EXPECT_EQ(Answered, 3);
    EXPECT_EQ(Ctl.Counters().Dropped, 3u);
}

// An answer held back (each one DelayMs, or the late share LateMs) is overtaken by the answers to later
// requests, and leaves once its time is over, not before. Held back for an hour it is overtaken however
// slowly this machine runs (the simulator drops it when it stops); held back for 60 ms it comes.
TEST_F(Answers, DelayedAndLateAnswersArriveAfterLaterOnes) {
    SimController& Ctl = Start(Small(5));
    for (const bool Late : {false, true}) {
        // 3600 × 1000 ms is one hour, which will never pass during the test. 60 ms is short enough
        // to wait for.
        for (const int HoldMs : {3600 * 1000, 60}) {
            SimFaults F;
            F.Commands = {cmdReadStatus};
            if (Late) {
                // A late share of 1 makes every status answer late.
                F.LateShare = 1;
                F.LateMs = HoldMs;
            } else {
                F.DelayMs = HoldMs;
            }
            Ctl.SetFaults(F);
            const auto Sent = std::chrono::steady_clock::now();
            Client.Send("127.0.0.5", 5, cmdReadStatus);
            // For the long hold, the probe's answer must come first while the status answer stays
            // held.
            if (HoldMs > 60) {
                Client.Send("127.0.0.5", 5, cmdReadLoaderHeader);
                const auto First = Client.Receive();
                ASSERT_TRUE(First) << Late;
                const auto A = ParseAnswer(*First);
                ASSERT_TRUE(A) << Late;
                EXPECT_EQ(A->Data.size(), sizeof(TLoaderHeader)) << Late;
            } else {
                // For the short hold, the held status answer is the next datagram, and it must
                // arrive no earlier than 60 ms after sending.
                const auto Held = Client.Receive();
                ASSERT_TRUE(Held) << Late;
                EXPECT_GE(std::chrono::steady_clock::now() - Sent, std::chrono::milliseconds(HoldMs)) << Late;
                const auto A = ParseAnswer(*Held);
                ASSERT_TRUE(A) << Late;
                EXPECT_EQ(A->Data, (Bytes{simKernel, simRun})) << Late;
            }
        }
    }
}

TEST_F(Answers, StopDropsWaitingAnswersAndAStartServesAgain) {
    SimController& Ctl = Start(Small(5));
    SimFaults F;
    F.Commands = {cmdReadStatus};
    // The 500 ms hold keeps the status answer queued while the probe is answered and the simulator
    // is stopped.
    F.DelayMs = 500;
    Ctl.SetFaults(F);
    const auto Sent = std::chrono::steady_clock::now();
    Client.Send("127.0.0.5", 5, cmdReadStatus);
    // The controller answers in the order of arrival: once this answer is here, the status answer waits.
    ASSERT_EQ(Client.Ack("127.0.0.5", 5, cmdReadLoaderHeader).size(), sizeof(TLoaderHeader));
    Sim.Stop();
    // The status answer was still held back at the stop, unless this machine took longer than the hold to get
    // there: then it may have left before.
    const bool HeldAtStop = std::chrono::steady_clock::now() - Sent < std::chrono::milliseconds(F.DelayMs);
    EXPECT_FALSE(Sim.Running());
    Client.Send("127.0.0.5", 5, cmdReadLoaderHeader);
    // Nothing comes, also once the hold is over.
    const auto Came = Client.Receive(F.DelayMs + 400);
    // In that case one status answer sent before the stop is accepted, but nothing may follow it.
    if (Came && !HeldAtStop) {
        const auto A = ParseAnswer(*Came);
        EXPECT_TRUE(A && A->Data == (Bytes{simKernel, simRun}))
            << "an answer left after the simulator stopped";
        EXPECT_FALSE(Client.Receive(400)) << "an answer left after the simulator stopped";
    } else {
        EXPECT_FALSE(Came) << "an answer left after the simulator stopped";
    }

    // The faults are cleared before the restart, so the status request below is answered at once.
    Ctl.SetFaults({});
    Started();
    EXPECT_TRUE(Sim.Running());
    EXPECT_EQ(Client.Ack("127.0.0.5", 5, cmdReadStatus), (Bytes{simKernel, simRun}));
}

TEST_F(Answers, AnswerTwice) {
    SimFaults F;
    F.TwiceShare = 1;
    // Every answer is sent twice, 5 ms apart, and both copies must be identical and valid frames.
    F.TwiceGapMs = 5;
    StartFaulty(F);
    const auto Got = TwoDatagramsFor(cmdReadStatus);
    ASSERT_TRUE(Got);
    const auto& [A, B] = *Got;
    EXPECT_EQ(A.Data, B.Data);
    EXPECT_TRUE(ParseAnswer(A));
}

TEST_F(Answers, CorruptedChecksumFailsTheFrameReader) {
    SimFaults F;
    F.CorruptShare = 1;
    StartFaulty(F);
    Client.Send("127.0.0.5", 5, cmdReadStatus);
    const auto D = Client.Receive();
    ASSERT_TRUE(D);
    ASSERT_EQ(D->Data.size(), 18u); // L = 4: two status bytes
    EXPECT_FALSE(ParseAnswer(*D));
    Bytes Mended = D->Data;
    // The first 16 bytes are kept and a checksum over them is appended. Only the trailing checksum
    // was corrupted, since the mended frame parses to the running status.
    Mended.resize(16);
    PutU16(Mended, ABusChecksum(std::span<const std::uint8_t>(Mended.data(), 16)));
    const auto A = ParseAnswer({Mended, D->FromIP, D->FromPort});
    ASSERT_TRUE(A);
    EXPECT_EQ(A->Data, (Bytes{simKernel, simRun}));
}

TEST_F(Answers, SplitAnswerNeedsBothDatagrams) {
    SimFaults F;
    F.SplitShare = 1;
    StartFaulty(F);
    const auto Got = TwoDatagramsFor(cmdReadLoaderHeader);
    ASSERT_TRUE(Got);
    const auto& [A, B] = *Got;
    // Neither half is a frame on its own. Joined in the order received, they make one valid loader
    // header answer.
    EXPECT_FALSE(ParseAnswer(A));
    EXPECT_FALSE(ParseAnswer(B));
    Bytes Whole = A.Data;
    Whole.insert(Whole.end(), B.Data.begin(), B.Data.end());
    const auto Joined = ParseAnswer({Whole, A.FromIP, A.FromPort});
    ASSERT_TRUE(Joined);
    EXPECT_EQ(Joined->Data.size(), sizeof(TLoaderHeader));
}

TEST_F(Answers, RefusalOnRequestForAGivenNumberOfTimes) {
    SimFaults F;
    F.RefuseWith = md_BADRAM;
    F.RefuseCount = 2;
    F.Commands = {cmdReadStatus};
    StartFaulty(F);
    // The ping is not among the faulted commands and is acknowledged. Two status requests are
    // refused with md_BADRAM, then the third is acknowledged.
    EXPECT_EQ(Client.Request("127.0.0.5", 5, cmdPing)->Dir, md_ACK);
    EXPECT_EQ(Client.Request("127.0.0.5", 5, cmdReadStatus)->Dir, md_BADRAM);
    EXPECT_EQ(Client.Request("127.0.0.5", 5, cmdReadStatus)->Dir, md_BADRAM);
    EXPECT_EQ(Client.Request("127.0.0.5", 5, cmdReadStatus)->Dir, md_ACK);
}

TEST(Simulator, RefusesAddressesBeyondLoopback) {
    Simulator Sim;
    SimControllerConfig C = Small(5);
    // Adding a controller at a non-loopback address, the wildcard, the global broadcast or a host
    // name throws.
    for (const char* Address : {"10.0.0.5", "0.0.0.0", "255.255.255.255", "localhost"}) {
        C.Address = Address;
        EXPECT_THROW(Sim.Add(C), std::runtime_error) << Address;
    }
    SimulatorOptions O;
    O.BroadcastAddress = "255.255.255.255";
    // A simulator whose broadcast address lies outside loopback fails to start and reports an
    // error.
    Simulator Wide(O);
    std::string Error;
    EXPECT_FALSE(Wide.Start(Error));
    EXPECT_FALSE(IsLoopbackAddress("192.168.1.1"));
    EXPECT_TRUE(IsLoopbackAddress("127.1.2.3"));
}

} // namespace
