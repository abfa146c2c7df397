// Delete in the real main window, with real backup files in a temporary current directory: the
// confirmation answered in the real message box by its buttons and keys, the ticked rows leaving the tree
// and both lists of known controllers, their three current files deleted and their generations kept.

#include "BackupFiles.h"
#include "ControllerTreeView.h"
#include "DeleteWorkflow.h"
#include "E2ETest.h"
#include "NodeData.h"
#include "PermissionChecks.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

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
        // The message that 14's program file stays, answered and kept.
        QStringList told;
        QTimer tellings;
        QObject::connect(&tellings, &QTimer::timeout, &tellings, [&told] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box != nullptr && box->isVisible() && box->text().startsWith(QStringLiteral("Not every"))) {
                told << box->text();
                box->button(QMessageBox::Ok)->click();
            }
        });
        tellings.start(0);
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
            QVERIFY(told.isEmpty());
            return;
        }
        // 14, whose program file could not be deleted, stays with the files that are left, and the user is
        // told which file and why.
        QCOMPARE(told.size(), 1);
        QVERIFY2(told.first().contains(QStringLiteral("\"14 program.bin\": ")), qPrintable(told.first()));
        QVERIFY2(!told.first().contains(QStringLiteral("11 ")), qPrintable(told.first()));
        QCOMPARE(session.RowNADs(), (QList<int>{12, 14, 15}));
        QCOMPARE(context.BackupTorviList, QStringList{"12"});
        QCOMPARE(context.NewTorviList, (QStringList{"14", "15"}));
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
        QCOMPARE(view->findChildren<QPushButton*>(QStringLiteral("btnVar")).size(), 3);
        // The lists reach the settings.
        main.SaveSettings();
        Settings store;
        QCOMPARE(store.ReadString(Settings::TorviNADs).value_or(QString()), QString("12"));
        QCOMPARE(store.ReadString(Settings::NewNADs).value_or(QString()), QString("14,15"));
    }

    void deleteBackupFilesKeepsTheGenerations() {
        QTemporaryDir folder;
        const QString previous = QDir::currentPath();
        QVERIFY(QDir::setCurrent(folder.path()));
        WriteFiles(BackupFilesOf(7));
        WriteFiles({QStringLiteral("77 data.xml"), QStringLiteral("7 notes.txt")});
        QFile::remove(KernelBackupFileName(7)); // a missing file is passed over
        QCOMPARE(DeleteWorkflow::DeleteBackupFiles(7), QStringList());
        QStringList expected = BackupFilesOf(7).filter(QStringLiteral(".00"));
        expected << QStringLiteral("77 data.xml") << QStringLiteral("7 notes.txt");
        expected.sort();
        QCOMPARE(FilesIn(folder.path()), expected);
        QDir::setCurrent(previous);
    }

    // A delete in a folder the user may not change deletes nothing: it says so, naming each file that stays
    // with the system's reason, and every row, both lists and every file stay.
    void aDeleteThatFailsSaysSoAndKeepsTheRows() {
        Session session(QStringLiteral("31"), QStringLiteral("32"));
        TfmMain& main = session.Main();
        WriteFiles(BackupFilesOf(31) + BackupFilesOf(32));
        const QStringList before = FilesIn(session.Folder());
        main.SetStatusLED(ledGreen);
        QVERIFY(::chmod(".", 0555) == 0);
        QStringList told;
        bool binds = false;
        {
            const test::PermissionsBind bind;
            binds = ::mkdir("probe", 0755) != 0;
            if (binds) {
                const AnswerBoxes boxes;
                main.findChild<QAction*>(QStringLiteral("acDelete"))->trigger();
                told = boxes.Texts();
            }
        }
        QVERIFY(::chmod(".", 0755) == 0);
        if (!binds) {
            QSKIP("folder permissions do not bind this test (no way to give up overriding them)");
        }
        QCOMPARE(told.size(), 2);
        QCOMPARE(told.first(), QString("Delete selected Torvi(s) and related backup file(s)?"));
        const QString reason = QString::fromLocal8Bit(std::strerror(EACCES));
        for (const int NAD : {31, 32}) {
            for (const QString& file :
                 {KernelBackupFileName(NAD), ProgramBackupFileName(NAD), DataBackupFileName(NAD)}) {
                QVERIFY2(told.last().contains(QStringLiteral("\"%1\": %2").arg(file, reason)),
                         qPrintable(told.last()));
            }
        }
        QCOMPARE(session.RowNADs(), (QList<int>{31, 32}));
        QCOMPARE(main.Context().BackupTorviList, QStringList{"31"});
        QCOMPARE(main.Context().NewTorviList, QStringList{"32"});
        QCOMPARE(FilesIn(session.Folder()), before);
        QCOMPARE(main.StatusLED(), int(ledGray));
    }
};

TORVI_E2E_TEST_MAIN(DeleteTest)
#include "test_Delete.moc"
