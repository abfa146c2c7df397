// REAL variables that hold NaN or an infinity, in each class of data, kept through backup, verify and
// restore against a simulated controller: the data file holds a text for each that reads back, verify finds
// them identical, and restore writes the same value (a NaN as a quiet NaN).

#include "BackupFiles.h"
#include "E2ETest.h"
#include "NodeData.h"
#include "RestoreSupport.h"
#include "StatusCodes.h"
#include "WorkflowContext.h"
#include "uTagVars.h"

#include <bit>
#include <cmath>
#include <map>

using namespace torvi;
using namespace torvi::e2e;

namespace {

constexpr std::uint32_t NAD = 51;

// The raw values kept, by the suffix of the variables' names.
const std::map<std::string, std::uint32_t>& Specials() {
    static const std::map<std::string, std::uint32_t> values{
        {"nan", 0x7FC00000U},    // the quiet NaN
        {"negnan", 0xFFC00001U}, // a quiet NaN with its sign and a payload
        {"inf", 0x7F800000U},    {"neginf", 0xFF800000U}, {"one", 0x3FC00000U}, // 1.5, for comparison
    };
    return values;
}

// The value text the data file is to hold for a raw value.
QString TextOf(std::uint32_t Raw) {
    const float value = std::bit_cast<float>(Raw);
    return std::isnan(value)   ? QStringLiteral("NAN")
           : std::isinf(value) ? (value > 0 ? QStringLiteral("INF") : QStringLiteral("-INF"))
                               : QStringLiteral("1.5");
}

// A raw value the controller holds stands for the one wanted: the same bits, or for a NaN any quiet NaN.
bool SameValue(std::uint32_t Held, std::uint32_t Wanted) {
    const float wanted = std::bit_cast<float>(Wanted);
    if (std::isnan(wanted)) {
        return std::isnan(std::bit_cast<float>(Held)) && (Held & 0x00400000U) != 0;
    }
    return Held == Wanted;
}

// One real variable of each special value in each class (EE, retentive, other), named by class and value.
sim::SimControllerConfig RealsController() {
    sim::SimControllerConfig config = SmallController(NAD);
    std::uint32_t address = 0x200;
    for (const auto& [prefix, retentive, permanent] :
         {std::tuple{"ee_", false, true}, std::tuple{"ret_", true, false},
          std::tuple{"other_", false, false}}) {
        for (const auto& [suffix, raw] : Specials()) {
            sim::SimVariable var;
            var.Name = std::string(prefix) + suffix;
            var.Typ = vtReal;
            var.Size = 4;
            var.Address = address;
            var.Retentive = retentive;
            var.Permanent = permanent;
            config.Variables.push_back(var);
            address += 4;
        }
    }
    return config;
}

void SetSpecials(sim::SimController& Controller, bool Zero) {
    for (const sim::SimVariable& var : Controller.VariablesNow()) {
        const std::string suffix = var.Name.substr(var.Name.find('_') + 1);
        Controller.SetVariableValue(var, 0, Zero ? 0U : Specials().at(suffix));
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

class RealValuesTest : public QObject {
    Q_OBJECT

private slots:
    void nanAndInfinitiesAreKeptInEveryClass() {
        Plant plant({RealsController()});
        QVERIFY2(plant.Started(), qPrintable(plant.Error()));
        sim::SimController& controller = plant.Controller(NAD);
        SetSpecials(controller, false);
        Session session(QString::number(NAD));
        TfmMain& main = session.Main();

        // Backup: each value has a text in the file, which reads back.
        session.RunBackup();
        QCOMPARE(session.Row(NAD)->BackupStatus, int(bsComplete));
        TTagVarList tags;
        QVERIFY(tags.LoadFromXML(Local(DataBackupFileName(NAD))));
        QCOMPARE(tags.Count(), 15);
        for (const TTagVar* tag : tags) {
            const std::string suffix = tag->Name().substr(tag->Name().find('_') + 1);
            QCOMPARE(QString::fromStdString(tag->WriteValue()), TextOf(Specials().at(suffix)));
            QVERIFY2(tag->WriteReq(), tag->Name().c_str());
        }

        // Verify: identical.
        RunVerifyOfData(main);
        const TNodeData* row = session.Row(NAD);
        QCOMPARE(row->CompareStatus, int(cmpIdentical));
        QVERIFY2(row->CompareHint.endsWith(QStringLiteral("Data values are identical")),
                 qPrintable(row->CompareHint));
        QCOMPARE(main.StatusLED(), int(ledGreen));

        // Restore into a controller whose reals are all 0: every value comes back, in every class.
        SetSpecials(controller, true);
        RunRestore(main, Choice{.Kernel = false,
                                .Program = false,
                                .EE = true,
                                .Retentive = true,
                                .Other = true,
                                .WriteToEE = false});
        QCOMPARE(row->TorviStatus, int(tsAnswered));
        QCOMPARE(main.StatusLED(), int(ledGreen));
        ExpectRunCleanedUp(main);
        for (const sim::SimVariable& var : controller.VariablesNow()) {
            const std::string suffix = var.Name.substr(var.Name.find('_') + 1);
            const std::uint32_t held = controller.VariableValue(var);
            QVERIFY2(
                SameValue(held, Specials().at(suffix)),
                qPrintable(
                    QStringLiteral("%1 holds %2").arg(QString::fromStdString(var.Name)).arg(held, 8, 16)));
        }

        // And the controller compares identical with its backup again.
        RunVerifyOfData(main);
        QCOMPARE(session.Row(NAD)->CompareStatus, int(cmpIdentical));
    }
};

TORVI_E2E_TEST_MAIN(RealValuesTest)
#include "test_RealValues.moc"
