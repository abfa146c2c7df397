#pragma once

// The rows of the controller tree: one TNodeData per controller, a check box per row, the header check
// box of column 0 and the tree's sort state. The model is the one owner of a row's state: workflows say
// through its row methods what happened to a row's controller, backup files or comparison, and the
// statuses, hints and pictures follow from that here; the view and its delegate only show what it holds.

#include "NodeData.h"

#include <memory>
#include <vector>

#include <QAbstractTableModel>

namespace torvi {

class ControllerTreeModel : public QAbstractTableModel {
    Q_OBJECT

public:
    using enum TTreeColumn;
    enum Role {
        // Picture index of a status cell (columns 3 to 5).
        ImageIndexRole = Qt::UserRole + 1,
        // Of any cell of a row: the controller's network address.
        NADRole,
        // Of the Backup status cell: whether the row's Var button is shown, and whether it is usable.
        VarButtonVisibleRole,
        VarButtonEnabledRole,
    };

    explicit ControllerTreeModel(QObject* parent = nullptr);
    ~ControllerTreeModel() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    bool setHeaderData(int section, Qt::Orientation orientation, const QVariant& value,
                       int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // Sorts by network address for column 2; any other column keeps the order (all rows compare equal).
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

    // -- rows ------------------------------------------------------------------------------------------

    // Appends a row for the controller, initialised: statuses 0, name lists empty, ticked through the
    // ordinary check handling. Returns its record.
    TNodeData* AddNode(std::unique_ptr<TTorvi> Torvi);
    // A row for the controller NAD: appended and ticked, its statuses set and shown, its controller's
    // StatusTested cleared.
    TNodeData* AddControllerRow(int NAD, int TorviStatus, int CompareStatus, int BackupStatus);
    // Removes the row and frees its record and controller.
    void RemoveNode(int row);
    void Clear();

    TNodeData* Node(int row) const;
    // Every row's record in tree order, as the tree stands now: a workflow takes its rows from this and
    // finds each again when its turn comes, since the tree may be sorted or rows removed meanwhile.
    std::vector<TNodeData*> Nodes() const;
    // The row of a record; -1 when it is not one of this model's.
    int RowOf(const TNodeData* Data) const;
    // The first row, in tree order, whose controller has that network address; -1 (null) when none.
    int FindRowByNAD(int NAD) const;
    TNodeData* FindNodeByNAD(int NAD) const;

    // Recomputes the row's pictures, error hints and Var button (ComputeNodeDisplay, with the data file
    // looked up in the current directory) and shows the row again.
    void UpdateNodeDisplay(int row);
    void UpdateNodeDisplay(TNodeData* Data);
    // Hints emptied, the three statuses idle, and the row shown again.
    void ResetNode(TNodeData* Data);
    // Shows a row, or every row, again after its record was changed (the tree's repaint).
    void RowChanged(int row);
    // Shows the cells of columns FirstColumn .. LastColumn of a row again after they changed.
    void CellsChanged(int row, int FirstColumn, int LastColumn);
    void Repaint();

    // -- what happened to a row: the one place its statuses and hints are written ------------------------
    //
    // The methods that begin and end a row's work show the row anew; the others only record, and the row is
    // shown when its work ends (UpdateNodeDisplay).

    // A workflow's work on the row begins in Column: colTorviStatus, the controller is written;
    // colCompareStatus, it is compared with its backup; colBackupStatus, it is backed up. Hints emptied, the
    // three statuses idle, the status of Column running (3), the row shown anew.
    void BeginWork(TNodeData& Data, int Column);
    // An exchange with the controller failed with the link's error Code (SetErrorFromComm); Reason, when
    // given, is shown under the error's text.
    void LinkFailed(TNodeData& Data, TErrorCode Code, const QString& Reason = QString());
    // The controller failed with a status code of its own (-6, -8, -14, -16 .. -19, -33).
    void ControllerFailed(TNodeData& Data, int Code);
    // The controller was described: after the separator when its hint holds text already, a line Title,
    // then Text behind Prefix.
    void AddControllerInfo(TNodeData& Data, const QString& Title, const QString& Prefix, const QString& Text);
    // A line added to the controller hint (what a restore wrote or refused).
    void AddControllerLine(TNodeData& Data, const QString& Line);
    // A backup file failed to load, to pass its test or to be written: Code in the backup column, with the
    // system's reason (the file concerned and why), when there is one, shown under the code's text.
    void BackupFailed(TNodeData& Data, int Code, const QString& Reason = QString());
    // A backup file passed its test: its description Text behind Prefix, under Title, after the check
    // separator when the backup hint holds text already.
    void FileChecked(TNodeData& Data, const QString& Title, const QString& Prefix, const QString& Text);
    // The current backup files as they were found: the backup hint and, where they give one, the status.
    void SetBackupDescription(TNodeData& Data, const TBackupDescription& Files);
    // A part was compared: cmpIdentical or cmpDifferent, or cmpRunning for a comparison left unfinished
    // (the end of the row makes it idle); Line, when given, is added to the compare hint.
    void Compared(TNodeData& Data, TCompareStatus Result, const QString& Line = QString());
    // A line added to the compare hint.
    void AddCompareLine(TNodeData& Data, const QString& Line);
    // The backup of the row ended, Ok when its files were written and passed their tests: backup complete
    // (else a running backup idle; the code that says why it failed stays whatever the files say), nothing
    // compared, and the files as they now are; the row shown anew.
    void EndBackup(TNodeData& Data, bool Ok, const TBackupDescription& Files);
    // The verify of the row ended: after a stop all three statuses idle; a comparison still running idle;
    // the row shown anew.
    void EndVerify(TNodeData& Data, bool Stopped);
    // A restore or replacement of the row's controller ended: it answered (Ok), else it is idle if it was
    // being written; nothing compared.
    void EndWriting(TNodeData& Data, bool Ok);
    // A scan begins: the row not seen yet, nothing compared, "files missing" forgotten until the files are
    // looked at again; the row shown anew.
    void ScanBegins(TNodeData& Data);
    // The scan found the row's controller (Found), or not.
    void ScanFound(TNodeData& Data, bool Found);
    // The busy animation of a row being worked on in Column moves one step: the controller picture for the
    // controller and compare columns, the cylinder for the backup and compare columns (pictures outside
    // their cycle stay). Only the cells whose picture changed are shown anew.
    void StepBusyAnimation(int row, int Column);

    // -- check boxes -----------------------------------------------------------------------------------

    bool IsChecked(int row) const;
    // Through the check handling: unticking clears the controller's StatusTested; then the header box
    // follows the rows.
    void SetChecked(int row, bool Checked);
    // Directly, without the check handling.
    void SetCheckedDirect(int row, bool Checked);
    // Every row ticked (Tick) or unticked, directly.
    void SetAllCheckStates(bool Tick);
    bool AnyChecked() const;
    int CheckedCount() const;
    // The header check box shows ticked exactly when at least one row is ticked.
    void UpdateHeaderCheckBox();
    bool HeaderChecked() const { return fHeaderChecked; }

    // -- sorting ---------------------------------------------------------------------------------------

    // The header's sort column (-1 before any sort) and its current direction.
    int SortColumn() const { return fSortColumn; }
    Qt::SortOrder SortDirection() const { return fSortDirection; }
    void SetSortDirection(Qt::SortOrder Direction) { fSortDirection = Direction; }
    // A different column starts ascending; the rows are sorted in the header's direction, which then
    // flips, so the next sort of the same column goes the other way.
    void SortByColumn(int Column);

signals:
    // A row's check box changed, rows came or went: what the actions' enabling depends on.
    void CheckStatesChanged();
    // The rows were sorted by Column in Order.
    void Sorted(int Column, Qt::SortOrder Order);

private:
    struct Row {
        std::unique_ptr<TNodeData> Data;
        bool Checked = false;
    };

    bool ValidRow(int row) const { return row >= 0 && row < static_cast<int>(fRows.size()); }
    void EmitRowChanged(int first, int last, int firstColumn = 0, int lastColumn = ColumnCount - 1);

    std::vector<Row> fRows;
    bool fHeaderChecked = false;
    int fSortColumn = -1;
    Qt::SortOrder fSortDirection = Qt::AscendingOrder;
};

} // namespace torvi
