// Delete in the real main window, with real backup files in a temporary current directory: the
// confirmation answered in the real message box by its buttons and keys, the ticked rows leaving the tree
// and both lists of known controllers, their three current files deleted and their generations kept.

#include "BackupFiles.h"
#include "ControllerTreeView.h"
#include "DeleteWorkflow.h"
#include "E2ETest.h"
#include "NodeData.h"

#include <QMessageBox>

using namespace torvi;
using namespace torvi::e2e;

namespace {

// The current files and two generations of a controller's backup.
QStringList BackupFilesOf(int NAD) {
    QStringList names;
    for (const QString& file :
         {KernelBackupFileName(NAD), ProgramBackupFileName(NAD), DataBackupFileName(NAD)}) {
        names << file << GenerationFileName(file, 1) << GenerationFileName(file, 3);
    }
    return names;
}

void WriteFiles(const QStringList& Names) {
    for (const QString& name : Names) {
        QFile file(name);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(name.toUtf8());
    }
}

QStringList FilesIn(const QString& Folder) {
    QStringList names = QDir(Folder).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot);
    names.sort();
    return names;
}

// Answers the next message box, the real one on screen, with Answer once it shows; its text lands in Text.
void AnswerMessageBox(const std::function<void(QMessageBox&)>& Answer, QString& Text) {
    auto* timer = new QTimer(fmMain);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, Answer, &Text] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || !box->isVisible()) {
            return;
        }
        timer->stop();
        timer->deleteLater();
        Text = box->text();
        Answer(*box);
    });
    timer->start(0);
}

// A key pressed where the box has its focus, as the user's key lands.
void PressKey(QMessageBox& Box, Qt::Key Key) {
    QWidget* target = Box.focusWidget() != nullptr ? Box.focusWidget() : &Box;
    QTest::keyClick(target, Key);
}

} // namespace

class DeleteTest : public QObject {
    Q_OBJECT

private slots:
    void deleteAsksFirst_data() {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("deletes");
        QTest::newRow("Cancel") << "Cancel" << false;
        QTest::newRow("Enter chooses Cancel") << "Enter" << false;
        QTest::newRow("Escape") << "Escape" << false;
        QTest::newRow("OK") << "OK" << true;
    }
    void deleteAsksFirst() {
        QFETCH(QString, answer);
        QFETCH(bool, deletes);
        // 11 and 12 backed up, 14 and 15 new; 12 and 15 stay unticked.
        Session session(QStringLiteral("11,12,13"), QStringLiteral("14,15"));
        TfmMain& main = session.Main();
        main.show();
        QVERIFY(QTest::qWaitForWindowExposed(&main));
        ControllerTreeModel& tree = main.Tree();
        QCOMPARE(session.RowNADs(), (QList<int>{11, 12, 13, 14, 15}));
        tree.SetChecked(1, false);
        tree.SetChecked(4, false);
        QStringList files;
        for (const int NAD : {11, 12, 14}) {
            files << BackupFilesOf(NAD);
        }
        WriteFiles(files);
        // A program "file" of 14 that cannot be deleted: a folder with something in it.
        QFile::remove(ProgramBackupFileName(14));
        QVERIFY(QDir().mkpath(ProgramBackupFileName(14) + QStringLiteral("/inside")));
        main.SetStatusLED(ledGreen);
        // The last verify left 11's row as the current one.
        WorkflowContext& context = main.Context();
        context.SetCurrentRow(session.Row(11), -1);
        const QStringList before = FilesIn(session.Folder());

        QString asked;
        AnswerMessageBox(
            [answer](QMessageBox& box) {
                if (answer == "Cancel") {
                    box.button(QMessageBox::Cancel)->click();
                } else if (answer == "OK") {
                    box.button(QMessageBox::Ok)->click();
                } else {
                    PressKey(box, answer == "Enter" ? Qt::Key_Return : Qt::Key_Escape);
                }
            },
            asked);
        auto* deleteButton = main.findChild<QPushButton*>(QStringLiteral("btnDelete"));
        QVERIFY(deleteButton != nullptr && deleteButton->isEnabled());
        QTest::mouseClick(deleteButton, Qt::LeftButton);
        QCOMPARE(asked, QString("Delete selected Torvi(s) and related backup file(s)?"));

        if (!deletes) {
            QCOMPARE(session.RowNADs(), (QList<int>{11, 12, 13, 14, 15}));
            QCOMPARE(context.BackupTorviList, (QStringList{"11", "12", "13"}));
            QCOMPARE(context.NewTorviList, (QStringList{"14", "15"}));
            QCOMPARE(FilesIn(session.Folder()), before);
            QCOMPARE(main.StatusLED(), int(ledGreen));
            QCOMPARE(context.CurrentNode(), session.Row(11));
            return;
        }
        QCOMPARE(session.RowNADs(), (QList<int>{12, 15}));
        QCOMPARE(context.BackupTorviList, QStringList{"12"});
        QCOMPARE(context.NewTorviList, QStringList{"15"});
        QCOMPARE(main.StatusLED(), int(ledGray));
        QCOMPARE(context.CurrentNode(), nullptr);
        QCOMPARE(context.CurrentNodeIndex(), -1);
        // The current files of 11 and 14 are gone (but for the folder), their generations and every file
        // of 12 stay.
        QStringList expected = before;
        for (const int NAD : {11, 14}) {
            expected.removeOne(KernelBackupFileName(NAD));
            expected.removeOne(DataBackupFileName(NAD));
        }
        expected.removeOne(ProgramBackupFileName(11));
        QCOMPARE(FilesIn(session.Folder()), expected);
        // The Var buttons stand beside the rows left, numbered anew.
        auto* view = main.findChild<ControllerTreeView*>(QStringLiteral("vstTree"));
        QCOMPARE(tree.index(0, ControllerTreeModel::colNo).data().toString(), QString("1."));
        const QRect cell = view->visualRect(tree.index(0, ControllerTreeModel::colBackupStatus));
        QPushButton* button = view->VarButton(0);
        QVERIFY(button != nullptr && button->isVisible());
        QCOMPARE(button->pos(), QPoint(cell.left() + cell.width() / 2 + view->VarButtonLeftOffset(),
                                       cell.top() + view->DefaultRowHeight() - view->VarButtonTopOffset()));
        QCOMPARE(view->findChildren<QPushButton*>(QStringLiteral("btnVar")).size(), 2);
        // Without a ticked row the action waits for the next tick.
        QVERIFY(!deleteButton->isEnabled());
        // The lists reach the settings.
        main.SaveSettings();
        Settings store;
        QCOMPARE(store.ReadString(Settings::TorviNADs).value_or(QString()), QString("12"));
        QCOMPARE(store.ReadString(Settings::NewNADs).value_or(QString()), QString("15"));
    }

    void deleteBackupFilesKeepsTheGenerations() {
        QTemporaryDir folder;
        const QString previous = QDir::currentPath();
        QVERIFY(QDir::setCurrent(folder.path()));
        WriteFiles(BackupFilesOf(7));
        WriteFiles({QStringLiteral("77 data.xml"), QStringLiteral("7 notes.txt")});
        QFile::remove(KernelBackupFileName(7)); // a missing file is passed over
        DeleteWorkflow::DeleteBackupFiles(7);
        QStringList expected = BackupFilesOf(7).filter(QStringLiteral(".00"));
        expected << QStringLiteral("77 data.xml") << QStringLiteral("7 notes.txt");
        expected.sort();
        QCOMPARE(FilesIn(folder.path()), expected);
        QDir::setCurrent(previous);
    }
};

TORVI_E2E_TEST_MAIN(DeleteTest)
#include "test_Delete.moc"
