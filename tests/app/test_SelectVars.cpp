// The "Select variables" dialog on real data files in a temporary folder: one entry per variable or
// array, sorted with letter case ignored, the four filters by the tags' own flags, ticks that survive a
// change of filter, "Select/deselect all", OK saving every tag's flag, Cancel saving nothing, and a save
// that fails leaving the previous file whole.

#include "AppTest.h"
#include "MessageBox.h"
#include "fSelectVars.h"
#include "uTagVars.h"

#include <csignal>
#include <string>
#include <sys/resource.h>

#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>

using namespace torvi;
using namespace torvi::test;

namespace {

// A tag of a data file: its full-name text ("c5.speed=12", "c5.T[3]=1") and its flags.
struct TagSpec {
    // The text is passed to the TTagVar constructor as it stands. The three flags default to
    // false, so {"c5.speed=12"} is a tag with no flag set. Positional initialisers fill Retentive,
    // Permanent and Ignore in that order, so {"c5.count=3", true, true, true} sets all three.
    const char* FullName;
    bool Retentive = false;
    bool Permanent = false;
    bool Ignore = false;
};

// Converts a Qt path into the local 8-bit file-name encoding that the TTagVarList load and save
// calls take as a std::string.
std::string Local(const QString& Name) {
    return QFile::encodeName(Name).toStdString();
}

// Builds each fixture through TTagVarList itself rather than as hand-written XML, so a fixture
// file has the same layout as a file the list's own save code produces.
void WriteDataFile(const QString& Name, const std::vector<TagSpec>& Specs) {
    TTagVarList tags;
    for (const TagSpec& spec : Specs) {
        auto* tag = new TTagVar(spec.FullName);
        tag->SetRetentive(spec.Retentive);
        tag->SetPermanent(spec.Permanent);
        tag->SetIgnore(spec.Ignore);
        tags.Add(tag);
    }
    tags.SaveToXML(Local(Name), -1);
}

// Gives an empty array when the file cannot be opened, so an absent file and an empty file compare
// equal here.
QByteArray ReadAll(const QString& Name) {
    QFile file(Name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The tags of a data file whose Ignore flag is set, by name and index ("T[3]").
QStringList IgnoredIn(const QString& Name) {
    TTagVarList tags;
    tags.LoadFromXML(Local(Name));
    QStringList ignored;
    for (const TTagVar* tag : tags) {
        if (tag->Ignore()) {
            // Names come out in the order of the loaded list, with the letter case each tag was
            // written with. That is why the expected lists below run from T[0] to T[9] in file
            // order, and why Level[0], LEVEL[1] and level[2] keep their case.
            ignored << QString::fromStdString(
                tag->IsArray() ? tag->Name() + "[" + std::to_string(tag->ArrayIndex()) + "]" : tag->Name());
        }
    }
    return ignored;
}

// The entries of the list in order, each followed by "+" when ticked and "-" when not.
QStringList Entries(const TfmSelectVars& Dialog) {
    // The list is found by its object name, so these helpers work only while the dialog's list
    // keeps the name "cbVars".
    const auto* list = Dialog.findChild<QListWidget*>(QStringLiteral("cbVars"));
    QStringList entries;
    // For example, a ticked array entry reads "T[ ]+" and an unticked plain variable reads
    // "count-".
    for (int row = 0; row < list->count(); ++row) {
        entries << list->item(row)->text() + (list->item(row)->checkState() == Qt::Checked ? "+" : "-");
    }
    return entries;
}

// A click on the check box of the entry with that text, as the user does it.
void ClickEntry(TfmSelectVars& Dialog, const QString& Text) {
    auto* list = Dialog.findChild<QListWidget*>(QStringLiteral("cbVars"));
    // An exact match must give exactly one item. An entry that is missing or listed twice fails
    // the check, with the entry text as the message, and returns before any click.
    const QList<QListWidgetItem*> found = list->findItems(Text, Qt::MatchExactly);
    QVERIFY2(found.size() == 1, qPrintable(Text));
    // Scrolling first puts the item's rectangle inside the viewport, so the click lands on the
    // item even when the list is longer than the view.
    list->scrollToItem(found.first());
    // The check-box rectangle is asked of the list's own style, with an option built from the list
    // and the item rectangle. The mouse click then toggles the tick through the same event path a
    // user's click takes, instead of setting the check state directly.
    QStyleOptionViewItem option;
    option.initFrom(list);
    option.rect = list->visualItemRect(found.first());
    option.features |= QStyleOptionViewItem::HasCheckIndicator;
    const QRect box = list->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, list);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, box.center());
}

void ChooseFilter(TfmSelectVars& Dialog, const char* Name) {
    // The filter is clicked with the mouse so that the dialog's own reaction to the radio button
    // runs. The check afterwards confirms that the button actually took the click.
    auto* filter = Dialog.findChild<QRadioButton*>(QString::fromLatin1(Name));
    QVERIFY2(filter != nullptr, Name);
    QTest::mouseClick(filter, Qt::LeftButton);
    QVERIFY(filter->isChecked());
}

// The tests below show what each button does. Button2 accepts the dialog and saves the file,
// Button1 rejects it, and Button3 selects or deselects all listed entries.
void Press(TfmSelectVars& Dialog, const char* Name) {
    auto* button = Dialog.findChild<QPushButton*>(QString::fromLatin1(Name));
    QVERIFY2(button != nullptr, Name);
    QTest::mouseClick(button, Qt::LeftButton);
}

// An array T of ten elements among plain variables of every kind.
const std::vector<TagSpec> MixedFile = {
    {"c5.speed=12"},
    {"c5.T[0]=0", true},
    {"c5.T[1]=1", true},
    {"c5.T[2]=2", true},
    {"c5.T[3]=3", true},
    {"c5.T[4]=4", true},
    {"c5.T[5]=5", true},
    {"c5.T[6]=6", true},
    {"c5.T[7]=7", true},
    {"c5.T[8]=8", true},
    {"c5.T[9]=9", true},
    {"c5.Alarm=1", false, true},
    {"c5.count=3", true, true, true},
    {"c5.bLevel=4", true},
};

// Sets the file's limit for the writes of this process for its lifetime (the temporary file then cannot
// be written whole, also for a process that may override file permissions).
class FileSizeLimit {
public:
    // The previous handler and limit are kept so the destructor can put both back. With SIGXFSZ
    // ignored, a write past the limit fails with an error instead of ending the process, so the
    // save code sees that failure. Only the soft limit changes; the hard limit is copied from the
    // current one.
    explicit FileSizeLimit(rlim_t Bytes) {
        fPreviousHandler = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &fPrevious);
        rlimit limit = fPrevious;
        limit.rlim_cur = Bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    // The limit is restored before the signal handler, so by the time SIGXFSZ stops being ignored,
    // no write is held to the small limit any more.
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &fPrevious);
        std::signal(SIGXFSZ, fPreviousHandler);
    }
    // Not copyable, since a copy's destructor would restore the limits and the handler a second
    // time.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit fPrevious{};
    void (*fPreviousHandler)(int) = nullptr;
};

} // namespace

// Every test function uses the same file name in a temporary folder that lives as long as the test
// object.
class TestSelectVars : public QObject {
    Q_OBJECT

    QTemporaryDir fFolder;
    QString fFile;

private slots:
    void init() {
        // Removing the file gives each test function, and each data row, a folder without a data
        // file. The "no file" row depends on that.
        fFile = fFolder.filePath(QStringLiteral("5 data.xml"));
        QFile::remove(fFile);
    }

    void OneSortedEntryPerVariableAndPerArray() {
        WriteDataFile(fFile, MixedFile);
        TfmSelectVars dialog;
        dialog.XMLFile = fFile;
        QStringList shown;
        // The entries are captured inside the callback while the dialog is showing, and compared
        // only after exec returns.
        WhenShown(&dialog, [&] { shown = Entries(dialog); });
        dialog.exec();
        // The order shows that letter case is ignored when sorting: Alarm, bLevel, count, speed,
        // T. The ten T elements make the one entry "T[ ]". Every tag starts ticked except count,
        // which carries the Ignore flag.
        QCOMPARE(shown, (QStringList{"Alarm+", "bLevel+", "count-", "speed+", "T[ ]+"}));
        QCOMPARE(dialog.windowTitle(), QString("Select variables"));
    }

    void UntickingAnArraySetsIgnoreOnEveryElement() {
        WriteDataFile(fFile, MixedFile);
        TfmSelectVars dialog;
        dialog.XMLFile = fFile;
        WhenShown(&dialog, [&] {
            // Unticking T must set Ignore on all ten elements. Ticking count clears the Ignore it
            // had, so after Button2 saves, only the T elements are ignored in the file.
            ClickEntry(dialog, "T[ ]");
            ClickEntry(dialog, "count"); // ticked again: not ignored any more
            Press(dialog, "Button2");
        });
        QCOMPARE(dialog.exec(), int(QDialog::Accepted));
        QCOMPARE(IgnoredIn(fFile), (QStringList{"T[0]", "T[1]", "T[2]", "T[3]", "T[4]", "T[5]", "T[6]",
                                                "T[7]", "T[8]", "T[9]"}));
        // Everything else of the file is as it was.
        TTagVarList tags;
        tags.LoadFromXML(Local(fFile));
        // The same number of tags, with the values and other flags kept, shows that the save
        // changes the Ignore flag alone.
        QCOMPARE(tags.Count(), int(MixedFile.size()));
        QCOMPARE(tags.GetByNameWithArrayIndex("T[7]")->WriteValue(), std::string("7"));
        QVERIFY(tags.GetByName("count")->Retentive() && tags.GetByName("count")->Permanent());
    }

    void FiltersByTheTagsOwnFlags_data() {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QStringList>("shown");
        // The rows cover the four filters. Retentive without Permanent lists bLevel and T.
        // Permanent, retentive or not, lists Alarm and count. Neither flag lists speed. Each tick
        // still reflects the tag's Ignore flag.
        QTest::newRow("all") << "rbAll" << QStringList{"Alarm+", "bLevel+", "count-", "speed+", "T[ ]+"};
        QTest::newRow("retentive, not EE") << "rbRetentive" << QStringList{"bLevel+", "T[ ]+"};
        QTest::newRow("EE, retentive or not") << "rbEE" << QStringList{"Alarm+", "count-"};
        QTest::newRow("neither") << "rbAllOther" << QStringList{"speed+"};
    }
    void FiltersByTheTagsOwnFlags() {
        QFETCH(QString, filter);
        QFETCH(QStringList, shown);
        WriteDataFile(fFile, MixedFile);
        TfmSelectVars dialog;
        dialog.XMLFile = fFile;
        QStringList entries;
        WhenShown(&dialog, [&] {
            // No button is pressed in this test, so only the listed entries are checked, never the
            // file.
            ChooseFilter(dialog, qPrintable(filter));
            entries = Entries(dialog);
        });
        dialog.exec();
        QCOMPARE(entries, shown);
    }

    void FilterSwitchesKeepTheTicks() {
        WriteDataFile(fFile, MixedFile);
        TfmSelectVars dialog;
        dialog.XMLFile = fFile;
        QStringList underEE;
        QStringList backToAll;
        WhenShown(&dialog, [&] {
            // speed and T are unticked under "All", and Alarm under "EE". Going back to "All" must
            // show all three still unticked, with count unticked as the file had it.
            ClickEntry(dialog, "speed");
            ClickEntry(dialog, "T[ ]");
            ChooseFilter(dialog, "rbEE");
            ClickEntry(dialog, "Alarm");
            underEE = Entries(dialog);
            ChooseFilter(dialog, "rbAll");
            backToAll = Entries(dialog);
            Press(dialog, "Button2");
        });
        dialog.exec();
        QCOMPARE(underEE, (QStringList{"Alarm-", "count-"}));
        QCOMPARE(backToAll, (QStringList{"Alarm-", "bLevel+", "count-", "speed-", "T[ ]-"}));
        // Thirteen of the fourteen tags end up ignored: speed, the ten T elements, Alarm and
        // count. bLevel is the only one left without the flag.
        QCOMPARE(IgnoredIn(fFile).size(), 13);
        QVERIFY(!IgnoredIn(fFile).contains("bLevel"));
    }

    void AFilterThatShowsNothingSavesEveryFlagUnchanged() {
        // Retentive and EE tags only: "All other" shows nothing.
        WriteDataFile(fFile,
                      {{"c5.a=1", true}, {"c5.b=2", false, true, true}, {"c5.c[0]=3", true, false, true}});
        // The file is compared byte for byte, so pressing OK with nothing listed and no flag
        // changed must write back exactly the same bytes.
        const QByteArray before = ReadAll(fFile);
        TfmSelectVars dialog;
        dialog.XMLFile = fFile;
        // Starts non-empty, so that the empty result proves the list was read and found empty.
        QStringList entries{"not read"};
        WhenShown(&dialog, [&] {
            ChooseFilter(dialog, "rbAllOther");
            entries = Entries(dialog);
            Press(dialog, "Button3"); // "Select/deselect all" on an empty list
            Press(dialog, "Button2");
        });
        QCOMPARE(dialog.exec(), int(QDialog::Accepted));
        QCOMPARE(entries, QStringList());
        QCOMPARE(ReadAll(fFile), before);
        // The next showing, of another file, lists under the filter the user left.
        WriteDataFile(fFile, {{"c5.a=1", true}, {"c5.x=2"}});
        WhenShown(&dialog, [&] { entries = Entries(dialog); });
        dialog.exec();
        // The same dialog object is shown again for a new file. The "All other" choice carries
        // over, so x, the one tag with no flag, is the only entry.
        QCOMPARE(entries, QStringList{"x+"});
        QVERIFY(dialog.findChild<QRadioButton*>("rbAllOther")->isChecked());
    }

    void AFileWithoutVariablesGivesAnEmptyListAndOKWritesAnEmptyFile_data() {
        QTest::addColumn<QByteArray>("content");
        // These are two ways to have no variables: a data file with an empty root, and no file at
        // all. Either way, OK must write the empty file shape shown below, with CRLF line ends.
        QTest::newRow("no variables") << QByteArray("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n"
                                                    "<data>\r\n</data>\r\n");
        QTest::newRow("no file") << QByteArray();
    }
    void AFileWithoutVariablesGivesAnEmptyListAndOKWritesAnEmptyFile() {
        QFETCH(QByteArray, content);
        // The empty row writes nothing, which leaves the file absent because init removed it.
        if (!content.isEmpty()) {
            QFile file(fFile);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        }
        TfmSelectVars dialog;
        dialog.XMLFile = fFile;
        QStringList entries{"not read"};
        WhenShown(&dialog, [&] {
            entries = Entries(dialog);
            Press(dialog, "Button2");
        });
        dialog.exec();
        QCOMPARE(entries, QStringList());
        QCOMPARE(ReadAll(fFile), QByteArray("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n"
                                            "<data>\r\n</data>\r\n"));
    }

    void AFileThatCannotBeReadWholeIsNotSavedOver_data() {
        QTest::addColumn<QByteArray>("content");
        // The "cut short" content is made by saving a real data file, keeping its first half, and
        // deleting the file, so the folder holds only what the test writes.
        const QString wholeFile = fFolder.filePath(QStringLiteral("whole.xml"));
        WriteDataFile(wholeFile, MixedFile);
        const QByteArray whole = ReadAll(wholeFile);
        QFile::remove(wholeFile);
        QTest::newRow("cut short") << whole.left(whole.size() / 2);
        QTest::newRow("another root") << QByteArray("<?xml version=\"1.0\"?>\r\n<config>\r\n</config>\r\n");
        QTest::newRow("not XML") << QByteArray("\x01\x02 not a data file");
    }
    void AFileThatCannotBeReadWholeIsNotSavedOver() {
        QFETCH(QByteArray, content);
        {
            QFile file(fFile);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        }
        TfmSelectVars dialog;
        dialog.XMLFile = fFile;
        bool okEnabled = true;
        MessageBox::SetNextAnswer(QMessageBox::Ok);
        WhenShown(&dialog, [&] {
            // The OK state is read as the dialog is shown, and it must already be disabled for
            // content that could not be loaded.
            okEnabled = dialog.findChild<QPushButton*>(QStringLiteral("Button2"))->isEnabled();
            Press(dialog, "Button3");
            Press(dialog, "Button2");
            // Pressing Button2 must not close the dialog. If the dialog is still visible, Button1
            // rejects it. The Rejected result below then shows that OK never accepted, and the
            // file keeps its bytes even after Button3 changed the ticks.
            if (dialog.isVisible()) {
                Press(dialog, "Button1");
            }
        });
        QCOMPARE(dialog.exec(), int(QDialog::Rejected));
        QCOMPARE(MessageBox::LastAnsweredText(), QString("Error loading variables!"));
        QVERIFY(!okEnabled);
        QCOMPARE(ReadAll(fFile), content);
    }

    void SelectDeselectAllUnticksFirstThenTicks() {
        WriteDataFile(fFile, MixedFile);
        TfmSelectVars dialog;
        dialog.XMLFile = fFile;
        QStringList first;
        QStringList second;
        QStringList again;
        WhenShown(&dialog, [&] {
            // Button3 alternates within a showing. The first press unticks every entry, and the
            // second ticks them all, including count, whose file flag was Ignore. Button1 then
            // throws both changes away.
            Press(dialog, "Button3");
            first = Entries(dialog);
            Press(dialog, "Button3");
            second = Entries(dialog);
            Press(dialog, "Button1");
        });
        dialog.exec();
        QCOMPARE(first, (QStringList{"Alarm-", "bLevel-", "count-", "speed-", "T[ ]-"}));
        QCOMPARE(second, (QStringList{"Alarm+", "bLevel+", "count+", "speed+", "T[ ]+"}));
        // A new showing starts over: the first press unticks again, and it goes into the tags.
        WhenShown(&dialog, [&] {
            // Under the retentive filter only bLevel and T are listed, so Button3 acts on those
            // alone. Alarm and speed stay not ignored in the saved file.
            ChooseFilter(dialog, "rbRetentive");
            Press(dialog, "Button3");
            again = Entries(dialog);
            Press(dialog, "Button2");
        });
        dialog.exec();
        QCOMPARE(again, (QStringList{"bLevel-", "T[ ]-"}));
        QCOMPARE(IgnoredIn(fFile).size(), 12); // the array, bLevel and count, which was ignored before
    }

    void CancelEnterAndEscapeSaveNothing_data() {
        QTest::addColumn<int>("how");
        // Three ways to leave the dialog. Enter is included because it must reject, like Cancel,
        // rather than trigger OK.
        QTest::newRow("Cancel") << 0;
        QTest::newRow("Enter") << 1;
        QTest::newRow("Escape") << 2;
    }
    void CancelEnterAndEscapeSaveNothing() {
        QFETCH(int, how);
        WriteDataFile(fFile, MixedFile);
        const QByteArray before = ReadAll(fFile);
        TfmSelectVars dialog;
        dialog.XMLFile = fFile;
        WhenShown(&dialog, [&] {
            Press(dialog, "Button3");
            if (how == 0) {
                Press(dialog, "Button1");
            } else {
                QTest::keyClick(&dialog, how == 1 ? Qt::Key_Return : Qt::Key_Escape);
            }
        });
        QCOMPARE(dialog.exec(), int(QDialog::Rejected));
        // Button3 unticked every entry before the dialog was left, yet the file must keep its
        // exact bytes.
        QCOMPARE(ReadAll(fFile), before);
        // The flags changed in the dialog are gone at the next showing.
        QStringList entries;
        WhenShown(&dialog, [&] { entries = Entries(dialog); });
        dialog.exec();
        // The second showing lists the ticks as the file holds them, not as the rejected dialog
        // left them.
        QCOMPARE(entries, (QStringList{"Alarm+", "bLevel+", "count-", "speed+", "T[ ]+"}));
    }

    void ArraysAndLookupIgnoreLetterCase() {
        // Elements of one array written with different letter case make one entry, and take its tick.
        WriteDataFile(
            fFile, {{"c5.Level[0]=1"}, {"c5.LEVEL[1]=2"}, {"c5.level[2]=3"}, {"c5.Zeta=0"}, {"c5.alpha=0"}});
        TfmSelectVars dialog;
        dialog.XMLFile = fFile;
        QStringList entries;
        WhenShown(&dialog, [&] {
            entries = Entries(dialog);
            ClickEntry(dialog, "Level[ ]");
            Press(dialog, "Button2");
        });
        dialog.exec();
        // alpha sorts before Level and Zeta only when letter case is ignored. The array entry is
        // written the way Level[0] is written.
        QCOMPARE(entries, (QStringList{"alpha+", "Level[ ]+", "Zeta+"}));
        // Unticking the single entry marks all three elements as ignored, whatever their letter
        // case.
        QCOMPARE(IgnoredIn(fFile), (QStringList{"Level[0]", "LEVEL[1]", "level[2]"}));
    }

    void AFailedSaveKeepsThePreviousFileAndSays() {
        WriteDataFile(fFile, MixedFile);
        const QByteArray before = ReadAll(fFile);
        TfmSelectVars dialog;
        dialog.XMLFile = fFile;
        WhenShown(&dialog, [&] {
            Press(dialog, "Button3");
            MessageBox::SetNextAnswer(QMessageBox::Ok);
            // The 64-byte limit lasts only for the OK press, because the object ends with the
            // callback's block. The save therefore fails partway through.
            FileSizeLimit limit(64); // far less than the file
            Press(dialog, "Button2");
        });
        // The dialog still closes as accepted, and the message must name the save error.
        QCOMPARE(dialog.exec(), int(QDialog::Accepted));
        QCOMPARE(MessageBox::LastAnsweredText(), QString("Error saving file!"));
        // The old bytes must survive, and the folder must hold only the data file, so nothing
        // written along the way may be left behind.
        QCOMPARE(ReadAll(fFile), before);
        QCOMPARE(QDir(fFolder.path()).entryList(QDir::Files), QStringList{"5 data.xml"});
    }
};

// The moc include after this line supplies the meta-object code for the Q_OBJECT class defined in
// this .cpp file.
TORVI_APP_TEST_MAIN(TestSelectVars)
#include "test_SelectVars.moc"
