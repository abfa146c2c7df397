// The per-controller object: its properties, and its polling against simulated controllers over loopback.

#include "VarsAccessSim.h"
#include "uCodeImages.h"
#include "uTagVars.h"
#include "uTorvi.h"
#include "uTorviVars.h"

#include <bit>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace torvi::test {
namespace {

using enum TProgramState;

TEST(TorviObject, StartsWithoutAddressStateOrResults) {
    TTorvi torvi;
    // A fresh object has network address -1, no IP, state psInit, no checks passed, and the
    // default port 8442.
    EXPECT_EQ(torvi.NAD(), -1);
    EXPECT_EQ(torvi.IP(), "");
    EXPECT_EQ(torvi.ProgramState(), psInit);
    EXPECT_FALSE(torvi.StatusTested());
    EXPECT_FALSE(torvi.RunOK() || torvi.AlcOK() || torvi.ProgramOK() || torvi.PingOK() || torvi.SockOK());
    EXPECT_EQ(torvi.ProgramDate(), "");
    EXPECT_EQ(torvi.PLCStatus(), psNone);
    EXPECT_EQ(torvi.SystemStatus(), ssNone);
    ASSERT_NE(torvi.Comm(), nullptr);
    EXPECT_EQ(torvi.Comm()->TorviNAD(), -1);
    EXPECT_EQ(torvi.Port(), 8442);
    EXPECT_EQ(torvi.TorviVarList()->Count(), 0);
    EXPECT_EQ(torvi.ErrorS, "");

    // The network address passed to the constructor also reaches the communicator.
    TTorvi second(17);
    EXPECT_EQ(second.NAD(), 17);
    EXPECT_EQ(second.Comm()->TorviNAD(), 17);
}

TEST(TorviObject, NewNetworkAddressForgetsTheKnownIPAddress) {
    TTorvi torvi(4);
    torvi.Comm()->SetTorviIP("127.0.0.9");
    // Setting the same network address keeps the IP the communicator knows; only a different one
    // clears it.
    torvi.SetNAD(4);
    EXPECT_EQ(torvi.Comm()->TorviIP(), "127.0.0.9");
    torvi.SetNAD(5);
    EXPECT_EQ(torvi.NAD(), 5);
    EXPECT_EQ(torvi.Comm()->TorviNAD(), 5);
    EXPECT_EQ(torvi.Comm()->TorviIP(), "");
}

TEST(TorviObject, IPAddressWithPortGoesWholeToTheCommunicator) {
    TTorvi torvi(4);
    // The communicator keeps the full text as its static IP and takes the host part as its IP and
    // the number after the colon as its port.
    torvi.SetIP("127.0.0.5:9000");
    EXPECT_EQ(torvi.IP(), "127.0.0.5:9000");
    EXPECT_EQ(torvi.Comm()->TorviStaticIP(), "127.0.0.5:9000");
    EXPECT_EQ(torvi.Comm()->TorviIP(), "127.0.0.5");
    EXPECT_EQ(torvi.Port(), 9000);
    // A later port goes to the communicator without rewriting the IP text.
    torvi.SetPort(7000);
    EXPECT_EQ(torvi.Comm()->TorviPort(), 7000);
    EXPECT_EQ(torvi.IP(), "127.0.0.5:9000");
}

TEST(TorviObject, PasswordAndAdapterReachTheCommunicator) {
    TTorvi torvi;
    torvi.SetPassword("geheim");
    EXPECT_EQ(torvi.Password(), "geheim");
    // The communicator holds only a hash of the password.
    EXPECT_EQ(torvi.Comm()->PasswordCRC(), PasswordHash("geheim", 0));
    torvi.SetEthAdapterID(kLoopbackAdapter);
    EXPECT_EQ(torvi.EthAdapterID(), kLoopbackAdapter);
    // An unknown adapter ID is ignored and the previous one stays.
    torvi.SetEthAdapterID("no such adapter");
    EXPECT_EQ(torvi.EthAdapterID(), kLoopbackAdapter);
    torvi.SetDirectConnection(true);
    EXPECT_TRUE(torvi.Comm()->DirectConnection());
    EXPECT_TRUE(torvi.DirectConnection());
}

TEST(TorviObject, SuppliedCommunicatorIsClosedButNotFreedWithTheObject) {
    TCommunicator shared;
    ASSERT_TRUE(shared.Open(kLoopbackAdapter));
    {
        TTorvi torvi(3);
        // The object uses the communicator it is given instead of its own.
        torvi.SetComm(&shared);
        EXPECT_EQ(torvi.Comm(), &shared);
        torvi.SetIP("127.0.0.3");
        EXPECT_EQ(shared.TorviIP(), "127.0.0.3");
    }
    // When the object ended, its socket was closed; opening it again shows the communicator itself
    // still exists.
    EXPECT_FALSE(shared.Socket().Active());
    EXPECT_TRUE(shared.Open(kLoopbackAdapter)); // still alive
}

// A controller whose variables the tests know by name.
std::vector<sim::SimVariable> KnownVariables() {
    // Builds a simulator variable; count and scope default to a global scalar.
    auto var = [](const char* name, TTorviVarTyp typ, std::uint32_t address, std::int32_t size,
                  std::int32_t count = 1, TTorviVarScope scope = vsGlobal) {
        sim::SimVariable v;
        v.Name = name;
        v.Typ = typ;
        v.Address = address;
        v.Size = size;
        v.ArrayCount = count;
        v.Scope = scope;
        return v;
    };
    // Levels is a four-element int array at 0x110. Hidden is local, so tags must not reach it, and
    // Setpoint is the target of a write text.
    return {var("Speed", vtWord, 0x100, 2),    var("Temp", vtReal, 0x104, 4),
            var("Levels", vtInt, 0x110, 2, 4), var("Run", vtBit, 0x120, 1),
            var("Counts", vtLong, 0x124, 4),   var("Hidden", vtWord, 0x130, 2, 1, vsLocal),
            var("Setpoint", vtLong, 0x140, 4)};
}

class TorviPollingTest : public SimPlantTest {
protected:
    sim::SimController& AddKnown(const std::function<void(sim::SimControllerConfig&)>& configure = {}) {
        // Built with 2, the same number as MakeTorvi's object and the tags' "c2." prefix. The
        // caller's configure step runs last, so it can override the known variables.
        auto config = SmallController(2);
        config.Variables = KnownVariables();
        if (configure)
            configure(config);
        sim::SimController& controller = Add(config);
        fController = &controller;
        return controller;
    }

    std::unique_ptr<TTorvi> MakeTorvi(int WaitTime = 300, int Retries = 1) {
        auto torvi = std::make_unique<TTorvi>(2);
        torvi->SetEthAdapterID(kLoopbackAdapter);
        torvi->SetIP("127.0.0.2");
        torvi->Comm()->SetWaitTime(WaitTime);
        torvi->Comm()->SetNoRetires(Retries);
        torvi->Comm()->SetTickCounter(QuietClock().Counter());
        return torvi;
    }

    TTagVar* Tag(const std::string& text) {
        // fTags owns the tag, so every tag lives as long as the fixture.
        auto* tag = new TTagVar(text);
        fTags.Add(tag);
        return tag;
    }

    // A controller without program has no variables: setting one then does nothing.
    void SetValue(const char* name, std::uint32_t value, std::int32_t index = 0) {
        if (const sim::SimVariable* var = fController->FindVariable(name))
            fController->SetVariableValue(*var, index, value);
    }
    std::uint32_t ValueOf(const char* name, std::int32_t index = 0) const {
        const sim::SimVariable* var = fController->FindVariable(name);
        // A missing name fails the test and yields 0 instead of dereferencing null.
        EXPECT_NE(var, nullptr) << name;
        return var != nullptr ? fController->VariableValue(*var, index) : 0;
    }

    sim::SimController* fController = nullptr;
    TTagVarList fTags; // outlives every TTorvi of a test
};

TEST_F(TorviPollingTest, FirstCycleRunsFromInitToRunAndSecondSkipsTheAllocationList) {
    sim::SimController& controller = AddKnown();
    Start();
    SetValue("Speed", 4321);
    SetValue("Temp", std::bit_cast<std::uint32_t>(21.5f));
    // 0xFFF6 in the third element reads back as the int -10 (65526 - 65536).
    SetValue("Levels", 0xFFF6, 2);
    SetValue("Run", 1);
    TTagVar* speed = Tag("c2.Speed");
    TTagVar* temp = Tag("c2.Temp");
    TTagVar* level = Tag("c2.Levels[2]");
    TTagVar* run = Tag("c2.Run");
    // "=123456" makes this tag a write request; after the cycle the controller holds the value and
    // the request is cleared.
    TTagVar* setpoint = Tag("c2.Setpoint=123456");
    TTagVar* otherController = Tag("c3.Speed");
    TTagVar* unknown = Tag("c2.Unknown");
    TTagVar* local = Tag("c2.Hidden");
    auto torvi = MakeTorvi();

    torvi->Read(&fTags);
    EXPECT_EQ(torvi->ProgramState(), psCheckCode);
    EXPECT_EQ(torvi->ErrorS, "");
    EXPECT_TRUE(torvi->SockOK() && torvi->PingOK() && torvi->ProgramOK() && torvi->AlcOK());
    EXPECT_EQ(torvi->RunOK(), controller.PlcStatus() == sim::simRun);
    EXPECT_EQ(torvi->IP(), "127.0.0.2");
    EXPECT_EQ(torvi->ProgramDate(),
              DosDateTimeToText(static_cast<std::uint32_t>(ProgramHeader(controller).transfer_date)));
    // There are 9 variables: Speed, Temp, four Levels, Run, Counts and Setpoint. Hidden is local
    // and left out.
    EXPECT_EQ(torvi->TorviVarList()->Count(), 9); // Levels gives four

    ASSERT_NE(speed->TorviVar(), nullptr);
    EXPECT_EQ(speed->TorviVar()->Value(), Variant{std::uint16_t{4321}});
    ASSERT_NE(temp->TorviVar(), nullptr);
    EXPECT_EQ(temp->TorviVar()->ValueFloat(), 21.5);
    ASSERT_NE(level->TorviVar(), nullptr);
    EXPECT_EQ(level->TorviVar()->ArrayIndex(), 2);
    EXPECT_EQ(level->TorviVar()->Value(), Variant{std::int16_t{-10}});
    ASSERT_NE(run->TorviVar(), nullptr);
    EXPECT_EQ(run->TorviVar()->Value(), Variant{std::uint8_t{1}});
    EXPECT_EQ(ValueOf("Setpoint"), 123456u);
    EXPECT_FALSE(setpoint->WriteReq());
    ASSERT_NE(setpoint->TorviVar(), nullptr);
    EXPECT_EQ(setpoint->TorviVar()->Value(), Variant{std::int32_t{123456}});
    // A tag for another controller, an unknown name and a local variable all stay unlinked.
    EXPECT_EQ(otherController->TorviVar(), nullptr);
    EXPECT_EQ(unknown->TorviVar(), nullptr);
    EXPECT_EQ(local->TorviVar(), nullptr);

    // Second cycle, program unchanged: values read again, the allocation list is not.
    SetValue("Speed", 999);
    controller.ResetCounters();
    torvi->Read(&fTags);
    EXPECT_EQ(torvi->ProgramState(), psCheckCode);
    EXPECT_EQ(speed->TorviVar()->Value(), Variant{std::uint16_t{999}});
    EXPECT_LE(controller.Counters().RequestsOf(cmdReadCode), 2u); // the two header checks only
    // All linked variables are read in a single random-read request.
    EXPECT_EQ(controller.Counters().RandomReadBatches.size(), 1u);
    EXPECT_TRUE(controller.Counters().RandomWriteBatches.empty()); // the write request was consumed

    // A new program (new transfer date): the allocation list is read again and the tags follow it.
    TCodeHeader header = ProgramHeader(controller);
    // A changed transfer date is what tells the object that the program is new.
    header.transfer_date = header.transfer_date + 2;
    SetProgramHeader(controller, header);
    SetValue("Speed", 7);
    controller.ResetCounters();
    torvi->Read(&fTags);
    EXPECT_EQ(torvi->ProgramState(), psCheckCode);
    // More than the two header reads shows the allocation list was fetched again.
    EXPECT_GT(controller.Counters().RequestsOf(cmdReadCode), 2u);
    EXPECT_EQ(speed->TorviVar()->Value(), Variant{std::uint16_t{7}});
    // After the fetch, the tag must point into the new list, not into a variable of the former
    // one.
    bool inNewList = false;
    for (const TTorviVar* var : *torvi->TorviVarList())
        inNewList |= var == speed->TorviVar();
    EXPECT_TRUE(inNewList);
}

TEST_F(TorviPollingTest, UnansweredControllerIsLookedForAgainOnTheNextCall) {
    // The controller stays silent, and with a 50 ms wait and no retries the first cycle fails
    // fast.
    sim::SimController& controller = AddKnown([](auto& c) { c.Faults.Silent = true; });
    Start();
    SetValue("Speed", 55);
    TTagVar* speed = Tag("c2.Speed");
    auto torvi = MakeTorvi(50, 0);

    torvi->Read(&fTags);
    // Without an answer the state falls back to psSocketInit, so the next Read starts over by
    // looking for the controller.
    EXPECT_EQ(torvi->ProgramState(), psSocketInit);
    EXPECT_EQ(torvi->ErrorS, "PLC not responding!");
    EXPECT_TRUE(torvi->SockOK());
    EXPECT_FALSE(torvi->PingOK());
    EXPECT_EQ(speed->TorviVar(), nullptr);

    // Clearing the faults lets the controller answer again.
    controller.SetFaults({});
    // The recovering cycle gets time enough for a loaded machine; only the silent one above is short.
    torvi->Comm()->SetWaitTime(1000);
    torvi->Comm()->SetNoRetires(1);
    torvi->Read(&fTags);
    EXPECT_EQ(torvi->ProgramState(), psCheckCode);
    EXPECT_TRUE(torvi->PingOK());
    ASSERT_NE(speed->TorviVar(), nullptr);
    EXPECT_EQ(speed->TorviVar()->Value(), Variant{std::uint16_t{55}});
    EXPECT_EQ(torvi->ErrorS, "PLC not responding!"); // kept until the next failure
}

TEST_F(TorviPollingTest, NothingHappensWithoutRequestsForThisController) {
    sim::SimController& controller = AddKnown();
    Start();
    Tag("c3.Speed");
    TTagVar* idle = Tag("c2.Speed");
    // The only tag for c2 asks for nothing, and the c3 tag belongs to another controller.
    idle->SetReadReq(false);
    auto torvi = MakeTorvi();
    controller.ResetCounters();

    torvi->Read(&fTags);
    torvi->Read(nullptr);
    // With nothing to do, neither call opens the socket or sends a datagram.
    EXPECT_EQ(torvi->ProgramState(), psInit);
    EXPECT_FALSE(torvi->SockOK());
    EXPECT_EQ(controller.Counters().Datagrams, 0u);
}

TEST_F(TorviPollingTest, FailedWriteStillConsumesTheWriteRequests) {
    sim::SimController& controller = AddKnown([](auto& c) {
        // The controller refuses only random writes, with md_BADRAM.
        c.Faults.RefuseWith = md_BADRAM;
        c.Faults.Commands = {cmdWriteRandom};
    });
    Start();
    SetValue("Setpoint", 77);
    SetValue("Counts", 78);
    TTagVar* setpoint = Tag("c2.Setpoint=5");
    TTagVar* counts = Tag("c2.Counts=9");
    // Counts only writes, yet it goes in the same single write request as Setpoint.
    counts->SetReadReq(false);
    auto torvi = MakeTorvi(1000, 0);

    torvi->Read(&fTags);
    EXPECT_EQ(torvi->ProgramState(), psCheckCode);
    // A refused write ends the cycle normally, without a message; only the controller's values
    // show that nothing was written.
    EXPECT_EQ(torvi->ErrorS, "");
    EXPECT_FALSE(setpoint->WriteReq());
    EXPECT_FALSE(counts->WriteReq());
    EXPECT_EQ(ValueOf("Setpoint"), 77u);
    EXPECT_EQ(ValueOf("Counts"), 78u);
    EXPECT_EQ(controller.Counters().RequestsOf(cmdWriteRandom), 1u);
}

// The step at which a cycle fails, and its message.
struct PollFailureCase {
    const char* Title;
    std::function<void(sim::SimControllerConfig&)> Configure;
    // The message expected in ErrorS.
    const char* Message; // empty: the cycle succeeds
};

class TorviPollFailureTest : public TorviPollingTest,
                             public ::testing::WithParamInterface<PollFailureCase> {};

TEST_P(TorviPollFailureTest, EndsWithTheMessageOfTheFailedStep) {
    AddKnown(GetParam().Configure);
    Start();
    SetValue("Speed", 31);
    TTagVar* speed = Tag("c2.Speed");
    auto torvi = MakeTorvi(1000, 0);

    torvi->Read(&fTags);
    // An empty message means the case expects a full cycle ending in psCheckCode with the value
    // read.
    if (*GetParam().Message == '\0') {
        EXPECT_EQ(torvi->ProgramState(), psCheckCode);
        EXPECT_EQ(torvi->ErrorS, "");
        ASSERT_NE(speed->TorviVar(), nullptr);
        EXPECT_EQ(speed->TorviVar()->Value(), Variant{std::uint16_t{31}});
    } else {
        EXPECT_EQ(torvi->ProgramState(), psSocketInit);
        EXPECT_EQ(torvi->ErrorS, GetParam().Message);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Steps, TorviPollFailureTest,
    ::testing::Values(
        PollFailureCase{"NoProgram", [](auto& c) { c.HasProgram = false; }, "PLC has no program!"},
        PollFailureCase{"NoAllocationList", [](auto& c) { c.ContentFaults.NoAlc = true; },
                        "ALC data not found!"},
        PollFailureCase{"AllocationListNotAZip", [](auto& c) { c.ContentFaults.AlcNotZip = true; },
                        "ALC data not found!"},
        PollFailureCase{"AllocationListFailsItsCrc", [](auto& c) { c.ContentFaults.AlcBadCrc = true; },
                        "ALC data not found!"},
        PollFailureCase{"ShortValueReply", [](auto& c) { c.Faults.ShortRandomReadBy = 2; },
                        "Error reading vars"},
        PollFailureCase{"AllocationListOfTwoMembersReadFromTheFirst",
                        [](auto& c) { c.ContentFaults.AlcTwoMembers = true; }, ""}),
    [](const auto& c) { return std::string(c.param.Title); });

TEST_F(TorviPollingTest, ParseErrorOfTheAllocationListPassesAndIsTriedAgain) {
    AddKnown([](auto& c) {
        // With no variables and an allocation list whose text cannot be parsed, the cycle ends at
        // the parse step.
        c.Variables.clear();
        c.ContentFaults.AlcBadText = true;
    });
    Start();
    Tag("c2.Speed");
    auto torvi = MakeTorvi();

    // The parse error leaves Read as an exception and the state stays psReadAlc, so the next call
    // tries the parse again and throws the same way.
    EXPECT_THROW(torvi->Read(&fTags), EAlcParseError);
    EXPECT_EQ(torvi->ProgramState(), psReadAlc);
    EXPECT_THROW(torvi->Read(&fTags), EAlcParseError);
    EXPECT_EQ(torvi->ProgramState(), psReadAlc);
}

TEST_F(TorviPollingTest, TagsAreUnlinkedWhenTheObjectEnds) {
    AddKnown();
    Start();
    TTagVar* speed = Tag("c2.Speed");
    TTagVar* setpoint = Tag("c2.Setpoint=1");
    // Without a read request, this tag can only be linked through the write text.
    setpoint->SetReadReq(false); // linked through the write list only
    auto torvi = MakeTorvi();
    torvi->Read(&fTags);
    ASSERT_NE(speed->TorviVar(), nullptr);
    ASSERT_NE(setpoint->TorviVar(), nullptr);

    // Ending the object clears the links of both tags, so neither points into freed variables.
    torvi.reset();
    EXPECT_EQ(speed->TorviVar(), nullptr);
    EXPECT_EQ(setpoint->TorviVar(), nullptr);
}

TEST_F(TorviPollingTest, AnotherTagListReleasesTheTagsOfTheFormerOne) {
    AddKnown();
    Start();
    TTagVar* speed = Tag("c2.Speed");
    TTagVarList other;
    auto* temp = new TTagVar("c2.Temp");
    other.Add(temp);
    auto torvi = MakeTorvi();

    torvi->Read(&fTags);
    ASSERT_NE(speed->TorviVar(), nullptr);
    // Reading with another list unlinks the tags of the former one; Read(nullptr) then unlinks the
    // current one.
    torvi->Read(&other);
    EXPECT_EQ(speed->TorviVar(), nullptr);
    EXPECT_NE(temp->TorviVar(), nullptr);
    torvi->Read(nullptr);
    EXPECT_EQ(temp->TorviVar(), nullptr);
}

TEST_F(TorviPollingTest, AllocationListIsReadAgainAfterTheCallerFreedItsTagList) {
    AddKnown();
    Start();
    auto tags = std::make_unique<TTagVarList>();
    auto* speed = new TTagVar("c2.Speed");
    tags->Add(speed);
    auto torvi = MakeTorvi();
    torvi->Read(tags.get());
    ASSERT_NE(speed->TorviVar(), nullptr);

    // The tags are freed with their list while the object still remembers it; ReadALC must rebuild
    // the variable list without touching them.
    tags.reset(); // the tags go with their list
    EXPECT_TRUE(torvi->ReadALC());
    EXPECT_NE(torvi->TorviVarList()->FindByName("Speed"), nullptr);
}

TEST_F(TorviPollingTest, ReconnectFindsTheControllerAtItsKnownAddress) {
    AddKnown();
    Start();
    Tag("c2.Speed");
    auto torvi = MakeTorvi();
    torvi->Read(&fTags);
    // Disconnect clears the IP the communicator knows.
    ASSERT_TRUE(torvi->Disconnect());
    EXPECT_EQ(torvi->Comm()->TorviIP(), "");

    // Reconnect restores it from the object's own IP.
    EXPECT_TRUE(torvi->Reconnect());
    EXPECT_EQ(torvi->Comm()->TorviIP(), "127.0.0.2");
    EXPECT_EQ(torvi->IP(), "127.0.0.2");
}

// Linking tags to the variables of an allocation list, without a controller.
std::unique_ptr<TTorviVarList> LinkingVariables() {
    auto list = std::make_unique<TTorviVarList>();
    // Adds a global or local word variable at the given address, with element count and index.
    auto add = [&](const char* name, std::int32_t address, std::int32_t count, std::int32_t index,
                   TTorviVarScope scope) {
        list->Add(new TTorviVar(name, address, 2, count, index, 0, scope, vtWord, vvUser, vaReadWrite, false,
                                false, "", Variant{std::uint8_t{0}}));
    };
    // Positions 0–2 hold Arr[0..2] at one address, 3 holds Scalar and 4 holds the local Loc;
    // LinkCase::Linked refers to these positions.
    for (int i = 0; i < 3; ++i)
        add("Arr", 0x100, 3, i, vsGlobal);
    add("Scalar", 0x110, 1, 0, vsGlobal);
    add("Loc", 0x120, 1, 0, vsLocal);
    return list;
}

struct LinkCase {
    const char* Title;
    const char* Tag;
    int Linked; // index of the variable in LinkingVariables, -1 for none
};

class TorviLinkTest : public ::testing::TestWithParam<LinkCase> {};

TEST_P(TorviLinkTest, LinksTagsByNameIndexScopeAndNetworkAddress) {
    TTagVarList tags;
    TTagVar* tag = new TTagVar(GetParam().Tag);
    tags.Add(tag);
    TTorvi torvi(2);
    torvi.SetTorviVarList(LinkingVariables());

    torvi.AssignTorviVarsToTagVars(&tags);
    if (GetParam().Linked < 0) {
        EXPECT_EQ(tag->TorviVar(), nullptr);
        // Without a match, nothing enters the selected list.
        EXPECT_EQ(torvi.SelectedVarList()->Count(), 0);
    } else {
        EXPECT_EQ(tag->TorviVar(), torvi.TorviVarList()->GetItem(GetParam().Linked));
        ASSERT_EQ(torvi.SelectedVarList()->Count(), 1);
        EXPECT_EQ(torvi.SelectedVarList()->GetItem(0)->FullName(), tag->TorviVar()->FullName());
        EXPECT_NE(torvi.SelectedVarList()->GetItem(0), tag->TorviVar()); // a copy
    }
}

INSTANTIATE_TEST_SUITE_P(
    Tags, TorviLinkTest,
    ::testing::Values(LinkCase{"ArrayElement", "c2.Arr[1]", 1}, LinkCase{"ArrayByBareName", "c2.Arr", 0},
                      LinkCase{"IndexBeyondArray", "c2.Arr[3]", -1}, LinkCase{"Scalar", "c2.Scalar", 3},
                      LinkCase{"ScalarAsElementZero", "c2.Scalar[0]", 3},
                      LinkCase{"ScalarElementOne", "c2.Scalar[1]", -1}, LinkCase{"LocalScope", "c2.Loc", -1},
                      LinkCase{"OtherController", "c7.Scalar", -1},
                      LinkCase{"NameCaseDiffers", "c2.scalar", -1}),
    [](const auto& c) { return std::string(c.param.Title); });

TEST(TorviLinking, EachMatchGetsItsOwnCopyAndReadValuesReachTheLinkedVariables) {
    TTagVarList tags;
    auto* first = new TTagVar("c2.Scalar=70000");
    auto* second = new TTagVar("c2.Scalar");
    auto* element = new TTagVar("c2.Arr[2]");
    tags.Add(first);
    tags.Add(second);
    tags.Add(element);
    TTorvi torvi(2);
    torvi.SetTorviVarList(LinkingVariables());

    torvi.AssignTorviVarsToTagVars(&tags);
    // The write text is converted into the variable (a word takes 65535 for anything above).
    EXPECT_EQ(first->TorviVar()->Value(), Variant{std::uint16_t{65535}});
    ASSERT_EQ(torvi.SelectedVarList()->Count(), 3);
    // The selected list follows the variables and not the tags: Arr[2] comes first although its
    // tag was added last, followed by one copy of Scalar for each of the two tags.
    EXPECT_EQ(torvi.SelectedVarList()->GetItem(0)->FullName(), "Arr[2]");
    EXPECT_EQ(torvi.SelectedVarList()->GetItem(1)->FullName(), "Scalar");
    EXPECT_EQ(torvi.SelectedVarList()->GetItem(2)->FullName(), "Scalar");
    EXPECT_EQ(torvi.SelectedVarList()->GetItem(1)->Value(), Variant{std::uint16_t{65535}});

    // Distinct values in each copy show which one reaches the variable.
    torvi.SelectedVarList()->GetItem(0)->SetValue(Variant{std::int32_t{12}});
    torvi.SelectedVarList()->GetItem(1)->SetValue(Variant{std::int32_t{34}});
    torvi.SelectedVarList()->GetItem(2)->SetValue(Variant{std::int32_t{56}});
    // Copies the selected values back into the linked variables of the tags.
    torvi.CopyValuesToTagVars(&tags);
    EXPECT_EQ(element->TorviVar()->Value(), Variant{std::uint16_t{12}});
    // Both copies of Scalar land in the same variable; the later one stays.
    EXPECT_EQ(first->TorviVar()->Value(), Variant{std::uint16_t{56}});
    EXPECT_EQ(second->TorviVar(), first->TorviVar());
}

// The caller may free its tag list while the object still remembers it (the list's tags are freed with
// it); the object must then leave the list alone, whatever it does next.
struct FreedListCase {
    const char* Title;
    // What happens to the object after its tag list has been freed.
    std::function<void(std::unique_ptr<TTorvi>&)> Next;
};

class TorviFreedTagListTest : public ::testing::TestWithParam<FreedListCase> {};

TEST_P(TorviFreedTagListTest, ObjectLeavesAFreedTagListAlone) {
    TTagVarList other;
    auto* element = new TTagVar("c2.Arr[1]");
    other.Add(element);
    auto tags = std::make_unique<TTagVarList>();
    auto* scalar = new TTagVar("c2.Scalar");
    tags->Add(scalar);
    auto torvi = std::make_unique<TTorvi>(2);
    torvi->SetTorviVarList(LinkingVariables());
    torvi->AssignTorviVarsToTagVars(tags.get());
    ASSERT_NE(scalar->TorviVar(), nullptr);

    // This frees the list together with the scalar tag that is still linked.
    tags.reset();
    GetParam().Next(torvi);
    // In the ObjectEnds case the object is already gone, which is all that case checks.
    if (torvi == nullptr)
        return;
    // The object goes on serving another list, and unlinks its tags when it ends.
    torvi->AssignTorviVarsToTagVars(&other);
    ASSERT_NE(element->TorviVar(), nullptr);
    torvi.reset();
    EXPECT_EQ(element->TorviVar(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, TorviFreedTagListTest,
    ::testing::Values(FreedListCase{"ObjectEnds", [](auto& torvi) { torvi.reset(); }},
                      FreedListCase{"NewVariableList",
                                    [](auto& torvi) { torvi->SetTorviVarList(LinkingVariables()); }},
                      FreedListCase{"ReadWithoutTags", [](auto& torvi) { torvi->Read(nullptr); }},
                      FreedListCase{"ReadWithEmptyList",
                                    [](auto& torvi) {
                                        // The empty list is local, so Read must not keep using it
                                        // after this step.
                                        TTagVarList empty;
                                        torvi->Read(&empty);
                                    }},
                      FreedListCase{"NothingYet", [](auto&) {}}),
    [](const auto& c) { return std::string(c.param.Title); });

TEST(TorviLinking, NewTagListAtTheAddressOfAFreedOneIsUnlinkedWhenTheObjectEnds) {
    std::optional<TTagVarList> slot; // the second list takes the storage of the first
    slot.emplace();
    // The first list receives a linked tag and is then destroyed while the object still remembers
    // it.
    slot->Add(new TTagVar("c2.Scalar"));
    auto torvi = std::make_unique<TTorvi>(2);
    torvi->SetTorviVarList(LinkingVariables());
    torvi->AssignTorviVarsToTagVars(&*slot);
    slot.reset();

    // The new list may take the same address as the freed one, but the object must still treat it
    // as a new list and unlink its tags when it ends.
    slot.emplace();
    auto* element = new TTagVar("c2.Arr[2]");
    slot->Add(element);
    torvi->AssignTorviVarsToTagVars(&*slot);
    ASSERT_NE(element->TorviVar(), nullptr);
    torvi.reset();
    EXPECT_EQ(element->TorviVar(), nullptr);
}

} // namespace
} // namespace torvi::test
