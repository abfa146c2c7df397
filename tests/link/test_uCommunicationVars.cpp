// Variable access against simulated controllers over loopback: batching, the address order of the width
// groups, values of every type in both directions, and failures.

#include "VarsAccessSim.h"
#include "uTorviVars.h"

#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace torvi::test {
namespace {

// Bytes a type takes on the wire: a bit is 1, a word or an int is 2, and every other type is 4.
// That includes long and real, and also the types without wire width, which never reach the wire
// in these tests.
int WidthOf(TTorviVarTyp typ) {
    switch (typ) {
    case vtBit:
        return 1;
    case vtWord:
    case vtInt:
        return 2;
    default:
        return 4;
    }
}

// Builds a global, read-write, user scalar (count 1, index 0) of the given type, sized by WidthOf,
// starting from a zero byte. The list receives the pointer and the same object is returned, so a
// test can look at exactly what the communicator filled in.
TTorviVar* AddVar(TTorviVarList& list, const std::string& name, TTorviVarTyp typ, std::int32_t address) {
    auto* var = new TTorviVar(name, address, WidthOf(typ), 1, 0, 0, vsGlobal, typ, vvUser, vaReadWrite, false,
                              false, "", Variant{std::uint8_t{0}});
    list.Add(var);
    return var;
}

// N word variables, one after the other from 0x1000.
void AddWords(TTorviVarList& list, int count) {
    // Variable i lies at 0x1000 + 2·i, so N words cover 2·N bytes without gaps; for example, three
    // words sit at 0x1000, 0x1002 and 0x1004.
    for (int i = 0; i < count; ++i)
        AddVar(list, "w" + std::to_string(i), vtWord, 0x1000 + 2 * i);
}

// Little-endian bytes of value, lowest first, keeping only width bytes: Le(0x12345678, 4) gives 78
// 56 34 12, and Le(0x12345678, 2) gives 78 56.
std::vector<std::uint8_t> Le(std::uint32_t value, int width) {
    std::vector<std::uint8_t> bytes;
    for (int k = 0; k < width; ++k)
        bytes.push_back(static_cast<std::uint8_t>(value >> (8 * k)));
    return bytes;
}

class VarAccessTest : public SimPlantTest {
protected:
    void SetUp() override {
        // The controller is added before Start, and the communicator is made for it only after the
        // plant runs.
        fController = &Add(SmallController());
        Start();
        fComm = CommFor(*fController);
        // Counters are cleared after the communicator exists, so the counters hold only what each
        // test sends.
        fController->ResetCounters();
    }

    // Distinct values in the data memory of the simulated controller.
    void FillDataMemory(std::uint32_t from, std::size_t count) {
        // Byte i is (i·37 + 11) mod 256: 11, 48, 85, and so on. Because 37 is odd, any 256
        // consecutive bytes all differ, so a value read from the wrong address shows as a
        // mismatch.
        std::vector<std::uint8_t> bytes(count);
        for (std::size_t i = 0; i < count; ++i)
            bytes[i] = static_cast<std::uint8_t>(i * 37 + 11);
        fController->WriteDataMemory(from, bytes);
    }

    // Reassembles width bytes little-endian by walking from the highest byte down; for example,
    // bytes D4 FE give 0xFED4. Bytes above the width stay zero, so no sign is extended.
    std::uint32_t Memory(std::uint32_t address, int width) const {
        const auto bytes = fController->ReadDataMemory(address, static_cast<std::size_t>(width));
        std::uint32_t value = 0;
        for (int k = width - 1; k >= 0; --k)
            value = value << 8 | bytes[static_cast<std::size_t>(k)];
        return value;
    }

    sim::SimController* fController = nullptr;
    std::unique_ptr<TCommunicator> fComm;
};

// Batch sizes seen by the controller for a list of N variables: N div B + 1 requests, the last holding
// N mod B variables, an empty one included.
struct BatchCase {
    // True sends WriteVars, false sends ReadVars.
    bool Write;
    int Count;
    // Expected number of variables in each request, in the order the controller received them.
    std::vector<std::size_t> Batches;
};

class VarBatchTest : public VarAccessTest, public ::testing::WithParamInterface<BatchCase> {};

TEST_P(VarBatchTest, SendsTheBatchesOfItsSize) {
    const BatchCase& batch = GetParam();
    TTorviVarList list;
    AddWords(list, batch.Count);
    // Every word gets a known value before a read, so the loop at the end can compare each
    // variable with its own memory.
    FillDataMemory(0x1000, 2 * static_cast<std::size_t>(batch.Count));

    if (batch.Write) {
        // Values from 60000 downward all lie above 32767 yet fit in a word, so each lands as a
        // distinct unsigned 16-bit value; for example, variable 449 gets 59551.
        for (std::int32_t i = 0; i < list.Count(); ++i)
            list.GetItem(i)->SetValue(Variant{std::int32_t{60000 - i}});
        ASSERT_TRUE(fComm->WriteVars(&list));
        EXPECT_EQ(fController->Counters().RandomWriteBatches, batch.Batches);
        // A write must not be preceded by any random read.
        EXPECT_TRUE(fController->Counters().RandomReadBatches.empty());
        for (std::int32_t i = 0; i < list.Count(); ++i)
            ASSERT_EQ(Memory(static_cast<std::uint32_t>(0x1000 + 2 * i), 2),
                      static_cast<std::uint32_t>(60000 - i));
    } else {
        ASSERT_TRUE(fComm->ReadVars(&list));
        EXPECT_EQ(fController->Counters().RandomReadBatches, batch.Batches);
        // A read must not write anything back.
        EXPECT_TRUE(fController->Counters().RandomWriteBatches.empty());
        for (std::int32_t i = 0; i < list.Count(); ++i)
            ASSERT_EQ(static_cast<std::uint32_t>(list.GetItem(i)->TorviValue()),
                      Memory(static_cast<std::uint32_t>(0x1000 + 2 * i), 2))
                << i;
    }
}

// Reads go in batches of 200 variables and writes in batches of 100. An exact multiple still ends
// with an empty request: 200 reads give {200, 0}, 201 give {200, 1}, and 250 writes give {100,
// 100, 50}.
INSTANTIATE_TEST_SUITE_P(Sizes, VarBatchTest,
                         ::testing::Values(BatchCase{false, 1, {1}}, BatchCase{false, 199, {199}},
                                           BatchCase{false, 200, {200, 0}}, BatchCase{false, 201, {200, 1}},
                                           BatchCase{false, 450, {200, 200, 50}}, BatchCase{true, 99, {99}},
                                           BatchCase{true, 100, {100, 0}}, BatchCase{true, 101, {100, 1}},
                                           BatchCase{true, 250, {100, 100, 50}}),
                         [](const auto& c) {
                             // Names the instances "Read450", "Write99" and so on, from the
                             // direction and the count.
                             return std::string(c.param.Write ? "Write" : "Read") +
                                    std::to_string(c.param.Count);
                         });

TEST_F(VarAccessTest, MixedTypesTravelByWidthGroupAndComeBackToTheirVariables) {
    TTorviVarList list;
    // The list order is long, bit, int, bit, while the widths alternate, so the reply must be
    // split by width group and not by list position.
    TTorviVar* total = AddVar(list, "Total", vtLong, 0x2000);
    TTorviVar* run = AddVar(list, "Run", vtBit, 0x2011);
    TTorviVar* trim = AddVar(list, "Trim", vtInt, 0x2020);
    TTorviVar* fault = AddVar(list, "Fault", vtBit, 0x2031);
    fController->WriteDataMemory(0x2000, Le(0x12345678, 4));
    fController->WriteDataMemory(0x2011, std::vector<std::uint8_t>{0xA5});
    fController->WriteDataMemory(0x2020, std::vector<std::uint8_t>{0xFF, 0xFF});
    fController->WriteDataMemory(0x2031, std::vector<std::uint8_t>{0x3C});

    // Any other order on the wire would read the long's bytes as a bit, a bit's as a word and so on.
    ASSERT_TRUE(fComm->ReadVars(&list));
    // All four variables travel in one random-read request.
    EXPECT_EQ(fController->Counters().RandomReadBatches, std::vector<std::size_t>{4});
    EXPECT_EQ(total->Value(), Variant{std::int32_t{0x12345678}});
    EXPECT_EQ(run->Value(), Variant{std::uint8_t{0xA5}});
    EXPECT_EQ(fault->Value(), Variant{std::uint8_t{0x3C}});
    // The controller's 0xFFFF arrives zero-extended; the int variable turns it into -1.
    EXPECT_EQ(trim->Value(), Variant{std::int16_t{-1}});
    EXPECT_EQ(trim->TorviValue(), -1);

    // On the way back, -2 must land as 0xFFFFFFFE, and -300 in the int as 65536 - 300 = 65236 =
    // 0xFED4.
    total->SetValue(Variant{std::int32_t{-2}});
    run->SetValue(Variant{std::int32_t{1}});
    trim->SetValue(Variant{std::int32_t{-300}});
    fault->SetValue(Variant{std::int32_t{0}});
    ASSERT_TRUE(fComm->WriteVars(&list));
    EXPECT_EQ(Memory(0x2000, 4), 0xFFFFFFFEu);
    EXPECT_EQ(Memory(0x2011, 1), 1u);
    EXPECT_EQ(Memory(0x2020, 2), 0xFED4u);
    EXPECT_EQ(Memory(0x2031, 1), 0u);
}

// A value of every type written, checked byte by byte in the controller's memory, and read back.
struct TypeCase {
    TTorviVarTyp Typ;
    // Value handed to ValueForPLC.
    Variant Value;
    std::uint32_t Raw; // what the controller holds
    // Value the variable holds after a read into a fresh list.
    Variant ReadBack;
};

TEST_F(VarAccessTest, WritesAndReadsBackValuesOfEveryType) {
    // The cases show how values are converted. A word takes 70000 - 65536 = 4464. A long takes 2.5
    // as 2. A real is stored in single precision, so -0.1 and 5e9 come back as their float values
    // widened to double, not as the doubles written.
    const std::vector<TypeCase> cases = {
        {vtBit, Variant{std::int32_t{200}}, 0xC8, Variant{std::uint8_t{200}}},
        {vtBit, Variant{std::int32_t{1}}, 0x01, Variant{std::uint8_t{1}}},
        {vtWord, Variant{std::int32_t{65535}}, 0xFFFF, Variant{std::uint16_t{65535}}},
        {vtWord, Variant{std::int32_t{70000}}, 4464, Variant{std::uint16_t{4464}}},
        {vtInt, Variant{std::int32_t{-2}}, 0xFFFE, Variant{std::int16_t{-2}}},
        {vtInt, Variant{std::int32_t{32767}}, 0x7FFF, Variant{std::int16_t{32767}}},
        {vtLong, Variant{std::int32_t{-123456789}}, static_cast<std::uint32_t>(-123456789),
         Variant{std::int32_t{-123456789}}},
        {vtLong, Variant{2.5}, 2, Variant{std::int32_t{2}}},
        {vtReal, Variant{1.5}, 0x3FC00000, Variant{1.5}},
        {vtReal, Variant{-0.1}, std::bit_cast<std::uint32_t>(-0.1f), Variant{static_cast<double>(-0.1f)}},
        {vtReal, Variant{5e9}, std::bit_cast<std::uint32_t>(5e9f), Variant{static_cast<double>(5e9f)}},
    };
    // Each variable sits in a 16-byte cell filled with 0xEE, so a write wider than the variable shows.
    std::vector<std::uint8_t> cells(cases.size() * 16, 0xEE);
    // Cell i starts at 0x3000 + 16·i and its variable sits 4 bytes into it, leaving filler on both
    // sides of every write.
    fController->WriteDataMemory(0x3000, cells);
    TTorviVarList list;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        TTorviVar* var =
            AddVar(list, "v" + std::to_string(i), cases[i].Typ, static_cast<std::int32_t>(0x3004 + 16 * i));
        var->ValueForPLC(cases[i].Value);
    }

    ASSERT_TRUE(fComm->WriteVars(&list));
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(list.GetItem(static_cast<std::int32_t>(i))->WriteReq());
        const int width = WidthOf(cases[i].Typ);
        auto cell = fController->ReadDataMemory(static_cast<std::uint32_t>(0x3000 + 16 * i), 16);
        std::vector<std::uint8_t> expected(16, 0xEE);
        const auto raw = Le(cases[i].Raw, width);
        // The expected cell is filler with the raw little-endian bytes placed at offset 4, the
        // variable's own position.
        std::copy(raw.begin(), raw.end(), expected.begin() + 4);
        EXPECT_EQ(cell, expected);
    }

    // A fresh list ensures the values read back come from the controller and not from the
    // variables that were written.
    TTorviVarList fresh;
    for (std::size_t i = 0; i < cases.size(); ++i)
        AddVar(fresh, "v" + std::to_string(i), cases[i].Typ, static_cast<std::int32_t>(0x3004 + 16 * i));
    ASSERT_TRUE(fComm->ReadVars(&fresh));
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(fresh.GetItem(static_cast<std::int32_t>(i))->Value(), cases[i].ReadBack) << i;
}

TEST_F(VarAccessTest, TypesWithoutWireWidthAreNeverSentAndKeepTheirValues) {
    TTorviVarList list;
    const TTorviVarTyp types[] = {vtNone,     vtTimer,     vtCounter,    vtConst,     vtVoid,
                                  vtTimerBit, vtTimerLong, vtCounterBit, vtCounterInt};
    std::int32_t address = 0x4000;
    // Each variable is given width 4 and spaced 8 bytes apart, so any write would show in the 0x55
    // filler.
    for (TTorviVarTyp typ : types) {
        auto* var = new TTorviVar("t", address, 4, 1, 0, 0, vsGlobal, typ, vvUser, vaReadWrite, false, false,
                                  "", Variant{std::uint8_t{0}});
        // Value 7 together with a pending write request: if anything were sent, the memory or the
        // value would change.
        var->SetTorviValue(7);
        var->SetWriteReq(true);
        list.Add(var);
        address += 8;
    }
    fController->WriteDataMemory(0x4000, std::vector<std::uint8_t>(8 * std::size(types), 0x55));

    ASSERT_TRUE(fComm->ReadVars(&list));
    ASSERT_TRUE(fComm->WriteVars(&list));
    // With no variable to send, each direction still sends one request, and it is empty: 0 div 200
    // + 1 = 1 request of 0 variables.
    EXPECT_EQ(fController->Counters().RandomReadBatches, std::vector<std::size_t>{0});
    EXPECT_EQ(fController->Counters().RandomWriteBatches, std::vector<std::size_t>{0});
    EXPECT_EQ(fController->ReadDataMemory(0x4000, 8 * std::size(types)),
              std::vector<std::uint8_t>(8 * std::size(types), 0x55));
    for (const TTorviVar* var : list) {
        EXPECT_EQ(var->Value(), Variant{std::int32_t{7}});
        EXPECT_FALSE(var->WriteReq()); // consumed, whatever the type
    }
}

TEST_F(VarAccessTest, ShortReplyFailsWithoutErrorCodeAndChangesNothing) {
    sim::SimFaults faults;
    // The controller's reply to a random read comes back short by 1.
    faults.ShortRandomReadBy = 1;
    fController->SetFaults(faults);
    TTorviVarList list;
    AddWords(list, 10);
    for (TTorviVar* var : list)
        var->SetTorviValue(42);

    EXPECT_FALSE(fComm->ReadVars(&list));
    // The controller did answer, so no error code is set even though ReadVars fails.
    EXPECT_EQ(fComm->LastErrorCode(), ecNone);
    // The ten variables either all get their values or none do: a short reply leaves every one at
    // 42.
    for (const TTorviVar* var : list)
        EXPECT_EQ(var->TorviValue(), 42);
}

// Word variables from 0x1000 with, at position EdgeAt, a long at the very end of data memory, which the
// controller refuses: the batch that holds it fails.
TTorviVar* AddWordsWithEdge(TTorviVarList& list, int count, int edgeAt) {
    // The long is inserted before word edgeAt, so list position edgeAt holds the long and the
    // words move up by one, giving count + 1 variables. Its four bytes from 0xFFFE run past
    // 0xFFFF.
    TTorviVar* edge = nullptr;
    for (int i = 0; i < count; ++i) {
        if (i == edgeAt)
            edge = AddVar(list, "edge", vtLong, 0xFFFE);
        AddVar(list, "w" + std::to_string(i), vtWord, 0x1000 + 2 * i);
    }
    return edge;
}

TEST_F(VarAccessTest, FailedReadBatchStopsWithEarlierBatchesRead) {
    TTorviVarList list;
    // There are 451 variables with the long at position 250. The first read batch (positions
    // 0–199) holds only words; the second (200–399) holds the long and is refused.
    AddWordsWithEdge(list, 450, 250);
    FillDataMemory(0x1000, 900);
    for (TTorviVar* var : list)
        var->SetTorviValue(7);

    EXPECT_FALSE(fComm->ReadVars(&list));
    EXPECT_EQ(fComm->LastErrorCode(), ecBadParams);
    // Only the first batch is counted; the refused one is missing, and nothing after it is sent.
    EXPECT_EQ(fController->Counters().RandomReadBatches, std::vector<std::size_t>{200});
    for (std::int32_t i = 0; i < list.Count(); ++i) {
        const TTorviVar* var = list.GetItem(i);
        // Positions below 200 are all words, since the long is at 250. These carry memory, and
        // every later variable keeps the 7 it was given.
        const std::uint32_t expected =
            i < 200 ? Memory(static_cast<std::uint32_t>(var->RealAddress()), 2) : 7u;
        ASSERT_EQ(static_cast<std::uint32_t>(var->TorviValue()), expected) << i;
    }
}

TEST_F(VarAccessTest, FailedWriteBatchConsumesItsRequestsAndStops) {
    TTorviVarList list;
    // There are 250 variables with the long at position 150. Write batch 0–99 goes through, batch
    // 100–199 holds the long and is refused, and batch 200–249 is never sent.
    const TTorviVar* edge = AddWordsWithEdge(list, 249, 150);
    for (TTorviVar* var : list)
        var->ValueForPLC(Variant{std::int32_t{0x1234}});
    // 500 zero bytes cover all 249 words (498 bytes), so an unwritten word reads 0.
    fController->WriteDataMemory(0x1000, std::vector<std::uint8_t>(500, 0));

    EXPECT_FALSE(fComm->WriteVars(&list));
    EXPECT_EQ(fComm->LastErrorCode(), ecBadParams);
    EXPECT_EQ(fController->Counters().RandomWriteBatches, std::vector<std::size_t>{100});
    for (std::int32_t i = 0; i < list.Count(); ++i) {
        const TTorviVar* var = list.GetItem(i);
        // Write requests are cleared for the written batch and for the refused one, while the 50
        // variables after it still hold theirs.
        EXPECT_EQ(var->WriteReq(), i >= 200) << i;
        if (var != edge) {
            // The long is skipped because it lies outside the words' memory. Words of the refused
            // batch read 0: none of that batch reached memory.
            EXPECT_EQ(Memory(static_cast<std::uint32_t>(var->RealAddress()), 2), i < 100 ? 0x1234u : 0u) << i;
        }
    }
}

TEST_F(VarAccessTest, SingleVariableIsWrittenThroughDataMemoryInItsWidth) {
    struct Case {
        TTorviVarTyp Typ;
        Variant Value;
        std::vector<std::uint8_t> Bytes; // what lands at the address
    };
    const std::vector<Case> cases = {
        {vtBit, Variant{std::int32_t{300}}, {0x2C}},
        {vtWord, Variant{std::int32_t{70000}}, {0x70, 0x11}},
        {vtInt, Variant{std::int32_t{-2}}, {0xFE, 0xFF}},
        {vtLong, Variant{std::string("123456")}, {0x40, 0xE2, 0x01, 0x00}},
        {vtReal, Variant{1.5}, {0x00, 0x00, 0xC0, 0x3F}},
        {vtTimer, Variant{std::int32_t{5}}, {}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        const auto address = static_cast<std::uint32_t>(0x5000 + 16 * i);
        fController->WriteDataMemory(address, std::vector<std::uint8_t>(8, 0xEE));
        // Every variable is given width 4, yet the expected bytes follow the type. A bit changes
        // one byte and a word two, while the remaining bytes keep 0xEE.
        TTorviVar var("v", static_cast<std::int32_t>(address), 4, 1, 0, 0, vsGlobal, cases[i].Typ, vvUser,
                      vaReadWrite, false, false, "", Variant{std::uint8_t{0}});
        var.SetTorviValue(9);
        var.SetWriteReq(true);
        fController->ResetCounters();

        EXPECT_TRUE(fComm->WriteVar(&var, cases[i].Value));
        // Each case sends exactly one data-memory write, the timer included, and the timer's write
        // leaves all eight bytes unchanged.
        EXPECT_EQ(fController->Counters().RequestsOf(cmdWriteData), 1u);
        std::vector<std::uint8_t> expected(8, 0xEE);
        std::copy(cases[i].Bytes.begin(), cases[i].Bytes.end(), expected.begin());
        EXPECT_EQ(fController->ReadDataMemory(address, 8), expected);
        EXPECT_FALSE(var.WriteReq());
        // For the timer, TorviValue ends as 0.
        EXPECT_EQ(var.TorviValue(), cases[i].Typ == vtTimer ? 0 : 9); // the variable keeps its value
    }

    TTorviVar var("v", 0x5100, 2, 1, 0, 0, vsGlobal, vtWord, vvUser, vaReadWrite, false, false, "",
                  Variant{std::uint8_t{0}});
    var.SetWriteReq(true);
    fController->ResetCounters();
    // Text that is not a number fails with ecBadParams before any datagram is sent, but it still
    // clears the variable's write request.
    EXPECT_FALSE(fComm->WriteVar(&var, Variant{std::string("no number")}));
    EXPECT_EQ(fComm->LastErrorCode(), ecBadParams);
    EXPECT_FALSE(var.WriteReq());
    EXPECT_EQ(fController->Counters().Datagrams, 0u);
    // A null variable fails as well.
    EXPECT_FALSE(fComm->WriteVar(nullptr, Variant{std::int32_t{1}}));
}

TEST_F(VarAccessTest, EmptyAndMissingListsSendNothing) {
    TTorviVarList empty;
    // An empty list reads successfully but fails to write; a missing list fails both ways.
    EXPECT_TRUE(fComm->ReadVars(&empty));
    EXPECT_FALSE(fComm->WriteVars(&empty));
    EXPECT_FALSE(fComm->ReadVars(nullptr));
    EXPECT_FALSE(fComm->WriteVars(nullptr));
    std::vector<std::uint16_t> addresses(600, 0x100);
    TABusFrameBuffer values{};
    // A random read of 600 addresses is refused without sending a datagram; the zero-filled buffer
    // stays unused.
    EXPECT_FALSE(fComm->ReadRandom(0, 600, 0, addresses.data(), values));
    EXPECT_EQ(fController->Counters().Datagrams, 0u);
}

TEST_F(VarAccessTest, ReadsEveryVariableOfTheControllersAllocationList) {
    // The allocation list is fetched from the controller itself, so the variables match the
    // simulator's.
    auto vars = fComm->GetAlcVarList();
    ASSERT_NE(vars, nullptr);
    // Values are changed after the list is fetched, so the read cannot succeed on values the fetch
    // may have brought along.
    fController->ChangeSomeValues(static_cast<int>(fController->Variables().size()));
    fController->ResetCounters();

    ASSERT_TRUE(fComm->ReadVars(vars.get()));
    // The number of batches follows the same rule as VarBatchTest: Count div 200 + 1.
    EXPECT_EQ(fController->Counters().RandomReadBatches.size(),
              static_cast<std::size_t>(vars->Count() / 200 + 1));
    int compared = 0;
    for (const TTorviVar* var : *vars) {
        const sim::SimVariable* simVar = fController->FindVariable(var->Name());
        ASSERT_NE(simVar, nullptr) << var->Name();
        const int width = simVar->WireWidth();
        // Variables without wire width get no value from the read, so they are not compared.
        if (width == 0)
            continue;
        // Width 1 gives 0xFF and width 2 gives 0xFFFF. Width 4 needs its own case because shifting
        // a 32-bit value by 32 is undefined.
        const std::uint32_t mask = width == 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1;
        EXPECT_EQ(static_cast<std::uint32_t>(var->TorviValue()) & mask,
                  fController->VariableValue(*simVar, var->ArrayIndex()))
            << var->FullName();
        ++compared;
    }
    // More than 20 comparisons ensure the loop did not pass by skipping almost everything.
    EXPECT_GT(compared, 20);
}

} // namespace
} // namespace torvi::test
