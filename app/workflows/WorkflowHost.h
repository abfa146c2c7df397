#pragma once

// WorkflowHost: what a workflow asks of the window it runs in, and nothing more: the progress of its
// transfers and the user's Cancel, the questions it puts (confirmations, the parts to work on, the
// variables to leave out), the errors it reports, the status light, and the window's messages processed
// between its steps. The main window implements it with its dialogs; a workflow never sees a window, so a
// test can run one on an implementation of its own, without any window.
//
// A workflow changes the controller tree through its model (ControllerTreeModel), never through the host.

#include "ProgressShowInfo.h"
#include "SelectedParts.h"

#include <QString>
#include <QStringList>

namespace torvi {

// What the restore dialog chose besides the parts: a restore of every ticked row, or the replacement of
// the controller Target by one that takes over the backup of the controller Source (network addresses as
// the user typed or chose them).
struct TRestoreChoice {
    bool Replace = false;
    QString Source;
    QString Target;
};

class WorkflowHost {
public:
    virtual ~WorkflowHost() = default;

    // -- progress and Cancel --------------------------------------------------------------------------

    // Shows the step Step of an operation on Parts with its Title and Caption, a bar at its start and a
    // Cancel button; the progress stays shown from one step to the next until HideProgress. Showing a step
    // clears a Cancel pressed before.
    virtual void ShowProgress(TProgressInfo Step, const TSelectedParts& Parts, const QString& Title,
                              const QString& Caption) = 0;
    // Moves the bar to Position of 0 .. Maximum when its range changes or NewPercent (the whole
    // percentage moved on); a report within the same percentage of the same range shows nothing new.
    virtual void MoveProgress(int Maximum, int Position, bool NewPercent) = 0;
    // Hides the progress and clears a Cancel.
    virtual void HideProgress() = 0;
    // The user pressed Cancel while the progress was shown.
    virtual bool CancelRequested() const = 0;
    // Forgets a Cancel pressed before.
    virtual void ClearCancel() = 0;

    // -- questions and errors --------------------------------------------------------------------------

    // The confirmation of a backup, which always covers every part; true for OK.
    virtual bool ConfirmBackup() = 0;
    // The parts of a verify, offered as Parts holds them; on OK, true and Parts holds the choice.
    virtual bool ChooseVerifyParts(TSelectedParts& Parts) = 0;
    // The parts of a restore, offered as Parts holds them, and restore or replacement, with the backups
    // (network addresses) and the controllers of the tree to choose a replacement's source and target
    // from; on OK, true, Parts holds the parts chosen and Choice the rest.
    virtual bool ChooseRestore(const QStringList& Backups, const QStringList& Controllers,
                               TSelectedParts& Parts, TRestoreChoice& Choice) = 0;
    // Lets the user choose the variables of the data backup file DataFile that restore and verify leave
    // out, and returns once the choice is made (and saved) or dropped.
    virtual void SelectVariables(const QString& DataFile) = 0;
    // A question that the user answers with OK (true) or Cancel, Cancel the default.
    virtual bool Confirm(const QString& Question) = 0;
    // An error that ends an action.
    virtual void ShowError(const QString& Text) = 0;

    // -- the window ------------------------------------------------------------------------------------

    // Processes the window's messages: between steps that take a while without waiting for a controller
    // (writing and reading files, building lists), as the communicator does while a controller answers.
    virtual void KeepResponsive() = 0;
    // The status light: ledGray, ledGreen or ledRed.
    virtual void SetStatusLED(int State) = 0;
    // The scan action, which a scan disables while it runs.
    virtual void SetScanEnabled(bool Enabled) = 0;
    // The busy cursor while a scan looks for controllers.
    virtual void SetWaitCursor(bool On) = 0;
    // The user asked for the A-bus log ("Create debug logs" in Setup).
    virtual bool DebugLogsChosen() const = 0;
};

} // namespace torvi
