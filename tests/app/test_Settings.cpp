// The settings store: value kinds, wrong kinds, an unwritable store, and the comma text of the network
// address lists. What the main window reads and writes is tested with the window.

#include "AppTest.h"
#include "PermissionChecks.h"
#include "Settings.h"

#include <sys/stat.h>

using namespace torvi;
using torvi::test::ClearSettings;
using torvi::test::SettingsFile;
using torvi::test::WriteSettings;

namespace {

QByteArray ReadAll(const QString& Name) {
    QFile file(Name);
    // A file that cannot be read gives a marker text rather than an empty array. An absent file
    // therefore never equals the empty content that the "an empty file" row expects.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(cannot be read)");
}

} // namespace

class TestSettings : public QObject {
    Q_OBJECT

private slots:
    // Called before every test function and each data row. The first write test relies on no store
    // existing at that point.
    void init() { ClearSettings(); }

    void NamesAreTheStoredValueNames() {
        // The list fixes both the stored names and the order of the Key enumeration, because the
        // loop below turns 0 to KeyCount-1 into keys. A new key needs its name here, in its place.
        const QStringList expected{"Top",
                                   "Left",
                                   "Width",
                                   "Height",
                                   "Maximized",
                                   "UseSmallIcons",
                                   "EthernetAdapterID",
                                   "DirectConnection",
                                   "ExtraRetries",
                                   "ExtraTimeout",
                                   "Password",
                                   "TorviNADs",
                                   "NewNADs"};
        QStringList names;
        for (int key = 0; key < Settings::KeyCount; ++key) {
            names << Settings::Name(static_cast<Settings::Key>(key));
        }
        QCOMPARE(names, expected);
    }

    void WrittenValuesReadBackAndBooleansAreStoredAsNumbers() {
        {
            // The store is scoped so that it is gone before the file is read as raw bytes.
            Settings store;
            QVERIFY(!store.Exists());
            store.WriteInteger(Settings::Top, -40);
            store.WriteBool(Settings::ExtraRetries, true);
            store.WriteBool(Settings::DirectConnection, false);
            store.WriteString(Settings::Password, "p,w \"x\"");
            store.WriteString(Settings::TorviNADs, "1,5,12");
            QVERIFY(store.Save());
        }
        QFile file(SettingsFile());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray ini = file.readAll();
        // Booleans must be stored as 1 and 0, not as words.
        QVERIFY2(ini.contains("ExtraRetries=1"), ini.constData());
        QVERIFY2(ini.contains("DirectConnection=0"), ini.constData());

        Settings store;
        QVERIFY(store.Exists());
        QCOMPARE(store.ReadInteger(Settings::Top), std::optional<int>(-40));
        QCOMPARE(store.ReadBool(Settings::ExtraRetries), std::optional<bool>(true));
        QCOMPARE(store.ReadBool(Settings::DirectConnection), std::optional<bool>(false));
        QCOMPARE(store.ReadString(Settings::Password), std::optional<QString>("p,w \"x\""));
        QCOMPARE(store.ReadString(Settings::TorviNADs), std::optional<QString>("1,5,12"));
        // Left was never written, so it reads as absent. Absence alone is not reported as a
        // problem.
        QVERIFY(!store.ReadInteger(Settings::Left).has_value());
        QVERIFY(store.Problems().isEmpty());
    }

    void ValuesWrittenByHand_data() {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<int>("key");
        // Each row writes one line under [General]. The "3, 4,5" row shows that blanks around the
        // commas are dropped when the value is read as text.
        QTest::addColumn<QVariant>("expected"); // invalid: reads as absent and is reported
        QTest::newRow("any non-zero integer is true")
            << QByteArray("ExtraTimeout=7") << int(Settings::ExtraTimeout) << QVariant(true);
        QTest::newRow("zero is false")
            << QByteArray("UseSmallIcons=0") << int(Settings::UseSmallIcons) << QVariant(false);
        QTest::newRow("a word is no boolean")
            << QByteArray("DirectConnection=yes") << int(Settings::DirectConnection) << QVariant();
        QTest::newRow("a word is no integer") << QByteArray("Top=abc") << int(Settings::Top) << QVariant();
        QTest::newRow("a fraction is no integer")
            << QByteArray("Width=12.5") << int(Settings::Width) << QVariant();
        QTest::newRow("an unquoted comma list is one text")
            << QByteArray("TorviNADs=3, 4,5") << int(Settings::TorviNADs) << QVariant(QString("3,4,5"));
        QTest::newRow("a rectangle is no text")
            << QByteArray("Password=@Rect(1 2 3 4)") << int(Settings::Password) << QVariant();
    }

    void ValuesWrittenByHand() {
        QFETCH(QByteArray, ini);
        QFETCH(int, key);
        QFETCH(QVariant, expected);
        WriteSettings("[General]\n" + ini + "\n");
        Settings store;
        const auto k = static_cast<Settings::Key>(key);
        QVariant read;
        // The read method follows the key's kind, so each row is read the same way the store's own
        // callers would read that key.
        switch (Settings::KindOf(k)) {
        case Settings::Kind::Integer:
            if (const auto v = store.ReadInteger(k)) {
                read = *v;
            }
            break;
        case Settings::Kind::Boolean:
            if (const auto v = store.ReadBool(k)) {
                read = *v;
            }
            break;
        case Settings::Kind::String:
            if (const auto v = store.ReadString(k)) {
                read = *v;
            }
            break;
        }
        QCOMPARE(read, expected);
        if (expected.isValid()) {
            QVERIFY(store.Problems().isEmpty());
        } else {
            // A bad value gives exactly one problem, and that problem must name the key it belongs
            // to.
            QCOMPARE(store.Problems().size(), 1);
            QVERIFY2(store.Problems().first().contains(Settings::Name(k)),
                     qPrintable(store.Problems().first()));
        }
    }

    void AnUnwritableStoreIsReported() {
        // A folder where the settings file belongs: nothing can write the file.
        QVERIFY(QDir().mkpath(SettingsFile()));
        Settings store;
        store.WriteString(Settings::Password, "x");
        // Save must fail, and its single problem must name the settings file path.
        QVERIFY(!store.Save());
        QCOMPARE(store.Problems().size(), 1);
        QVERIFY2(store.Problems().first().contains(SettingsFile()), qPrintable(store.Problems().first()));
    }

    // The settings hold the controller password as plain text: the file is its user's alone, when it is
    // first written, when it is written again (the store writes a new file and puts it in place) and when
    // an earlier run left it readable by everyone.
    void TheFileIsItsUsersAloneAfterEverySave_data() {
        // There are three starting states: no file yet, a file the store saved earlier, and a file
        // left with mode 0644.
        QTest::addColumn<QString>("before");
        QTest::newRow("first save") << QString();
        QTest::newRow("saved again") << QStringLiteral("saved");
        QTest::newRow("left readable by everyone") << QStringLiteral("0644");
    }

    void TheFileIsItsUsersAloneAfterEverySave() {
        QFETCH(QString, before);
        // A mask that lets every new file be read by everyone, as on many systems.
        const mode_t mask = ::umask(022);
        // The earlier save happens under the 022 mask as well, so the second save must tighten a
        // file created loosely.
        if (before == QLatin1String("saved")) {
            Settings store;
            store.WriteString(Settings::Password, "first");
            QVERIFY(store.Save());
        } else if (before == QLatin1String("0644")) {
            WriteSettings("[General]\nPassword=earlier\n");
            QVERIFY(QFile::setPermissions(SettingsFile(), QFile::ReadOwner | QFile::WriteOwner |
                                                              QFile::ReadGroup | QFile::ReadOther));
        }
        {
            Settings store;
            store.WriteString(Settings::Password, "secret");
            QVERIFY(store.Save());
        }
        ::umask(mask);
        struct stat info {};
        QCOMPARE(::stat(QFile::encodeName(SettingsFile()).constData(), &info), 0);
        qInfo("settings file mode after a save: %04o", static_cast<unsigned>(info.st_mode & 07777));
        // Only the permission bits are compared. 0600 means read and write for the owner alone,
        // although the 022 mask would allow 0644.
        QCOMPARE(info.st_mode & 07777, mode_t(0600));
        Settings store;
        // Reading the file back confirms that the file with tightened permissions still holds the
        // value just saved.
        QCOMPARE(store.ReadString(Settings::Password), std::optional<QString>("secret"));
    }

    // A settings file that does not read as a whole is reported, none of its values is used, and it is kept
    // beside itself byte for byte before anything is saved; the save then writes a new file of the values
    // saved alone. A file that reads whole is used as it is and stays where it is.
    void AFileThatDoesNotReadWholeIsKept_data() {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<bool>("whole");
        QTest::newRow("an unmatched quote")
            << QByteArray("[General]\nPassword=\"se,cret\nTorviNADs=\"1,5,12\"\n") << false;
        QTest::newRow("a quote inside a value")
            << QByteArray("[General]\nPassword=ab\"c\nTorviNADs=1\n") << false;
        QTest::newRow("cut short in a quoted value")
            << QByteArray("[General]\nTop=5\nTorviNADs=\"1,5,") << false;
        // The length 13 is given because the literal starts with a NUL byte, which would otherwise
        // end the text at once.
        QTest::newRow("garbage") << QByteArray("\x00\x01\xff\xfe\x12garbage\x7f\n", 13) << false;
        QTest::newRow("an empty file") << QByteArray() << false;
        QTest::newRow("a line that is no setting")
            << QByteArray("[General]\nTorviNADs=1,2\nthis is no setting\n") << false;
        QTest::newRow("a line without a name") << QByteArray("[General]\n=5\nTorviNADs=1\n") << false;
        QTest::newRow("an unclosed section") << QByteArray("[General\nTorviNADs=1\n") << false;
        QTest::newRow("text that is no UTF-8") << QByteArray("[General]\nPassword=\xe9t\xe9\n") << false;
        QTest::newRow("a control character") << QByteArray("[General]\nPassword=a\x01\n") << false;
        QTest::newRow("as the store writes it")
            << QByteArray("[General]\nPassword=\"p,w \\\"x\\\"\"\nTorviNADs=\"1,5,12\"\nTop=-40\n") << true;
        QTest::newRow("comments, blank lines, line ends of two characters")
            << QByteArray("; kept by hand\r\n\r\n[General]\r\n# the known ones\r\nTorviNADs=1,2\r\n") << true;
        QTest::newRow("doubled quotes of a comma text")
            << QByteArray("[General]\nNewNADs=\"e\"\"f\",g\nTorviNADs = 3\n") << true;
        QTest::newRow("a text in UTF-8") << QByteArray("[General]\nPassword=\xc3\xa9t\xc3\xa9\n") << true;
    }

    void AFileThatDoesNotReadWholeIsKept() {
        QFETCH(QByteArray, ini);
        QFETCH(bool, whole);
        WriteSettings(ini);
        const QString kept = SettingsFile() + QStringLiteral(".unreadable");
        {
            Settings store;
            // A whole file must stay exactly where and as it was, with no copy kept beside it.
            QCOMPARE(store.Unreadable(), !whole);
            if (whole) {
                QVERIFY(store.Exists());
                QVERIFY(store.Problems().isEmpty());
                QVERIFY(!QFileInfo::exists(kept));
                QCOMPARE(ReadAll(SettingsFile()), ini);
                return;
            }
            // The store reports one problem naming both the file and its kept copy, uses none of
            // the file's values, and moves the file aside so that no settings file remains.
            QVERIFY(!store.Exists());
            QVERIFY(!store.ReadString(Settings::TorviNADs).has_value());
            QVERIFY(!store.ReadInteger(Settings::Top).has_value());
            QCOMPARE(store.KeptAs(), kept);
            QCOMPARE(store.Problems().size(), 1);
            QVERIFY2(store.Problems().first().contains(
                         QStringLiteral("\"%1\" could not be read").arg(SettingsFile())),
                     qPrintable(store.Problems().first()));
            QVERIFY2(store.Problems().first().contains(QStringLiteral("kept as \"%1\"").arg(kept)),
                     qPrintable(store.Problems().first()));
            QCOMPARE(ReadAll(kept), ini);
            QVERIFY(!QFileInfo::exists(SettingsFile()));
            store.WriteString(Settings::TorviNADs, "7");
            QVERIFY(store.Save());
        }
        // The new file holds only TorviNADs=7 from the save, and the kept copy survives unchanged.
        Settings store;
        QVERIFY(!store.Unreadable());
        QVERIFY(store.Problems().isEmpty());
        QCOMPARE(store.ReadString(Settings::TorviNADs), std::optional<QString>("7"));
        QVERIFY(!store.ReadString(Settings::Password).has_value());
        QVERIFY(!store.ReadInteger(Settings::Top).has_value());
        QCOMPARE(ReadAll(kept), ini);
    }

    // A second file that does not read is kept under a name of its own; the one kept before stays.
    void EveryFileKeptHasANameOfItsOwn() {
        const QString kept = SettingsFile() + QStringLiteral(".unreadable");
        // Each pass writes a file with a lone quote and saves, which moves it aside. The first
        // file keeps the plain .unreadable name, and the later ones get -2 and -3.
        for (const QByteArray& ini :
             {QByteArray("first \"\n"), QByteArray("second \"\n"), QByteArray("third \"\n")}) {
            WriteSettings(ini);
            Settings store;
            QVERIFY(store.Unreadable());
            QVERIFY(store.Save());
        }
        QCOMPARE(ReadAll(kept), QByteArray("first \"\n"));
        QCOMPARE(ReadAll(kept + QStringLiteral("-2")), QByteArray("second \"\n"));
        QCOMPARE(ReadAll(kept + QStringLiteral("-3")), QByteArray("third \"\n"));
    }

    // A file that does not read and cannot be kept under another name (its folder takes no new name) is
    // never saved over: the save is refused and says why, and the file stays byte for byte.
    void AFileThatCannotBeKeptIsNotSavedOver() {
        // The quote before 1,5 is never closed, so the store cannot read the file.
        const QByteArray ini("[General]\nTorviNADs=\"1,5\nPassword=x\n");
        WriteSettings(ini);
        const QByteArray folder = QFile::encodeName(QFileInfo(SettingsFile()).absolutePath());
        // The folder becomes read-only, so no new name can be created in it.
        QVERIFY(::chmod(folder.constData(), 0555) == 0);
        bool binds = false;
        QStringList problems;
        bool saved = true;
        {
            const test::PermissionsBind bind;
            // The probe shows whether folder permissions actually stop this process. If mkdir
            // succeeds, the store is never built, and the test is skipped once the folder is
            // writable again.
            binds = ::mkdir((folder + "/probe").constData(), 0755) != 0;
            if (binds) {
                Settings store;
                QVERIFY(store.Unreadable());
                QVERIFY(store.KeptAs().isEmpty());
                store.WriteString(Settings::TorviNADs, "7");
                saved = store.Save();
                problems = store.Problems();
            }
        }
        // The folder permissions are put back before any check below, so the temporary folder can
        // still be cleared afterwards.
        QVERIFY(::chmod(folder.constData(), 0755) == 0);
        if (!binds) {
            QSKIP("folder permissions do not bind this test (no way to give up overriding them)");
        }
        QVERIFY(!saved);
        // Two problems are expected: keeping the copy failed, and then the save was refused.
        QCOMPARE(problems.size(), 2);
        QVERIFY2(problems.first().contains(QStringLiteral("could not be kept")),
                 qPrintable(problems.first()));
        QVERIFY2(problems.last().contains(QStringLiteral("not saved")), qPrintable(problems.last()));
        QCOMPARE(ReadAll(SettingsFile()), ini);
        // The settings file is the only file in the folder, with no kept copy and no new file.
        QCOMPARE(QDir(QString::fromLocal8Bit(folder)).entryList(QDir::Files), QStringList{"TorviBackup.ini"});
    }

    void ParseCommaText_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("items");
        // Items are split at commas and at blanks outside quotes. Empty items between commas or
        // after a trailing comma are kept, while empty text gives no items. A doubled quote inside
        // quotes gives one quote, and an unclosed quote runs to the end.
        QTest::newRow("empty") << "" << QStringList();
        QTest::newRow("numbers") << "1,5,12" << QStringList{"1", "5", "12"};
        QTest::newRow("bad entry kept") << "3,x,7" << QStringList{"3", "x", "7"};
        QTest::newRow("empty entry inside") << "1,,2" << QStringList{"1", "", "2"};
        QTest::newRow("comma at the end") << "1," << QStringList{"1", ""};
        QTest::newRow("blanks separate") << " 1 , 2 3" << QStringList{"1", "2", "3"};
        QTest::newRow("quoted comma") << "\"a,b\",c" << QStringList{"a,b", "c"};
        QTest::newRow("doubled quote") << "\"say \"\"hi\"\"\"" << QStringList{"say \"hi\""};
        QTest::newRow("unterminated quote") << "\"abc" << QStringList{"abc"};
    }

    void ParseCommaText() {
        QFETCH(QString, text);
        QFETCH(QStringList, items);
        QCOMPARE(torvi::ParseCommaText(text), items);
    }

    void FormatCommaTextRoundTrips_data() {
        QTest::addColumn<QStringList>("items");
        QTest::addColumn<QString>("text");
        QTest::newRow("numbers") << QStringList{"1", "5", "12"} << "1,5,12";
        QTest::newRow("none") << QStringList() << "";
        // A lone empty item is written as two quotes, so that it does not read back as no items.
        // Blanks, commas and quotes inside an item also force quoting, and every row must parse
        // back to its items.
        QTest::newRow("one empty item") << QStringList{""} << "\"\"";
        QTest::newRow("blank, comma and quote are quoted")
            << QStringList{"a b", "c,d", "e\"f", "g"} << "\"a b\",\"c,d\",\"e\"\"f\",g";
    }

    void FormatCommaTextRoundTrips() {
        QFETCH(QStringList, items);
        QFETCH(QString, text);
        QCOMPARE(FormatCommaText(items), text);
        QCOMPARE(torvi::ParseCommaText(text), items);
    }

    void NADFromText_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("nad");
        // Text that is not an entire decimal number within 32 bits gives 0. 4294967296 is one past
        // the largest unsigned 32-bit value.
        QTest::newRow("decimal") << "42" << 42;
        QTest::newRow("negative") << "-3" << -3;
        QTest::newRow("not a number") << "x" << 0;
        QTest::newRow("empty") << "" << 0;
        QTest::newRow("beyond 32 bits") << "4294967296" << 0;
        QTest::newRow("trailing letters") << "12a" << 0;
    }

    void NADFromText() {
        QFETCH(QString, text);
        QFETCH(int, nad);
        QCOMPARE(torvi::NADFromText(text), nad);
    }
};

TORVI_APP_TEST_MAIN(TestSettings)
#include "test_Settings.moc"
