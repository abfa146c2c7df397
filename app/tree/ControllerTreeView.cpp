/*
 * Connects a check-box header, the status delegate and one Var button per row to a
 * ControllerTreeModel. SetTreeModel hooks the model's row, reset, layout, data, header and sort
 * signals, so every change that can move a cell re-places the buttons through PlaceVarButton and
 * re-checks the shown hint through FollowShownHint. Buttons are keyed by the row's TNodeData
 * pointer rather than its row number, so they stay with their record through sorting; they are
 * created when rows arrive and deleted before rows or the model go. Header clicks pass through
 * OnSectionClicked to the model, and the model's Sorted signal sets the indicator.
 */
#include "ControllerTreeView.h"

#include "ControllerTreeModel.h"
#include "StatusDelegate.h"

#include <QApplication>
#include <QCursor>
#include <QHeaderView>
#include <QHelpEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QToolTip>

namespace torvi {

namespace {

// A header that draws a check box in section 0 from the model's header check state.
class CheckBoxHeader : public QHeaderView {
public:
    explicit CheckBoxHeader(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {}

protected:
    // The painter state is saved around the base painting so the check box drawn afterwards starts
    // from a clean state; only section colCheck gets a box.
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override {
        painter->save();
        QHeaderView::paintSection(painter, rect, logicalIndex);
        painter->restore();
        if (logicalIndex != ControllerTreeModel::colCheck || model() == nullptr) {
            return;
        }
        // Only Qt::Checked draws ticked; any other value, including an invalid variant (toInt
        // gives 0), draws unticked. The box sits 4 pixels from the left and is centred vertically:
        // a 24-pixel section with a 13-pixel indicator puts its top 5 pixels down.
        const QVariant state = model()->headerData(logicalIndex, Qt::Horizontal, Qt::CheckStateRole);
        QStyleOptionButton box;
        const QSize indicator(style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, this),
                              style()->pixelMetric(QStyle::PM_IndicatorHeight, nullptr, this));
        box.rect = QRect(rect.left() + 4, rect.top() + (rect.height() - indicator.height()) / 2,
                         indicator.width(), indicator.height());
        box.state =
            QStyle::State_Enabled | (state.toInt() == Qt::Checked ? QStyle::State_On : QStyle::State_Off);
        style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &box, painter, this);
    }
};

// Hints are shown for the platform's usual time, which grows with the length of the text.
constexpr int HintShowTime = -1;

} // namespace

// The view never sorts by itself; sorting happens only through header clicks that the model
// handles, and a double-click is handled like a click.
ControllerTreeView::ControllerTreeView(QWidget* parent) : QTreeView(parent) {
    setHeader(new CheckBoxHeader(this));
    fDelegate = new StatusDelegate(this);
    setItemDelegate(fDelegate);
    setRootIsDecorated(false);
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::NoSelection);
    setFocusPolicy(Qt::NoFocus);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSortingEnabled(false);
    header()->setSectionsClickable(true);
    header()->setSectionsMovable(false);
    header()->setStretchLastSection(false);
    header()->setSortIndicatorShown(true);
    // Column -1 shows no indicator, matching fShownSortColumn until the first sort.
    header()->setSortIndicator(-1, Qt::AscendingOrder);
    header()->setMinimumSectionSize(1);
    connect(header(), &QHeaderView::sectionClicked, this, &ControllerTreeView::OnSectionClicked);
    connect(header(), &QHeaderView::sectionDoubleClicked, this, &ControllerTreeView::OnSectionClicked);
    // A button's x position depends on column 5's geometry, so every section resize re-places the
    // buttons.
    connect(header(), &QHeaderView::sectionResized, this, [this] { LayoutVarButtons(); });
}

ControllerTreeView::~ControllerTreeView() = default;

void ControllerTreeView::SetTreeModel(ControllerTreeModel* Model) {
    // OnModelReset runs before the switch so the old model's buttons, keyed by its records, are
    // deleted and any hint it showed is dropped.
    if (fModel != nullptr) {
        disconnect(fModel, nullptr, this, nullptr);
    }
    OnModelReset();
    fModel = Model;
    setModel(Model);
    if (Model == nullptr) {
        return;
    }
    // Columns 3 to 5 start at 100 pixels until ResizeColumns spreads the remaining width over
    // them.
    header()->resizeSection(ControllerTreeModel::colCheck, 30);
    header()->resizeSection(ControllerTreeModel::colNo, 60);
    header()->resizeSection(ControllerTreeModel::colNAD, 90);
    for (int column = ControllerTreeModel::colTorviStatus; column <= ControllerTreeModel::colBackupStatus;
         ++column) {
        header()->resizeSection(column, 100);
    }
    connect(Model, &QAbstractItemModel::rowsInserted, this, &ControllerTreeView::OnRowsInserted);
    // Buttons are removed before the rows go, because Node(row) still returns the departing
    // records then; afterwards the same rows would hold other records.
    connect(Model, &QAbstractItemModel::rowsAboutToBeRemoved, this,
            &ControllerTreeView::OnRowsAboutToBeRemoved);
    connect(Model, &QAbstractItemModel::rowsRemoved, this, [this] { LayoutVarButtons(); });
    connect(Model, &QAbstractItemModel::modelAboutToBeReset, this, &ControllerTreeView::OnModelReset);
    connect(Model, &QAbstractItemModel::layoutChanged, this, [this] { LayoutVarButtons(); });
    // Visibility and enabling come from the model's roles, so changed rows re-place their buttons;
    // the hint text of a changed cell may differ now, so the shown hint is checked again.
    connect(Model, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex& topLeft, const QModelIndex& bottomRight) {
                for (int row = topLeft.row(); row <= bottomRight.row(); ++row) {
                    PlaceVarButton(row);
                }
                FollowShownHint();
            });
    // The header's box is drawn from headerData, so a change there only needs the header
    // repainted.
    connect(Model, &QAbstractItemModel::headerDataChanged, header()->viewport(),
            qOverload<>(&QWidget::update));
    connect(Model, &ControllerTreeModel::Sorted, this, &ControllerTreeView::OnSorted);
    // Rows already present when the model is set get their buttons here; CreateVarButton skips
    // rows that have one.
    for (int row = 0; row < Model->rowCount(); ++row) {
        CreateVarButton(row);
    }
}

// The row height is kept in the delegate; doItemsLayout re-measures the rows, and the buttons
// follow because their y position uses DefaultRowHeight.
void ControllerTreeView::SetDefaultRowHeight(int Height) {
    fDelegate->SetRowHeight(Height);
    doItemsLayout();
    LayoutVarButtons();
}

int ControllerTreeView::DefaultRowHeight() const {
    return fDelegate->RowHeight();
}

void ControllerTreeView::SetVarButtonOffsets(int TopOffset, int LeftOffset) {
    fVarTopOffset = TopOffset;
    fVarLeftOffset = LeftOffset;
}

void ControllerTreeView::CreateVarButton(int row) {
    const TNodeData* node = fModel->Node(row);
    if (node == nullptr || fVarButtons.count(node) != 0) {
        return;
    }
    // Parented to the viewport so its position shares visualRect's coordinates and it scrolls and
    // clips with the cells.
    auto* button = new QPushButton(tr("Var"), viewport());
    button->setObjectName(QStringLiteral("btnVar"));
    button->setFont(QApplication::font());
    button->setFixedSize(VarButtonWidth, VarButtonHeight);
    button->setToolTip(tr("Select variables to backup"));
    button->setFocusPolicy(Qt::NoFocus);
    // The record is looked up again at click time: once it has left the model, the click emits
    // nothing, and the NAD emitted is the one it has when clicked.
    connect(button, &QPushButton::clicked, this, [this, node] {
        if (fModel != nullptr && fModel->RowOf(node) >= 0) {
            emit VarButtonClicked(node->NAD());
        }
    });
    fVarButtons[node] = button;
    PlaceVarButton(row);
}

QPushButton* ControllerTreeView::VarButton(int row) const {
    if (fModel == nullptr) {
        return nullptr;
    }
    // Node returns null for a row out of range, and null is never a key, so such a row finds no
    // button; the QPointer reads null if the button was destroyed.
    const auto found = fVarButtons.find(fModel->Node(row));
    return found == fVarButtons.end() ? nullptr : found->second.data();
}

void ControllerTreeView::PlaceVarButton(int row) {
    QPushButton* button = VarButton(row);
    if (button == nullptr) {
        return;
    }
    const QModelIndex cell = fModel->index(row, ControllerTreeModel::colBackupStatus);
    const QRect rect = visualRect(cell);
    const bool wanted = cell.data(ControllerTreeModel::VarButtonVisibleRole).toBool();
    // Hidden when the model wants no button, when the cell has no valid rectangle, or when it lies
    // outside the visible viewport.
    if (!wanted || !rect.isValid() || !rect.intersects(viewport()->rect())) {
        button->hide();
        return;
    }
    // With offsets 20 and 0, row height 40 and a cell at left 280, top 80 and width 100, the
    // button goes to (330, 100); being 20 high, it ends at 120, the row's bottom edge.
    button->move(rect.left() + rect.width() / 2 + fVarLeftOffset,
                 rect.top() + DefaultRowHeight() - fVarTopOffset);
    // Enabled only while not locked and while the model reports the button usable.
    button->setEnabled(!fVarButtonsLocked && cell.data(ControllerTreeModel::VarButtonEnabledRole).toBool());
    button->show();
}

void ControllerTreeView::LayoutVarButtons() {
    if (fModel == nullptr) {
        return;
    }
    for (int row = 0; row < fModel->rowCount(); ++row) {
        PlaceVarButton(row);
    }
    // Whatever moved the buttons moved the cells under the mouse too.
    FollowShownHint();
}

void ControllerTreeView::SetVarButtonsLocked(bool Locked) {
    fVarButtonsLocked = Locked;
    LayoutVarButtons();
}

void ControllerTreeView::ResizeColumns() {
    QHeaderView* h = header();
    // Width 500 with fixed columns of 30, 60 and 90 leaves 500 - 180 - 5 = 315, so each status
    // column gets 105; the remainder of the division is dropped and the width never falls below 1.
    const int shared =
        (width() - h->sectionSize(ControllerTreeModel::colNo) - h->sectionSize(ControllerTreeModel::colNAD) -
         h->sectionSize(ControllerTreeModel::colCheck) - 5) /
        3;
    const int w = std::max(shared, 1);
    for (int column = ControllerTreeModel::colTorviStatus; column <= ControllerTreeModel::colBackupStatus;
         ++column) {
        h->resizeSection(column, w);
    }
    LayoutVarButtons();
}

void ControllerTreeView::OnRowsInserted(const QModelIndex& parent, int first, int last) {
    // Only top-level rows carry buttons; after creating them, every button is re-placed because
    // later rows moved down.
    if (parent.isValid()) {
        return;
    }
    for (int row = first; row <= last; ++row) {
        CreateVarButton(row);
    }
    LayoutVarButtons();
}

void ControllerTreeView::OnRowsAboutToBeRemoved(const QModelIndex& parent, int first, int last) {
    if (parent.isValid()) {
        return;
    }
    for (int row = first; row <= last; ++row) {
        const auto found = fVarButtons.find(fModel->Node(row));
        if (found != fVarButtons.end()) {
            // Deleting a null QPointer target does nothing, so a button already destroyed
            // elsewhere is only erased from the map.
            delete found->second.data();
            fVarButtons.erase(found);
        }
    }
}

void ControllerTreeView::OnModelReset() {
    for (auto& entry : fVarButtons) {
        delete entry.second.data();
    }
    fVarButtons.clear();
    // Every row goes: so does the hint of any of them.
    if (fHintNode != nullptr && QToolTip::isVisible() && QToolTip::text() == fHintText) {
        QToolTip::hideText();
    }
    fHintNode = nullptr;
}

void ControllerTreeView::OnSectionClicked(int section) {
    // The header's own click handling may move its sort indicator; it shows the last sort applied.
    header()->setSortIndicator(fShownSortColumn, fShownSortOrder);
    if (fModel != nullptr) {
        if (section == ControllerTreeModel::colNAD) {
            fModel->SortByColumn(ControllerTreeModel::colNAD);
            viewport()->update();
        }
        // Every click ends with UpdateHeaderCheckBox, so the header shows ticked only when a row
        // is ticked: clicking it on an empty tree leaves it unticked. HeaderClicked is emitted for
        // every section, even without a model.
        if (section == ControllerTreeModel::colCheck) {
            // The header's own box toggles, then every row takes its state.
            fModel->setHeaderData(section, Qt::Horizontal,
                                  fModel->HeaderChecked() ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
            fModel->SetAllCheckStates(fModel->HeaderChecked());
        }
        fModel->UpdateHeaderCheckBox();
    }
    emit HeaderClicked(section);
}

void ControllerTreeView::OnSorted(int Column, Qt::SortOrder Order) {
    // Remembered so later clicks can put the indicator back to this sort.
    fShownSortColumn = Column;
    fShownSortOrder = Order;
    header()->setSortIndicator(Column, Order);
    LayoutVarButtons();
}

void ControllerTreeView::resizeEvent(QResizeEvent* event) {
    QTreeView::resizeEvent(event);
    ResizeColumns();
}

void ControllerTreeView::scrollContentsBy(int dx, int dy) {
    QTreeView::scrollContentsBy(dx, dy);
    // Scrolling moves every cell, so the buttons and the shown hint follow.
    LayoutVarButtons();
}

void ControllerTreeView::updateGeometries() {
    QTreeView::updateGeometries();
    LayoutVarButtons();
}

bool ControllerTreeView::viewportEvent(QEvent* event) {
    // Every tooltip event is consumed, so QTreeView's own tooltip handling never runs. A cell
    // without a hint hides any shown hint; otherwise the hint is tied to the cell's rectangle and
    // its record, column and text are kept for FollowShownHint.
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const QModelIndex index = indexAt(help->pos());
        const QString hint = index.data(Qt::ToolTipRole).toString();
        if (hint.isEmpty()) {
            QToolTip::hideText();
            fHintNode = nullptr;
            event->ignore();
        } else {
            QToolTip::showText(help->globalPos(), hint, viewport(), visualRect(index), HintShowTime);
            fHintNode = fModel != nullptr ? fModel->Node(index.row()) : nullptr;
            fHintColumn = index.column();
            fHintText = hint;
        }
        return true;
    }
    return QTreeView::viewportEvent(event);
}

void ControllerTreeView::FollowShownHint() {
    if (fHintNode == nullptr) {
        return;
    }
    // A hint that is gone, or that another widget replaced, is no longer this view's.
    if (!QToolTip::isVisible() || QToolTip::text() != fHintText || fModel == nullptr) {
        fHintNode = nullptr;
        return;
    }
    // The cell is matched by record, column and text rather than by row: after a sort under a
    // still mouse the cell holds another record, so the hint is hidden, and so it is when the
    // cell's hint text changed.
    const QModelIndex under = indexAt(viewport()->mapFromGlobal(QCursor::pos()));
    const bool sameCell = under.isValid() && fModel->Node(under.row()) == fHintNode &&
                          under.column() == fHintColumn &&
                          under.data(Qt::ToolTipRole).toString() == fHintText;
    if (!sameCell) {
        QToolTip::hideText();
        fHintNode = nullptr;
    }
}

} // namespace torvi
