#pragma once

// What the restore tests share: answering the restore dialog, the end of every run, and what a controller
// was asked to change.

#include "E2ETest.h"
#include "WorkflowContext.h"
#include "uABus.h"

#include <functional>
#include <string>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QRadioButton>

namespace torvi::e2e {

inline std::string Local(const QString& Name) {
    return QFile::encodeName(Name).toStdString();
}

// What the restore dialog is answered with.
struct Choice {
    bool Kernel = true;
    bool Program = true;
    bool EE = true;
    bool Retentive = true;
    bool Other = false;
    bool WriteToEE = true;
    bool Replace = false;
    QString Source = QString();
    QString Target = QString();
};

// Runs Answer on the restore dialog once it shows.
inline void WhenDialogShown(std::function<void(TfmReplaceOptions&)> Answer) {
    auto* timer = new QTimer(fmReplaceOptions);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, Answer] {
        if (!fmReplaceOptions->isVisible()) {
            return;
        }
        timer->stop();
        timer->deleteLater();
        Answer(*fmReplaceOptions);
    });
    timer->start(0);
}

// Runs the restore action as a click would, answering the dialog with the choice.
inline void RunRestore(TfmMain& Main, const Choice& Answer) {
    WhenDialogShown([Answer](TfmReplaceOptions& dialog) {
        // The mode first: choosing replace ticks kernel and program.
        dialog.findChild<QRadioButton*>(Answer.Replace ? "rbReplace" : "rbRestore")->setChecked(true);
        dialog.findChild<QCheckBox*>("cbKernel")->setChecked(Answer.Kernel);
        dialog.findChild<QCheckBox*>("cbProgram")->setChecked(Answer.Program);
        dialog.findChild<QCheckBox*>("cbEE")->setChecked(Answer.EE);
        dialog.findChild<QCheckBox*>("cbRetentive")->setChecked(Answer.Retentive);
        dialog.findChild<QCheckBox*>("cbOther")->setChecked(Answer.Other);
        dialog.findChild<QCheckBox*>("cbWriteToEE")->setChecked(Answer.WriteToEE);
        if (Answer.Replace) {
            dialog.findChild<QComboBox*>("cbBackup")->setEditText(Answer.Source);
            dialog.findChild<QComboBox*>("cbTorvi")->setEditText(Answer.Target);
        }
        dialog.findChild<QPushButton*>("btnOK")->click();
    });
    Main.findChild<QAction*>("acRestore")->trigger();
}

inline QAction* Action(TfmMain& Main, const char* Name) {
    return Main.findChild<QAction*>(QString::fromLatin1(Name));
}

// The end of every run: no row worked on, the progress dialog hidden, its handler unhooked, no Cancel
// left over.
inline void ExpectRunCleanedUp(TfmMain& Main) {
    WorkflowContext& context = Main.Context();
    QCOMPARE(context.CurrentNodeIndex(), -1);
    QCOMPARE(context.CurrentColumn(), -1);
    QVERIFY(context.CurrentNode() == nullptr);
    QVERIFY(!context.TorviComm->OnProgress());
    QVERIFY(!context.fOperationCanceled);
    QVERIFY(!fmProgress->isVisible());
    QVERIFY(!fmProgress->Canceled);
    QVERIFY(!Main.WorkflowRunning());
}

inline std::uint64_t CodeWrites(const sim::SimController& Controller) {
    return Controller.Counters().RequestsOf(cmdWriteCode);
}
inline std::uint64_t VariableWrites(const sim::SimController& Controller) {
    return Controller.Counters().RequestsOf(cmdWriteRandom);
}

// Requests that would change a controller.
inline std::uint64_t ChangingRequests(const sim::SimController& Controller) {
    std::uint64_t total = 0;
    for (std::uint8_t command : {cmdStartLoader, cmdStartKernel, cmdFlashInit, cmdWriteCode, cmdDataInit,
                                 cmdWriteData, cmdWriteRandom, cmdStartPLC, cmdStopPLC}) {
        total += Controller.Counters().RequestsOf(command);
    }
    return total;
}

// Everything a controller holds: its code and data memories, what its last EEPROM store kept, what runs
// and the address it answers to.
struct ControllerMemories {
    Bytes Code;
    Bytes Data;
    Bytes EEPROM;
    sim::SimSysStatus System = sim::SimSysStatus{};
    sim::SimPlcStatus Program = sim::simNone;
    std::uint32_t NAD = 0;

    explicit ControllerMemories(const sim::SimController& Controller)
        : Code(Controller.ReadCodeMemory(0, Controller.CodeMemorySize())),
          Data(Controller.ReadDataMemory(0, sim::SimController::DataMemorySize)),
          EEPROM(Controller.EEPROMImage()), System(Controller.SysStatus()), Program(Controller.PlcStatus()),
          NAD(Controller.CurrentNAD()) {}
    bool operator==(const ControllerMemories&) const = default;
};

} // namespace torvi::e2e
