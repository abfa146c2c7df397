#pragma once

// The controller tree on screen: a flat list of rows with the six columns, a check box in the header of
// column 0, one hint per status cell, and a "Var" button beside each row's backup status picture that
// follows its row when the tree is sorted, scrolled or resized.
//
// A hint shows for the platform's usual time and belongs to its cell: it goes as soon as the mouse leaves
// the cell, and also when the cell under the mouse changes without the mouse moving (rows sorted, added
// or removed, the tree scrolled or resized, a column resized) or the cell's hint text changes.

#include <map>

#include <QPointer>
#include <QTreeView>

class QPushButton;

namespace torvi {

class ControllerTreeModel;
class StatusDelegate;
struct TNodeData;

class ControllerTreeView : public QTreeView {
    Q_OBJECT

public:
    static constexpr int VarButtonWidth = 26;
    static constexpr int VarButtonHeight = 20;

    explicit ControllerTreeView(QWidget* parent = nullptr);
    ~ControllerTreeView() override;

    void SetTreeModel(ControllerTreeModel* Model);
    ControllerTreeModel* TreeModel() const { return fModel; }
    StatusDelegate* Delegate() const { return fDelegate; }

    // The height of every row.
    void SetDefaultRowHeight(int Height);
    int DefaultRowHeight() const;
    // A row's Var button stands at the middle of column 5 plus LeftOffset, and ends TopOffset minus its
    // height above the row's bottom edge.
    void SetVarButtonOffsets(int TopOffset, int LeftOffset);
    int VarButtonTopOffset() const { return fVarTopOffset; }
    int VarButtonLeftOffset() const { return fVarLeftOffset; }

    // Places every row's Var button beside its row.
    void LayoutVarButtons();
    // Columns 3 to 5 share the width the first three columns leave.
    void ResizeColumns();
    // While a workflow runs every Var button is disabled.
    void SetVarButtonsLocked(bool Locked);

    // The Var button of a row; null when the row has none.
    QPushButton* VarButton(int row) const;

signals:
    // A header section was clicked or double-clicked, and handled: the NAD column sorts (in the other
    // direction each time), the check box column ticks or unticks every row, and the header check box
    // follows the rows.
    void HeaderClicked(int Column);
    // A row's Var button was clicked.
    void VarButtonClicked(int NAD);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void updateGeometries() override;
    bool viewportEvent(QEvent* event) override;

private:
    void OnRowsInserted(const QModelIndex& parent, int first, int last);
    void OnRowsAboutToBeRemoved(const QModelIndex& parent, int first, int last);
    void OnModelReset();
    void OnSectionClicked(int section);
    void OnSorted(int Column, Qt::SortOrder Order);
    void CreateVarButton(int row);
    void PlaceVarButton(int row);
    // Hides the hint this view shows when the cell under the mouse is no longer its cell or no longer has
    // its text.
    void FollowShownHint();

    ControllerTreeModel* fModel = nullptr;
    StatusDelegate* fDelegate = nullptr;
    std::map<const TNodeData*, QPointer<QPushButton>> fVarButtons;
    int fVarTopOffset = 20;
    int fVarLeftOffset = 0;
    bool fVarButtonsLocked = false;
    // The hint on screen: its row's record, its column and its text; no record while none is shown.
    const TNodeData* fHintNode = nullptr;
    int fHintColumn = -1;
    QString fHintText;
    // The sort shown by the header's indicator: the last sort applied.
    int fShownSortColumn = -1;
    Qt::SortOrder fShownSortOrder = Qt::AscendingOrder;
};

} // namespace torvi
