// The values at the edges of every variable type, in each class of data, kept through backup, verify and
// restore against a simulated controller: the data file holds a text for each that reads back, verify
// finds them identical, and restore puts the controller's memory back bit for bit (a NaN as any quiet NaN).
// The types the link neither reads nor writes are left alone.

#include "BackupFiles.h"
#include "E2ETest.h"
#include "NodeData.h"
#include "RestoreSupport.h"
#include "StatusCodes.h"
#include "WorkflowContext.h"
#include "uTagVars.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

using namespace torvi;
using namespace torvi::e2e;

namespace {

constexpr std::uint32_t NAD = 51;

std::uint32_t Bits(float Value) {
    return std::bit_cast<std::uint32_t>(Value);
}

// One edge value of a type: the raw value the controller holds and the text its data file is to hold.
struct Edge {
    const char* Name;
    TTorviVarTyp Typ;
    std::int32_t Size;
    std::uint32_t Raw;
    const char* Text;
};

const std::vector<Edge>& Edges() {
    constexpr float largest = std::numeric_limits<float>::max();
    constexpr float smallest = std::numeric_limits<float>::denorm_min();
    static const std::vector<Edge> edges{
        {"bit_min", vtBit, 1, 0x00, "0"},
        {"bit_max", vtBit, 1, 0xFF, "255"},
        {"word_min", vtWord, 2, 0x0000, "0"},
        {"word_max", vtWord, 2, 0xFFFF, "65535"},
        {"int_min", vtInt, 2, 0x8000, "-32768"},
        {"int_zero", vtInt, 2, 0x0000, "0"},
        {"int_max", vtInt, 2, 0x7FFF, "32767"},
        {"long_min", vtLong, 4, 0x80000000U, "-2147483648"},
        {"long_zero", vtLong, 4, 0, "0"},
        {"long_max", vtLong, 4, 0x7FFFFFFFU, "2147483647"},
        {"real_min", vtReal, 4, Bits(-largest), "-3.40282346638529E38"},
        {"real_zero", vtReal, 4, 0, "0"},
        {"real_max", vtReal, 4, Bits(largest), "3.40282346638529E38"},
        {"real_subnormal", vtReal, 4, Bits(smallest), "1.40129846432482E-45"},
        {"real_negsubnormal", vtReal, 4, Bits(-smallest), "-1.40129846432482E-45"},
        {"real_nan", vtReal, 4, 0x7FC00000U, "NAN"},
        {"real_negnan", vtReal, 4, 0xFFC00001U, "NAN"}, // a quiet NaN with its sign and a payload
        {"real_inf", vtReal, 4, Bits(std::numeric_limits<float>::infinity()), "INF"},
        {"real_neginf", vtReal, 4, Bits(-std::numeric_limits<float>::infinity()), "-INF"},
        // Timers and counters are neither read nor written: their records hold 0 and their memory stays.
        {"timer_any", vtTimer, 8, 0xA5, "0"},
        {"counter_any", vtCounter, 4, 0xA5, "0"},
        {"timerbit_any", vtTimerBit, 1, 0xA5, "0"},
        {"timerlong_any", vtTimerLong, 4, 0xA5, "0"},
        {"counterbit_any", vtCounterBit, 1, 0xA5, "0"},
        {"counterint_any", vtCounterInt, 4, 0xA5, "0"},
    };
    return edges;
}

const Edge& EdgeOf(const std::string& VariableName) {
    const std::string name = VariableName.substr(VariableName.find('_') + 1);
    for (const Edge& edge : Edges()) {
        if (name == edge.Name) {
            return edge;
        }
    }
    throw std::runtime_error("no edge value for " + VariableName);
}

// A raw value the controller holds stands for the one wanted: the same bits, or for a NaN any quiet NaN.
bool SameValue(const Edge& Wanted, std::uint32_t Held) {
    if (Wanted.Typ == vtReal && std::isnan(std::bit_cast<float>(Wanted.Raw))) {
        return std::isnan(std::bit_cast<float>(Held)) && (Held & 0x00400000U) != 0;
    }
    return Held == Wanted.Raw;
}

// One variable of each edge value in each class (EE, retentive, other), named by class and edge.
sim::SimControllerConfig EdgesController() {
    sim::SimControllerConfig config = SmallController(NAD);
    std::uint32_t address = 0x200;
    for (const auto& [prefix, retentive, permanent] :
         {std::tuple{"ee_", false, true}, std::tuple{"ret_", true, false},
          std::tuple{"other_", false, false}}) {
        for (const Edge& edge : Edges()) {
            sim::SimVariable var;
            var.Name = std::string(prefix) + edge.Name;
            var.Typ = edge.Typ;
            var.Size = edge.Size;
            var.Address = address;
            var.Retentive = retentive;
            var.Permanent = permanent;
            config.Variables.push_back(var);
            address += 8;
        }
    }
    return config;
}

// Puts each variable's edge value into the controller, or another value of the written types where
// Other: a restore has to bring the edge values back.
void SetValues(sim::SimController& Controller, bool Other) {
    for (const sim::SimVariable& var : Controller.VariablesNow()) {
        const Edge& edge = EdgeOf(var.Name);
        const bool written = var.WireWidth() > 0;
        Controller.SetVariableValue(var, 0,
                                    !Other || !written   ? edge.Raw
                                    : edge.Typ == vtReal ? Bits(1.5F)
                                                         : edge.Raw ^ 0x5AU);
    }
}

// Runs the verify action with every class of data and neither kernel nor program.
void RunVerifyOfData(TfmMain& Main) {
    WhenDialogShown([](TfmReplaceOptions& dialog) {
        dialog.findChild<QCheckBox*>("cbKernel")->setChecked(false);
        dialog.findChild<QCheckBox*>("cbProgram")->setChecked(false);
        dialog.findChild<QCheckBox*>("cbEE")->setChecked(true);
        dialog.findChild<QCheckBox*>("cbRetentive")->setChecked(true);
        dialog.findChild<QCheckBox*>("cbOther")->setChecked(true);
        dialog.findChild<QPushButton*>("btnOK")->click();
    });
    Action(Main, "acVerify")->trigger();
}

} // namespace

class EdgeValuesTest : public QObject {
    Q_OBJECT

private slots:
    void edgeValuesOfEveryTypeAreKeptInEveryClass() {
        Plant plant({EdgesController()});
        QVERIFY2(plant.Started(), qPrintable(plant.Error()));
        sim::SimController& controller = plant.Controller(NAD);
        SetValues(controller, false);
        const Bytes before = controller.ReadDataMemory(0, sim::SimController::DataMemorySize);
        Session session(QString::number(NAD));
        TfmMain& main = session.Main();

        // Backup: each value has its text in the file, which reads back as a value.
        session.RunBackup();
        const TNodeData* row = session.Row(NAD);
        QCOMPARE(row->BackupStatus, int(bsComplete));
        QCOMPARE(main.StatusLED(), int(ledGreen));
        TTagVarList tags;
        QVERIFY(tags.LoadFromXML(Local(DataBackupFileName(NAD))));
        QCOMPARE(tags.Count(), int(3 * Edges().size()));
        for (const TTagVar* tag : tags) {
            QCOMPARE(QString::fromStdString(tag->WriteValue() + " of " + tag->Name()),
                     QString::fromStdString(std::string(EdgeOf(tag->Name()).Text) + " of " + tag->Name()));
            QVERIFY2(tag->WriteReq(), tag->Name().c_str());
        }

        // Verify: identical.
        RunVerifyOfData(main);
        QCOMPARE(row->CompareStatus, int(cmpIdentical));
        QVERIFY2(row->CompareHint.endsWith(QStringLiteral("Data values are identical")),
                 qPrintable(row->CompareHint));
        QCOMPARE(main.StatusLED(), int(ledGreen));

        // Restore into a controller whose values all changed: every value comes back, in every class, and
        // nothing else in data memory changes.
        SetValues(controller, true);
        RunRestore(main, Choice{.Kernel = false,
                                .Program = false,
                                .EE = true,
                                .Retentive = true,
                                .Other = true,
                                .WriteToEE = false});
        QVERIFY2(row->TorviStatus == tsAnswered, qPrintable(row->TorviHint));
        QCOMPARE(main.StatusLED(), int(ledGreen));
        ExpectRunCleanedUp(main);
        QVERIFY2(row->TorviHint.contains(QStringLiteral("Variables:  %1 (%2 EE, %2 retentive, %2 other)")
                                             .arg(3 * Edges().size())
                                             .arg(Edges().size())),
                 qPrintable(row->TorviHint));
        Bytes after = controller.ReadDataMemory(0, sim::SimController::DataMemorySize);
        for (const sim::SimVariable& var : controller.VariablesNow()) {
            const Edge& edge = EdgeOf(var.Name);
            const std::uint32_t held = controller.VariableValue(var);
            QVERIFY2(SameValue(edge, held), qPrintable(QStringLiteral("%1 holds %2, not %3")
                                                           .arg(QString::fromStdString(var.Name))
                                                           .arg(held, 8, 16, QLatin1Char('0'))
                                                           .arg(edge.Raw, 8, 16, QLatin1Char('0'))));
            // A NaN held as another quiet NaN counts as the same; every other byte is compared.
            if (edge.Typ == vtReal && std::isnan(std::bit_cast<float>(edge.Raw))) {
                std::memcpy(&after[var.Address], &before[var.Address], 4);
            }
        }
        QVERIFY(after == before);

        // And the controller compares identical with its backup again.
        RunVerifyOfData(main);
        QCOMPARE(row->CompareStatus, int(cmpIdentical));
    }
};

TORVI_E2E_TEST_MAIN(EdgeValuesTest)
#include "test_EdgeValues.moc"
