#pragma once

// The workflows without any window: a host of their own that answers their questions as a test tells it
// and writes down what it was shown, a controller tree model, and the workflows' context with a
// communicator on the loopback adapter, in a fresh current folder per test. Nothing here creates a widget.

#include "ControllerTreeModel.h"
#include "NodeData.h"
#include "QuietClock.h"
#include "WorkflowContext.h"
#include "WorkflowHost.h"
#include "uCommunication.h"

#include <functional>
#include <memory>
#include <optional>

#include <QCoreApplication>
#include <QDir>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace torvi::e2e {

// A host that answers as the test sets it and notes what the workflows showed it, one line each:
// "progress <step> <title>: <caption>", "hide", "led <state>", "question <text>", "error <text>",
// "select <file>", "scan on|off", "cursor on|off".
class TestHost : public WorkflowHost {
public:
    // The answers.
    bool BackupConfirmed = true;
    bool QuestionAnswer = true;
    // The parts a verify or restore is answered with; none: Cancel.
    std::optional<TSelectedParts> VerifyParts;
    std::optional<TSelectedParts> RestoreParts;
    TRestoreChoice Restore;
    // Asked at every look at the user's Cancel while a step is shown: true presses Cancel.
    std::function<bool()> CancelWhen;

    // What the host was shown.
    QStringList Events;
    QList<TProgressInfo> Steps;
    QStringList OfferedBackups;
    QStringList OfferedControllers;
    int LED = -1;
    int Moves = 0;
    int ResponsiveCalls = 0;

    void ShowProgress(TProgressInfo Step, const TSelectedParts& /*Parts*/, const QString& Title,
                      const QString& Caption) override {
        fCanceled = false;
        fShown = true;
        Steps << Step;
        Events << QStringLiteral("progress %1 %2: %3").arg(int(Step)).arg(Title, Caption);
    }
    void MoveProgress(int /*Maximum*/, int /*Position*/, bool /*NewPercent*/) override { ++Moves; }
    void HideProgress() override {
        fShown = false;
        fCanceled = false;
        Events << QStringLiteral("hide");
    }
    bool CancelRequested() const override {
        if (fShown && !fCanceled && CancelWhen && CancelWhen()) {
            fCanceled = true;
        }
        return fCanceled;
    }
    void ClearCancel() override { fCanceled = false; }
    bool ConfirmBackup() override { return BackupConfirmed; }
    bool ChooseVerifyParts(TSelectedParts& Parts) override {
        if (!VerifyParts) {
            return false;
        }
        Parts = *VerifyParts;
        return true;
    }
    bool ChooseRestore(const QStringList& Backups, const QStringList& Controllers, TSelectedParts& Parts,
                       TRestoreChoice& Choice) override {
        OfferedBackups = Backups;
        OfferedControllers = Controllers;
        if (!RestoreParts) {
            return false;
        }
        Parts = *RestoreParts;
        Choice = Restore;
        return true;
    }
    void SelectVariables(const QString& DataFile) override { Events << QStringLiteral("select ") + DataFile; }
    bool Confirm(const QString& Question) override {
        Events << QStringLiteral("question ") + Question;
        return QuestionAnswer;
    }
    void ShowError(const QString& Text) override { Events << QStringLiteral("error ") + Text; }
    void KeepResponsive() override {
        ++ResponsiveCalls;
        QCoreApplication::processEvents();
    }
    void SetStatusLED(int State) override {
        LED = State;
        Events << QStringLiteral("led %1").arg(State);
    }
    void SetScanEnabled(bool Enabled) override {
        Events << (Enabled ? QStringLiteral("scan on") : QStringLiteral("scan off"));
    }
    void SetWaitCursor(bool On) override {
        Events << (On ? QStringLiteral("cursor on") : QStringLiteral("cursor off"));
    }
    bool DebugLogsChosen() const override { return false; }

    // The events whose lines begin with Start.
    QStringList EventsOf(const QString& Start) const {
        QStringList found;
        for (const QString& event : Events) {
            if (event.startsWith(Start)) {
                found << event;
            }
        }
        return found;
    }

private:
    mutable bool fCanceled = false;
    bool fShown = false;
};

// The workflows' context on a TestHost and a tree of its own, in a fresh current folder: the rows of the
// controllers NADs as the settings give the known ones (idle, ticked), a communicator on the loopback
// adapter that waits for replies as with the extra time-out and retries, its reply times counting quiet
// milliseconds (QuietClock.h), so an answer under way is never missed however busy the machine is.
class HostSession {
public:
    explicit HostSession(const QList<int>& NADs) : fPreviousDir(QDir::currentPath()) {
        QDir::setCurrent(fFolder.path());
        Context.EthAdapterID = QStringLiteral("lo");
        Context.TorviComm = std::make_unique<TCommunicator>();
        Context.TorviComm->SetTickCounter(test::QuietClock().Counter());
        Context.TorviComm->EthAdapter().SetByID("lo");
        Context.TorviComm->SetDirectConnection(false);
        Context.TorviComm->SetWaitTime(1000);
        Context.TorviComm->SetNoRetires(10);
        for (const int NAD : NADs) {
            Tree.AddControllerRow(NAD, tsIdle, cmpNone, bsIdle);
            Context.BackupTorviList << QString::number(NAD);
        }
    }
    ~HostSession() { QDir::setCurrent(fPreviousDir); }
    HostSession(const HostSession&) = delete;
    HostSession& operator=(const HostSession&) = delete;

    TNodeData* Row(int NAD) const { return Tree.FindNodeByNAD(NAD); }
    QString Folder() const { return fFolder.path(); }

    TestHost Host;
    ControllerTreeModel Tree;
    WorkflowContext Context{Host, Tree};

private:
    QTemporaryDir fFolder;
    QString fPreviousDir;
};

} // namespace torvi::e2e
