#include "ControllerTreeModel.h"

#include "uFileUtils.h"

#include <algorithm>

#include <QFileInfo>

namespace torvi {

ControllerTreeModel::ControllerTreeModel(QObject* parent) : QAbstractTableModel(parent) {
}

ControllerTreeModel::~ControllerTreeModel() = default;

int ControllerTreeModel::rowCount(const QModelIndex& parent) const {
    // Only the invisible root has children, so no row can be expanded.
    return parent.isValid() ? 0 : static_cast<int>(fRows.size());
}

int ControllerTreeModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

namespace {

QString HintOf(const QString& hint) {
    // Hints are kept with CR LF between lines; the tooltip wants plain line feeds.
    QString shown = hint;
    shown.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    return shown;
}

} // namespace

QVariant ControllerTreeModel::data(const QModelIndex& index, int role) const {
    // An index from another model with a matching row number is rejected here rather than read
    // against the wrong rows.
    if (!index.isValid() || index.model() != this || !ValidRow(index.row()) ||
        index.column() >= ColumnCount) {
        return {};
    }
    const Row& row = fRows[static_cast<std::size_t>(index.row())];
    const TNodeData& node = *row.Data;
    const int column = index.column();
    switch (role) {
    case Qt::DisplayRole:
        if (column == colNo) {
            // Numbers follow the current row order, so row 0 shows "1."; removing or sorting rows
            // changes these numbers.
            return QString::number(index.row() + 1) + QLatin1Char('.');
        }
        if (column == colNAD) {
            return QString::number(node.NAD());
        }
        return {};
    case Qt::CheckStateRole:
        if (column == colCheck) {
            return row.Checked ? Qt::Checked : Qt::Unchecked;
        }
        return {};
    case Qt::ToolTipRole: {
        // Each status column shows the hint for its own status; any other column has no tooltip.
        const QString* hint = column == colTorviStatus     ? &node.TorviHint
                              : column == colCompareStatus ? &node.CompareHint
                              : column == colBackupStatus  ? &node.BackupHint
                                                           : nullptr;
        if (hint == nullptr || hint->isEmpty()) {
            return {};
        }
        return HintOf(*hint);
    }
    case Qt::TextAlignmentRole:
        // Every column at or after colTorviStatus is centred, so this relies on the status columns
        // coming last in column order.
        return column >= colTorviStatus ? QVariant(Qt::AlignCenter)
                                        : QVariant(Qt::AlignLeft | Qt::AlignVCenter);
    case ImageIndexRole:
        switch (column) {
        case colTorviStatus:
            return node.TorviImage;
        case colCompareStatus:
            return node.CompareImage;
        case colBackupStatus:
            return node.BackupImage;
        default:
            return {};
        }
    case NADRole:
        return node.NAD();
    case VarButtonVisibleRole:
        return column == colBackupStatus ? QVariant(node.VarButtonVisible) : QVariant();
    case VarButtonEnabledRole:
        return column == colBackupStatus ? QVariant(node.VarButtonEnabled) : QVariant();
    default:
        return {};
    }
}

QVariant ControllerTreeModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= ColumnCount) {
        return {};
    }
    if (role == Qt::DisplayRole) {
        // The captions are read by section number, so their order must match the column constants
        // and the array must hold ColumnCount entries.
        static const char* const captions[ColumnCount] = {
            "", "No.", "NAD", "Torvi status", "Compare status", "Backup status"};
        return QString::fromLatin1(captions[section]);
    }
    if (role == Qt::CheckStateRole && section == colCheck) {
        return fHeaderChecked ? Qt::Checked : Qt::Unchecked;
    }
    return {};
}

bool ControllerTreeModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (role != Qt::CheckStateRole || !index.isValid() || index.model() != this ||
        index.column() != colCheck || !ValidRow(index.row())) {
        return false;
    }
    // Only Qt::Checked counts as checked; a partial state unchecks the row. SetChecked also
    // refreshes the header box and may clear the status-tested flag.
    SetChecked(index.row(), static_cast<Qt::CheckState>(value.toInt()) == Qt::Checked);
    return true;
}

bool ControllerTreeModel::setHeaderData(int section, Qt::Orientation orientation, const QVariant& value,
                                        int role) {
    if (orientation != Qt::Horizontal || section != colCheck || role != Qt::CheckStateRole) {
        return false;
    }
    const bool checked = static_cast<Qt::CheckState>(value.toInt()) == Qt::Checked;
    // Setting the state it already has returns true without emitting headerDataChanged.
    if (checked != fHeaderChecked) {
        fHeaderChecked = checked;
        emit headerDataChanged(Qt::Horizontal, colCheck, colCheck);
    }
    return true;
}

Qt::ItemFlags ControllerTreeModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) {
        return Qt::NoItemFlags;
    }
    // Cells are neither selectable nor editable; only the check column can be toggled.
    Qt::ItemFlags result = Qt::ItemIsEnabled | Qt::ItemNeverHasChildren;
    if (index.column() == colCheck) {
        result |= Qt::ItemIsUserCheckable;
    }
    return result;
}

void ControllerTreeModel::sort(int column, Qt::SortOrder order) {
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // Row-to-node pointers are saved before sorting so each persistent index can be moved to
    // wherever its node ends up.
    const QModelIndexList before = persistentIndexList();
    std::vector<const TNodeData*> previousOrder;
    previousOrder.reserve(fRows.size());
    for (const Row& row : fRows) {
        previousOrder.push_back(row.Data.get());
    }
    // Only the NAD column reorders rows. Any other column leaves the order as it is but still
    // emits the layout signals and Sorted. stable_sort keeps rows with equal NADs in their earlier
    // order.
    if (column == colNAD) {
        std::stable_sort(fRows.begin(), fRows.end(), [order](const Row& a, const Row& b) {
            return order == Qt::AscendingOrder ? a.Data->NAD() < b.Data->NAD()
                                               : a.Data->NAD() > b.Data->NAD();
        });
    }
    QModelIndexList after;
    after.reserve(before.size());
    for (const QModelIndex& old : before) {
        // Each persistent index is remapped by a linear RowOf, so the cost grows with rows times
        // persistent indexes.
        const int newRow = RowOf(previousOrder[static_cast<std::size_t>(old.row())]);
        after << index(newRow, old.column());
    }
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
    emit Sorted(column, order);
}

// New rows always go at the end.
TNodeData* ControllerTreeModel::AddNode(std::unique_ptr<TTorvi> Torvi) {
    const int row = static_cast<int>(fRows.size());
    beginInsertRows(QModelIndex(), row, row);
    Row added;
    added.Data = std::make_unique<TNodeData>();
    added.Data->Torvi = std::move(Torvi);
    TNodeData* node = added.Data.get();
    fRows.push_back(std::move(added));
    endInsertRows();
    // The row is checked only after endInsertRows, so views know the row before the check-change
    // signals refer to it.
    SetChecked(row, true);
    return node;
}

void ControllerTreeModel::RemoveNode(int row) {
    if (!ValidRow(row)) {
        return;
    }
    beginRemoveRows(QModelIndex(), row, row);
    // Erasing the row destroys its TNodeData, which leaves any pointer from Node, Nodes or the
    // Find methods dangling.
    fRows.erase(fRows.begin() + row);
    endRemoveRows();
    // The rows behind it are numbered anew.
    if (row < static_cast<int>(fRows.size())) {
        // With five rows, removing row 2 leaves four rows, and rows 2 to 3 are re-announced so
        // their "No." text updates.
        EmitRowChanged(row, static_cast<int>(fRows.size()) - 1, colNo, colNo);
    }
    UpdateHeaderCheckBox();
    emit CheckStatesChanged();
}

void ControllerTreeModel::Clear() {
    beginResetModel();
    fRows.clear();
    endResetModel();
    UpdateHeaderCheckBox();
    emit CheckStatesChanged();
}

TNodeData* ControllerTreeModel::Node(int row) const {
    return ValidRow(row) ? fRows[static_cast<std::size_t>(row)].Data.get() : nullptr;
}

// Returns -1 for a node that is not in the model. Methods that take a row ignore -1 through their
// ValidRow checks, so passing a stale node does nothing.
int ControllerTreeModel::RowOf(const TNodeData* Data) const {
    for (std::size_t i = 0; i < fRows.size(); ++i) {
        if (fRows[i].Data.get() == Data) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

int ControllerTreeModel::FindRowByNAD(int NAD) const {
    for (std::size_t i = 0; i < fRows.size(); ++i) {
        // Rows without a TTorvi are skipped, and the first match wins if two rows share a NAD.
        if (fRows[i].Data->Torvi && fRows[i].Data->Torvi->NAD() == NAD) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

TNodeData* ControllerTreeModel::FindNodeByNAD(int NAD) const {
    // When no row matches, Node(-1) gives nullptr.
    return Node(FindRowByNAD(NAD));
}

void ControllerTreeModel::UpdateNodeDisplay(int row) {
    TNodeData* node = Node(row);
    if (node == nullptr) {
        return;
    }
    // Whether the backup exists is checked on disk at each update, using the name BackupFileName
    // builds from the NAD with "data" and "xml".
    ComputeNodeDisplay(*node, QFileInfo::exists(BackupFileName(node->NAD(), "data", "xml")));
    RowChanged(row);
}

// The pointers stay owned by the model; they are only good until their rows are removed or
// cleared.
std::vector<TNodeData*> ControllerTreeModel::Nodes() const {
    std::vector<TNodeData*> nodes;
    nodes.reserve(fRows.size());
    for (const Row& row : fRows) {
        nodes.push_back(row.Data.get());
    }
    return nodes;
}

void ControllerTreeModel::UpdateNodeDisplay(TNodeData* Data) {
    UpdateNodeDisplay(RowOf(Data));
}

TNodeData* ControllerTreeModel::AddControllerRow(int NAD, int TorviStatus, int CompareStatus,
                                                 int BackupStatus) {
    auto torvi = std::make_unique<TTorvi>();
    torvi->SetNAD(NAD);
    // A raw pointer is kept because the unique_ptr is moved into the node; the controller lives as
    // long as its row.
    TTorvi* controller = torvi.get();
    TNodeData* node = AddNode(std::move(torvi));
    node->TorviStatus = TorviStatus;
    node->CompareStatus = CompareStatus;
    node->BackupStatus = BackupStatus;
    // The statuses are set before the display update so its images reflect them; AddNode has
    // already checked the row.
    UpdateNodeDisplay(node);
    controller->SetStatusTested(false);
    return node;
}

void ControllerTreeModel::ResetNode(TNodeData* Data) {
    if (Data != nullptr) {
        // Qualified so that the free function resetting the node data runs, not this member, which
        // would then recurse.
        torvi::ResetNode(*Data);
        RowChanged(RowOf(Data));
    }
}

void ControllerTreeModel::EmitRowChanged(int first, int last, int firstColumn, int lastColumn) {
    emit dataChanged(index(first, firstColumn), index(last, lastColumn));
}

void ControllerTreeModel::RowChanged(int row) {
    if (ValidRow(row)) {
        EmitRowChanged(row, row);
    }
}

void ControllerTreeModel::CellsChanged(int row, int FirstColumn, int LastColumn) {
    if (ValidRow(row) && FirstColumn >= 0 && FirstColumn <= LastColumn && LastColumn < ColumnCount) {
        EmitRowChanged(row, row, FirstColumn, LastColumn);
    }
}

void ControllerTreeModel::Repaint() {
    if (!fRows.empty()) {
        EmitRowChanged(0, static_cast<int>(fRows.size()) - 1);
    }
}

void ControllerTreeModel::BeginWork(TNodeData& Data, int Column) {
    // Resetting the node first clears earlier results before the chosen column is marked as busy.
    torvi::ResetNode(Data);
    switch (Column) {
    case colTorviStatus:
        Data.TorviStatus = tsWriting;
        break;
    case colCompareStatus:
        Data.CompareStatus = cmpRunning;
        break;
    case colBackupStatus:
        Data.BackupStatus = bsRunning;
        break;
    default:
        break;
    }
    UpdateNodeDisplay(&Data);
}

void ControllerTreeModel::LinkFailed(TNodeData& Data, TErrorCode Code, const QString& Reason) {
    // Only the node changes; nothing is emitted until the caller updates the display.
    SetErrorFromComm(Data, Code);
    Data.TorviReason = Reason;
}

void ControllerTreeModel::ControllerFailed(TNodeData& Data, int Code) {
    Data.TorviStatus = Code;
    Data.TorviReason.clear();
}

void ControllerTreeModel::AddControllerInfo(TNodeData& Data, const QString& Title, const QString& Prefix,
                                            const QString& Text) {
    // The separator goes only between blocks, so the first block's title begins the hint.
    if (!Data.TorviHint.isEmpty()) {
        AppendLine(Data.TorviHint, QString(), ControllerHintSeparator);
    }
    AppendLine(Data.TorviHint, QString(), Title);
    AppendLine(Data.TorviHint, Prefix, Text);
}

void ControllerTreeModel::AddControllerLine(TNodeData& Data, const QString& Line) {
    AppendLine(Data.TorviHint, QString(), Line);
}

void ControllerTreeModel::BackupFailed(TNodeData& Data, int Code, const QString& Reason) {
    Data.BackupStatus = Code;
    Data.BackupReason = Reason;
}

void ControllerTreeModel::FileChecked(TNodeData& Data, const QString& Title, const QString& Prefix,
                                      const QString& Text) {
    if (!Data.BackupHint.isEmpty()) {
        AppendLine(Data.BackupHint, QString(), BackupCheckSeparator);
    }
    AppendLine(Data.BackupHint, QString(), Title);
    AppendLine(Data.BackupHint, Prefix, Text);
}

void ControllerTreeModel::SetBackupDescription(TNodeData& Data, const TBackupDescription& Files) {
    Data.BackupHint = Files.Hint;
    // A description status of 0 leaves the current backup status as it is.
    if (Files.Status != 0) {
        Data.BackupStatus = Files.Status;
    }
}

void ControllerTreeModel::Compared(TNodeData& Data, TCompareStatus Result, const QString& Line) {
    Data.CompareStatus = Result;
    if (!Line.isEmpty()) {
        AddCompareLine(Data, Line);
    }
}

void ControllerTreeModel::AddCompareLine(TNodeData& Data, const QString& Line) {
    AppendLine(Data.CompareHint, QString(), Line);
}

void ControllerTreeModel::EndBackup(TNodeData& Data, bool Ok, const TBackupDescription& Files) {
    if (Ok) {
        Data.BackupStatus = bsComplete;
    } else if (Data.BackupStatus == bsRunning) {
        Data.BackupStatus = bsIdle;
    }
    Data.CompareStatus = cmpNone;
    // The reason a backup failed (a file that could not be saved, a part that would not restore) stays on
    // the row, also when the controller has no earlier backup and the description finds its files missing.
    const int failedWith = !Ok && Data.BackupStatus < 0 ? Data.BackupStatus : 0;
    SetBackupDescription(Data, Files);
    if (failedWith != 0) {
        Data.BackupStatus = failedWith;
    }
    UpdateNodeDisplay(&Data);
}

void ControllerTreeModel::EndVerify(TNodeData& Data, bool Stopped) {
    // A stopped run resets all three statuses, so a compare still marked running is caught by the
    // reset above instead.
    if (Stopped) {
        Data.TorviStatus = tsIdle;
        Data.CompareStatus = cmpIdle;
        Data.BackupStatus = bsIdle;
    }
    if (Data.CompareStatus == cmpRunning) {
        Data.CompareStatus = cmpIdle;
    }
    UpdateNodeDisplay(&Data);
}

void ControllerTreeModel::EndWriting(TNodeData& Data, bool Ok) {
    Data.CompareStatus = cmpIdle;
    if (Ok) {
        Data.TorviStatus = tsAnswered;
    } else if (Data.TorviStatus == tsWriting) {
        Data.TorviStatus = tsIdle;
    }
}

void ControllerTreeModel::ScanBegins(TNodeData& Data) {
    Data.CompareStatus = cmpIdle;
    Data.TorviStatus = tsIdle;
    // A backup marked missing goes back to idle at each scan start; any other backup status stays.
    if (Data.BackupStatus == bsMissing) {
        Data.BackupStatus = bsIdle;
    }
    UpdateNodeDisplay(&Data);
}

void ControllerTreeModel::ScanFound(TNodeData& Data, bool Found) {
    Data.TorviStatus = Found ? tsAnswered : tsNotFound;
}

namespace {

// The busy animation: three pictures from First on, each step to the next, the third back to the first;
// a picture outside the cycle stays.
int NextPhase(int Image, int First) {
    // With First = F the cycle is F, F+1, F+2, then back to F; an image outside F to F+2, such as
    // a finished status, is left alone.
    if (Image < First || Image >= First + BusyPhaseCount) {
        return Image;
    }
    return Image == First + BusyPhaseCount - 1 ? First : Image + 1;
}

} // namespace

void ControllerTreeModel::StepBusyAnimation(int row, int Column) {
    TNodeData* node = Node(row);
    if (node == nullptr) {
        return;
    }
    const int torviImage = node->TorviImage;
    const int backupImage = node->BackupImage;
    const bool compare = Column == colCompareStatus;
    // A compare animates both the controller and the cylinder images.
    if (Column == colBackupStatus || compare) {
        node->BackupImage = NextPhase(node->BackupImage, spCylinderBusy);
    }
    if (Column == colTorviStatus || compare) {
        node->TorviImage = NextPhase(node->TorviImage, spControllerBusy);
    }
    const bool torviChanged = node->TorviImage != torviImage;
    const bool backupChanged = node->BackupImage != backupImage;
    if (torviChanged || backupChanged) {
        // The range covers only the images that moved: both columns when both change, otherwise
        // just the one column.
        CellsChanged(row, torviChanged ? colTorviStatus : colBackupStatus,
                     backupChanged ? colBackupStatus : colTorviStatus);
    }
}

bool ControllerTreeModel::IsChecked(int row) const {
    return ValidRow(row) && fRows[static_cast<std::size_t>(row)].Checked;
}

void ControllerTreeModel::SetChecked(int row, bool Checked) {
    if (!ValidRow(row)) {
        return;
    }
    Row& target = fRows[static_cast<std::size_t>(row)];
    // Only a change from checked to unchecked clears the controller's status-tested flag; checking
    // a row leaves it.
    if (!Checked && target.Checked && target.Data->Torvi) {
        target.Data->Torvi->SetStatusTested(false);
    }
    SetCheckedDirect(row, Checked);
    UpdateHeaderCheckBox();
}

// Unlike SetChecked, this leaves the header box and the status-tested flag untouched, so the
// caller must refresh the header itself.
void ControllerTreeModel::SetCheckedDirect(int row, bool Checked) {
    if (!ValidRow(row)) {
        return;
    }
    Row& target = fRows[static_cast<std::size_t>(row)];
    if (target.Checked == Checked) {
        return;
    }
    target.Checked = Checked;
    EmitRowChanged(row, row, colCheck, colCheck);
    emit CheckStatesChanged();
}

void ControllerTreeModel::SetAllCheckStates(bool Tick) {
    bool changed = false;
    for (Row& row : fRows) {
        // Every row is set even once changed is true; the short-circuit only skips the comparison.
        changed = changed || row.Checked != Tick;
        row.Checked = Tick;
    }
    // With no rows, changed stays false, so no range with last row -1 is emitted. The header box
    // is not refreshed here.
    if (changed) {
        EmitRowChanged(0, static_cast<int>(fRows.size()) - 1, colCheck, colCheck);
        emit CheckStatesChanged();
    }
}

bool ControllerTreeModel::AnyChecked() const {
    return std::any_of(fRows.begin(), fRows.end(), [](const Row& row) { return row.Checked; });
}

int ControllerTreeModel::CheckedCount() const {
    return static_cast<int>(
        std::count_if(fRows.begin(), fRows.end(), [](const Row& row) { return row.Checked; }));
}

void ControllerTreeModel::UpdateHeaderCheckBox() {
    // The header shows checked while at least one row is checked, and unchecked when none is or
    // the table is empty.
    setHeaderData(colCheck, Qt::Horizontal, AnyChecked() ? Qt::Checked : Qt::Unchecked, Qt::CheckStateRole);
}

void ControllerTreeModel::SortByColumn(int Column) {
    // Repeated clicks on one column alternate the order: ascending, then descending, then
    // ascending. Picking a new column starts again at ascending; the stored direction is always
    // the one the next click will use.
    if (Column != fSortColumn) {
        fSortDirection = Qt::AscendingOrder;
    }
    fSortColumn = Column;
    sort(Column, fSortDirection);
    fSortDirection = fSortDirection == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder;
}

} // namespace torvi
