// File and version utilities: listing backup files by mask, sizes, dates, the program's version text,
// enabling a container's children.

#include "AppTest.h"
#include "uFileUtils.h"

#include <QCheckBox>
#include <QFile>
#include <QGroupBox>
#include <QRegularExpression>
#include <QSet>

using namespace torvi;

namespace {

void WriteFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    // A failed QVERIFY2 returns only from this helper. The failure is recorded, but the calling
    // test keeps running.
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
    file.write(bytes);
}

QSet<QString> AsSet(const QStringList* list) {
    // A null result counts as an empty set, and turning the list into a set ignores its order.
    return list == nullptr ? QSet<QString>() : QSet<QString>(list->begin(), list->end());
}

} // namespace

class TestFileUtils : public QObject {
    Q_OBJECT

private slots:
    void ListFilesFindsPlainFilesByMask() {
        QTemporaryDir dir;
        WriteFile(dir.filePath("1 program.bin"), "a");
        WriteFile(dir.filePath("12 program.bin"), "b");
        // The mask must match the whole name, so the ".001" copy is left out.
        WriteFile(dir.filePath("12 program.bin.001"), "older generation");
        WriteFile(dir.filePath("12 kernel.bin"), "c");
        WriteFile(dir.filePath(".7 program.bin"), "hidden files count too");
        QVERIFY(QDir(dir.path()).mkdir("5 program.bin")); // a folder whose name matches

        const QSet<QString> expected{"1 program.bin", "12 program.bin", ".7 program.bin"};
        QCOMPARE(AsSet(ListFiles(dir.path(), "* program.bin").get()), expected);
        QCOMPARE(AsSet(ListFiles(dir.path() + "/", "* program.bin").get()), expected);
        QCOMPARE(AsSet(ListFiles(dir.path() + "\\", "* program.bin").get()), expected);
        // The platform's masks ignore letter case.
        QCOMPARE(AsSet(ListFiles(dir.path(), "* PROGRAM.BIN").get()), expected);
    }

    void ListFilesGivesNoneWhenNothingMatches() {
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir("3 program.bin"));
        // ListFiles gives null rather than an empty list when only a folder matches and when the
        // folder does not exist.
        QVERIFY(ListFiles(dir.path(), "* program.bin") == nullptr);
        QVERIFY(ListFiles(dir.path() + "/missing", "*") == nullptr);
    }

    void ListFilesWithoutFolderSearchesTheCurrentDirectory() {
        QTemporaryDir dir;
        WriteFile(dir.filePath("4 data.xml"), "<data/>");
        const QString previous = QDir::currentPath();
        QVERIFY(QDir::setCurrent(dir.path()));
        const auto found = ListFiles(QString(), "*.*");
        // The current directory is restored before the comparison, so a failure cannot leave it
        // changed for later tests.
        QDir::setCurrent(previous);
        QCOMPARE(AsSet(found.get()), QSet<QString>{"4 data.xml"});
    }

    void GetFileSizeOfMissingEmptyAndFilledFiles() {
        QTemporaryDir dir;
        WriteFile(dir.filePath("empty"), "");
        WriteFile(dir.filePath("filled"), QByteArray(70001, 'x'));
        // A missing file gives -1, and an empty file gives 0, so the two are kept apart.
        QCOMPARE(GetFileSize(dir.filePath("missing")), std::int64_t(-1));
        QCOMPARE(GetFileSize(dir.filePath("empty")), std::int64_t(0));
        QCOMPARE(GetFileSize(dir.filePath("filled")), std::int64_t(70001));
        // A wildcard in the path gives the size of the file it matches. A wildcard with no match
        // gives -1, as does an empty path.
        QCOMPARE(GetFileSize(dir.filePath("fill*")), std::int64_t(70001));
        QCOMPARE(GetFileSize(dir.filePath("nothing*")), std::int64_t(-1));
        QCOMPARE(GetFileSize(QString()), std::int64_t(-1));
    }

    void FileAgeIsTheLastWriteTime() {
        QTemporaryDir dir;
        const QString path = dir.filePath("5 kernel.bin");
        WriteFile(path, "kernel");
        // The time is whole seconds, so it compares exactly with what FileAgeDT reads back.
        const QDateTime written(QDate(2021, 3, 4), QTime(5, 6, 8));
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(written, QFileDevice::FileModificationTime));
        }
        QCOMPARE(FileAgeDT(path), written);
        // A missing file gives an invalid date and time.
        QVERIFY(!FileAgeDT(dir.filePath("missing")).isValid());
    }

    void CutVersionString_data() {
        QTest::addColumn<QString>("version");
        QTest::addColumn<int>("parts");
        QTest::addColumn<QString>("expected");
        QTest::newRow("one part") << "3.0.0.0" << 1 << "3";
        QTest::newRow("two parts") << "3.0.0.0" << 2 << "3.0";
        QTest::newRow("three parts") << "3.0.0.0" << 3 << "3.0.0";
        QTest::newRow("four parts") << "3.0.0.0" << 4 << "3.0.0.0";
        QTest::newRow("more than four") << "3.1.12.7" << 9 << "3.1.12.7";
        // Zero or a negative count gives empty text. A count above the number of fields gives the
        // whole string, as the rows with 9 parts and with "7.1" show.
        QTest::newRow("zero") << "3.0.0.0" << 0 << "";
        QTest::newRow("negative") << "3.0.0.0" << -2 << "";
        QTest::newRow("multi-digit fields") << "10.20.300.4000" << 3 << "10.20.300";
        QTest::newRow("fewer fields than asked") << "7.1" << 3 << "7.1";
    }

    void CutVersionString() {
        QFETCH(QString, version);
        QFETCH(int, parts);
        QFETCH(QString, expected);
        QCOMPARE(torvi::CutVersionString(version, parts), expected);
    }

    void ProgramVersionHasFourFields() {
        const QString full = GetVersionString(4);
        QVERIFY2(QRegularExpression("^\\d+\\.\\d+\\.\\d+\\.\\d+$").match(full).hasMatch(), qPrintable(full));
        // The three-field text equals the first three fields of the four-field one.
        QCOMPARE(GetVersionString(3), full.section('.', 0, 2));
        QCOMPARE(GetVersionString(0), QString());
    }

    void SetChildrenEnabledVisitsDirectChildrenAndTheContainer() {
        QGroupBox group;
        auto* child = new QCheckBox(&group);
        auto* inner = new QGroupBox(&group);
        // The grandchild is disabled on its own to show that it is not visited.
        auto* grandchild = new QCheckBox(inner);
        grandchild->setEnabled(false);

        SetChildrenEnabled(&group, false);
        QVERIFY(!group.isEnabled());
        QVERIFY(!child->isEnabled());
        // The container and its direct children all follow the flag.
        QVERIFY(!inner->isEnabled());

        SetChildrenEnabled(&group, true);
        QVERIFY(group.isEnabled());
        QVERIFY(child->isEnabled());
        QVERIFY(inner->isEnabled());
        // Not visited: it keeps the state it had of its own.
        QVERIFY(!grandchild->isEnabled());
    }

    void BackupFileNames() {
        QCOMPARE(BackupFileName(12, "kernel", "bin"), QString("12 kernel.bin"));
        // A negative number keeps its minus sign in the name.
        QCOMPARE(BackupFileName(-1, "data", "xml"), QString("-1 data.xml"));
    }
};

TORVI_APP_TEST_MAIN(TestFileUtils)
#include "test_FileUtils.moc"
