// The Var button of a row against a simulated controller on loopback: the "Select variables" dialog opens
// on the row's data backup file, the variables the user unticks there are saved as ignored, and the next
// backup carries those flags into its new data file while the values are read anew.

#include "BackupFiles.h"
#include "ControllerTreeView.h"
#include "E2ETest.h"
#include "NodeData.h"
#include "fSelectVars.h"
#include "uTagVars.h"

#include <QListWidget>

using namespace torvi;
using namespace torvi::e2e;

namespace {

std::string Local(const QString& Name) {
    return QFile::encodeName(Name).toStdString();
}

QString Key(const TTagVar& Tag) {
    return QString::fromStdString(Tag.IsArray() ? Tag.Name() + "[" + std::to_string(Tag.ArrayIndex()) + "]"
                                                : Tag.Name());
}

// The ignored tags of a data file by name and index, and the value text of every tag.
struct DataFile {
    QStringList Ignored;
    QMap<QString, QString> Values;
    int Count = 0;
};
DataFile ReadDataFile(const QString& Name) {
    TTagVarList tags;
    tags.LoadFromXML(Local(Name));
    DataFile file;
    file.Count = tags.Count();
    for (const TTagVar* tag : tags) {
        if (tag->Ignore()) {
            file.Ignored << Key(*tag);
        }
        file.Values.insert(Key(*tag), QString::fromStdString(tag->WriteValue()));
    }
    file.Ignored.sort();
    return file;
}

// A click on the check box of the dialog's entry with that text.
void ClickEntry(QListWidget& List, const QString& Text) {
    const QList<QListWidgetItem*> found = List.findItems(Text, Qt::MatchExactly);
    QVERIFY2(found.size() == 1, qPrintable(Text));
    List.scrollToItem(found.first());
    QStyleOptionViewItem option;
    option.initFrom(&List);
    option.rect = List.visualItemRect(found.first());
    option.features |= QStyleOptionViewItem::HasCheckIndicator;
    const QRect box = List.style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, &List);
    QTest::mouseClick(List.viewport(), Qt::LeftButton, {}, box.center());
}

// Runs WhileShown on the modal dialog once the call that follows shows it.
void WhenShown(QDialog* Dialog, std::function<void()> WhileShown) {
    QTimer::singleShot(0, Dialog, [Dialog, WhileShown] {
        QTRY_VERIFY(Dialog->isVisible());
        WhileShown();
        if (Dialog->isVisible()) {
            Dialog->reject();
        }
    });
}

} // namespace

class SelectVarsBackupTest : public QObject {
    Q_OBJECT

private slots:
    void ignoreFlagsChosenInTheDialogCarryIntoTheNextBackup() {
        Plant plant({SmallController(51), SmallController(52)});
        QVERIFY2(plant.Started(), qPrintable(plant.Error()));
        Session session(QStringLiteral("52,51"));
        TfmMain& main = session.Main();
        main.show();
        QVERIFY(QTest::qWaitForWindowExposed(&main));
        session.RunBackup();
        QCOMPARE(session.Row(51)->BackupStatus, int(bsComplete));
        const DataFile first = ReadDataFile(DataBackupFileName(51));
        QVERIFY(first.Ignored.isEmpty());

        // The first array and the first plain variable of the file.
        QString array;
        QString scalar;
        QStringList elements;
        {
            TTagVarList tags;
            tags.LoadFromXML(Local(DataBackupFileName(51)));
            for (const TTagVar* tag : tags) {
                if (tag->IsArray() && (array.isEmpty() || QString::fromStdString(tag->Name()) == array)) {
                    array = QString::fromStdString(tag->Name());
                    elements << Key(*tag);
                } else if (!tag->IsArray() && scalar.isEmpty()) {
                    scalar = QString::fromStdString(tag->Name());
                }
            }
        }
        QVERIFY(!array.isEmpty() && elements.size() > 1 && !scalar.isEmpty());

        // The Var button of 51's row (the second row) opens the dialog on 51's data file.
        auto* view = main.findChild<ControllerTreeView*>(QStringLiteral("vstTree"));
        QCOMPARE(main.Tree().Node(1)->NAD(), 51);
        QPushButton* varButton = view->VarButton(1);
        QVERIFY(varButton != nullptr && varButton->isVisible() && varButton->isEnabled());
        auto* dialog = main.findChild<TfmSelectVars*>(QStringLiteral("fmSelectVars"));
        QVERIFY(dialog != nullptr);
        QString editedFile;
        WhenShown(dialog, [&] {
            editedFile = dialog->XMLFile;
            auto* list = dialog->findChild<QListWidget*>(QStringLiteral("cbVars"));
            ClickEntry(*list, array + QStringLiteral("[ ]"));
            ClickEntry(*list, scalar);
            QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("Button2")), Qt::LeftButton);
        });
        QTest::mouseClick(varButton, Qt::LeftButton);
        QCOMPARE(editedFile, QString("51 data.xml"));
        QStringList ignored = elements;
        ignored << scalar;
        ignored.sort();
        QCOMPARE(ReadDataFile(DataBackupFileName(51)).Ignored, ignored);
        QVERIFY(ReadDataFile(DataBackupFileName(52)).Ignored.isEmpty());

        // The next backup reads the values anew and keeps the user's choice.
        plant.Controller(51).ChangeSomeValues(20);
        session.RunBackup();
        QCOMPARE(session.Row(51)->BackupStatus, int(bsComplete));
        const DataFile second = ReadDataFile(DataBackupFileName(51));
        QCOMPARE(second.Ignored, ignored);
        QCOMPARE(second.Count, first.Count);
        QVERIFY(second.Values != first.Values);
        QCOMPARE(ReadDataFile(GenerationFileName(DataBackupFileName(51), 1)).Ignored, ignored);
        QVERIFY(ReadDataFile(DataBackupFileName(52)).Ignored.isEmpty());
    }
};

TORVI_E2E_TEST_MAIN(SelectVarsBackupTest)
#include "test_SelectVarsBackup.moc"
