#pragma once

// The rows of the controller tree: one TNodeData per controller, a check box per row, the header check
// box of column 0 and the tree's sort state. Workflows change rows through this model; the view and its
// delegate only show what it holds.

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
