#pragma once

// WorkflowContext: all that a workflow of the main window (scan, backup, verify, restore, delete, variable
// selection) works with, and nothing else of the window: the communicator, the controller tree, the
// connection settings, the parts chosen in the replace-options dialog, the row being worked on with its
// progress and the user's Cancel, the lists of known controllers, the status light and the dialogs.
// The main window owns one context for its whole life; a workflow is a class constructed on it for one
// run of its action.

#include "SelectedParts.h"
#include "StatusCodes.h"
#include "uCommunication.h"

#include <functional>
#include <memory>

#include <QElapsedTimer>
#include <QString>
#include <QStringList>

class QWidget;

namespace torvi {

class ControllerTreeModel;
class TfmMain;
class TfmProgress;
class TfmReplaceOptions;
class TfmSelectVars;
struct TNodeData;

class WorkflowContext {
public:
    // The context of Window, whose communicator it owns.
    explicit WorkflowContext(TfmMain& Window);
    ~WorkflowContext();
    WorkflowContext(const WorkflowContext&) = delete;
    WorkflowContext& operator=(const WorkflowContext&) = delete;

    // -- the link ------------------------------------------------------------------------------------------

    // The one communicator of the program; it talks to one controller at a time.
    std::unique_ptr<TCommunicator> TorviComm;

    // The connection settings of the options dialog, read when a workflow sets the communicator up.
    QString EthAdapterID;
    bool DirectConnection = false;
    bool ExtraRetries = false;
    bool ExtraTimeout = false;
    QString fPassword;

    // -- what the replace-options dialog chose for verify and restore ---------------------------------------

    TSelectedParts fSelectedParts;

    // -- the row being worked on ----------------------------------------------------------------------------

    // Its row index, its record and the status column whose busy animation runs (-1, null: none).
    int CurrentNodeIndex = -1;
    TNodeData* CurrentNode = nullptr;
    int CurrentColumn = -1;
    // The whole percentage the progress dialog last showed, and when the busy animation last stepped.
    int fProgressPercentage = 0;
    QElapsedTimer fLastRefresh;
    // The user asked to stop the running workflow (Cancel in the progress dialog, or the window closing).
    bool fOperationCanceled = false;

    // The row worked on from now: its index, its record and the status column whose busy animation runs.
    void SetCurrentRow(TNodeData* Row, int RowIndex, int Column) {
        CurrentNode = Row;
        CurrentNodeIndex = RowIndex;
        CurrentColumn = Column;
    }

    // -- the known controllers (settings "TorviNADs" and "NewNADs") -----------------------------------------

    QStringList BackupTorviList;
    QStringList NewTorviList;

    // -- the window -----------------------------------------------------------------------------------------

    ControllerTreeModel& Tree() const;
    // Parent of the message boxes a workflow shows.
    QWidget* Window() const;
    void SetStatusLED(TStatusLED State) const;
    // Sorts the rows by Column in the header's direction (which then flips) and moves the Var buttons
    // with their rows.
    void SortByColumn(int Column) const;
    // Moves every row's Var button to its row's backup-status cell, shown as the row says.
    void LayoutVarButtons() const;
    // Lets the window repaint and answer clicks between steps that take a while without waiting for a
    // controller (writing and reading files, building lists), as it does while a controller answers.
    static void KeepWindowResponsive();
    // The scan action, which the scan disables while it runs.
    void SetScanEnabled(bool Enabled) const;
    // Calls Work(row, row index) for each ticked row, in tree order. The rows are those of the tree when
    // the call begins; a row the user unticks before its turn is left out, and each row is found again
    // when its turn comes, since the tree may be sorted meanwhile. With StopOnCancel the walk ends once
    // the user has asked to stop.
    void ForEachTickedRow(const std::function<void(TNodeData* Row, int RowIndex)>& Work,
                          bool StopOnCancel = false);

    // -- the dialogs (null before they are created and after they are freed) --------------------------------

    TfmProgress* Progress() const;
    TfmReplaceOptions* ReplaceOptions() const;
    TfmSelectVars* SelectVars() const;

    // Shows the replace-options dialog, its mode already set, with the parts chosen as they stand; on OK
    // the dialog's choice becomes the context's, for this action and the later ones. False (nothing
    // changed) when the user cancelled.
    bool ChooseParts(TfmReplaceOptions& Options);

    // True once the user has asked to stop the running transfer (fOperationCanceled, or Cancel in the
    // progress dialog); from then on it holds, and fOperationCanceled is set, until the run ends.
    bool StopRequested();

private:
    friend class TransferRun;

    TfmMain& fWindow;
    bool fStopped = false;
};

} // namespace torvi
