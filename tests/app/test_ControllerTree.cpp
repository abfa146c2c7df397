// The controller tree: status codes to pictures and hints, error texts, the row display rules, the
// check boxes and the header check box, sorting by network address, the column layout, and the Var
// buttons that stay beside their rows. The model is run through QAbstractItemModelTester throughout.

#include "AppTest.h"
#include "ControllerTreeModel.h"
#include "ControllerTreeView.h"
#include "Pictures.h"
#include "StatusDelegate.h"
#include "uFileUtils.h"

#include <QAbstractItemModelTester>
#include <QHeaderView>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QToolTip>

using namespace torvi;

namespace {

// Builds a bare controller object with only its NAD set. Pictures, hints and check state come from
// AddNode and later updates.
std::unique_ptr<TTorvi> Controller(int nad) {
    auto torvi = std::make_unique<TTorvi>();
    torvi->SetNAD(nad);
    return torvi;
}

// Reads the NAD column's display data row by row, so the list follows the model's current order
// after any sort or removal. Rows added as {30, 5, 17} give {30, 5, 17} until something reorders
// them.
QList<int> NADsInOrder(const ControllerTreeModel& model) {
    QList<int> nads;
    for (int row = 0; row < model.rowCount(); ++row) {
        nads << model.index(row, ControllerTreeModel::colNAD).data().toInt();
    }
    return nads;
}

// A model, checked by QAbstractItemModelTester for as long as it lives, and a view over it.
struct Tree {
    // Declared before the tester, so the model is constructed before the tester that is handed its
    // address.
    ControllerTreeModel model;
    // In QtTest mode, any breach of the item-model rules that the tester detects while the model
    // changes is reported as a failure of the running test function.
    QAbstractItemModelTester tester{&model, QAbstractItemModelTester::FailureReportingMode::QtTest};
    ControllerTreeView view;
    // Pictures of 64 pixels, matching the default row height set in the constructor.
    StateImageList images{64};

    // Each NAD becomes one row with controller and backup status 5, the value ResetNode also sets.
    // UpdateNodeDisplay recomputes pictures and hints from those statuses; without it the row
    // keeps what AddNode gave it. Backup status 5 is also what the Var button test below needs for
    // a visible button.
    explicit Tree(const QList<int>& nads = {}) {
        view.SetTreeModel(&model);
        view.Delegate()->SetImageList(&images);
        view.SetDefaultRowHeight(64);
        view.resize(600, 400);
        for (const int nad : nads) {
            TNodeData* node = model.AddNode(Controller(nad));
            node->TorviStatus = 5;
            node->BackupStatus = 5;
            model.UpdateNodeDisplay(node);
        }
    }

    // Geometry-dependent checks and mouse clicks need the window really on screen. A failed wait
    // marks the running test failed, but QVERIFY only returns from this helper.
    void Show() {
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
    }

    // Centre of the section in header viewport coordinates. sectionViewportPosition already
    // accounts for horizontal scrolling, so the point stays on the section after a scroll.
    QPoint HeaderPoint(int column) const {
        return {view.header()->sectionViewportPosition(column) + view.header()->sectionSize(column) / 2,
                view.header()->height() / 2};
    }

    // The header handles mouse presses on its viewport, so the click is sent there and not to the
    // header widget itself.
    void ClickHeader(int column) {
        QTest::mouseClick(view.header()->viewport(), Qt::LeftButton, {}, HeaderPoint(column));
    }

    // A click on the row's check box, as the user does it.
    void ClickCheckBox(int row) {
        // Works out where the current style draws the check indicator inside the cell and clicks
        // its centre. A click elsewhere in the cell would select the row without toggling the box.
        const QModelIndex index = model.index(row, ControllerTreeModel::colCheck);
        QStyleOptionViewItem option;
        option.initFrom(&view);
        option.rect = view.visualRect(index);
        // Tells the style the cell has a check indicator to lay out, as the delegate's own option
        // for this column would.
        option.features |= QStyleOptionViewItem::HasCheckIndicator;
        const QRect box = view.style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, &view);
        QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, box.center());
    }
};

// The expected position of a row's Var button.
QPoint VarButtonPlace(const ControllerTreeView& view, int row, int top, int left) {
    // x is the middle of the backup-status cell plus left. y is the cell's top plus the default
    // row height minus top. With 64-pixel rows and top 20, a row at y 0 puts the button at y 44;
    // at 20 pixels high it reaches 63, the row's last pixel. With 24-pixel rows and top 22 it sits
    // 2 pixels below the row's top.
    const QRect cell = view.visualRect(view.model()->index(row, ControllerTreeModel::colBackupStatus));
    return {cell.left() + cell.width() / 2 + left, cell.top() + view.DefaultRowHeight() - top};
}

} // namespace

// QtTest runs each private slot as one test function. A slot named with a _data suffix supplies
// the rows that its same-named slot runs once each.
class TestControllerTree : public QObject {
    Q_OBJECT

private slots:
    // The texts are listed from code -1 downward. A second group of codes outside -1 to -36 must
    // leave the output string as it was. "No valid kernel" appears twice, at -6 and -33, so two
    // codes share one text.
    void ErrorTexts_data() {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("text");
        const char* const texts[] = {"Operation canceled",
                                     "Unknown error",
                                     "File not found",
                                     "Error saving file",
                                     "No connection",
                                     "No valid kernel",
                                     "No valid program",
                                     "No valid allocation file",
                                     "Error reading data",
                                     "Kernel file missing",
                                     "Program file missing",
                                     "Data file missing",
                                     "Error saving backup",
                                     "Error parsing allocation file",
                                     "Error archiving backup",
                                     "Error writing kernel",
                                     "Error writing program",
                                     "Error writing data",
                                     "Error starting Torvi",
                                     "Error loading xml data",
                                     "Error reading kernel file",
                                     "Invalid kernel file",
                                     "Error reading program file",
                                     "Invalid program file",
                                     "Invalid data file or no data",
                                     "Unrecognized command",
                                     "Parameter out of range",
                                     "Unspecified error",
                                     "Device not ready",
                                     "RAM fail",
                                     "Flash fail",
                                     "Incorrect authentication",
                                     "No valid kernel",
                                     "Answers could not be matched",
                                     "No free local port",
                                     "Several controllers answer to this NAD"};
        // The first text gets -1 and each following one a code one lower, so the 36th text, the
        // shared-NAD message, gets -36.
        int code = -1;
        for (const char* text : texts) {
            QTest::addRow("%d", code) << code << QString(text);
            --code;
        }
        // 0, 1 and 5 are non-negative, -37 is one below the last listed code, and -1000 is far
        // outside the range.
        for (const int outside : {0, 1, 5, -37, -1000}) {
            QTest::addRow("%d has no text", outside) << outside << QString("untouched");
        }
    }

    // The returned flag must be true exactly when a text is expected. The "untouched" sentinel
    // shows that a false return does not write to the string.
    void ErrorTexts() {
        QFETCH(int, code);
        QFETCH(QString, text);
        QString got("untouched");
        QCOMPARE(ErrorText(code, got), text != "untouched");
        QCOMPARE(got, text);
    }

    // Each communicator error maps to a controller status, and several errors share one status.
    // Both ecNoSocket and ecNoMaster give -2, and both ecNoAlc and ecFileNotFound give -8. ecNone
    // gives 5. The value one past ecSharedNAD and the value 200 also fall back to -2, which the
    // text table above lists as "Unknown error".
    void CommunicatorErrorsToControllerStatus_data() {
        QTest::addColumn<int>("error");
        QTest::addColumn<int>("status");
        const QList<QPair<TErrorCode, int>> table = {{ecNone, 5},
                                                     {ecTimeout, -5},
                                                     {ecCanceled, -1},
                                                     {ecInternal, -28},
                                                     {ecBadCommand, -26},
                                                     {ecBadParams, -27},
                                                     {ecNotReady, -29},
                                                     {ecNoProgram, -7},
                                                     {ecNoKernel, -6},
                                                     {ecNoSocket, -2},
                                                     {ecNoMaster, -2},
                                                     {ecBadRAM, -30},
                                                     {ecBadFlash, -31},
                                                     {ecBadPassword, -32},
                                                     {ecNoAlc, -8},
                                                     {ecFileNotFound, -8},
                                                     {ecUnmatchedAnswers, -34},
                                                     {ecNoFreePort, -35},
                                                     {ecSharedNAD, -36},
                                                     {static_cast<TErrorCode>(ecSharedNAD + 1), -2},
                                                     {static_cast<TErrorCode>(200), -2}};
        for (const auto& [error, status] : table) {
            QTest::addRow("error %d", int(error)) << int(error) << status;
        }
    }

    void CommunicatorErrorsToControllerStatus() {
        QFETCH(int, error);
        QFETCH(int, status);
        TNodeData node;
        // Only TorviStatus is checked. Whatever else SetErrorFromComm writes into the node is
        // covered by the reason test further down.
        SetErrorFromComm(node, static_cast<TErrorCode>(error));
        QCOMPARE(node.TorviStatus, status);
    }

    // The column numbers 3, 4 and 5 select the controller, compare and backup fields, as the test
    // slot below shows. In most rows the previous picture is 0. The last four rows show how the
    // previous picture changes the result.
    void StatusPictures_data() {
        QTest::addColumn<int>("column");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("previous"); // the picture the cell showed before
        QTest::addColumn<int>("picture");
        // Columns 3 and 5 by status 0 to 7, a negative and a larger code.
        const int torvi[] = {0, 2, 3, 5, 4, 1, 1, 1};
        const int backup[] = {0, 11, 12, 13, 10, 10, 10, 10};
        const int compare[] = {0, 0, 0, 0, 0, 0, 8, 9};
        // Each status from 0 to 7 yields three rows, one per column, looked up by status in the
        // arrays above.
        for (int status = 0; status <= 7; ++status) {
            QTest::addRow("controller %d", status) << 3 << status << 0 << torvi[status];
            QTest::addRow("compare %d", status) << 4 << status << 0 << compare[status];
            QTest::addRow("backup %d", status) << 5 << status << 0 << backup[status];
        }
        // Out-of-range codes, both negative and above 7, show the same pictures as status 2: 3 for
        // the controller, 0 for compare and 12 for the backup.
        for (const int odd : {-1, -33, 8, 99}) {
            QTest::addRow("controller %d", odd) << 3 << odd << 0 << 3;
            QTest::addRow("compare %d", odd) << 4 << odd << 0 << 0;
            QTest::addRow("backup %d", odd) << 5 << odd << 0 << 12;
        }
        // Idle after a red cross shows greyed.
        QTest::newRow("controller idle after cross") << 3 << 5 << 3 << 18;
        QTest::newRow("controller idle after grey") << 3 << 5 << 18 << 1;
        QTest::newRow("backup idle after cross") << 5 << 5 << 12 << 19;
        QTest::newRow("backup idle after grey") << 5 << 5 << 19 << 10;
    }

    // Each row sets one column's status and previous picture; the other two fields keep their
    // TNodeData defaults. The chosen field is picked through a conditional expression used as an
    // lvalue, so one row body serves all three columns.
    void StatusPictures() {
        QFETCH(int, column);
        QFETCH(int, status);
        QFETCH(int, previous);
        QFETCH(int, picture);
        TNodeData node;
        (column == 3 ? node.TorviStatus : column == 4 ? node.CompareStatus : node.BackupStatus) = status;
        (column == 3 ? node.TorviImage : column == 4 ? node.CompareImage : node.BackupImage) = previous;
        QCOMPARE(StatusImageIndex(column, node), picture);
    }

    // Status 3 in a column marks that operation as running. A running operation can replace the
    // picture of the other columns. Example: with only the backup at 3, compare shows 17 instead
    // of its idle 0; with only the controller at 3, compare shows 16.
    void RunningOperationsOverridePictures_data() {
        QTest::addColumn<int>("torviStatus");
        QTest::addColumn<int>("compareStatus");
        QTest::addColumn<int>("backupStatus");
        QTest::addColumn<QVector<int>>("pictures"); // columns 3, 4, 5
        QTest::newRow("backup running") << 5 << 5 << 3 << QVector<int>{1, 17, 13};
        QTest::newRow("controller being written") << 3 << 5 << 5 << QVector<int>{5, 16, 10};
        QTest::newRow("verify running") << 5 << 3 << 5 << QVector<int>{5, 0, 13};
        // With every status at 3, the compare status decides: the controller shows 5, compare 0
        // and backup 13, the same as in the row above where only verify runs.
        QTest::newRow("verify overrides both arrows") << 3 << 3 << 3 << QVector<int>{5, 0, 13};
        // No column is at 3, so each picture comes straight from the status tables: controller 1
        // gives 2, compare 6 gives 8, backup 1 gives 11.
        QTest::newRow("identical") << 1 << 6 << 1 << QVector<int>{2, 8, 11};
    }

    void RunningOperationsOverridePictures() {
        QFETCH(int, torviStatus);
        QFETCH(int, compareStatus);
        QFETCH(int, backupStatus);
        QFETCH(QVector<int>, pictures);
        TNodeData node;
        node.TorviStatus = torviStatus;
        node.CompareStatus = compareStatus;
        node.BackupStatus = backupStatus;
        ComputeNodeDisplay(node, false);
        QCOMPARE((QVector<int>{node.TorviImage, node.CompareImage, node.BackupImage}), pictures);
    }

    // A negative status replaces the column's hint with the error text for that code; a
    // non-negative one leaves the hint as it is. Here -1 gives "Operation canceled", -13 gives
    // "Error saving backup", and compare 6 keeps its own hint.
    void NegativeStatusShowsItsTextAsHint() {
        TNodeData node;
        node.TorviHint = "Kernel\r\n  Kernel version: v1.2.3";
        node.CompareHint = "Kernels are identical";
        node.BackupHint = "Kernel";
        node.TorviStatus = -1;
        node.CompareStatus = 6;
        node.BackupStatus = -13;
        ComputeNodeDisplay(node, false);
        QCOMPARE(node.TorviHint, QString("Operation canceled"));
        QCOMPARE(node.CompareHint, QString("Kernels are identical"));
        QCOMPARE(node.BackupHint, QString("Error saving backup"));
        QCOMPARE(node.TorviImage, 3);

        // Back to idle: greyed, then plain on the next update.
        node.TorviStatus = 5;
        ComputeNodeDisplay(node, false);
        QCOMPARE(node.TorviImage, 18);
        ComputeNodeDisplay(node, false);
        QCOMPARE(node.TorviImage, 1);
        QCOMPARE(node.TorviHint, QString("Operation canceled")); // hints change only with negative codes
    }

    // The addresses that answered to a shared NAD stand under the error's text, and only as long as that
    // error stands.
    void ControllerReasonStandsUnderItsText() {
        // ecSharedNAD sets TorviStatus to -36. The reason is then appended to the error text after
        // a CR-LF, in the same layout AppendLine produces.
        TNodeData node;
        SetErrorFromComm(node, ecSharedNAD);
        node.TorviReason = "NAD 7 answers from 127.0.0.7 and 127.0.0.8";
        ComputeNodeDisplay(node, false);
        QCOMPARE(
            node.TorviHint,
            QString("Several controllers answer to this NAD\r\nNAD 7 answers from 127.0.0.7 and 127.0.0.8"));

        // The reason field is not cleared here, yet the hint shows only the timeout text. The
        // reason is added only while the shared-NAD error stands.
        SetErrorFromComm(node, ecTimeout);
        ComputeNodeDisplay(node, false);
        QCOMPARE(node.TorviHint, QString("No connection"));

        node.TorviReason = "x";
        // ResetNode empties the reason along with the hints.
        ResetNode(node);
        QVERIFY(node.TorviReason.isEmpty());
    }

    // Every status ends at 5, whatever it held before, and every hint is emptied.
    void ResetNodeEmptiesHintsAndIdles() {
        TNodeData node;
        node.TorviHint = node.CompareHint = node.BackupHint = "x";
        node.TorviStatus = -5;
        node.CompareStatus = 7;
        node.BackupStatus = 1;
        ResetNode(node);
        QVERIFY(node.TorviHint.isEmpty() && node.CompareHint.isEmpty() && node.BackupHint.isEmpty());
        QCOMPARE((QVector<int>{node.TorviStatus, node.CompareStatus, node.BackupStatus}),
                 (QVector<int>{5, 5, 5}));
    }

    // An empty text receives prefix plus line with no separator. A non-empty text receives CR-LF,
    // then the prefix, then the line.
    void AppendLine_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("result");
        QTest::newRow("empty text") << ""
                                    << "  "
                                    << "Kernel"
                                    << "  Kernel";
        QTest::newRow("appended") << "Kernel"
                                  << ""
                                  << "Program"
                                  << "Kernel\r\nProgram";
        QTest::newRow("with prefix") << "a"
                                     << "  "
                                     << "b"
                                     << "a\r\n  b";
    }

    void AppendLine() {
        QFETCH(QString, text);
        QFETCH(QString, prefix);
        QFETCH(QString, line);
        QFETCH(QString, result);
        torvi::AppendLine(text, prefix, line);
        QCOMPARE(text, result);
    }

    // Column 1 shows the 1-based row number with a dot, column 2 the NAD, and column 3 no text at
    // all, only a picture index under ImageIndexRole. The tooltip turns the hint's CR-LF into a
    // plain line feed, and an empty hint gives no tooltip value. UpdateNodeDisplay is called here
    // with a row and elsewhere with a node pointer.
    void RowsShowNumberNADHintsAndPictures() {
        Tree tree({12, 7});
        TNodeData* first = tree.model.Node(0);
        first->TorviHint = "Kernel\r\n  Kernel version: v3.1.0";
        first->TorviStatus = 1;
        tree.model.UpdateNodeDisplay(0);
        const auto cell = [&](int row, int column, int role) {
            return tree.model.index(row, column).data(role);
        };
        QCOMPARE(cell(0, 1, Qt::DisplayRole).toString(), QString("1."));
        QCOMPARE(cell(1, 1, Qt::DisplayRole).toString(), QString("2."));
        QCOMPARE(cell(0, 2, Qt::DisplayRole).toString(), QString("12"));
        QCOMPARE(cell(0, 3, Qt::DisplayRole).toString(), QString());
        QCOMPARE(cell(0, 3, Qt::ToolTipRole).toString(), QString("Kernel\n  Kernel version: v3.1.0"));
        QVERIFY(!cell(0, 2, Qt::ToolTipRole).isValid());
        QVERIFY(!cell(1, 3, Qt::ToolTipRole).isValid()); // empty hint: none
        // Controller status 1 gives picture 2. Backup status 5, from the fixture, gives picture
        // 10.
        QCOMPARE(cell(0, 3, ControllerTreeModel::ImageIndexRole).toInt(), 2);
        QCOMPARE(cell(0, 5, ControllerTreeModel::ImageIndexRole).toInt(), 10);
        QCOMPARE(tree.model.headerData(3, Qt::Horizontal).toString(), QString("Torvi status"));

        // Removing a row numbers the rows behind it anew.
        tree.model.RemoveNode(0);
        QCOMPARE(cell(0, 1, Qt::DisplayRole).toString(), QString("1."));
        QCOMPARE(cell(0, 2, Qt::DisplayRole).toString(), QString("7"));
    }

    // NAD 4 is at rows 0 and 2, and both lookups return the first row in the current order. An
    // unknown NAD gives nullptr. After the descending sort, the first 4 sits at row 1.
    void FindNodeByNADTakesTheFirstInTreeOrder() {
        Tree tree({4, 9, 4});
        QCOMPARE(tree.model.FindRowByNAD(4), 0);
        QCOMPARE(tree.model.FindNodeByNAD(9), tree.model.Node(1));
        QCOMPARE(tree.model.FindNodeByNAD(5), nullptr);
        tree.model.SortByColumn(ControllerTreeModel::colNAD); // ascending
        tree.model.SortByColumn(ControllerTreeModel::colNAD); // descending
        QCOMPARE(NADsInOrder(tree.model), (QList<int>{9, 4, 4}));
        QCOMPARE(tree.model.FindRowByNAD(4), 1);
    }

    // Only the NAD column sorts. A click on the number column leaves the order alone. Equal NADs
    // keep their relative order, so the 5 that was at row 1 stays ahead of the other 5. The
    // header's sort indicator tracks each direction change.
    void HeaderClicksSortByNADFlippingDirection() {
        Tree tree({30, 5, 17, 5, 2});
        TNodeData* firstFive = tree.model.Node(1);
        tree.Show();
        tree.ClickHeader(ControllerTreeModel::colNo);
        QCOMPARE(NADsInOrder(tree.model), (QList<int>{30, 5, 17, 5, 2}));
        tree.ClickHeader(ControllerTreeModel::colNAD);
        QCOMPARE(NADsInOrder(tree.model), (QList<int>{2, 5, 5, 17, 30}));
        QCOMPARE(tree.model.Node(1), firstFive); // equal addresses keep their order
        QCOMPARE(tree.view.header()->sortIndicatorOrder(), Qt::AscendingOrder);
        tree.ClickHeader(ControllerTreeModel::colNAD);
        QCOMPARE(NADsInOrder(tree.model), (QList<int>{30, 17, 5, 5, 2}));
        QCOMPARE(tree.view.header()->sortIndicatorOrder(), Qt::DescendingOrder);
        QCOMPARE(tree.view.header()->sortIndicatorSection(), int(ControllerTreeModel::colNAD));
        // A click elsewhere neither sorts nor moves the indicator.
        tree.ClickHeader(ControllerTreeModel::colTorviStatus);
        QCOMPARE(NADsInOrder(tree.model), (QList<int>{30, 17, 5, 5, 2}));
        QCOMPARE(tree.view.header()->sortIndicatorSection(), int(ControllerTreeModel::colNAD));
        // Row numbers follow position, not node, so the top row after sorting still reads "1.".
        QCOMPARE(tree.model.index(0, 1).data().toString(), QString("1."));
    }

    // Before any sort, SortColumn is -1. After a sort, SortDirection reports the direction the
    // next sort on that column will use, Descending after an ascending sort. Sorting by the number
    // column leaves the order unchanged. After SetSortDirection(Ascending), sorting by NAD again
    // gives ascending order.
    void SortByColumnStartsAscendingForANewColumn() {
        Tree tree({3, 1, 2});
        QCOMPARE(tree.model.SortColumn(), -1);
        tree.model.SortByColumn(ControllerTreeModel::colNAD);
        QCOMPARE(NADsInOrder(tree.model), (QList<int>{1, 2, 3}));
        QCOMPARE(tree.model.SortDirection(), Qt::DescendingOrder); // the next sort goes the other way
        tree.model.SortByColumn(ControllerTreeModel::colNo);       // another column: ascending, no order
        QCOMPARE(NADsInOrder(tree.model), (QList<int>{1, 2, 3}));
        tree.model.SetSortDirection(Qt::AscendingOrder);
        tree.model.SortByColumn(ControllerTreeModel::colNAD);
        QCOMPARE(NADsInOrder(tree.model), (QList<int>{1, 2, 3}));
    }

    // An empty model has its header box unticked, and each added row starts ticked. The header box
    // stays ticked while at least one row is ticked; it unticks only when the last row is
    // unticked, and ticks again as soon as one row is.
    void NewRowsAreTickedAndTheHeaderFollows() {
        Tree tree;
        QVERIFY(!tree.model.HeaderChecked());
        tree.model.AddNode(Controller(1));
        tree.model.AddNode(Controller(2));
        QVERIFY(tree.model.IsChecked(0) && tree.model.IsChecked(1));
        QVERIFY(tree.model.HeaderChecked());
        tree.Show();
        tree.ClickCheckBox(0);
        QVERIFY(!tree.model.IsChecked(0));
        QVERIFY(tree.model.HeaderChecked());
        tree.ClickCheckBox(1);
        QVERIFY(!tree.model.IsChecked(1));
        QVERIFY(!tree.model.HeaderChecked());
        tree.ClickCheckBox(1);
        QVERIFY(tree.model.IsChecked(1));
        QVERIFY(tree.model.HeaderChecked());
    }

    // SetChecked with the value the row already has does nothing, so StatusTested survives.
    // Unticking through setData with CheckStateRole on column 0 clears it. SetCheckedDirect
    // changes the tick without that handling.
    void UntickingClearsStatusTested() {
        Tree tree({8});
        TTorvi* torvi = tree.model.Node(0)->Torvi.get();
        torvi->SetStatusTested(true);
        tree.model.SetChecked(0, true); // no change: nothing happens
        QVERIFY(torvi->StatusTested());
        tree.model.setData(tree.model.index(0, 0), Qt::Unchecked, Qt::CheckStateRole);
        QVERIFY(!torvi->StatusTested());
        torvi->SetStatusTested(true);
        tree.model.SetCheckedDirect(0, true);
        tree.model.SetCheckedDirect(0, false); // directly: no check handling
        QVERIFY(torvi->StatusTested());
    }

    // With some rows ticked, a click on the check column's header unticks every row. The next
    // click ticks all three again.
    void HeaderCheckBoxTicksOrUnticksEveryRow() {
        Tree tree({1, 2, 3});
        tree.Show();
        tree.model.SetChecked(1, false);
        QVERIFY(tree.model.HeaderChecked()); // some rows ticked
        tree.ClickHeader(ControllerTreeModel::colCheck);
        QVERIFY(!tree.model.HeaderChecked());
        QCOMPARE(tree.model.CheckedCount(), 0);
        tree.ClickHeader(ControllerTreeModel::colCheck);
        QVERIFY(tree.model.HeaderChecked());
        QCOMPARE(tree.model.CheckedCount(), 3);
    }

    // Columns 3 to 5 split what remains of the width equally, with integer division. At 400 pixels
    // that is (400 - 185) / 3 = 71 each; at 900 it is 715 / 3 = 238. Column 0 stays 30 at either
    // width.
    void ColumnsThreeToFiveShareTheRest() {
        Tree tree;
        tree.Show();
        tree.view.resize(400, 300);
        for (int column = 3; column <= 5; ++column) {
            QCOMPARE(tree.view.header()->sectionSize(column), (400 - 60 - 90 - 30 - 5) / 3);
        }
        QCOMPARE(tree.view.header()->sectionSize(0), 30);
        tree.view.resize(900, 300);
        QCOMPARE(tree.view.header()->sectionSize(5), (900 - 60 - 90 - 30 - 5) / 3);
    }

    // The picture is centred by integer halves and then moved down by one pixel. Example: a 100 by
    // 64 cell at (180, 64) with a 64-pixel picture gives x 180 + 36/2 = 198 and y 64 + 0 + 1 = 65.
    // A 71-wide cell with a 24-pixel picture gives 180 + 47/2 = 203.
    void PicturesAreDrawnCentredOnePixelLow_data() {
        QTest::addColumn<QRect>("cell");
        QTest::addColumn<int>("size");
        QTest::addColumn<QPoint>("at");
        QTest::newRow("large") << QRect(180, 64, 100, 64) << 64 << QPoint(198, 65);
        QTest::newRow("small") << QRect(180, 24, 71, 24) << 24 << QPoint(203, 25);
        QTest::newRow("odd remainder truncates") << QRect(0, 0, 25, 25) << 24 << QPoint(0, 1);
    }

    void PicturesAreDrawnCentredOnePixelLow() {
        QFETCH(QRect, cell);
        QFETCH(int, size);
        QFETCH(QPoint, at);
        QCOMPARE(StatusDelegate::PicturePosition(cell, QSize(size, size)), at);
    }

    // The test runs with a fresh temporary directory as working directory and restores the
    // previous one at the end. The row whose backup status AddNode left alone gets no visible
    // button. The idle row's button shows but stays disabled until the data file for its NAD
    // exists and the row is updated again. Locking disables it regardless, and a click emits the
    // row's NAD, here 22.
    void VarButtonShownWhileABackupExistsAndUsableWithItsDataFile() {
        QTemporaryDir dir;
        const QString previous = QDir::currentPath();
        QVERIFY(QDir::setCurrent(dir.path()));
        Tree tree;
        TNodeData* none = tree.model.AddNode(Controller(21));
        TNodeData* idle = tree.model.AddNode(Controller(22));
        idle->BackupStatus = 5;
        tree.model.UpdateNodeDisplay(idle);
        tree.model.UpdateNodeDisplay(none);
        tree.Show();
        QVERIFY(!tree.view.VarButton(0)->isVisible());
        QVERIFY(tree.view.VarButton(1)->isVisible());
        QVERIFY(!tree.view.VarButton(1)->isEnabled());
        QCOMPARE(tree.view.VarButton(1)->text(), QString("Var"));
        QCOMPARE(tree.view.VarButton(1)->toolTip(), QString("Select variables to backup"));
        QCOMPARE(tree.view.VarButton(1)->size(), QSize(26, 20));

        QFile data(BackupFileName(22, "data", "xml"));
        QVERIFY(data.open(QIODevice::WriteOnly));
        data.close();
        // The file's existence is checked when the row's display is recomputed, so without this
        // update the button would stay disabled.
        tree.model.UpdateNodeDisplay(idle);
        QVERIFY(tree.view.VarButton(1)->isEnabled());
        tree.view.SetVarButtonsLocked(true);
        QVERIFY(!tree.view.VarButton(1)->isEnabled());
        tree.view.SetVarButtonsLocked(false);

        QSignalSpy clicked(&tree.view, &ControllerTreeView::VarButtonClicked);
        QTest::mouseClick(tree.view.VarButton(1), Qt::LeftButton);
        QCOMPARE(clicked.count(), 1);
        QCOMPARE(clicked.first().first().toInt(), 22);
        QDir::setCurrent(previous);
    }

    // Eight 64-pixel rows do not all fit in the 400-pixel view. Buttons of rows outside the
    // viewport must be hidden, and every other button must sit at VarButtonPlace. The lambda's
    // QVERIFY and QCOMPARE return only from the lambda, so a failure in it leaves the rest of the
    // test running.
    void VarButtonsStayBesideTheirRows() {
        Tree tree({50, 40, 30, 20, 10, 60, 70, 80});
        tree.Show();
        const auto check = [&](int top, int left) {
            for (int row = 0; row < tree.model.rowCount(); ++row) {
                const QRect cell = tree.view.visualRect(tree.model.index(row, 5));
                QPushButton* button = tree.view.VarButton(row);
                if (!cell.intersects(tree.view.viewport()->rect())) {
                    QVERIFY2(!button->isVisible(), qPrintable(QString("row %1").arg(row)));
                    continue;
                }
                QVERIFY2(button->isVisible(), qPrintable(QString("row %1").arg(row)));
                QCOMPARE(button->pos(), VarButtonPlace(tree.view, row, top, left));
            }
        };
        // Large icons: from the middle of the column to the row's bottom edge.
        check(20, 0);
        // With large icons the button's bottom pixel is the row's last pixel: top + 64 - 1.
        const QRect firstCell = tree.view.visualRect(tree.model.index(0, 5));
        QCOMPARE(tree.view.VarButton(0)->geometry().bottom(), firstCell.top() + 64 - 1);

        // NAD 10 starts at row 4 and is first after an ascending sort. The button at row 0 must
        // have moved with its row.
        TNodeData* ten = tree.model.Node(4);
        tree.model.SortByColumn(ControllerTreeModel::colNAD);
        QCOMPARE(tree.model.RowOf(ten), 0);
        QCOMPARE(tree.view.VarButton(0)->pos(), VarButtonPlace(tree.view, 0, 20, 0));
        check(20, 0);

        // Scrolling to the end brings the lower rows into view and pushes the upper ones out, so
        // buttons must show and hide as their cells move.
        tree.view.verticalScrollBar()->setValue(tree.view.verticalScrollBar()->maximum());
        check(20, 0);

        // Both a window resize and a manual section resize move the middle of column 5, and each
        // button must follow.
        tree.view.resize(750, 300);
        check(20, 0);
        tree.view.header()->resizeSection(5, 160); // the user resizes a column
        check(20, 0);

        // Small icons: 24 px rows, the button 20 px right of the middle, 2 px below the row's top.
        tree.view.SetVarButtonOffsets(22, 20);
        tree.view.SetDefaultRowHeight(24);
        tree.view.verticalScrollBar()->setValue(0);
        check(22, 20);
        const QRect small = tree.view.visualRect(tree.model.index(0, 5));
        QCOMPARE(tree.view.VarButton(0)->pos().y(), small.top() + 2);

        // A removed row takes its button along.
        QPointer<QPushButton> gone = tree.view.VarButton(0);
        tree.model.RemoveNode(0);
        QVERIFY(gone.isNull());
        check(22, 20);
    }

    // A hint belongs to the cell it was shown for: when the cell under the resting mouse changes, it goes.
    void HintsFollowTheCellUnderTheMouse_data() {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("stays");
        QTest::newRow("nothing") << "nothing" << true;
        QTest::newRow("rows sorted: another row under the mouse") << "sort" << false;
        QTest::newRow("a row above removed") << "remove above" << false;
        QTest::newRow("a row below removed") << "remove below" << true;
        QTest::newRow("window narrower: another column") << "narrower" << false;
        QTest::newRow("window a little wider: the same cell") << "wider" << true;
        QTest::newRow("the cell's hint changed") << "hint" << false;
        QTest::newRow("another row's hint changed") << "other hint" << true;
        QTest::newRow("every row gone") << "clear" << false;
    }
    // Each row gets a compare hint naming its NAD, and the tooltip is raised by sending a ToolTip
    // help event straight to the viewport instead of waiting for the hover delay. Sorting puts NAD
    // 20 at row 1, and removing row 0 does too, so the cell under the mouse changes. Removing row
    // 2 leaves NAD 30 at row 1.
    void HintsFollowTheCellUnderTheMouse() {
        QFETCH(QString, change);
        QFETCH(bool, stays);
        Tree tree({10, 30, 20});
        for (int row = 0; row < 3; ++row) {
            TNodeData* node = tree.model.Node(row);
            node->CompareHint = QString("compared %1").arg(node->NAD());
            // RowChanged lets the view pick up the new hints before the tooltip is requested.
            tree.model.RowChanged(row);
        }
        tree.Show();
        // The mouse rests on the compare cell of the second row (NAD 30).
        const QRect cell = tree.view.visualRect(tree.model.index(1, ControllerTreeModel::colCompareStatus));
        const QPoint at = cell.center();
        QCursor::setPos(tree.view.viewport()->mapToGlobal(at));
        QHelpEvent help(QEvent::ToolTip, at, tree.view.viewport()->mapToGlobal(at));
        QApplication::sendEvent(tree.view.viewport(), &help);
        QTRY_VERIFY(QToolTip::isVisible());
        QCOMPARE(QToolTip::text(), QString("compared 30"));

        if (change == "sort") {
            tree.model.SortByColumn(ControllerTreeModel::colNAD);
        } else if (change == "remove above") {
            tree.model.RemoveNode(0);
        } else if (change == "remove below") {
            tree.model.RemoveNode(2);
        } else if (change == "narrower") {
            // At 450 pixels, columns 3 to 5 are 88 pixels each instead of 138, so the rest point
            // falls in another column. At 620 they are 145, and the point stays in the compare
            // cell.
            tree.view.resize(450, 400);
        } else if (change == "wider") {
            tree.view.resize(620, 400);
        } else if (change == "hint" || change == "other hint") {
            const int row = change == "hint" ? 1 : 2;
            tree.model.Node(row)->CompareHint = QString("compared again");
            tree.model.RowChanged(row);
        } else if (change == "clear") {
            tree.model.Clear();
        }
        if (stays) {
            // A hint goes a moment after it is told to; one that stays is still there well after that
            // moment (and long before the platform's time-out of several seconds).
            QTest::qWait(600);
            QVERIFY(QToolTip::isVisible());
            QCOMPARE(QToolTip::text(), QString("compared 30"));
        } else {
            QTRY_VERIFY(!QToolTip::isVisible());
        }
        // The tooltip belongs to the application as a whole, so it is hidden and its disappearance
        // awaited. Otherwise the next data row would start with it already on screen.
        QToolTip::hideText();
        QTRY_VERIFY(!QToolTip::isVisible());
    }

    // The tick, cross or busy badge of the backup-status picture is what a user looks for in that cell;
    // the row's Var button must leave it in sight at both icon sizes.
    void BackupBadgesStayVisibleBesideTheVarButton_data() {
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("top");
        QTest::addColumn<int>("left");
        QTest::newRow("large icons") << 64 << 20 << 0;
        QTest::newRow("small icons") << 24 << 22 << 20;
    }
    // Pictures of the tested size replace the fixture's 64-pixel ones before any row is added.
    // Backup statuses 1, 2 and 3 use NADs 1, 2 and 3, so each row shows one badge.
    void BackupBadgesStayVisibleBesideTheVarButton() {
        QFETCH(int, size);
        QFETCH(int, top);
        QFETCH(int, left);
        Tree tree;
        StateImageList images(size);
        tree.view.Delegate()->SetImageList(&images);
        tree.view.SetVarButtonOffsets(top, left);
        tree.view.SetDefaultRowHeight(size);
        for (const int status : {1, 2, 3}) { // tick, cross, busy
            TNodeData* node = tree.model.AddNode(Controller(status));
            node->BackupStatus = status;
            tree.model.UpdateNodeDisplay(node);
        }
        tree.Show();
        const QImage shot = tree.view.viewport()->grab().toImage();
        // Pixels in the badges' colours: the green of the tick and of the busy arrows, the red of the cross.
        const auto badgePixels = [](const QImage& image, const QRect& area) {
            int count = 0;
            for (int y = area.top(); y <= area.bottom(); ++y) {
                for (int x = area.left(); x <= area.right(); ++x) {
                    const QColor c = image.pixelColor(x, y);
                    const auto near = [&c](int r, int g, int b) {
                        return std::abs(c.red() - r) + std::abs(c.green() - g) + std::abs(c.blue() - b) < 40;
                    };
                    count += c.alpha() == 255 && (near(0x23, 0xa0, 0x43) || near(0xd9, 0x30, 0x25)) ? 1 : 0;
                }
            }
            return count;
        };
        for (int row = 0; row < 3; ++row) {
            QVERIFY(tree.view.VarButton(row)->isVisible());
            const int picture = tree.model.Node(row)->BackupImage;
            const QImage alone = images.Picture(picture).toImage();
            // A picture with no badge pixels would make the check below pass trivially, so at
            // least one is required.
            const int own = badgePixels(alone, alone.rect());
            QVERIFY(own > 0);
            const QRect cell =
                tree.view.visualRect(tree.model.index(row, ControllerTreeModel::colBackupStatus));
            // The drawn area is recomputed with the delegate's own placement rule, so the count
            // covers exactly where the picture lies.
            const QRect drawn(StatusDelegate::PicturePosition(cell, QSize(size, size)), QSize(size, size));
            const int seen = badgePixels(shot, drawn);
            // At least nine tenths of the badge pixels must still show beside the button. The
            // integer form avoids fractions: for 200 badge pixels, at least 180 must be seen.
            QVERIFY2(
                seen * 10 >= own * 9,
                qPrintable(
                    QString("picture %1: %2 of %3 badge pixels in sight").arg(picture).arg(seen).arg(own)));
        }
    }

    // Clear empties the rows and leaves no row ticked. A row added afterwards still gets its own
    // Var button, while the tester keeps checking each change.
    void ModelTesterSeesClearAndRefill() {
        Tree tree({1, 2});
        tree.model.Clear();
        QCOMPARE(tree.model.rowCount(), 0);
        QVERIFY(!tree.model.AnyChecked());
        tree.model.AddNode(Controller(3));
        QCOMPARE(tree.model.rowCount(), 1);
        QVERIFY(tree.view.VarButton(0) != nullptr);
    }
};

TORVI_APP_TEST_MAIN_ISOLATED(TestControllerTree)
#include "test_ControllerTree.moc"
